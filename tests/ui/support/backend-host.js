// The page in live mode under a scripted desktop host: the host functions the
// shell's start-up script defines, with `plHttp` answered by the demo backend
// module (loaded into the page on first use) the way the shell's HTTPS client
// reaches the maker's API and the auth service. The page itself runs unchanged
// from index.html; only the shell and the network are stand-ins.
//
// Tests steer the backend through window.__backend (see `backend` below):
// answer the next matching requests with a fixed status and body, look at what
// was sent, or act on the backend directly as the patient's phone or the
// office's card reader would.

export const API_BASE = 'https://api.pellora.test';
export const AUTH_BASE = 'https://auth.pellora.test';

/** Runs in the page before its modules (passed to openPage as initScript). */
export function scriptedBackendHost({ apiBase, authBase, mode = 'full' }) {
  const calls = [];
  const faults = [];
  const sent = [];
  let server = null;
  const backendReady = import('/js/api/mock-server.js').then(({ createMockServer }) => {
    server = createMockServer({ latencyMs: 0 });
    return server;
  });

  const define = (name, fn) => {
    window[name] = async (...args) => {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
      return fn(...args);
    };
  };
  const nothing = () => null;

  /** service and path of a URL the page asked for, as the demo backend names them */
  function route(url) {
    if (url.startsWith(`${apiBase}/desktop/`)) return { service: 'api', path: url.slice(apiBase.length + 9) };
    if (url.startsWith(`${authBase}/auth/v1/`)) return { service: 'auth', path: url.slice(authBase.length + 9) };
    if (url.startsWith(`${authBase}/rest/v1/pellora_matching_config`)) {
      return { service: 'matching-rules', path: 'pellora_matching_config' };
    }
    return null;
  }

  define('plHostInfo', () => ({
    version: '1.0.21',
    platform: 'windows',
    config: {
      environment: 'production', mode: 'live', allowLive: true, apiBaseUrl: apiBase, supabaseUrl: authBase,
      supabasePublishableKey: 'sb_publishable_test', idleTimeoutMinutes: 15, rememberSignIn: false, bridgeEnabled: true,
    },
    reader: { status: 'unavailable', paused: false, startOnLogin: false, startOnLoginAvailable: false, debugShortcutRegistered: false },
    window: { alwaysOnTop: true, mode, compactOnTop: true },
  }));
  define('plHttp', async (req) => {
    const target = route(req.url);
    if (!target) throw new Error('host_not_allowed');
    const body = req.body == null ? undefined : JSON.parse(req.body);
    sent.push({ method: req.method, ...target, body: body ?? null });
    const backend = await backendReady;
    const index = faults.findIndex((f) => f.service === target.service && f.method === req.method && new RegExp(f.path).test(target.path));
    if (index >= 0) {
      const fault = faults[index];
      if (--fault.times <= 0) faults.splice(index, 1);
      if (fault.error) throw new Error(fault.error);
      return { status: fault.status, body: fault.json == null ? '' : JSON.stringify(fault.json) };
    }
    const answer = await backend.handle({ ...target, method: req.method, headers: req.headers, body });
    return { status: answer.status, body: answer.json == null ? '' : JSON.stringify(answer.json) };
  });
  define('plSecureGet', () => '');
  define('plSecureSet', nothing);
  define('plSecureDelete', nothing);
  define('plSetMode', (wanted) => wanted);
  define('plSetAlwaysOnTop', (on) => on === true);
  define('plFitCompact', nothing);
  define('plLog', nothing);
  define('plActivateWindow', () => true);

  window.__hostCalls = calls;
  window.__backend = {
    sent,
    /** Answers the next `times` requests of `method` whose path matches `path` (a pattern) with status and body. */
    fail(fault) {
      faults.push({ service: 'api', times: 1, ...fault });
    },
    /** Calls the backend as someone outside the page, with a session of its own. */
    async act(method, path, body) {
      const backend = await backendReady;
      const session = backend.issueSession({ email: 'outside@demo-practice.example' });
      const headers = { Authorization: `Bearer ${session.access_token}` };
      return backend.handleSync({ service: 'api', method, path, body, headers });
    },
    /** The backend's answer without any session (what a revoked token now gets). */
    async anonymous(method, path) {
      return (await backendReady).handleSync({ service: 'api', method, path, headers: {} });
    },
  };
}

/** Options for openPage that run index.html under the scripted host and backend. */
export function backendHostPage(options = {}) {
  return {
    path: '/index.html',
    initScript: scriptedBackendHost,
    initArg: { apiBase: API_BASE, authBase: AUTH_BASE, mode: options.mode ?? 'full' },
    ...(options.viewport ? { viewport: options.viewport } : {}),
  };
}

/** Makes the backend answer the next matching requests with the given status and body. */
export function failNext(page, fault) {
  return page.evaluate((f) => window.__backend.fail(f), fault);
}

/** Calls the backend from outside the page (the patient's phone, the office's reader). */
export function actOnBackend(page, method, path, body) {
  return page.evaluate(([m, p, b]) => window.__backend.act(m, p, b), [method, path, body]);
}

/** The requests the page sent to the API, as method and path. */
export function sentRequests(page) {
  return page.evaluate(() => window.__backend.sent.filter((r) => r.service === 'api').map((r) => `${r.method} ${r.path}`));
}
