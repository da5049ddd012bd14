// The shell checks configurations against its own copy of the built-in rule identifiers,
// product family keys and chart source kinds (app/reader_tables.cpp); a rule the page
// builds but the shell does not know would silently never reach the reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { MATCHING_SOURCE_KINDS, READER_RULES_DATA } from '../../../ui/js/core/reader-rules-data.js';

const shellSource = readFileSync(new URL('../../../app/reader_tables.cpp', import.meta.url), 'utf8');

/** The string literals of one `const std::array<std::string_view, N> name = {...};` table. */
function shellTable(name) {
  const match = shellSource.match(new RegExp(`std::array<std::string_view, (\\d+)> ${name} = \\{([^}]*)\\};`));
  assert.ok(match, `table ${name} not found in app/reader_tables.cpp`);
  const entries = [...match[2].matchAll(/"([^"\\]*)"/g)].map((m) => m[1]);
  assert.equal(entries.length, Number(match[1]), `${name} declares ${match[1]} entries`);
  return entries;
}

test('the shell and the page list the same rules, families and sources in the same order', () => {
  const cases = [
    { name: 'readerRuleIDs', page: READER_RULES_DATA.rules.map((rule) => rule.id) },
    { name: 'readerProductFamilies', page: Object.values(READER_RULES_DATA.productFamilies) },
    { name: 'readerMatchingSources', page: [...MATCHING_SOURCE_KINDS] },
  ];
  for (const { name, page } of cases) assert.deepEqual(shellTable(name), page, name);
});
