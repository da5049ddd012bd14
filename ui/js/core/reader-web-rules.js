// Matching definitions published by the maker's back office: fetched from the hosted
// service, checked as strictly as the shell checks them, kept (newest valid revision
// only) in memory and in local storage, and refreshed every ten minutes. The
// snapshot is public, patient-free data.

import { deepFreeze, MATCHING_SOURCE_KINDS, READER_RULES_DATA } from './reader-rules-data.js';

export const MATCHING_RULE_REFRESH_MS = 10 * 60 * 1000;
/** Largest answer or cache entry that is read (512 KiB of characters). */
export const MATCHING_RULE_MAX_CHARS = 512 * 1024;
export const MATCHING_RULE_CACHE_PREFIX = 'pellora.matching-config.v1:';

const ENVIRONMENTS = new Set(['staging', 'production']);
const FAMILY_KEYS = new Set(Object.values(READER_RULES_DATA.productFamilies));
const SOURCE_KINDS = new Set(MATCHING_SOURCE_KINDS);
const DEFINITION_KEYS = new Set([
  'id', 'conditionBucket', 'productFamilyKeys', 'priority', 'clauses', 'allowedSources', 'genericRisk', 'familyHistory',
]);
const DEFINITION_ID = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;
const ICD_CODE = /^[A-Za-z][0-9][A-Za-z0-9](?:\.[A-Za-z0-9]{1,4})?$/;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const MAX_DEFINITIONS = 128;
const MAX_REVISION = 2147483647;

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const isInteger = (value, min, max) => typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max;

/** Display text: non-blank, at most 160 code points (320 UTF-16 units), valid Unicode. */
function isText(value) {
  return typeof value === 'string'
    && value.length <= 320
    && [...value].length <= 160
    && value.trim() !== ''
    && !LONE_SURROGATE.test(value);
}

/** A matching term must carry something to match: an ASCII letter or digit once decomposed. */
const isTerm = (value) => isText(value) && /[A-Za-z0-9]/.test(value.normalize('NFKD'));

/** An array of 1..max distinct strings, each accepted by `entryOk`. Holes count as bad entries. */
function isStringList(value, max, entryOk) {
  if (!Array.isArray(value) || value.length < 1 || value.length > max) return false;
  const seen = new Set();
  for (let i = 0; i < value.length; i += 1) {
    const entry = value[i];
    if (typeof entry !== 'string' || seen.has(entry) || !entryOk(entry)) return false;
    seen.add(entry);
  }
  return true;
}

const onlyKeys = (object, allowed) => Object.keys(object).every((key) => allowed.includes(key));

function isValidClause(clause) {
  if (!isPlainObject(clause) || typeof clause.mode !== 'string') return false;
  switch (clause.mode) {
    case 'icd_exact':
    case 'icd_prefix':
      return onlyKeys(clause, ['mode', 'code']) && typeof clause.code === 'string' && ICD_CODE.test(clause.code);
    case 'phrase':
      return onlyKeys(clause, ['mode', 'variants', 'typoTolerance', 'uppercaseDiagnosisLabel'])
        && isStringList(clause.variants, 32, isTerm)
        && (!has(clause, 'typoTolerance') || typeof clause.typoTolerance === 'boolean')
        && (!has(clause, 'uppercaseDiagnosisLabel') || clause.uppercaseDiagnosisLabel === true);
    case 'all_terms':
      return onlyKeys(clause, ['mode', 'terms', 'withinTokens'])
        && isStringList(clause.terms, 32, isTerm)
        && isInteger(clause.withinTokens, 1, 64);
    case 'any_terms':
      return onlyKeys(clause, ['mode', 'terms', 'withinTokens', 'minimum'])
        && isStringList(clause.terms, 32, isTerm)
        && isInteger(clause.withinTokens, 1, 64)
        && isInteger(clause.minimum, 1, clause.terms.length);
    default:
      return false;
  }
}

function isValidDefinition(definition, usedIds) {
  if (!isPlainObject(definition) || !Object.keys(definition).every((key) => DEFINITION_KEYS.has(key))) return false;
  const { id } = definition;
  if (typeof id !== 'string' || id.length > 64 || !DEFINITION_ID.test(id) || usedIds.has(id)) return false;
  usedIds.add(id);
  if (!isText(definition.conditionBucket)) return false;
  if (!isStringList(definition.productFamilyKeys, FAMILY_KEYS.size, (key) => FAMILY_KEYS.has(key))) return false;
  if (!isInteger(definition.priority, 1, 3)) return false;
  const { clauses } = definition;
  if (!Array.isArray(clauses) || clauses.length < 1 || clauses.length > 32) return false;
  for (let i = 0; i < clauses.length; i += 1) if (!isValidClause(clauses[i])) return false;
  if (has(definition, 'allowedSources')
    && !isStringList(definition.allowedSources, SOURCE_KINDS.size, (kind) => SOURCE_KINDS.has(kind))) return false;
  if (has(definition, 'genericRisk') && definition.genericRisk !== 'specific' && definition.genericRisk !== 'broad') return false;
  if (has(definition, 'familyHistory') && typeof definition.familyHistory !== 'boolean') return false;
  return true;
}

