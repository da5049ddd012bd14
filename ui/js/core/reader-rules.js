// Turns a practice's product catalog into the reader configuration the shell adopts:
// the catalog is checked, each product family is resolved to a free-sample product
// plus the auto-ship products that can follow it, and each trigger rule is enabled
// only when one of its families is offered that way. Pure; never throws.

import { deepFreeze, READER_RULES_DATA } from './reader-rules-data.js';
import { parseMatchingRuleSnapshot } from './reader-web-rules.js';

const WEB_RULE_VERSION = 'web-managed-v1';
const MAX_CATEGORIES = 256;
const MAX_SUBCATEGORIES = 2048;
const MAX_PRODUCTS = 20000;
const EPOCH_TEXT = /^[A-Za-z0-9._:-]{1,128}$/;
const FETCHED_AT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3})?Z$/;
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f]/;

class Refusal {
  constructor(reason) {
    this.reason = reason;
  }
}

const refuse = (reason) => {
  throw new Refusal(reason);
};

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Catalog title normalisation: compatibility-decomposed, accents dropped, lower case,
 * every run of other characters than a-z and 0-9 turned into one space.
 * @param {string} text
 */
export function normalize(text) {
  return String(text)
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

function isIdentifier(value) {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value > 0;
  return typeof value === 'string' && /^[1-9][0-9]*$/.test(value) && Number.isSafeInteger(Number(value));
}

const isEpoch = (value) =>
  (typeof value === 'number' && Number.isSafeInteger(value) && value > 0) || (typeof value === 'string' && EPOCH_TEXT.test(value));

const isCatalogText = (value) => typeof value === 'string' && value.length <= 512 && !CONTROL_CHARACTER.test(value);

/** An array within its limit with no holes. */
function isDense(list, max) {
  if (!Array.isArray(list) || list.length > max) return false;
  for (let i = 0; i < list.length; i += 1) if (!(i in list)) return false;
  return true;
}

/** @returns {string | null} the time re-printed, or null when it is not exactly an ISO UTC time */
function fetchedAtText(value) {
  if (typeof value !== 'string') return null;
  const match = FETCHED_AT.exec(value);
  if (!match) return null;
  const time = Date.parse(value);
  if (!Number.isFinite(time)) return null;
  const printed = new Date(time).toISOString();
  return printed === (match[1] ? value : value.replace(/Z$/, '.000Z')) ? printed : null;
}

// --- catalog checks ------------------------------------------------------------

function catalogSubcategories(catalog, practiceId, epoch) {
  if (!isPlainObject(catalog)) refuse('catalog_unavailable');
  if (catalog.type === 'practice_product_catalog') {
    const ownerId = catalog.attributes?.practiceId;
    if (!isIdentifier(catalog.id) || !isIdentifier(ownerId) || Number(catalog.id) !== practiceId || Number(ownerId) !== practiceId) {
      refuse('catalog_practice_mismatch');
    }
    const categories = catalog.related?.categories;
    if (!isDense(categories, MAX_CATEGORIES)) refuse('catalog_invalid');
    const joined = [];
    for (const category of categories) {
      if (!isPlainObject(category) || category.type !== 'product_category' || !isIdentifier(category.id)) refuse('catalog_invalid');
      const subcategories = category.related?.subcategories;
      if (!isDense(subcategories, MAX_SUBCATEGORIES)) refuse('catalog_invalid');
      joined.push(...subcategories);
    }
    return joined;
  }
  if (!isIdentifier(catalog.practiceId) || Number(catalog.practiceId) !== practiceId) refuse('catalog_practice_mismatch');
  if (catalog.epoch !== epoch) refuse('catalog_epoch_mismatch');
  if (!isDense(catalog.subcategories, MAX_SUBCATEGORIES)) refuse('catalog_invalid');
  return catalog.subcategories;
}

function freeSampleFlag(attributes) {
  const enabled = attributes.isFreeSampleEnabled;
  const option = attributes.isFreeSampleOption;
  const hasEnabled = enabled !== undefined;
  const hasOption = option !== undefined;
  if (!hasEnabled && !hasOption) return null;
  if ((hasEnabled && typeof enabled !== 'boolean') || (hasOption && typeof option !== 'boolean')) return null;
  if (hasEnabled && hasOption && enabled !== option) return null;
  return hasEnabled ? enabled : option;
}

function normalizedProduct(product) {
  if (!isPlainObject(product) || product.type !== 'product' || !isIdentifier(product.id)) return null;
  const { attributes } = product;
  if (!isPlainObject(attributes) || !isCatalogText(attributes.title)) return null;
  const { primaryTitle, monthsSupply } = attributes;
  if (primaryTitle != null && !isCatalogText(primaryTitle)) return null;
  if (typeof attributes.isAutoship !== 'boolean') return null;
  const isFreeSampleEnabled = freeSampleFlag(attributes);
  if (isFreeSampleEnabled === null) return null;
  if (monthsSupply != null && !(Number.isSafeInteger(monthsSupply) && monthsSupply >= 0)) return null;
  return {
    id: Number(product.id),
    title: attributes.title,
    primaryTitle: primaryTitle ?? null,
    isAutoship: attributes.isAutoship,
    isFreeSampleEnabled,
    monthsSupply: monthsSupply ?? null,
  };
}

/** @returns {{ id: number, title: string, products: ReturnType<typeof normalizedProduct>[] }[]} */
function checkedSubcategories(subcategories) {
  if (!isDense(subcategories, MAX_SUBCATEGORIES)) refuse('catalog_invalid');
  const subcategoryIds = new Set();
  const checked = [];
  let productCount = 0;
  for (const subcategory of subcategories) {
    if (!isPlainObject(subcategory) || subcategory.type !== 'product_subcategory' || !isIdentifier(subcategory.id)) {
      refuse('catalog_invalid');
    }
    const id = Number(subcategory.id);
    const title = subcategory.attributes?.title;
    const products = subcategory.related?.products;
    if (subcategoryIds.has(id) || !isCatalogText(title) || !isDense(products, MAX_PRODUCTS)) refuse('catalog_invalid');
    subcategoryIds.add(id);
    productCount += products.length;
    if (productCount > MAX_PRODUCTS) refuse('catalog_invalid');
    const productIds = new Set();
    const normalized = products.map((product) => {
      const entry = normalizedProduct(product);
      if (!entry || productIds.has(entry.id)) refuse('catalog_invalid');
      productIds.add(entry.id);
      return entry;
    });
    checked.push({ id, title, products: normalized });
  }
  const seen = new Map();
  for (const { products } of checked) {
    for (const product of products) {
      const form = JSON.stringify(product);
      if (seen.has(product.id) && seen.get(product.id) !== form) refuse('catalog_conflicting_product_id');
      seen.set(product.id, form);
    }
  }
  return checked;
}

// --- family resolution ---------------------------------------------------------

const paddedIncludes = (normalizedTitle, alias) => ` ${normalizedTitle} `.includes(` ${alias} `);

/** Length of the longest alias the text matches as whole words; 0 when none. */
function aliasMatchLength(text, aliases) {
  if (typeof text !== 'string') return 0;
  const normalizedTitle = normalize(text);
  return aliases.reduce((best, alias) => (paddedIncludes(normalizedTitle, alias) && alias.length > best ? alias.length : best), 0);
}

const specificity = (product, aliases) =>
  Math.max(aliasMatchLength(product.title, aliases), aliasMatchLength(product.primaryTitle, aliases));

const displayTitle = (product) =>
  (typeof product.primaryTitle === 'string' && product.primaryTitle.trim() !== '' ? product.primaryTitle : product.title);

const hasTitle = (product) => displayTitle(product).trim() !== '';

const productRef = (product) => ({
  id: product.id,
  title: displayTitle(product),
  isAutoship: product.isAutoship,
  monthsSupply: product.monthsSupply,
});

function familyAliases(table, key) {
  const list = Array.isArray(table[key]) ? table[key] : [];
  return list.map(normalize).filter((alias) => alias !== '');
}

function resolveFamily(key, subcategories) {
  const aliases = familyAliases(READER_RULES_DATA.aliases, key);
  if (aliases.length === 0) return { productFamilyKey: key, eligible: false, reason: 'catalog_family_unknown' };
  const sampleAliases = key in READER_RULES_DATA.sampleAliases
    ? familyAliases(READER_RULES_DATA.sampleAliases, key)
    : aliases;

  let sawSample = false;
  const candidates = [];
  for (const subcategory of subcategories) {
    const titleMatched = aliasMatchLength(subcategory.title, aliases) > 0;
    const samples = subcategory.products
      .filter((product) => product.isFreeSampleEnabled && hasTitle(product) && specificity(product, sampleAliases) > 0)
      .sort((a, b) => specificity(b, sampleAliases) - specificity(a, sampleAliases) || a.id - b.id);
    const sample = samples[0];
    if (!sample) continue;
    sawSample = true;
    const eligible = subcategory.products
      .filter((product) => product.isAutoship && !product.isFreeSampleEnabled && product.id !== sample.id && hasTitle(product)
        && (titleMatched || specificity(product, aliases) > 0))
      .sort((a, b) => a.id - b.id);
    if (eligible.length > 0) candidates.push({ subcategory, titleMatched, sample, eligible });
  }

  if (candidates.length === 0) {
    return { productFamilyKey: key, eligible: false, reason: sawSample ? 'catalog_no_deferred_product' : 'catalog_no_free_sample' };
  }
  candidates.sort((a, b) => Number(b.titleMatched) - Number(a.titleMatched)
    || b.eligible.length - a.eligible.length
    || a.subcategory.id - b.subcategory.id);
  const best = candidates[0];
  const freeSampleProduct = productRef(best.sample);
  return {
    productFamilyKey: key,
    eligible: true,
    reason: 'catalog_eligible',
    catalogLabel: best.subcategory.title !== '' ? best.subcategory.title : freeSampleProduct.title,
    subcategoryId: best.subcategory.id,
    freeSampleProduct,
    eligibleProducts: best.eligible.map(productRef),
  };
}

// --- rules and configuration ---------------------------------------------------

const ascendingDistinct = (ids) => [...new Set(ids)].sort((a, b) => a - b);

function clauseKeywords(clauses) {
  return clauses.flatMap((clause) => [
    ...(Array.isArray(clause.variants) ? clause.variants : []),
    ...(Array.isArray(clause.terms) ? clause.terms : []),
    ...(clause.code !== undefined ? [clause.code] : []),
  ]);
}

function resolveRule(rule, familyByKey) {
  const families = rule.productFamilyKeys.map((key) => familyByKey.get(key)
    ?? { productFamilyKey: key, eligible: false, reason: 'catalog_family_unknown' });
  const eligibleFamilies = families.filter((family) => family.eligible);
  const eligible = eligibleFamilies.length > 0;
  return {
    ...rule,
    label: rule.conditionBucket,
    keywords: clauseKeywords(rule.clauses),
    eligible,
    reason: eligible ? 'catalog_eligible' : 'catalog_no_eligible_family',
    families,
    eligibleProductIds: ascendingDistinct(eligibleFamilies.flatMap((family) => family.eligibleProducts.map((product) => product.id))),
  };
}

function configurationHead(snapshot) {
  return snapshot
    ? { schemaVersion: 2, ruleVersion: WEB_RULE_VERSION, provenance: READER_RULES_DATA.provenance, matchingRules: snapshot }
    : { schemaVersion: 1, ruleVersion: READER_RULES_DATA.ruleVersion, provenance: READER_RULES_DATA.provenance };
}

function refusedConfiguration(snapshot, reason) {
  return deepFreeze({
    ...configurationHead(snapshot),
    status: 'unavailable',
    reason,
    practiceId: null,
    epoch: null,
    fetchedAt: null,
    families: [],
    rules: [],
    effectiveRules: [],
    eligibleProductIds: [],
  });
}

/**
 * @param {{ practiceId?: unknown, epoch?: unknown, catalog?: unknown, fetchedAt?: unknown, matchingRules?: any }} [options]
 * @returns {Readonly<Record<string, any>>} the reader configuration; refusals have status "unavailable"
 */
export function buildReaderRuleConfig(options = {}) {
  const { practiceId, epoch, catalog, fetchedAt, matchingRules } = options ?? {};
  let snapshot = null;
  try {
    if (matchingRules != null) {
      snapshot = parseMatchingRuleSnapshot(matchingRules, matchingRules?.source, matchingRules?.environment);
      if (!snapshot) refuse('matching_rules_invalid');
    }
    if (!isIdentifier(practiceId)) refuse('practice_invalid');
    if (!isEpoch(epoch)) refuse('epoch_invalid');
    const fetchedAtIso = fetchedAtText(fetchedAt);
    if (fetchedAtIso === null) refuse('catalog_timestamp_invalid');
    const practice = Number(practiceId);
    const subcategories = checkedSubcategories(catalogSubcategories(catalog, practice, epoch));

    const familyKeys = Object.values(READER_RULES_DATA.productFamilies);
    const families = familyKeys.map((key) => resolveFamily(key, subcategories));
    const familyByKey = new Map(families.map((family) => [family.productFamilyKey, family]));
    const sourceRules = snapshot ? snapshot.definitions : READER_RULES_DATA.rules;
    const rules = sourceRules.map((rule) => resolveRule(rule, familyByKey));
    const effectiveRules = rules.filter((rule) => rule.eligible);

    return deepFreeze({
      ...configurationHead(snapshot),
      status: effectiveRules.length > 0 ? 'ready' : 'empty',
      reason: subcategories.length > 0 ? 'catalog_resolved' : 'catalog_empty',
      practiceId: practice,
      epoch,
      fetchedAt: fetchedAtIso,
      families,
      rules,
      effectiveRules,
      eligibleProductIds: ascendingDistinct(rules.flatMap((rule) => rule.eligibleProductIds)),
    });
  } catch (error) {
    if (error instanceof Refusal) return refusedConfiguration(snapshot, error.reason);
    return refusedConfiguration(snapshot, 'catalog_invalid');
  }
}
