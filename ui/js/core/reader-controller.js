// The page side of the chart reader: owns the lease (epoch) under which the
// host may suggest anything, turns the practice catalog into a reader
// configuration, re-checks every "reader:" event the host pushes, and
// serialises the two staff actions on a recommendation (dismiss, enroll).
//
// Reader data never enters enrollment state or storage: an enrollment hand-off
// carries only the recommendation's identifiers and the chosen family.

import { buildReaderRuleConfig } from './reader-rules.js';
import { createMatchingRuleClient } from './reader-web-rules.js';

export const READER_CATALOG_LEASE_MS = 1_800_000;
export const READER_RETRY_FIRST_MS = 5_000;
export const READER_RETRY_MAX_MS = 60_000;
export const READER_CHART_RECEIPT_MS = 12_000;
export const READER_CUE_MAX_AHEAD_MS = 8_000;
export const READER_TRACE_FILE_PATTERN = /^reader-trace-\d{8}-\d{6}(-\d)?\.jsonl$/;

const MAX_SAFE = Number.MAX_SAFE_INTEGER;
const CONTEXT_ID_PATTERN = /^[A-Za-z0-9._:-]{1,128}$/;
const RECOMMENDATION_ID_PATTERN = /^[0-9a-f]{32}$/;
const MAX_CUE_RULES = 128;
const MAX_CUE_PRODUCTS = 20_000;

const KEPT_REASONS = ['own_app_focus', 'covered_window', 'processing', 'expired_frame'];
const ENGINE_STATUSES = ['warming', 'ready', 'unavailable'];
const NATIVE_STATUSES = [
  'starting', 'watching', 'paused', 'unavailable', 'idle', 'ready', 'stopped', 'signed_out',
  'assets_unavailable', 'empty', 'catalog_expired', 'waiting',
];
// Statuses under which the worker may be reading a chart (cues stay valid).
const READING_STATUSES = ['watching', 'ready', 'idle', 'starting'];
// Statuses under which the host keeps the worker's reason.
const REASON_STATUSES = ['watching', 'waiting', 'ready', 'idle', 'starting'];
const ACTION_ERRORS = ['busy', 'lookup', 'catalog', 'retry'];

/** @param {unknown} reason */
export function normalizeReaderReason(reason) {
  return KEPT_REASONS.includes(/** @type {string} */ (reason)) ? /** @type {string} */ (reason) : 'none';
}

/** @param {unknown} status */
export function normalizeEngineStatus(status) {
  return ENGINE_STATUSES.includes(/** @type {string} */ (status)) ? /** @type {string} */ (status) : 'unavailable';
}

/** A positive safe integer, or its decimal text without a leading zero. */
export function isReaderIdentifier(value) {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value > 0;
  if (typeof value !== 'string' || !/^[1-9][0-9]*$/.test(value)) return false;
  const n = Number(value);
  return Number.isSafeInteger(n);
}

const isSafePositive = (v) => Number.isSafeInteger(v) && v > 0;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * The configuration's eligible families that offer at least one of the
 * recommendation's products.
 */
export function readerRecommendationFamilies(config, recommendation) {
  if (!config || !Array.isArray(config.families) || !recommendation) return [];
  const wanted = new Set(Array.isArray(recommendation.productIds) ? recommendation.productIds : []);
  return config.families.filter((family) => family && family.eligible === true
    && Array.isArray(family.eligibleProducts)
    && family.eligibleProducts.some((product) => product && wanted.has(product.id)));
}

/** A distinct, dense array of 1..max entries that each pass `test`. */
function distinctList(list, max, test) {
  if (!Array.isArray(list) || list.length < 1 || list.length > max) return false;
  const seen = new Set();
  for (let i = 0; i < list.length; i += 1) {
    if (!(i in list)) return false;
    const entry = list[i];
    if (!test(entry) || seen.has(entry)) return false;
    seen.add(entry);
  }
  return true;
}

/**
 * Rules and products of a cue or recommendation against the configuration:
 * every rule must be an effective rule, every product one that those rules
 * make eligible.
 */
