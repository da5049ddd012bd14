#!/usr/bin/env node
// Copies the page's runtime libraries from node_modules into ui/vendor so the
// page can load them as plain ES modules (no bundler, no import map: the CSP
// forbids inline scripts, so every import must be a relative path).
//
//   node tools/vendor-ui.js          refresh ui/vendor
//   node tools/vendor-ui.js --check  exit 1 when ui/vendor differs from node_modules

import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const vendor = join(root, 'ui', 'vendor');

/** @typedef {{from: string, to: string, rewrite?: (text: string) => string, binary?: boolean}} VendorFile */

/** Drops the source-map comment: the maps are not shipped. */
function dropSourceMap(text) {
  return text.replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n');
}

/** hooks must share the single vendored copy of preact, or hooks lose their component. */
function pointHooksAtVendoredPreact(text) {
  const bare = /from\s*"preact"/g;
  if (!bare.test(text)) throw new Error('hooks.module.js no longer imports "preact"; check the new release');
  return dropSourceMap(text.replace(bare, 'from"./preact.module.js"'));
}

/** @type {VendorFile[]} */
export const VENDOR_FILES = [
  { from: 'preact/dist/preact.module.js', to: 'preact.module.js', rewrite: dropSourceMap },
  { from: 'preact/hooks/dist/hooks.module.js', to: 'hooks.module.js', rewrite: pointHooksAtVendoredPreact },
  { from: 'htm/dist/htm.module.js', to: 'htm.module.js', rewrite: dropSourceMap },
  { from: 'preact/LICENSE', to: 'LICENSE-preact.txt' },
  { from: 'htm/LICENSE', to: 'LICENSE-htm.txt' },
  // The UI font ships with the page: the machines it runs on may lack it.
  {
    from: '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2',
    to: 'pellora-0.9.9/fonts/inter-latin-wght-normal.woff2',
    binary: true,
  },
  { from: '@fontsource-variable/inter/LICENSE', to: 'pellora-0.9.9/fonts/LICENSE-inter.txt' },
];

function packageVersion(name) {
  return JSON.parse(readFileSync(join(modules, name, 'package.json'), 'utf8')).version;
}

/** @returns {Map<string, string|Buffer>} vendored file name -> expected content */
export function vendoredContents() {
  const out = new Map();
  for (const file of VENDOR_FILES) {
    const source = join(modules, file.from);
    if (!existsSync(source)) throw new Error(`missing ${source}: run npm install first`);
    if (file.binary) {
      out.set(file.to, readFileSync(source));
      continue;
    }
    const text = readFileSync(source, 'utf8');
    out.set(file.to, file.rewrite ? file.rewrite(text) : text);
  }
  const versions = ['preact', 'htm', '@fontsource-variable/inter'].map((n) => `${n} ${packageVersion(n)}`).join('\n');
  out.set('VERSIONS.txt', versions + '\n');
  return out;
}

function main() {
  const check = process.argv.includes('--check');
  const contents = vendoredContents();
  const stale = [];
  mkdirSync(vendor, { recursive: true });
  for (const [name, text] of contents) {
    const target = join(vendor, name);
    const current = existsSync(target) ? readFileSync(target) : null;
    if (current && current.equals(Buffer.from(text))) continue;
    stale.push(name);
    if (!check) {
      mkdirSync(dirname(target), { recursive: true });
      writeFileSync(target, text);
    }
  }
  if (check && stale.length) {
    console.error(`ui/vendor is out of date: ${stale.join(', ')} (run node tools/vendor-ui.js)`);
    process.exit(1);
  }
  console.log(stale.length ? `${check ? 'stale' : 'updated'}: ${stale.join(', ')}` : 'ui/vendor is up to date');
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
