// Inactivity sign-out. Only a browser preview of the demo arms it: in the
// desktop window and in live mode the auth service's token lifetime alone
// ends a session.

const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'wheel', 'pointermove'];
const ACTIVITY_THROTTLE_MS = 1000;
const MAX_WARNING_LEAD_MS = 60000;
const MIN_MINUTES = 0.05;

const INERT_TIMER = Object.freeze({ stop() {}, touch() {} });

/**
 * @param {number} minutes
 * @param {{onWarn?: (seconds: number) => void, onTimeout?: () => void, onActive?: () => void}} callbacks
 * @param {object} [env] clock, timers and the event target; the window's by default
 * @returns {{stop: () => void, touch: () => void}}
 */
export function createIdleTimer(minutes, callbacks = {}, env = {}) {
  if (typeof minutes !== 'number' || !Number.isFinite(minutes) || minutes <= 0) return INERT_TIMER;
  const target = env.target ?? globalThis.window;
  const now = env.now ?? (() => Date.now());
  const setTimer = env.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = env.clearTimeout ?? ((id) => clearTimeout(id));

  const durationMs = Math.max(MIN_MINUTES, minutes) * 60000;
  const leadMs = Math.min(MAX_WARNING_LEAD_MS, durationMs / 2);
  let warnTimer = null;
  let timeoutTimer = null;
  let warned = false;
  let lastHandled = -Infinity;
  let stopped = false;

  function clearTimers() {
    if (warnTimer !== null) clearTimer(warnTimer);
    if (timeoutTimer !== null) clearTimer(timeoutTimer);
    warnTimer = null;
    timeoutTimer = null;
  }

  function arm() {
    clearTimers();
    warnTimer = setTimer(() => {
      warnTimer = null;
      warned = true;
      callbacks.onWarn?.(Math.round(leadMs / 1000));
    }, durationMs - leadMs);
    timeoutTimer = setTimer(() => {
      timeoutTimer = null;
      callbacks.onTimeout?.();
    }, durationMs);
  }

  function activity() {
    if (stopped) return;
    const t = now();
    if (!warned && t - lastHandled <= ACTIVITY_THROTTLE_MS) return;
    lastHandled = t;
    if (warned) {
      warned = false;
      callbacks.onActive?.();
    }
    arm();
  }

  for (const type of ACTIVITY_EVENTS) target?.addEventListener(type, activity, { capture: true, passive: true });
  arm();

  return {
    stop() {
      stopped = true;
      clearTimers();
      for (const type of ACTIVITY_EVENTS) target?.removeEventListener(type, activity, { capture: true });
    },
    touch: activity,
  };
}

/** The page's inactivity timer: armed only for the demo in a browser preview. */
export function createSessionTimer(config, callbacks, env) {
  const minutes = config?.mode === 'mock' ? config.demoIdleTimeoutMinutes : 0;
  return createIdleTimer(minutes, callbacks, env);
}
