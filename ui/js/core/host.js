// The page's single doorway to the native shell. Every host function has a
// browser fallback so the same page runs in a plain browser during development
// (demo backend, in-memory storage, no window control).

/** Virtual host name the shell serves the page from; the shell uses the same build constant. */
export const DESKTOP_ORIGIN_HOST = 'pellora.localhost';

const SHELL_WAIT_MS = 3000;
const SHELL_POLL_MS = 50;
const RELOAD_MARK = 'pld-reloaded';
const LOG_MESSAGE_LIMIT = 500;
export const SHELL_MISSING_MESSAGE =
  'Pellora could not connect to its Windows component. Close and reopen Pellora.';

/** @param {string} name @returns {boolean} true when the shell defined that host function */
export function has(name) {
  return typeof globalThis[name] === 'function';
}

/** Live binding: also turns true once a late start-up script has defined the host functions. */
export let isDesktop = has('plHostInfo');

// Stand-in for the protected store in a browser; never persisted.
const memoryStore = new Map();
let readerDebugOpen = false;

function onDesktopOrigin() {
  const hostname = globalThis.location?.hostname;
  return typeof hostname === 'string' && hostname.toLowerCase() === DESKTOP_ORIGIN_HOST;
}

/**
 * The shell's start-up script is registered asynchronously, so on our own origin
 * the page can run before the host functions exist.
 * @param {number} [limitMs]
 * @returns {Promise<boolean>} whether the host functions are there
 */
export function waitForShell(limitMs = SHELL_WAIT_MS) {
  if (has('plHostInfo') || !onDesktopOrigin()) {
    isDesktop = has('plHostInfo');
    return Promise.resolve(isDesktop);
  }
  return new Promise((resolve) => {
    const started = Date.now();
    const timer = setInterval(() => {
      if (has('plHostInfo')) {
        clearInterval(timer);
        isDesktop = true;
        resolve(true);
      } else if (Date.now() - started >= limitMs) {
        clearInterval(timer);
        resolve(false);
      }
    }, SHELL_POLL_MS);
  });
}

/** Reloads once per browsing session; returns false when that already happened or cannot be recorded. */
function reloadOnce() {
  try {
    const storage = globalThis.sessionStorage;
    if (!storage || storage.getItem(RELOAD_MARK)) return false;
    storage.setItem(RELOAD_MARK, '1');
  } catch {
    return false;
  }
  globalThis.location.reload();
  return true;
}

function numberParam(params, name, fallback) {
  const value = params.get(name);
  return value === null ? fallback : Number(value);
}

/**
 * The host description a plain browser gets, steered by the page URL's query.
 * @param {string} [search] the query part of the page URL
 */
export function browserHostInfo(search = globalThis.location?.search ?? '') {
  const params = new URLSearchParams(search);
  const environment = params.get('environment');
  const mode = params.get('mode') === 'live' ? 'live' : 'mock';
  return {
    version: 'dev-browser',
    platform: 'browser',
    config: {
      environment: environment === 'staging' || environment === 'production' ? environment : 'demo',
      mode,
      allowLive: mode === 'live',
      apiBaseUrl: params.get('api') ?? '',
      supabaseUrl: params.get('supabase') ?? '',
      supabasePublishableKey: params.get('sbkey') ?? '',
      idleTimeoutMinutes: numberParam(params, 'idle', 15),
      rememberSignIn: false,
      bridgeEnabled: true,
      mockLatencyMs: numberParam(params, 'latency', 350),
    },
    reader: {
      status: 'unavailable',
      paused: false,
      startOnLogin: false,
      startOnLoginAvailable: false,
      debugShortcutRegistered: false,
    },
    window: {
      alwaysOnTop: true,
      mode: params.get('compact') === '1' ? 'compact' : 'full',
      compactOnTop: true,
    },
  };
}

/** Calls a host function whose failure nobody waits for (window fitting, dragging, logging). */
function fireAndForget(name, ...args) {
  if (!has(name)) return;
  try {
    Promise.resolve(globalThis[name](...args)).catch(() => {});
  } catch {
    // The shell already logs its own failures; the page has nothing to add.
  }
}

function shell(name, ...args) {
  return globalThis[name](...args);
}

async function info() {
  if (await waitForShell()) return shell('plHostInfo');
  if (onDesktopOrigin()) {
    if (reloadOnce()) return new Promise(() => {});
    throw new Error(SHELL_MISSING_MESSAGE);
  }
  return browserHostInfo();
}

