// The page loads its libraries as plain relative modules: vendored copies must
// match the pinned packages, and no page module may reach for a second Preact.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { vendoredContents } from '../../../tools/vendor-ui.js';
import { buildIcons, renderModule } from '../../../tools/icons-data.js';
import { REPO_ROOT, UI_DIR } from '../support/browser.js';

test('vendored files match the pinned packages', () => {
  for (const [name, expected] of vendoredContents()) {
    const actual = readFileSync(join(UI_DIR, 'vendor', name));
    assert.ok(actual.equals(Buffer.from(expected)), `ui/vendor/${name} is stale: run node tools/vendor-ui.js`);
  }
  const hooks = readFileSync(join(UI_DIR, 'vendor', 'hooks.module.js'), 'utf8');
  assert.match(hooks, /from"\.\/preact\.module\.js"/);
});

test('the icon table matches lucide-static', () => {
  const icons = buildIcons();
  assert.equal(Object.keys(icons).length, 34);
  assert.equal(readFileSync(join(UI_DIR, 'js', 'views', 'icons-data.js'), 'utf8'), renderModule(icons),
    'ui/js/views/icons-data.js is stale: run node tools/icons-data.js');
});

function pageModules(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return pageModules(path);
    return name.endsWith('.js') ? [path] : [];
  });
}

test('page modules import only relative files, Preact only from ui/vendor', () => {
  const importPattern = /(?:^|[;\s])(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)|^\s*import\s+['"]([^'"]+)['"]/gm;
  const problems = [];
  for (const file of pageModules(join(UI_DIR, 'js'))) {
    const source = readFileSync(file, 'utf8');
    for (const match of source.matchAll(importPattern)) {
      const specifier = match[1] ?? match[2] ?? match[3];
      const where = relative(REPO_ROOT, file);
      if (!specifier.startsWith('./') && !specifier.startsWith('../')) problems.push(`${where}: bare import ${specifier}`);
      else if (!specifier.endsWith('.js')) problems.push(`${where}: ${specifier} has no .js extension`);
      else if (/node_modules|(?:^|\/)preact\/|htm\/dist/.test(specifier)) problems.push(`${where}: ${specifier} bypasses ui/vendor`);
    }
  }
  assert.deepEqual(problems, []);
});
