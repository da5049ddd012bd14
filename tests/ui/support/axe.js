// Accessibility checks for page tests: runs axe-core inside the page under
// test and reports what breaks the rules, so a whole tour of screens can be
// checked in one browser and every finding listed at once.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/**
 * Findings of moderate impact that stay, each with the reason. Serious and
 * critical findings are never accepted.
 */
export const ACCEPTED_MODERATE = Object.freeze({});

// The rules of WCAG 2.x levels A and AA plus axe's best practices.
const RUN_OPTIONS = {
  resultTypes: ['violations'],
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
};

/** Loads axe into the page once per document (DevTools evaluation is outside the page's CSP). */
async function ensureAxe(page) {
  if (await page.evaluate(() => typeof window.axe === 'object')) return;
  await page.evaluate(AXE_SOURCE);
}

/** Waits for slides and fades to end, so colours are judged as they rest (spinners run on). */
async function settleAnimations(page) {
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
    .map((a) => a.finished.catch(() => {}))));
}

/**
 * Checks the page as it stands and returns one line per finding that is not
 * accepted, each naming the screen, the rule, its impact and where it failed.
 * @param {import('playwright-core').Page} page
 * @param {string} screen  name of the screen or state, for the report
 */
export async function accessibilityFindings(page, screen) {
  await ensureAxe(page);
  await settleAnimations(page);
  const violations = await page.evaluate(async (options) => {
    const result = await window.axe.run(document, options);
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${(n.failureSummary || '').split('\n').slice(1).join(' ').trim()}`),
    }));
  }, RUN_OPTIONS);
  return violations
    .filter((v) => !(v.impact === 'moderate' || v.impact === 'minor') || !ACCEPTED_MODERATE[v.id])
    .map((v) => `${screen}: ${v.impact} ${v.id}\n    ${v.nodes.slice(0, 4).join('\n    ')}`);
}
