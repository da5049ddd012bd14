import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createMatchingRuleClient,
  MATCHING_RULE_CACHE_PREFIX,
  MATCHING_RULE_MAX_CHARS,
  MATCHING_RULE_REFRESH_MS,
  matchingRuleSource,
  parseMatchingRuleSnapshot,
  validateMatchingDefinitions,
} from '../../../ui/js/core/reader-web-rules.js';
import { READER_RULES_DATA } from '../../../ui/js/core/reader-rules-data.js';
import { definition, snapshot, SOURCE } from './fixtures.js';

test('matchingRuleSource accepts only a bare https origin', () => {
  const cases = [
    ['https://auth.example.test', 'https://auth.example.test'],
    ['https://Auth.Example.TEST/', 'https://auth.example.test'],
    ['https://auth.example.test:443/', 'https://auth.example.test'],
    ['https://auth.example.test:8443', 'https://auth.example.test:8443'],
    ['http://auth.example.test', null],
    ['https://auth.example.test/v1', null],
    ['https://auth.example.test//', null],
    ['https://auth.example.test/?a=1', null],
    ['https://auth.example.test/?', null],
    ['https://auth.example.test/#top', null],
    ['https://user:pw@auth.example.test', null],
    ['https://auth.exa\tmple.test', null],
    ['not a url', null],
    [42, null],
  ];
  for (const [source, expected] of cases) assert.equal(matchingRuleSource(source), expected, String(source));
});

test('definitions are refused whole for any fault', async (t) => {
  const phrase = (extra) => definition({ clauses: [{ mode: 'phrase', variants: ['dry eye'], ...extra }] });
  const terms = (clause) => definition({ clauses: [clause] });
  const valid = [
    ['an empty list', []],
    ['the built-in rules', JSON.parse(JSON.stringify(READER_RULES_DATA.rules))],
    ['optional keys', [definition({ allowedSources: ['structured_icd', 'visible_block'], genericRisk: 'specific', familyHistory: false })]],
    ['a label of 160 accented letters', [definition({ conditionBucket: 'é'.repeat(160) })]],
    ['a term of one accented letter', [phrase({ variants: ['é'] })]],
    ['uppercaseDiagnosisLabel true', [phrase({ uppercaseDiagnosisLabel: true, typoTolerance: false })]],
    ['any_terms with minimum equal to the terms', [terms({ mode: 'any_terms', terms: ['a', 'b', 'c'], withinTokens: 64, minimum: 3 })]],
    ['an ICD code with four characters after the point', [terms({ mode: 'icd_prefix', code: 'H35.3123' })]],
  ];
  for (const [name, value] of valid) {
    await t.test(`accepts ${name}`, () => assert.equal(validateMatchingDefinitions(value), value));
  }
  const invalid = [
    ['not a list', { 0: definition() }],
    ['129 definitions', Array.from({ length: 129 }, (_, i) => definition({ id: `d${i}` }))],
    ['an unknown key', [definition({ notes: 'x' })]],
    ['an id with upper case', [definition({ id: 'Dry-eye' })]],
    ['an id with a double hyphen', [definition({ id: 'dry--eye' })]],
    ['an id starting with a hyphen', [definition({ id: '-dry' })]],
    ['an id of 65 characters', [definition({ id: 'a'.repeat(65) })]],
    ['a repeated id', [definition(), definition()]],
    ['a blank label', [definition({ conditionBucket: '   ' })]],
    ['a label of 161 characters', [definition({ conditionBucket: 'é'.repeat(161) })]],
    ['a label with a lone surrogate', [definition({ conditionBucket: 'dry \uD800 eye' })]],
    ['an unknown family', [definition({ productFamilyKeys: ['eye-candy'] })]],
    ['a repeated family', [definition({ productFamilyKeys: ['meso-z', 'meso-z'] })]],
    ['no family', [definition({ productFamilyKeys: [] })]],
    ['priority 2.5', [definition({ priority: 2.5 })]],
    ['priority 4', [definition({ priority: 4 })]],
    ['priority null', [definition({ priority: null })]],
    ['no clauses', [definition({ clauses: [] })]],
    ['33 clauses', [definition({ clauses: Array.from({ length: 33 }, () => ({ mode: 'icd_exact', code: 'H04.12' })) })]],
    ['an unknown source kind', [definition({ allowedSources: ['fax'] })]],
    ['genericRisk other', [definition({ genericRisk: 'medium' })]],
    ['familyHistory null', [definition({ familyHistory: null })]],
    ['a term made of a hyphen', [phrase({ variants: ['dry eye', '-'] })]],
    ['repeated variants', [phrase({ variants: ['dry eye', 'dry eye'] })]],
    ['uppercaseDiagnosisLabel false', [phrase({ uppercaseDiagnosisLabel: false })]],
    ['typoTolerance null', [phrase({ typoTolerance: null })]],
    ['a stray clause key', [phrase({ code: 'H04.12' })]],
    ['any_terms minimum above the terms', [terms({ mode: 'any_terms', terms: ['a', 'b', 'c'], withinTokens: 5, minimum: 4 })]],
    ['all_terms within 65 tokens', [terms({ mode: 'all_terms', terms: ['a'], withinTokens: 65 })]],
    ['all_terms without withinTokens', [terms({ mode: 'all_terms', terms: ['a'] })]],
    ['an ICD code with five characters after the point', [terms({ mode: 'icd_prefix', code: 'H35.31234' })]],
    ['an ICD code without its letter', [terms({ mode: 'icd_exact', code: '35.3' })]],
    ['an unknown mode', [terms({ mode: 'regex', pattern: '.*' })]],
    ['a clause that is a list', [terms(['phrase'])]],
  ];
  for (const [name, value] of invalid) {
    await t.test(`refuses ${name}`, () => assert.equal(validateMatchingDefinitions(value), null));
  }
});

