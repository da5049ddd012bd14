#!/usr/bin/env node
// Renders the page's raster assets (ui/assets/*.png) from the SVG drawings
// below with Debian's Chromium, so the pictures stay reproducible.
//
//   node tools/ui-assets.js

import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const assets = join(root, 'ui', 'assets');

const MARK = `
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#14b8a6"/>
      <stop offset="1" stop-color="#0f5f73"/>
    </linearGradient>
  </defs>
  <rect x="8" y="8" width="240" height="240" rx="56" fill="url(#bg)"/>
  <path d="M36 128 C72 72 184 72 220 128 C184 184 72 184 36 128 Z" fill="#ffffff"/>
  <circle cx="128" cy="128" r="38" fill="#0f5f73"/>
  <circle cx="128" cy="128" r="16" fill="#ffffff"/>
  <circle cx="141" cy="115" r="7" fill="#5eead4"/>`;

const FONT = `font-family="Inter Variable, Inter, DejaVu Sans, sans-serif"`;

/** name → [width, height, svg body] (CSS pixels; rendered at the given scale). */
const DRAWINGS = {
  'icon32.png': [32, 32, 1, `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 256 256">${MARK}</svg>`],
  'tallwyn-pellora-logo.png': [
    240, 64, 2,
    `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="64" viewBox="0 0 240 64">
      <svg x="0" y="4" width="56" height="56" viewBox="0 0 256 256">${MARK}</svg>
      <text x="68" y="27" ${FONT} font-size="13" font-weight="500" letter-spacing="2.4" fill="#b8d7fe">TALLWYN</text>
      <text x="67" y="52" ${FONT} font-size="27" font-weight="700" letter-spacing="-0.4" fill="#ffffff">Pellora</text>
    </svg>`,
  ],
  'tallwyn-pellora-footer-bg.png': [
    440, 64, 2,
    `<svg xmlns="http://www.w3.org/2000/svg" width="440" height="64" viewBox="0 0 440 64">
      <defs>
        <linearGradient id="f" x1="0" y1="0" x2="1" y2="0">
          <stop offset="0" stop-color="#ffffff" stop-opacity="0.97"/>
          <stop offset="1" stop-color="#eef6ff" stop-opacity="0.97"/>
        </linearGradient>
      </defs>
      <rect width="440" height="64" fill="url(#f)"/>
      <path d="M250 64 C300 30 360 22 440 30 L440 64 Z" fill="#d9eaff" opacity="0.55"/>
      <path d="M320 64 C360 44 400 40 440 44 L440 64 Z" fill="#14b8a6" opacity="0.10"/>
    </svg>`,
  ],
};

/** The UI font, inlined so the wordmark is drawn in it rather than a system fallback. */
function fontFace() {
  const woff2 = readFileSync(join(root, 'ui', 'vendor', 'pellora-0.9.9', 'fonts', 'inter-latin-wght-normal.woff2'));
  return `@font-face{font-family:'Inter Variable';font-weight:100 900;src:url(data:font/woff2;base64,${woff2.toString('base64')}) format('woff2')}`;
}

async function main() {
  mkdirSync(assets, { recursive: true });
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  try {
    for (const [name, [width, height, scale, svg]] of Object.entries(DRAWINGS)) {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
      const page = await context.newPage();
      await page.setContent(
        `<html><head><style>${fontFace()}</style></head><body style="margin:0;background:transparent">${svg}</body></html>`,
      );
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(assets, name), omitBackground: true, clip: { x: 0, y: 0, width, height } });
      await context.close();
      console.log(`wrote ui/assets/${name}`);
    }
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
