import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildReaderRuleConfig, normalize } from '../../../ui/js/core/reader-rules.js';
import { READER_RULES_DATA } from '../../../ui/js/core/reader-rules-data.js';
import { flatCatalog, product, snapshot, subcategory } from './fixtures.js';

const FETCHED_AT = '2030-04-01T10:00:00.000Z';
const build = (subcategories, extra = {}) =>
  buildReaderRuleConfig({ practiceId: 77, epoch: 5, catalog: flatCatalog(subcategories), fetchedAt: FETCHED_AT, ...extra });
const family = (config, key) => config.families.find((entry) => entry.productFamilyKey === key);

test('family resolution picks the sample, the eligible products and the best subcategory', async (t) => {
  const cases = [
    {
      name: 'sample found through the sample aliases; eligible products sorted by id',
      key: 'tear-support-plus',
      subcategories: [subcategory('40', 'Tear Support Plus', [
        product('15', 'Tear Support Plus 3 Month Autoship', { autoship: true }),
        product('12', 'Diruri Zizozuzid Tear Support Sample', { sample: true }),
        product('11', 'Tear Support Plus 1 Month Autoship', { autoship: true }),
        product('13', 'Tear Support Plus One-Time'),
      ])],
      expected: { subcategoryId: 40, catalogLabel: 'Tear Support Plus', sample: 12, eligible: [11, 15] },
    },
    {
      name: 'the sample matching the longer alias wins over a lower id',
      key: 'macular-support',
      subcategories: [subcategory('41', 'Vitamins', [
        product('3', 'AREDS2 Vitamin Sample', { sample: true }),
        product('4', 'Macular Support Sample', { sample: true }),
        product('9', 'Macular Support Autoship', { autoship: true }),
      ])],
      expected: { subcategoryId: 41, catalogLabel: 'Vitamins', sample: 4, eligible: [9] },
    },
    {
      name: 'equal specificity picks the lower id; the primary title counts too',
      key: 'macular-support',
      subcategories: [subcategory('41', '', [
        product('6', 'Sample', { sample: true, primaryTitle: 'Macular Support Softgels' }),
        product('5', 'Macular Support Sample', { sample: true }),
        product('9', 'Autoship', { autoship: true, primaryTitle: 'Macular Support' }),
      ])],
      expected: { subcategoryId: 41, catalogLabel: 'Macular Support Sample', sample: 5, eligible: [9] },
    },
    {
      name: 'a subcategory whose title matches beats one with more eligible products',
      key: 'macular-support',
      subcategories: [
        subcategory('50', 'Eye Vitamins', [
          product('1', 'Macular Support Sample', { sample: true }),
          product('2', 'Macular Support 1 Month Autoship', { autoship: true }),
          product('3', 'Macular Support 3 Month Autoship', { autoship: true }),
        ]),
        subcategory('60', 'Macular Support', [
          product('7', 'Macular Support Sample', { sample: true }),
          product('8', 'Softgels Autoship', { autoship: true }),
        ]),
      ],
      expected: { subcategoryId: 60, catalogLabel: 'Macular Support', sample: 7, eligible: [8] },
    },
    {
      name: 'Meso-Z® normalises to meso z',
      key: 'meso-z',
      subcategories: [subcategory('70', 'Meso-Z®', [
        product('20', 'Meso-Z® Sample', { sample: true }),
        product('21', 'Monthly Autoship', { autoship: true }),
      ])],
      expected: { subcategoryId: 70, catalogLabel: 'Meso-Z®', sample: 20, eligible: [21] },
    },
    {
      name: 'MesoZ written as one word does not match',
      key: 'meso-z',
      subcategories: [subcategory('70', 'MesoZ', [product('20', 'MesoZ Sample', { sample: true }), product('21', 'MesoZ Autoship', { autoship: true })])],
      expected: { reason: 'catalog_no_free_sample' },
    },
    {
      name: 'a sample with only one-time products',
      key: 'macular-support',
      subcategories: [subcategory('41', 'Macular Support', [product('1', 'Macular Support Sample', { sample: true }), product('2', 'Macular Support One-Time')])],
      expected: { reason: 'catalog_no_deferred_product' },
    },
    {
      name: 'an auto-ship product that is also a free sample is not eligible',
      key: 'macular-support',
      subcategories: [subcategory('41', 'Macular Support', [
        product('1', 'Macular Support Sample', { sample: true }),
        product('2', 'Macular Support Trial', { sample: true, autoship: true }),
      ])],
      expected: { reason: 'catalog_no_deferred_product' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const result = family(build(c.subcategories), c.key);
      if (c.expected.reason) {
        assert.deepEqual(result, { productFamilyKey: c.key, eligible: false, reason: c.expected.reason });
        return;
      }
      assert.equal(result.reason, 'catalog_eligible');
      assert.equal(result.subcategoryId, c.expected.subcategoryId);
      assert.equal(result.catalogLabel, c.expected.catalogLabel);
      assert.equal(result.freeSampleProduct.id, c.expected.sample);
      assert.deepEqual(result.eligibleProducts.map((p) => p.id), c.expected.eligible);
    });
  }
});

