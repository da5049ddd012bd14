// The page's static module graph, read from the sources: which files a module
// pulls in through `import ... from` (dynamic `import()` is not followed).
import { readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { UI_DIR } from './browser.js';

const STATIC_IMPORT = /^\s*(?:import|export)\s[^;]*?\sfrom\s+['"]([^'"]+)['"]|^\s*import\s+['"]([^'"]+)['"]/gm;

/** Paths below ui/ that `file` imports statically. */
export function staticImportsOf(file) {
  const text = readFileSync(join(UI_DIR, file), 'utf8');
  return [...text.matchAll(STATIC_IMPORT)].map((m) => relative(UI_DIR, resolve(dirname(join(UI_DIR, file)), m[1] ?? m[2])));
}

/** Every path below ui/ that the entries load before running, each once, the entries included. */
export function staticClosure(entries) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const next of staticImportsOf(file)) visit(next);
  };
  entries.forEach(visit);
  return seen;
}