/**
 * The origin of the hosted service URL: https, no credentials, query, fragment or path.
 * @param {unknown} source
 * @returns {string | null}
 */
export function matchingRuleSource(source) {
  if (typeof source !== 'string' || /[\s?#]/.test(source)) return null;
  let url;
  try {
    url = new URL(source);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username || url.password || url.search || url.hash || url.pathname !== '/') {
    return null;
  }
  return url.origin;
}

/**
 * @param {unknown} value
 * @returns {unknown[] | null} the same list when every definition is valid
 */
export function validateMatchingDefinitions(value) {
  if (!Array.isArray(value) || value.length > MAX_DEFINITIONS) return null;
  const usedIds = new Set();
  for (let i = 0; i < value.length; i += 1) if (!isValidDefinition(value[i], usedIds)) return null;
  return value;
}

/**
 * @param {unknown} value
 * @param {unknown} source the hosted sign-in service URL
 * @param {unknown} environment
 * @returns {Readonly<{ source: string, environment: string, revision: number, definitions: unknown[] }> | null}
 */
export function parseMatchingRuleSnapshot(value, source, environment) {
  const origin = matchingRuleSource(source);
  if (origin === null || !ENVIRONMENTS.has(environment)) return null;
  if (!isPlainObject(value) || value.source !== origin || value.environment !== environment) return null;
  if (!isInteger(value.revision, 1, MAX_REVISION)) return null;
  if (validateMatchingDefinitions(value.definitions) === null) return null;
  const { revision, definitions } = value;
  return deepFreeze(JSON.parse(JSON.stringify({ source: origin, environment, revision, definitions })));
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * @param {{
 *   fetchSnapshot?: () => Promise<unknown>,
 *   source?: string,
 *   environment?: string,
 *   storage?: { getItem(key: string): string | null, setItem(key: string, value: string): void } | null,
 *   onChange?: (snapshot: object) => void,
 *   schedule?: (fn: () => void, ms: number) => unknown,
 *   cancel?: (handle: unknown) => void,
 * }} [options]
 */
export function createMatchingRuleClient(options = {}) {
  const { fetchSnapshot, environment, onChange } = options;
  const storage = options.storage === undefined ? pageStorage() : options.storage;
  const schedule = options.schedule ?? ((fn, ms) => setTimeout(fn, ms));
  const cancel = options.cancel ?? ((handle) => clearTimeout(handle));
  const origin = matchingRuleSource(options.source);
  const enabled = origin !== null && ENVIRONMENTS.has(environment) && typeof fetchSnapshot === 'function';
  const cacheKey = `${MATCHING_RULE_CACHE_PREFIX}${environment}:${origin}`;

  let snapshot = null;
  let running = null;
  let timer = null;
  let disposed = false;

  if (enabled) snapshot = readCache();

  function readCache() {
    try {
      const text = storage?.getItem(cacheKey);
      if (typeof text !== 'string' || text.length > MATCHING_RULE_MAX_CHARS) return null;
      return parseMatchingRuleSnapshot(JSON.parse(text), origin, environment);
    } catch {
      return null;
    }
  }

  function adopt(next) {
    snapshot = next;
    try {
      storage?.setItem(cacheKey, JSON.stringify(next));
    } catch {
      // A full or blocked storage only costs the cache.
    }
    try {
      onChange?.(next);
    } catch {
      // The listener's trouble is not the client's; the snapshot stays adopted.
    }
  }

  async function fetchAndAdopt() {
    try {
      await null; // run the fetch after refresh() has recorded this attempt
      const rows = await fetchSnapshot();
      if (disposed || !Array.isArray(rows) || rows.length !== 1 || !isPlainObject(rows[0])) return snapshot;
      const next = parseMatchingRuleSnapshot(
        { source: origin, environment, revision: rows[0].revision, definitions: rows[0].definitions },
        origin,
        environment,
      );
      if (next && next.revision > (snapshot?.revision ?? 0)) adopt(next);
    } catch {
      // A failed fetch keeps the snapshot in force.
    } finally {
      running = null;
      scheduleNext();
    }
    return snapshot;
  }

  function scheduleNext() {
    if (!enabled || disposed) return;
    if (timer !== null) cancel(timer);
    timer = schedule(() => {
      timer = null;
      refresh();
    }, MATCHING_RULE_REFRESH_MS);
  }

  function refresh() {
    if (!enabled || disposed) return Promise.resolve(snapshot);
    if (!running) running = fetchAndAdopt();
    return running;
  }

  const hadCache = snapshot !== null;
  const first = enabled ? refresh() : Promise.resolve(snapshot);
  const ready = hadCache ? Promise.resolve(snapshot) : first.then(() => snapshot);

  return {
    get snapshot() {
      return snapshot;
    },
    ready,
    refresh,
    dispose() {
      disposed = true;
      if (timer !== null) cancel(timer);
      timer = null;
    },
  };
}
