// Staff sign-in against the hosted auth service: holds the session, keeps the
// access token fresh, remembers the sign-in in the protected store when the
// configuration allows it, and ends a session in a fixed order so that no
// patient data outlives it.

import { host } from '../core/host.js';
import { emit as busEmit } from '../core/events.js';

export const REFRESH_TOKEN_KEY = 'auth.refreshToken';
export const REFRESH_MARGIN_MS = 60000;
export const SIGN_OUT_HOOK_LIMIT_MS = 3000;
export const DEFAULT_SESSION_SECONDS = 3600;

const RECOVERY_FALLBACK = 'Something went wrong. Please try again.';

/** An error the password-recovery screens can act on. */
export function recoveryError(reason, message, retryAfterSeconds) {
  const error = new Error(message);
  error.reason = reason;
  if (retryAfterSeconds !== undefined) error.retryAfterSeconds = retryAfterSeconds;
  return error;
}

function parseJson(text) {
  if (typeof text !== 'string' || text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function firstText(...values) {
  return values.find((v) => typeof v === 'string' && v.trim() !== '');
}

function isSuccess(status) {
  return status >= 200 && status <= 299;
}

function positiveSeconds(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : undefined;
}

/** Maps a failed recovery answer that no step-specific rule covered. */
function recoveryFailure(status, body) {
  if (status === 429) {
    const seconds = positiveSeconds(body?.retryAfterSeconds ?? body?.data?.retryAfterSeconds);
    return recoveryError('rate_limited', 'Too many attempts. Please wait a moment and try again.', seconds);
  }
  if (status === 503) {
    return recoveryError('unavailable', 'Password recovery is temporarily unavailable. Please try again.');
  }
  if (status === 400 || status === 422) {
    return recoveryError('invalid_request', firstText(body?.message) ?? 'Please check your entries and try again.');
  }
  return recoveryError('unavailable', RECOVERY_FALLBACK);
}

/**
 * @param {object} transport  the API transport (its `auth` reaches the auth service)
 * @param {object} config     the page configuration (`rememberSignIn`)
 * @param {(path: string, body: object) => Promise<{status: number, json: *}>} apiPublic
 * @param {object} [deps]     clock, store and event bus; the page's own by default
 */
export function createAuth(transport, config, apiPublic, deps = {}) {
  const now = deps.now ?? (() => Date.now());
  const emit = deps.emit ?? busEmit;
  const store = deps.store ?? {
    get: (key) => host.secureGet(key),
    set: (key, value) => host.secureSet(key, value),
    delete: (key) => host.secureDelete(key),
  };
  const setTimer = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimeout ?? ((id) => clearTimeout(id));

  let session = null;
  let refreshing = null;
  let ending = 0;
  let generation = 0;
  const beforeSignOut = new Set();
  // Protected-store writes and deletes run one after another, so a slow
  // write from a sign-in can never land after the delete of a sign-out.
  let storageChain = Promise.resolve();

  function queueStorage(work) {
    const step = storageChain.then(work).catch(() => {});
    storageChain = step;
    return step;
  }

  async function callAuthService(path, body, accessToken) {
    const headers = { 'Content-Type': 'application/json' };
    if (accessToken) headers.Authorization = `Bearer ${accessToken}`;
    const answer = await transport.auth({ method: 'POST', path, headers, body });
    const parsed = parseJson(answer?.text);
    if (answer.status >= 400) {
      const error = new Error(
        firstText(parsed?.msg, parsed?.error_description, parsed?.message, parsed?.error) ?? 'Request failed.',
      );
      error.status = answer.status;
      throw error;
    }
    return parsed;
  }

  function sessionFromAnswer(answer) {
    const expiresAt = Number.isFinite(answer.expires_at)
      ? answer.expires_at
      : Math.floor(now() / 1000) + (Number.isFinite(answer.expires_in) ? answer.expires_in : DEFAULT_SESSION_SECONDS);
    return {
      access_token: answer.access_token,
      refresh_token: answer.refresh_token,
      expires_at: expiresAt,
      user: answer.user ?? null,
    };
  }

  function assertAdoptable(startedIn) {
    if (ending > 0 || startedIn !== generation) throw new Error('Session ended.');
  }

  async function adopt(answer, startedIn) {
    if (!answer?.access_token) throw new Error('Sign-in failed.');
    assertAdoptable(startedIn);
    session = sessionFromAnswer(answer);
    if (config?.rememberSignIn && session.refresh_token) {
      const token = session.refresh_token;
      await queueStorage(() => store.set(REFRESH_TOKEN_KEY, token));
    }
    assertAdoptable(startedIn);
    emit('auth:session-changed', { signedIn: true });
    return session;
  }

  async function refreshWith(refreshToken, startedIn) {
    const answer = await callAuthService('token?grant_type=refresh_token', { refresh_token: refreshToken });
    return adopt(answer, startedIn);
  }

  async function clear() {
    generation += 1;
    session = null;
    refreshing = null;
    await queueStorage(() => store.delete(REFRESH_TOKEN_KEY));
  }

  function runHooksWithinLimit() {
    const hooks = [...beforeSignOut].map((hook) => Promise.resolve().then(hook));
    let timer;
    const limit = new Promise((resolve) => { timer = setTimer(resolve, SIGN_OUT_HOOK_LIMIT_MS); });
    return Promise.race([Promise.allSettled(hooks), limit]).finally(() => clearTimer(timer));
  }

  function revokeInBackground(accessToken) {
    callAuthService('logout', {}, accessToken).catch(() => {});
  }

  async function endSession(reason, runHooks) {
    generation += 1;
    ending += 1;
    let accessToken = null;
    try {
      // Announced before anything is awaited, so background observation is
      // revoked on every path, also those that skip the hooks.
      emit('auth:revoking', { reason });
      if (runHooks) await runHooksWithinLimit();
      accessToken = session?.access_token ?? null;
      await clear();
    } finally {
      ending -= 1;
    }
    emit('auth:signed-out', { reason });
    if (accessToken) revokeInBackground(accessToken);
  }

  function startRefresh() {
    const current = session;
    const startedIn = generation;
    const pending = refreshWith(current.refresh_token, startedIn)
      .then((s) => s.access_token)
      .catch(async () => {
        if (session === current && generation === startedIn) await endSession('expired', false);
        return null;
      })
      .finally(() => {
        if (generation === startedIn && refreshing === pending) refreshing = null;
      });
    refreshing = pending;
    return pending;
  }

  async function getAccessToken() {
    if (!session) return null;
    if (ending > 0) return session.access_token;
    if (session.expires_at * 1000 - now() > REFRESH_MARGIN_MS) return session.access_token;
    return (refreshing ?? startRefresh());
  }

  async function restore() {
    if (!config?.rememberSignIn) return false;
    const startedIn = generation;
    let stored = null;
    try {
      stored = await store.get(REFRESH_TOKEN_KEY);
    } catch {
      stored = null;
    }
    if (!stored || startedIn !== generation) return false;
    try {
      await refreshWith(stored, startedIn);
      return true;
    } catch {
      if (startedIn === generation) await clear();
      return false;
    }
  }

  async function signInWith(path, body, failureText) {
    const startedIn = generation;
    const answer = await callAuthService(path, body);
    if (!answer?.access_token) throw new Error(failureText);
    return adopt(answer, startedIn);
  }

  async function requestPasswordRecovery(email) {
    const { status, json } = await apiPublic('auth/password/recovery/request', { email });
    if (!isSuccess(status)) throw recoveryFailure(status, json);
    const challenge = json?.data?.challenge;
    const id = challenge?.id;
    if (id === undefined || id === null || id === '') throw recoveryError('unavailable', RECOVERY_FALLBACK);
    return { challengeId: id, expiresAt: challenge.attributes?.expiresAt ?? null };
  }

  async function completePasswordRecovery(challengeId, code, newPassword) {
    const { status, json } = await apiPublic('auth/password/recovery/complete', { challengeId, code, newPassword });
    if (isSuccess(status)) return true;
    if (status === 401) throw recoveryError('invalid_code', "That code isn't valid. Check the code and try again.");
    if (status === 410) throw recoveryError('expired_code', 'That code has expired. Request a new code to continue.');
    if (status === 503) throw recoveryError('unavailable', "We couldn't finish updating your password. Please try again.");
    throw recoveryFailure(status, json);
  }

  return {
    isSignedIn: () => session !== null,
    restore,
    getAccessToken,
    requestOtp: (phone) => callAuthService('otp', { phone }).then(() => undefined),
    verifyOtp: (phone, code) => signInWith('verify', { type: 'sms', phone, token: code }, 'Verification failed.'),
    signInWithPassword: (email, password) => signInWith('token?grant_type=password', { email, password }, 'Sign-in failed.'),
    requestPasswordRecovery,
    completePasswordRecovery,
    signOut: (reason = 'user') => endSession(reason, true),
    handleUnauthorized: async () => {
      // An ending already under way clears the session by itself.
      if (!session || ending > 0) return;
      await endSession('unauthorized', false);
    },
    registerBeforeSignOut: (hook) => {
      beforeSignOut.add(hook);
      return () => { beforeSignOut.delete(hook); };
    },
  };
}
