// Contrast of the colour tokens that carry text, light panel and dark mini
// bar alike, against WCAG AA: 4.5:1 for text (all of the page's text is below
// the large-text sizes, so the lower 3:1 never applies).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { UI_DIR } from '../support/browser.js';

const AA_TEXT = 4.5;

/** Custom properties declared on :root in the stylesheets, in load order. */
function rootTokens() {
  const tokens = new Map();
  for (const file of ['vendor/pellora-0.9.9/tokens.css', 'css/desktop.css']) {
    const css = readFileSync(join(UI_DIR, file), 'utf8');
    for (const block of css.matchAll(/:root\s*\{([^}]*)\}/g)) {
      for (const [, name, value] of block[1].matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) tokens.set(name, value.trim());
    }
  }
  return tokens;
}

const TOKENS = rootTokens();

/** A token or colour as #rrggbb, following var() references. */
function colour(ref) {
  let value = ref;
  for (let depth = 0; value.startsWith('--') || value.startsWith('var('); depth++) {
    const name = value.startsWith('var(') ? value.slice(4, -1).trim() : value;
    assert.ok(TOKENS.has(name) && depth < 10, `unknown token ${name}`);
    value = TOKENS.get(name);
  }
  assert.match(value, /^#[0-9a-f]{6}$/i, `${ref} is not an opaque colour: ${value}`);
  return value;
}

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const PANEL_BACKGROUNDS = ['--color-bg', '--color-surface', '--color-surface-sunken'];
const BAR_BACKGROUNDS = ['--color-navy', '--color-navy-raised'];

// Text colours and the backgrounds they are set on.
const PAIRS = [
  ...['--color-text', '--color-text-muted', '--color-text-subtle', '--color-neutral-700', '--color-neutral-800',
    '--color-brand-600', '--color-brand-700', '--color-error-600', '--color-success-700', '--color-warning-700']
    .flatMap((fg) => PANEL_BACKGROUNDS.map((bg) => ['light panel', fg, bg])),
  ['light panel: placeholder', '--color-neutral-500', '--color-surface'],
  ['light panel: primary button', '--color-text-inverse', '--color-brand-600'],
  ['light panel: primary button, hover', '--color-text-inverse', '--color-brand-700'],
  ['light panel: danger button', '--color-text-inverse', '--color-error-600'],
  ['light panel: ghost button, hover', '--color-brand-700', '--color-brand-50'],
  ['light panel: menu item, focus', '--color-text', '--color-brand-50'],
  ['light panel: success pill', '--color-success-700', '--color-success-50'],
  ['light panel: warning pill', '--color-warning-700', '--color-warning-50'],
  ['light panel: error pill', '--color-error-700', '--color-error-50'],
  ['light panel: info pill', '--color-info-700', '--color-info-50'],
  ['light panel: demo banner', '--pld-amber-text', '--pld-amber-bg'],
  ['light panel: demo tag', '--color-neutral-0', '--pld-amber-strong'],
  ...['--pld-navy-text', '--pld-navy-muted', '--color-accent-400', '--pld-amber-line', '--color-brand-200']
    .flatMap((fg) => BAR_BACKGROUNDS.map((bg) => ['dark mini bar', fg, bg])),
  ['dark mini bar: demo tag', '--color-neutral-0', '--pld-amber-strong'],
];

test('text colour tokens meet WCAG AA contrast on the backgrounds they are used on', () => {
  const failing = PAIRS
    .map(([where, fg, bg]) => ({ where, fg, bg, ratio: contrast(colour(fg), colour(bg)) }))
    .filter((p) => p.ratio < AA_TEXT)
    .map((p) => `${p.where}: ${p.fg} on ${p.bg} is ${p.ratio.toFixed(2)}:1`);
  assert.deepEqual(failing, []);
});

test('the contrast measure itself, at the AA limit', () => {
  assert.equal(contrast('#000000', '#ffffff').toFixed(2), '21.00');
  assert.equal(contrast('#ffffff', '#ffffff'), 1);
  // #767676 on white is the lightest grey that passes; #777777 is the first that fails.
  assert.ok(contrast('#767676', '#ffffff') >= AA_TEXT);
  assert.ok(contrast('#777777', '#ffffff') < AA_TEXT);
});