function rulesAndProductsAllowed(config, payload) {
  if (!distinctList(payload.ruleIds, MAX_CUE_RULES, (id) => typeof id === 'string')) return false;
  if (!distinctList(payload.productIds, MAX_CUE_PRODUCTS, (id) => Number.isSafeInteger(id))) return false;
  const effective = new Map();
  for (const rule of Array.isArray(config.effectiveRules) ? config.effectiveRules : []) {
    if (rule && typeof rule.id === 'string') effective.set(rule.id, rule);
  }
  const eligible = new Set();
  for (const id of payload.ruleIds) {
    const rule = effective.get(id);
    if (!rule) return false;
    for (const product of Array.isArray(rule.eligibleProductIds) ? rule.eligibleProductIds : []) eligible.add(product);
  }
  return payload.productIds.every((id) => id > 0 && eligible.has(id));
}

function initialState(epoch, initial) {
  const info = isObject(initial) ? initial : {};
  return Object.freeze({
    epoch,
    practiceId: null,
    config: null,
    cue: null,
    recommendation: null,
    enrollment: null,
    selectedFamilyKey: null,
    actionPending: false,
    handoffPending: false,
    actionError: '',
    chartActive: false,
    chartPending: false,
    chartFailed: false,
    chartSerial: 0,
    fetchStatus: 'signed-out',
    nativeStatus: 'unavailable',
    nativeReason: 'none',
    engineStatus: normalizeEngineStatus(info.engineStatus),
    paused: info.paused === true,
    presentationHeld: info.presentationHeld === true,
    startOnLogin: info.startOnLogin === true,
    startOnLoginAvailable: info.startOnLoginAvailable === true,
    debugShortcutRegistered: info.debugShortcutRegistered === true,
    reviewShortcutRegistered: info.reviewShortcutRegistered === true,
    debugOpen: false,
    traceStatus: 'idle',
    traceFile: '',
  });
}

/**
 * @param {{
 *   host: any,
 *   fetchCatalog: (practiceId: number) => Promise<any>,
 *   fetchMatchingRules?: () => Promise<any>,
 *   source?: string,
 *   environment?: string,
 *   storage?: any,
 *   onChange?: (state: any) => void,
 *   now?: () => number,
 *   schedule?: (fn: () => void, ms: number) => any,
 *   cancel?: (handle: any) => void,
 *   initialEpoch?: number,
 *   initial?: any,
 * }} options
 */