test('a resolved configuration enables only rules with an eligible family and carries what the shell checks', () => {
  const config = build([subcategory('40', 'Tear Support Plus', [
    product('12', 'Diruri Zizozuzid Tear Support Sample', { sample: true }),
    product('15', 'Tear Support Plus 3 Month Autoship', { autoship: true, months: 3, primaryTitle: 'Tear Support Plus Softgels' }),
  ])]);
  assert.equal(config.schemaVersion, 1);
  assert.equal(config.ruleVersion, 'extension-available-0.9.4');
  assert.deepEqual([config.status, config.reason, config.practiceId, config.epoch, config.fetchedAt], ['ready', 'catalog_resolved', 77, 5, FETCHED_AT]);
  assert.deepEqual(config.effectiveRules.map((rule) => rule.id), ['dry-eye-disease', 'mgd-evaporative-dry-eye', 'contact-lens-dryness', 'post-surgical-dryness']);
  assert.deepEqual(config.eligibleProductIds, [15]);
  assert.equal(config.rules.length, 26);
  const dryEye = config.rules.find((rule) => rule.id === 'dry-eye-disease');
  assert.equal(dryEye.label, 'Dry eye disease');
  assert.deepEqual(dryEye.keywords.slice(0, 3), ['H04.12', 'dry eye', 'DES']);
  assert.deepEqual(dryEye.families.map((f) => [f.productFamilyKey, f.eligible]), [['tear-support-plus', true], ['tear-support', false], ['organic-tears', false]]);
  assert.deepEqual(dryEye.families[0].eligibleProducts, [{ id: 15, title: 'Tear Support Plus Softgels', isAutoship: true, monthsSupply: 3 }]);
  const blepharitis = config.rules.find((rule) => rule.id === 'blepharitis');
  assert.deepEqual([blepharitis.eligible, blepharitis.reason, blepharitis.eligibleProductIds], [false, 'catalog_no_eligible_family', []]);
  assert.ok(Object.isFrozen(config) && Object.isFrozen(config.effectiveRules[0].eligibleProductIds));
  assert.deepEqual(JSON.parse(JSON.stringify(config)).effectiveRules[0].eligibleProductIds, [15]);
});

test('an empty catalog and the practice catalog resource shape', () => {
  const empty = build([]);
  assert.deepEqual([empty.status, empty.reason, empty.effectiveRules], ['empty', 'catalog_empty', []]);

  const resource = {
    type: 'practice_product_catalog',
    id: '77',
    attributes: { practiceId: 77 },
    related: {
      categories: [
        { type: 'product_category', id: '1', related: { subcategories: [] } },
        { type: 'product_category', id: '2', related: { subcategories: [subcategory('41', 'Macular Support', [product('1', 'Macular Support Sample', { sample: true }), product('2', 'Macular Support Autoship', { autoship: true })])] } },
      ],
    },
  };
  const config = buildReaderRuleConfig({ practiceId: '77', epoch: 'lease-9', catalog: resource, fetchedAt: '2030-04-01T10:00:00Z' });
  assert.deepEqual([config.status, config.practiceId, config.epoch, config.fetchedAt], ['ready', 77, 'lease-9', FETCHED_AT]);
});