test('parseMatchingRuleSnapshot checks origin, environment and revision and keeps exactly four keys', () => {
  const cases = [
    [snapshot({ revision: 1 }), SOURCE, 'staging', true],
    [snapshot({ revision: 2147483647 }), `${SOURCE}/`, 'staging', true],
    [snapshot({ revision: 0 }), SOURCE, 'staging', false],
    [snapshot({ revision: 2147483648 }), SOURCE, 'staging', false],
    [snapshot({ revision: '3' }), SOURCE, 'staging', false],
    [snapshot(), SOURCE, 'production', false],
    [snapshot({ environment: 'demo' }), SOURCE, 'demo', false],
    [snapshot(), 'https://other.example.test', 'staging', false],
    [snapshot({ source: 'https://AUTH.example.test' }), SOURCE, 'staging', false],
    [snapshot({ definitions: [definition({ priority: 0 })] }), SOURCE, 'staging', false],
    [[snapshot()], SOURCE, 'staging', false],
  ];
  for (const [value, source, environment, ok] of cases) {
    assert.equal(parseMatchingRuleSnapshot(value, source, environment) !== null, ok, JSON.stringify([value.revision, source, environment]));
  }
  const parsed = parseMatchingRuleSnapshot({ ...snapshot(), notes: 'dropped' }, SOURCE, 'staging');
  assert.deepEqual(Object.keys(parsed), ['source', 'environment', 'revision', 'definitions']);
  assert.ok(Object.isFrozen(parsed.definitions[0].clauses[0].variants));
});

// --- the client ---------------------------------------------------------------

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, value),
  };
}

function manualTimers() {
  const pending = new Map();
  let next = 1;
  return {
    pending,
    schedule: (fn, ms) => { pending.set(next, { fn, ms }); return next++; },
    cancel: (handle) => pending.delete(handle),
    fireNext() {
      const [handle, { fn }] = pending.entries().next().value;
      pending.delete(handle);
      fn();
    },
  };
}

const CACHE_KEY = `${MATCHING_RULE_CACHE_PREFIX}staging:${SOURCE}`;
const row = (revision, definitions = [definition()]) => ({ revision, definitions });