async function browserHttp(req) {
  const init = { method: req.method, headers: req.headers };
  if (req.body !== null && req.body !== undefined) init.body = req.body;
  const response = await fetch(req.url, init);
  return { status: response.status, body: await response.text() };
}

function fitCompact(scale, height) {
  const s = Number(scale);
  const h = Number(height);
  fireAndForget(
    'plFitCompact',
    Number.isFinite(s) && s !== 0 ? s : 1,
    Number.isFinite(h) && h !== 0 ? h : 92,
  );
}

function toggleReaderDebug() {
  if (has('plToggleReaderDebug')) return shell('plToggleReaderDebug');
  readerDebugOpen = !readerDebugOpen;
  globalThis.PelloraDesktop?.dispatch?.('reader:debug-toggle', { open: readerDebugOpen });
  return Promise.resolve();
}

function openExternal(url) {
  if (has('plOpenExternal')) return shell('plOpenExternal', url);
  globalThis.open?.(url, '_blank', 'noopener');
  return Promise.resolve();
}

function log(level, message) {
  const text = String(message).slice(0, LOG_MESSAGE_LIMIT);
  if (has('plLog')) return fireAndForget('plLog', level, text);
  if (level === 'error') console.error('[Pellora] ' + text);
}

/**
 * Calls the shell function when it exists, else answers with the fallback.
 * @param {string} name
 * @param {any[]} args
 * @param {() => any} fallback
 */
function shellOr(name, args, fallback) {
  if (has(name)) return shell(name, ...args);
  return Promise.resolve().then(fallback);
}

/** Passes an optional gesture on without inventing a null argument for the shell. */
function gestureArgs(gesture) {
  return gesture === undefined ? [] : [gesture];
}

export const host = {
  info,
  http: (req) => (has('plHttp') ? shell('plHttp', req) : browserHttp(req)),
  secureGet: async (key) => {
    if (!has('plSecureGet')) return memoryStore.has(key) ? memoryStore.get(key) : null;
    const value = await shell('plSecureGet', key);
    return value === '' || value === null || value === undefined ? null : value;
  },
  secureSet: (key, value) => shellOr('plSecureSet', [key, value], () => void memoryStore.set(key, value)),
  secureDelete: (key) => shellOr('plSecureDelete', [key], () => void memoryStore.delete(key)),
  setAlwaysOnTop: (on) => shellOr('plSetAlwaysOnTop', [Boolean(on)], () => Boolean(on)),
  resetWindowPosition: () => shellOr('plResetWindowPosition', [], () => undefined),
  setMode: (mode) => shellOr('plSetMode', [mode], () => mode),
  setCompactOnTop: (on) => shellOr('plSetCompactOnTop', [Boolean(on)], () => Boolean(on)),
  fitCompact,
  startDrag: () => fireAndForget('plStartDrag'),
  endDrag: () => fireAndForget('plEndDrag'),
  activateWindow: async () => (has('plActivateWindow') ? (await shell('plActivateWindow')) === true : true),
  hideToTray: () => shellOr('plHideToTray', [], () => undefined),
  readerConfigure: (config) =>
    shellOr('plReaderConfigure', [config], () => ({
      accepted: false,
      status: 'unavailable',
      epoch: config?.epoch ?? null,
    })),
  readerRevoke: (epoch) => shellOr('plReaderRevoke', [epoch], () => ({ accepted: true, epoch })),
  readerPause: (paused) => shellOr('plReaderPause', [Boolean(paused)], () => ({ paused: Boolean(paused) })),
  readerReview: (gesture) => shellOr('plReaderReview', gestureArgs(gesture), () => ({ accepted: false })),
  readerDismiss: (gesture) => shellOr('plReaderDismiss', gestureArgs(gesture), () => undefined),
  readerNewChart: (gesture) => shellOr('plReaderNewChart', [gesture], () => ({ accepted: false })),
  readerSaveTrace: () => shellOr('plReaderSaveTrace', [], () => ({ saved: false, reason: 'unavailable' })),
  setStartOnLogin: (enabled) =>
    shellOr('plSetStartOnLogin', [Boolean(enabled)], () => ({ enabled: false, available: false })),
  toggleReaderDebug,
  minimize: () => shellOr('plMinimize', [], () => undefined),
  openExternal,
  log,
};