test('refused inputs come back as status "unavailable" with their reason', async (t) => {
  const good = [subcategory('41', 'Macular Support', [product('1', 'Macular Support Sample', { sample: true }), product('2', 'Macular Support Autoship', { autoship: true })])];
  const withProduct = (attributes) => [subcategory('41', 'X', [{ type: 'product', id: '1', attributes: { title: 'T', isAutoship: true, isFreeSampleEnabled: false, ...attributes } }])];
  const holes = [];
  holes[1] = good[0];
  const cases = [
    ['practice id 0', { practiceId: 0 }, 'practice_invalid'],
    ['practice id with a leading zero', { practiceId: '077' }, 'practice_invalid'],
    ['practice id beyond 2^53 - 1', { practiceId: 2 ** 53 }, 'practice_invalid'],
    ['epoch with a space', { epoch: 'lease 9', catalog: flatCatalog(good, { epoch: 'lease 9' }) }, 'epoch_invalid'],
    ['epoch 1.5', { epoch: 1.5 }, 'epoch_invalid'],
    ['fetchedAt with microseconds', { fetchedAt: '2030-04-01T10:00:00.000001Z' }, 'catalog_timestamp_invalid'],
    ['fetchedAt with an offset', { fetchedAt: '2030-04-01T10:00:00+02:00' }, 'catalog_timestamp_invalid'],
    ['fetchedAt on a day that does not exist', { fetchedAt: '2030-02-30T10:00:00Z' }, 'catalog_timestamp_invalid'],
    ['catalog missing', { catalog: null }, 'catalog_unavailable'],
    ['catalog as a list', { catalog: [] }, 'catalog_unavailable'],
    ['another practice', { catalog: flatCatalog(good, { practiceId: 78 }) }, 'catalog_practice_mismatch'],
    ['another lease', { catalog: flatCatalog(good, { epoch: '5' }) }, 'catalog_epoch_mismatch'],
    ['a hole in the subcategories', { catalog: flatCatalog(holes) }, 'catalog_invalid'],
    ['too many subcategories', { catalog: flatCatalog(Array.from({ length: 2049 }, (_, i) => subcategory(String(i + 1), 'S', []))) }, 'catalog_invalid'],
    ['a repeated subcategory id', { catalog: flatCatalog([subcategory('41', 'A', []), subcategory(41, 'B', [])]) }, 'catalog_invalid'],
    ['a product id repeated within a subcategory', { catalog: flatCatalog([subcategory('41', 'A', [product('1', 'A'), product(1, 'A')])]) }, 'catalog_invalid'],
    ['a control character in a title', { catalog: flatCatalog([subcategory('41', 'Tab\there', [])]) }, 'catalog_invalid'],
    ['auto-ship flag as text', { catalog: flatCatalog(withProduct({ isAutoship: 'true' })) }, 'catalog_invalid'],
    ['free-sample flags that disagree', { catalog: flatCatalog(withProduct({ isFreeSampleOption: true })) }, 'catalog_invalid'],
    ['no free-sample flag', { catalog: flatCatalog(withProduct({ isFreeSampleEnabled: undefined })) }, 'catalog_invalid'],
    ['negative months of supply', { catalog: flatCatalog(withProduct({ monthsSupply: -1 })) }, 'catalog_invalid'],
    ['a product of another type', { catalog: flatCatalog([subcategory('41', 'A', [{ type: 'bundle', id: '1', attributes: { title: 'A', isAutoship: true, isFreeSampleEnabled: false } }])]) }, 'catalog_invalid'],
    ['one product id with two titles', { catalog: flatCatalog([subcategory('41', 'A', [product('1', 'One')]), subcategory('42', 'B', [product('1', 'Other')])]) }, 'catalog_conflicting_product_id'],
    ['a snapshot that fails its checks', { matchingRules: snapshot({ revision: 0 }) }, 'matching_rules_invalid'],
  ];
  for (const [name, overrides, reason] of cases) {
    await t.test(name, () => {
      const config = buildReaderRuleConfig({ practiceId: 77, epoch: 5, catalog: flatCatalog(good), fetchedAt: FETCHED_AT, ...overrides });
      assert.deepEqual(
        [config.status, config.reason, config.practiceId, config.epoch, config.fetchedAt, config.rules, config.effectiveRules],
        ['unavailable', reason, null, null, null, [], []],
      );
      assert.equal(config.schemaVersion, 1);
    });
  }
  await t.test('the same product id in two subcategories with identical details is fine', () => {
    const config = build([subcategory('41', 'A', [product('1', 'One')]), subcategory('42', 'B', [product('1', 'One')])]);
    assert.equal(config.reason, 'catalog_resolved');
  });
});

test('a valid published snapshot replaces the built-in rules (schema 2)', () => {
  const subcategories = [subcategory('40', 'Tear Support Plus', [
    product('12', 'Diruri Zizozuzid Tear Support Sample', { sample: true }),
    product('15', 'Tear Support Plus Autoship', { autoship: true }),
  ])];
  const config = build(subcategories, { matchingRules: snapshot() });
  assert.deepEqual([config.schemaVersion, config.ruleVersion, config.status], [2, 'web-managed-v1', 'ready']);
  assert.deepEqual(config.matchingRules, snapshot());
  assert.deepEqual(config.rules.map((rule) => rule.id), ['dry-eye']);
  assert.deepEqual(config.effectiveRules[0].eligibleProductIds, [15]);

  const refused = build(subcategories, { matchingRules: snapshot(), practiceId: 'x' });
  assert.deepEqual([refused.schemaVersion, refused.ruleVersion, refused.reason], [2, 'web-managed-v1', 'practice_invalid']);
});

test('built-in rule data: 26 rules over the 20 families, titles normalised as catalog text', () => {
  const familyKeys = new Set(Object.values(READER_RULES_DATA.productFamilies));
  assert.equal(familyKeys.size, 20);
  assert.equal(READER_RULES_DATA.rules.length, 26);
  for (const rule of READER_RULES_DATA.rules) for (const key of rule.productFamilyKeys) assert.ok(familyKeys.has(key), key);
  assert.ok(Object.isFrozen(READER_RULES_DATA.rules[0].clauses[0]));
  const cases = [['  Crème  Brûlée—Plus ', 'creme brulee plus'], ['ＡＲＥＤＳ２', 'areds2'], ['Meso-Z®', 'meso z']];
  for (const [text, expected] of cases) assert.equal(normalize(text), expected);
});