export function createReaderController(options) {
  const {
    host,
    fetchCatalog,
    fetchMatchingRules,
    source,
    environment,
    storage,
    onChange,
    now = () => Date.now(),
    schedule = (fn, ms) => setTimeout(fn, ms),
    cancel = (handle) => clearTimeout(handle),
  } = options;
  const initialEpoch = options.initialEpoch ?? now() * 1000;

  let state = initialState(initialEpoch, options.initial);
  let generation = 0;
  let disposed = false;
  let reloadTimer = null;
  let cueTimer = null;
  let retryDelay = READER_RETRY_FIRST_MS;
  let reviewSequence = 0;
  /** @type {null | {kind: string, gesture: any, generation: number, familyKey: string|null, delivered: boolean, cancelled: boolean}} */
  let pendingAction = null;
  /** @type {null | {timer: any, serialBefore: number, finish: (active: boolean) => void}} */
  let chartAttempt = null;
  /** @type {null | {practiceId: number, catalog: any, fetchedAt: string}} */
  let catalogCache = null;

  const rules = createMatchingRuleClient({
    fetchSnapshot: fetchMatchingRules,
    source,
    environment,
    ...(storage !== undefined ? { storage } : {}),
    onChange: () => matchingRulesChanged(),
    schedule,
    cancel,
  });

  function emit(patch) {
    if (disposed) return;
    state = Object.freeze({ ...state, ...patch });
    if (typeof onChange === 'function') onChange(state);
  }

  function callHost(name, ...args) {
    try {
      const fn = host && host[name];
      if (typeof fn !== 'function') return Promise.reject(new Error('reader_unavailable'));
      return Promise.resolve(fn.apply(host, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function cancelReloadTimer() {
    if (reloadTimer !== null) cancel(reloadTimer);
    reloadTimer = null;
  }

  function cancelCueTimer() {
    if (cueTimer !== null) cancel(cueTimer);
    cueTimer = null;
  }

  function setReloadTimer(ms, fn) {
    cancelReloadTimer();
    reloadTimer = schedule(() => {
      reloadTimer = null;
      fn();
    }, Math.max(0, ms));
  }

  function leaseFresh(config = state.config) {
    if (!config || typeof config.fetchedAt !== 'string') return false;
    const fetched = Date.parse(config.fetchedAt);
    if (!Number.isFinite(fetched)) return false;
    return now() - fetched < READER_CATALOG_LEASE_MS;
  }

  const configReady = () => Boolean(state.config) && state.config.status === 'ready';

  function finishChartAttempt(active) {
    const attempt = chartAttempt;
    if (!attempt) return;
    chartAttempt = null;
    if (attempt.timer !== null) cancel(attempt.timer);
    attempt.finish(active);
  }

  // The single reset path: every change of practice, sign-in or failure comes
  // through here, so the host drops the old lease before anything else runs.
  function invalidate(status, practiceId = state.practiceId) {
    finishChartAttempt(false);
    generation += 1;
    cancelReloadTimer();
    cancelCueTimer();
    pendingAction = null;
    const epoch = state.epoch + 1;
    emit({
      epoch,
      practiceId,
      config: null,
      cue: null,
      recommendation: null,
      enrollment: null,
      selectedFamilyKey: null,
      actionPending: false,
      handoffPending: false,
      actionError: '',
      chartActive: false,
      chartPending: false,
      chartFailed: false,
      chartSerial: 0,
      fetchStatus: status,
      nativeStatus: 'unavailable',
      nativeReason: 'none',
      presentationHeld: false,
    });
    callHost('readerRevoke', epoch).catch(() => {});
    return generation;
  }

  const stillCurrent = (gen, practiceId) => !disposed && gen === generation && state.practiceId === practiceId;

  function scheduleRetry() {
    if (disposed || state.practiceId === null) return;
    const gen = generation;
    const practiceId = state.practiceId;
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, READER_RETRY_MAX_MS);
    setReloadTimer(delay, () => {
      if (stillCurrent(gen, practiceId)) load(practiceId);
    });
  }

  function scheduleLeaseReload(fetchedAt) {
    const gen = generation;
    const practiceId = state.practiceId;
    const ends = Date.parse(fetchedAt) + READER_CATALOG_LEASE_MS;
    const delay = Number.isFinite(ends) ? ends - now() : 0;
    setReloadTimer(delay, () => {
      if (stillCurrent(gen, practiceId)) load(practiceId);
    });
  }

  function takeRequestEpoch() {
    const epoch = state.epoch + 1;
    emit({ epoch });
    return epoch;
  }

  async function configure(requestEpoch, gen) {
    const cache = catalogCache;
    const config = buildReaderRuleConfig({
      practiceId: cache.practiceId,
      epoch: requestEpoch,
      catalog: {
        practiceId: cache.practiceId,
        epoch: requestEpoch,
        subcategories: cache.catalog && cache.catalog.data,
      },
      fetchedAt: cache.fetchedAt,
      matchingRules: rules.snapshot ?? null,
    });
    emit({ config, fetchStatus: config.status });
    scheduleLeaseReload(cache.fetchedAt);
    if (config.status !== 'ready') {
      callHost('readerRevoke', requestEpoch).catch(() => {});
      return false;
    }
    let answer = null;
    try {
      answer = await callHost('readerConfigure', config);
    } catch {
      answer = null;
    }
    if (!stillCurrent(gen, cache.practiceId) || state.epoch !== requestEpoch) return false;
    const accepted = isObject(answer) && answer.accepted === true && answer.epoch === requestEpoch;
    emit({
      nativeStatus: accepted && typeof answer.status === 'string' ? answer.status : 'unavailable',
      nativeReason: 'none',
    });
    if (accepted) retryDelay = READER_RETRY_FIRST_MS;
    else scheduleRetry();
    return accepted;
  }

  async function load(practiceId = state.practiceId) {
    if (disposed || !isSafePositive(practiceId)) return false;
    const gen = invalidate('loading', practiceId);
    const requestEpoch = takeRequestEpoch();
    try {
      if (typeof fetchCatalog !== 'function') throw new Error('no catalog source');
      const catalog = await fetchCatalog(practiceId);
      const fetchedAt = new Date(now()).toISOString();
      await rules.ready;
      if (!stillCurrent(gen, practiceId)) return false;
      catalogCache = { practiceId, catalog, fetchedAt };
      return await configure(requestEpoch, gen);
    } catch {
      if (!stillCurrent(gen, practiceId)) return false;
      invalidate('failed');
      scheduleRetry();
      return false;
    }
  }

  // A newer published rule set re-configures from the cached catalog with its
  // first fetch time, so a rule update never extends the catalog lease.
  function matchingRulesChanged() {
    if (disposed || state.practiceId === null || !state.config) return;
    const cache = catalogCache;
    if (!cache || cache.practiceId !== state.practiceId) return;
    if (state.fetchStatus !== 'ready' && state.fetchStatus !== 'empty') return;
    const fetched = Date.parse(cache.fetchedAt);
    if (!Number.isFinite(fetched) || now() - fetched >= READER_CATALOG_LEASE_MS) return;
    const practiceId = state.practiceId;
    const gen = invalidate('loading');
    const requestEpoch = takeRequestEpoch();
    configure(requestEpoch, gen).catch(() => {
      if (!stillCurrent(gen, practiceId)) return;
      invalidate('failed');
      scheduleRetry();
    });
  }

  // --- sign-in lifecycle ---

  function beginProfile() {
    catalogCache = null;
    return invalidate('profile-loading', null);
  }

  function acceptProfile(ticket, user) {
    if (disposed || ticket !== generation) return;
    const practice = user && user.related && user.related.practice;
    const id = practice ? practice.id : undefined;
    if (!isReaderIdentifier(id)) {
      invalidate('practice-unavailable', null);
      return;
    }
    load(Number(id));
  }

  const isCurrentProfile = (ticket) => !disposed && ticket === generation;

  function revoke() {
    catalogCache = null;
    invalidate('signed-out', null);
  }

  function refresh() {
    return load();
  }

  // --- event checks ---

  function cueAllowed(payload) {
    if (disposed || state.paused || state.chartPending) return false;
    if (!configReady() || !READING_STATUSES.includes(state.nativeStatus) || !leaseFresh()) return false;
    if (!isObject(payload)) return false;
    if (payload.epoch !== state.epoch || payload.practiceId !== state.practiceId) return false;
    const t = now();
    if (!Number.isSafeInteger(payload.expiresAt) || payload.expiresAt <= t
      || payload.expiresAt > t + READER_CUE_MAX_AHEAD_MS) return false;
    if (typeof payload.contextId !== 'string' || !CONTEXT_ID_PATTERN.test(payload.contextId)) return false;
    return rulesAndProductsAllowed(state.config, payload);
  }

  function receiveCue(payload) {
    if (payload === null) {
      cancelCueTimer();
      emit({ cue: null });
      return true;
    }
    if (!cueAllowed(payload)) return false;
    const cue = Object.freeze({
      epoch: payload.epoch,
      practiceId: payload.practiceId,
      ruleIds: Object.freeze([...payload.ruleIds]),
      productIds: Object.freeze([...payload.productIds]),
      expiresAt: payload.expiresAt,
      contextId: payload.contextId,
    });
    cancelCueTimer();
    cueTimer = schedule(() => {
      cueTimer = null;
      if (state.cue === cue) emit({ cue: null });
    }, Math.max(0, cue.expiresAt - now()));
    emit({ cue });
    return true;
  }

  function recommendationAllowed(payload, handoff) {
    if (disposed || state.chartPending || !configReady() || !leaseFresh()) return false;
    if (!isObject(payload)) return false;
    if (payload.epoch !== state.epoch || payload.practiceId !== state.practiceId) return false;
    if (typeof payload.recommendationId !== 'string' || !RECOMMENDATION_ID_PATTERN.test(payload.recommendationId)) return false;
    if (!handoff) {
      const serial = payload.chartSerial === undefined ? 0 : payload.chartSerial;
      const expected = state.chartActive ? state.chartSerial : 0;
      if (serial !== expected) return false;
    }
    return rulesAndProductsAllowed(state.config, payload);
  }

  function freezeRecommendation(payload) {
    const rec = {
      recommendationId: payload.recommendationId,
      epoch: payload.epoch,
      practiceId: payload.practiceId,
      ruleIds: Object.freeze([...payload.ruleIds]),
      productIds: Object.freeze([...payload.productIds]),
    };
    if (payload.chartSerial !== undefined && payload.chartSerial !== 0) rec.chartSerial = payload.chartSerial;
    return rec;
  }

  function receiveRecommendation(payload) {
    if (payload === null) {
      emit({ recommendation: null, selectedFamilyKey: null, actionError: '' });
      return true;
    }
    if (!recommendationAllowed(payload, false)) return false;
    const recommendation = Object.freeze(freezeRecommendation(payload));
    const previous = state.recommendation;
    if (previous && previous.recommendationId === recommendation.recommendationId) {
      emit({ recommendation });
    } else {
      emit({ recommendation, selectedFamilyKey: null, actionError: '' });
    }
    return true;
  }

  function receiveEnrollment(payload) {
    if (!recommendationAllowed(payload, true)) return false;
    const action = pendingAction;
    if (!action || action.kind !== 'enroll' || action.generation !== generation
      || action.cancelled || action.delivered) return false;
    const g = action.gesture;
    if (payload.recommendationId !== g.recommendationId || payload.epoch !== g.epoch
      || payload.practiceId !== g.practiceId) return false;
    if (!isSafePositive(payload.selectionId) || payload.selectionId <= reviewSequence) return false;
    reviewSequence = payload.selectionId;
    action.delivered = true;
    emit({
      enrollment: Object.freeze({
        ...freezeRecommendation(payload),
        selectionId: payload.selectionId,
        familyKey: action.familyKey,
      }),
    });
    return true;
  }

  function chartAllowed(p) {
    if (!isObject(p) || p.epoch !== state.epoch || p.practiceId !== state.practiceId) return false;
    if (!isSafePositive(p.serial) || p.serial < state.chartSerial) return false;
    if (chartAttempt && p.serial <= chartAttempt.serialBefore) return false;
    if (p.serial === state.chartSerial && !state.chartPending) return false;
    if (typeof p.active !== 'boolean' || typeof p.pending !== 'boolean' || typeof p.failed !== 'boolean') return false;
    if (p.failed && (p.active || p.pending)) return false;
    if (p.active && (p.pending || !state.chartPending)) return false;
    if ((p.active || p.pending) && (state.paused || !configReady())) return false;
    return true;
  }

  function receiveChart(p) {
    if (!chartAllowed(p)) return false;
    const patch = {
      chartActive: p.active,
      chartPending: p.pending,
      chartFailed: p.failed,
      chartSerial: p.serial,
    };
    if (p.pending) {
      Object.assign(patch, { recommendation: null, selectedFamilyKey: null, cue: null, actionError: '', handoffPending: false });
      cancelCueTimer();
      if (pendingAction) pendingAction.cancelled = true;
    }
    emit(patch);
    if (!p.pending) finishChartAttempt(p.active);
    return true;
  }

  function receiveState(p) {
    if (!isObject(p) || p.epoch !== state.epoch || !NATIVE_STATUSES.includes(p.status)) return false;
    const paused = typeof p.paused === 'boolean' ? p.paused : state.paused;
    const patch = { nativeStatus: p.status, paused };
    if (paused) {
      finishChartAttempt(false);
      Object.assign(patch, { chartActive: false, chartPending: false, chartFailed: false });
    }
    patch.nativeReason = !paused && REASON_STATUSES.includes(p.status) ? normalizeReaderReason(p.reason) : 'none';
    if (paused || !READING_STATUSES.includes(p.status)) {
      cancelCueTimer();
      patch.cue = null;
    }
    emit(patch);
    return true;
  }

  /** A fresh frozen gesture for the recommendation on offer, or null. */
  function actionGesture(gesture) {
    const rec = state.recommendation;
    if (disposed || state.chartPending || !rec || !configReady() || !leaseFresh() || !isObject(gesture)) return null;
    if (gesture.recommendationId !== rec.recommendationId || gesture.epoch !== rec.epoch
      || gesture.practiceId !== rec.practiceId) return null;
    return Object.freeze({
      recommendationId: rec.recommendationId,
      epoch: rec.epoch,
      practiceId: rec.practiceId,
    });
  }

  function dispatch(type, payload) {
    if (disposed) return false;
    switch (type) {
      case 'reader:chart':
        return receiveChart(payload);
      case 'reader:engine':
        if (!isObject(payload) || !ENGINE_STATUSES.includes(payload.status)) return false;
        emit({ engineStatus: payload.status });
        return true;
      case 'reader:cue':
        return receiveCue(payload);
      case 'reader:holding':
        if (!isObject(payload) || payload.epoch !== state.epoch || typeof payload.held !== 'boolean') return false;
        emit({ presentationHeld: payload.held });
        return true;
      case 'reader:recommendation':
        return receiveRecommendation(payload);
      case 'reader:acknowledged':
        if (!actionGesture(payload)) return false;
        emit({ recommendation: null, selectedFamilyKey: null });
        return true;
      case 'reader:enroll':
        return receiveEnrollment(payload);
      case 'reader:debug-toggle':
        if (!isObject(payload) || typeof payload.open !== 'boolean') return false;
        emit({ debugOpen: payload.open });
        return true;
      case 'reader:startup':
        if (!isObject(payload) || typeof payload.enabled !== 'boolean' || typeof payload.available !== 'boolean') return false;
        emit({ startOnLogin: payload.enabled, startOnLoginAvailable: payload.available });
        return true;
      case 'reader:shortcut':
        if (!isObject(payload) || typeof payload.registered !== 'boolean') return false;
        emit({ debugShortcutRegistered: payload.registered });
        return true;
      case 'reader:state':
        return receiveState(payload);
      default:
        // "reader:review" and unknown types change nothing.
        return false;
    }
  }

  // --- staff actions ---

  function pause(paused) {
    const on = paused === true;
    const patch = { paused: on, nativeReason: 'none', cue: null };
    if (on) {
      finishChartAttempt(false);
      Object.assign(patch, { chartActive: false, chartPending: false, chartFailed: false });
    }
    cancelCueTimer();
    emit(patch);
    return callHost('readerPause', on).catch(() => null);
  }

  function failChartAttempt(attempt) {
    if (chartAttempt !== attempt) return;
    finishChartAttempt(false);
    invalidate('failed');
    emit({ chartFailed: true });
    scheduleRetry();
  }

  function newChart() {
    const canBegin = !disposed && !state.paused && !pendingAction && !chartAttempt && !state.chartPending
      && configReady() && leaseFresh() && state.engineStatus === 'ready'
      && [...READING_STATUSES, 'waiting'].includes(state.nativeStatus);
    if (!canBegin) return Promise.resolve(false);
    return new Promise((resolve) => {
      const attempt = { timer: null, serialBefore: state.chartSerial, finish: resolve };
      chartAttempt = attempt;
      emit({ chartPending: true, chartFailed: false });
      attempt.timer = schedule(() => {
        attempt.timer = null;
        failChartAttempt(attempt);
      }, READER_CHART_RECEIPT_MS);
      queueMicrotask(() => {
        if (chartAttempt !== attempt) return;
        callHost('readerNewChart', Object.freeze({ epoch: state.epoch, practiceId: state.practiceId }))
          .then((answer) => {
            if (!isObject(answer) || answer.accepted !== true) failChartAttempt(attempt);
          }, () => failChartAttempt(attempt));
      });
    });
  }

  function cancelPendingAction() {
    if (pendingAction) pendingAction.cancelled = true;
    emit({ actionPending: pendingAction !== null, handoffPending: false, actionError: '' });
  }

  function chooseFamily(familyKey) {
    if (state.actionPending || state.chartPending || !state.recommendation) return false;
    const family = readerRecommendationFamilies(state.config, state.recommendation)
      .find((f) => f.productFamilyKey === familyKey);
    if (!family) return false;
    emit({ selectedFamilyKey: family.productFamilyKey });
    return true;
  }

  function rejectEnrollment(reason) {
    if (!ACTION_ERRORS.includes(reason)) return false;
    emit({ actionError: reason });
    return true;
  }

  function beginAction(kind, gesture, familyKey) {
    const action = { kind, gesture, generation, familyKey, delivered: false, cancelled: false };
    pendingAction = action;
    emit({ actionPending: true, handoffPending: kind === 'enroll', actionError: '' });
    return action;
  }

  const actionCurrent = (action) => pendingAction === action && !action.cancelled && action.generation === generation && !disposed;
  const onOffer = (gesture) => state.recommendation !== null
    && state.recommendation.recommendationId === gesture.recommendationId;

  function releaseAction(action) {
    if (pendingAction !== action) return;
    pendingAction = null;
    emit({ actionPending: false, handoffPending: false });
  }

  async function dismiss(gesture) {
    const g = actionGesture(gesture);
    if (!g || pendingAction) return false;
    const action = beginAction('dismiss', g, null);
    try {
      let accepted = false;
      try {
        const answer = await callHost('readerDismiss', g);
        accepted = isObject(answer) && answer.accepted === true;
      } catch {
        accepted = false;
      }
      if (!actionCurrent(action) || !accepted) return false;
      if (onOffer(g)) emit({ recommendation: null, selectedFamilyKey: null });
      return true;
    } finally {
      releaseAction(action);
    }
  }

  /**
   * Hands the recommendation to the cart. `prepare` (recommendation with the
   * family key, family) reserves the cart hand-off and answers true; the host
   * then acknowledges and delivers "reader:enroll" while the review call runs.
   * Resolves true once the host accepted and the hand-off was delivered.
   */
  async function review(gesture, prepare) {
    const g = actionGesture(gesture);
    if (!g || pendingAction) return false;
    const families = readerRecommendationFamilies(state.config, state.recommendation);
    const wanted = isObject(gesture) ? gesture.familyKey : undefined;
    let family = wanted !== undefined && wanted !== null
      ? families.find((f) => f.productFamilyKey === wanted)
      : undefined;
    if (!family && families.length === 1) family = families[0];
    if (!family) return false;
    const action = beginAction('enroll', g, family.productFamilyKey);
    try {
      let ready;
      try {
        ready = typeof prepare === 'function'
          ? await prepare({ ...state.recommendation, familyKey: family.productFamilyKey }, family)
          : false;
      } catch {
        if (actionCurrent(action)) emit({ actionError: 'catalog' });
        return false;
      }
      if (ready !== true || !actionCurrent(action)) return false;
      let accepted = false;
      try {
        const answer = await callHost('readerReview', g);
        accepted = isObject(answer) && answer.accepted === true;
      } catch {
        accepted = false;
      }
      if (!actionCurrent(action)) return false;
      if (accepted && onOffer(g)) emit({ recommendation: null, selectedFamilyKey: null });
      else if (!accepted && onOffer(g)) emit({ actionError: 'retry' });
      return accepted && action.delivered;
    } finally {
      releaseAction(action);
    }
  }

  function toggleDebug() {
    return callHost('toggleReaderDebug').catch(() => null);
  }

  async function startup(enabled) {
    try {
      const answer = await callHost('setStartOnLogin', enabled === true);
      if (isObject(answer) && typeof answer.enabled === 'boolean' && typeof answer.available === 'boolean') {
        emit({ startOnLogin: answer.enabled, startOnLoginAvailable: answer.available });
        return answer.enabled;
      }
    } catch {
      // the setting stays as last reported
    }
    return state.startOnLogin;
  }

  async function saveTrace() {
    if (disposed || state.traceStatus === 'saving') return false;
    emit({ traceStatus: 'saving' });
    try {
      const answer = await callHost('readerSaveTrace');
      if (isObject(answer) && answer.saved === true && typeof answer.file === 'string'
        && READER_TRACE_FILE_PATTERN.test(answer.file)) {
        emit({ traceStatus: 'saved', traceFile: answer.file });
        return true;
      }
      emit({ traceStatus: 'failed' });
    } catch (err) {
      emit({ traceStatus: err && err.message === 'trace_save_busy' ? 'busy' : 'failed' });
    }
    return false;
  }

  function dispose() {
    if (disposed) return;
    revoke();
    disposed = true;
    cancelReloadTimer();
    cancelCueTimer();
    if (chartAttempt && chartAttempt.timer !== null) cancel(chartAttempt.timer);
    chartAttempt = null;
    rules.dispose();
  }

  return {
    get snapshot() {
      return state;
    },
    beginProfile,
    acceptProfile,
    isCurrentProfile,
    revoke,
    refresh,
    refreshMatchingRules: () => rules.refresh(),
    receiveCue,
    dispatch,
    pause,
    newChart,
    cancelPendingAction,
    chooseFamily,
    rejectEnrollment,
    dismiss,
    review,
    toggleDebug,
    saveTrace,
    startup,
    dispose,
  };
}