function client(options = {}) {
  const timers = manualTimers();
  const changes = [];
  let fetches = 0;
  const answers = options.answers ?? [[row(1)]];
  const made = createMatchingRuleClient({
    source: SOURCE,
    environment: 'staging',
    storage: options.storage ?? memoryStorage(),
    onChange: (snap) => changes.push(snap.revision),
    schedule: timers.schedule,
    cancel: timers.cancel,
    fetchSnapshot: async () => {
      const answer = answers[Math.min(fetches, answers.length - 1)];
      fetches += 1;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    ...options.overrides,
  });
  return { made, timers, changes, fetchCount: () => fetches };
}

test('a newer revision replaces the cached one; older, equal or malformed answers do not', async (t) => {
  const cached = JSON.stringify(snapshot({ revision: 7 }));
  const cases = [
    { name: 'same revision', answer: [row(7)], revision: 7, changes: [] },
    { name: 'older revision', answer: [row(6)], revision: 7, changes: [] },
    { name: 'two rows', answer: [row(8), row(9)], revision: 7, changes: [] },
    { name: 'no rows', answer: [], revision: 7, changes: [] },
    { name: 'one bad term refuses the whole snapshot', answer: [row(8, [definition({ clauses: [{ mode: 'phrase', variants: ['-'] }] })])], revision: 7, changes: [] },
    { name: 'a failing fetch', answer: new Error('offline'), revision: 7, changes: [] },
    { name: 'newer revision', answer: [row(8)], revision: 8, changes: [8] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const storage = memoryStorage({ [CACHE_KEY]: cached });
      const { made, changes } = client({ storage, answers: [c.answer] });
      assert.equal(made.snapshot.revision, 7, 'the cache is in force at once');
      assert.equal((await made.ready).revision, 7);
      assert.equal((await made.refresh()).revision, c.revision);
      assert.deepEqual(changes, c.changes);
      assert.equal(JSON.parse(storage.map.get(CACHE_KEY)).revision, c.revision);
      made.dispose();
    });
  }
});

test('unusable cache entries are ignored', async (t) => {
  const big = snapshot({ revision: 7, definitions: [definition({ conditionBucket: 'x' })] });
  const padded = JSON.stringify(big).replace('"revision"', `${' '.repeat(MATCHING_RULE_MAX_CHARS)}"revision"`);
  const cases = [
    ['longer than the limit, even though valid', padded],
    ['not JSON', '{"revision": 7'],
    ['for another origin', JSON.stringify(snapshot({ revision: 7, source: 'https://other.example.test' }))],
  ];
  for (const [name, text] of cases) {
    await t.test(name, async () => {
      const { made } = client({ storage: memoryStorage({ [CACHE_KEY]: text }), answers: [new Error('offline')] });
      assert.equal(made.snapshot, null);
      assert.equal(await made.ready, null);
      made.dispose();
    });
  }
  await t.test('a storage that throws', async () => {
    const storage = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    const { made } = client({ storage });
    assert.equal((await made.ready).revision, 1);
    made.dispose();
  });
});

test('a disabled client never fetches', async (t) => {
  const cases = [
    ['the demo environment', { environment: 'demo' }],
    ['a source with a path', { source: `${SOURCE}/rest` }],
    ['a source with a query', { source: `${SOURCE}/?x=1` }],
    ['a source with a fragment', { source: `${SOURCE}/#x` }],
    ['no fetch function', { fetchSnapshot: undefined }],
  ];
  for (const [name, overrides] of cases) {
    await t.test(name, async () => {
      const { made, timers, fetchCount } = client({ overrides, storage: memoryStorage({ [CACHE_KEY]: JSON.stringify(snapshot({ revision: 7 })) }) });
      assert.equal(await made.ready, null);
      assert.equal(await made.refresh(), null);
      assert.equal(fetchCount(), 0);
      assert.equal(timers.pending.size, 0);
    });
  }
});

test('refreshes share one fetch, poll every ten minutes and stop when disposed', async () => {
  const { made, timers, fetchCount, changes } = client({ answers: [[row(1)], [row(2)]] });
  const [a, b] = [made.refresh(), made.refresh()];
  assert.equal(a, b);
  await made.ready;
  assert.equal(fetchCount(), 1);
  assert.deepEqual([...timers.pending.values()].map((entry) => entry.ms), [MATCHING_RULE_REFRESH_MS]);

  timers.fireNext();
  await made.refresh();
  assert.equal(fetchCount(), 2);
  assert.deepEqual(changes, [1, 2]);
  assert.equal(timers.pending.size, 1, 'one poll timer at a time');

  made.dispose();
  assert.equal(timers.pending.size, 0);
  assert.equal((await made.refresh()).revision, 2);
  assert.equal(fetchCount(), 2);
});

test('an answer that arrives after dispose is dropped', async () => {
  let release;
  const made = createMatchingRuleClient({
    source: SOURCE,
    environment: 'production',
    storage: memoryStorage(),
    schedule: () => 0,
    cancel: () => {},
    fetchSnapshot: () => new Promise((resolve) => { release = resolve; }),
  });
  await new Promise((resolve) => setTimeout(resolve, 0));
  made.dispose();
  release([{ revision: 4, definitions: [] }]);
  assert.equal(await made.ready, null);
  assert.equal(made.snapshot, null);
});
