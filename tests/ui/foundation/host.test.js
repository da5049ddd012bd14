// The host client without a DOM: the shell is simulated by defining the
// pl* functions on the global object, the way the shell's start-up script does.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  host, has, waitForShell, browserHostInfo, DESKTOP_ORIGIN_HOST, SHELL_MISSING_MESSAGE,
} from '../../../ui/js/core/host.js';

const injected = new Set();
const saved = {};

/** Defines a shell function that records its calls and answers with `answer(...args)`. */
function shellFn(name, answer = () => null) {
  const calls = [];
  globalThis[name] = (...args) => {
    calls.push(args);
    return Promise.resolve(answer(...args));
  };
  injected.add(name);
  return calls;
}

function setGlobal(name, value) {
  if (!(name in saved)) saved[name] = Object.getOwnPropertyDescriptor(globalThis, name);
  Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
}

beforeEach(() => {
  setGlobal('location', new URL('http://127.0.0.1:5000/index.html'));
});

afterEach(() => {
  for (const name of injected) delete globalThis[name];
  injected.clear();
  for (const [name, desc] of Object.entries(saved)) {
    if (desc) Object.defineProperty(globalThis, name, desc);
    else delete globalThis[name];
    delete saved[name];
  }
});

test('browser description follows the query parameters', () => {
  const cases = [
    {
      search: '',
      expect: { environment: 'demo', mode: 'mock', allowLive: false, idle: 15, latency: 350, window: 'full', api: '' },
    },
    {
      search: '?mode=live&compact=1',
      expect: { environment: 'demo', mode: 'live', allowLive: true, idle: 15, latency: 350, window: 'compact', api: '' },
    },
    {
      search: '?environment=staging&idle=2&latency=0&api=https%3A%2F%2Fapi.test%2Fv1&compact=0',
      expect: { environment: 'staging', mode: 'mock', allowLive: false, idle: 2, latency: 0, window: 'full', api: 'https://api.test/v1' },
    },
    {
      search: '?environment=qa&mode=LIVE',
      expect: { environment: 'demo', mode: 'mock', allowLive: false, idle: 15, latency: 350, window: 'full', api: '' },
    },
  ];
  for (const { search, expect } of cases) {
    const info = browserHostInfo(search);
    assert.equal(info.version, 'dev-browser', search);
    assert.equal(info.platform, 'browser');
    assert.equal(info.config.environment, expect.environment, search);
    assert.equal(info.config.mode, expect.mode, search);
    assert.equal(info.config.allowLive, expect.allowLive, search);
    assert.equal(info.config.idleTimeoutMinutes, expect.idle, search);
    assert.equal(info.config.mockLatencyMs, expect.latency, search);
    assert.equal(info.config.apiBaseUrl, expect.api, search);
    assert.equal(info.window.mode, expect.window, search);
    assert.equal(info.config.rememberSignIn, false);
    assert.equal(info.config.bridgeEnabled, true);
    assert.deepEqual(info.reader, {
      status: 'unavailable', paused: false, startOnLogin: false, startOnLoginAvailable: false, debugShortcutRegistered: false,
    });
    assert.equal(info.window.alwaysOnTop, true);
  }
});

test('info in a plain browser answers with the browser description at once', async () => {
  setGlobal('location', new URL('http://127.0.0.1:5000/index.html?mode=live&compact=1'));
  const info = await host.info();
  assert.equal(info.config.mode, 'live');
  assert.equal(info.config.allowLive, true);
  assert.equal(info.window.mode, 'compact');
});

test('on the desktop origin, info waits for a late start-up script', async () => {
  setGlobal('location', new URL(`http://${DESKTOP_ORIGIN_HOST}/index.html`));
  const description = { version: '1.0.21', platform: 'windows' };
  const started = Date.now();
  setTimeout(() => shellFn('plHostInfo', () => description), 120);
  assert.deepEqual(await host.info(), description);
  assert.ok(Date.now() - started < 1000);
});

test('on the desktop origin without the shell, the page reloads once and then reports the failure', async () => {
  setGlobal('location', { hostname: DESKTOP_ORIGIN_HOST, search: '', reload: () => reloads.push(1) });
  const items = new Map();
  const reloads = [];
  setGlobal('sessionStorage', {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
  });
  assert.equal(await waitForShell(120), false);

  // First load: reload and never settle.
  const first = host.info();
  const settled = await Promise.race([first.then(() => 'settled', () => 'settled'), delay(3300, 'pending')]);
  assert.equal(settled, 'pending');
  assert.deepEqual(reloads, [1]);
  assert.equal(items.get('pld-reloaded'), '1');

  // Second load in the same session: the connection error.
  await assert.rejects(host.info(), { message: SHELL_MISSING_MESSAGE });
  assert.deepEqual(reloads, [1]);
});

test('on the desktop origin with unusable session storage, no reload happens', async () => {
  const reloads = [];
  setGlobal('location', { hostname: DESKTOP_ORIGIN_HOST, search: '', reload: () => reloads.push(1) });
  setGlobal('sessionStorage', {
    getItem() {
      throw new Error('SecurityError');
    },
    setItem() {
      throw new Error('SecurityError');
    },
  });
  await assert.rejects(host.info(), { message: SHELL_MISSING_MESSAGE });
  assert.deepEqual(reloads, []);
});

test('shell calls pass converted arguments', async () => {
  const fit = shellFn('plFitCompact');
  const review = shellFn('plReaderReview', () => ({ accepted: true }));
  const dismiss = shellFn('plReaderDismiss');
  const top = shellFn('plSetAlwaysOnTop', (on) => on);
  const pause = shellFn('plReaderPause', (p) => ({ paused: p }));
  const log = shellFn('plLog');

  const cases = [
    [() => host.fitCompact(0), fit, [1, 92]],
    [() => host.fitCompact('abc', 'x'), fit, [1, 92]],
    [() => host.fitCompact(1.5, 130), fit, [1.5, 130]],
    [() => host.fitCompact('2', 0), fit, [2, 92]],
    [() => host.readerReview(), review, []],
    [() => host.readerReview(null), review, [null]],
    [() => host.readerReview({ recommendationId: 'r1', epoch: 3, practiceId: 9 }), review, [{ recommendationId: 'r1', epoch: 3, practiceId: 9 }]],
    [() => host.readerDismiss(), dismiss, []],
    [() => host.setAlwaysOnTop('yes'), top, [true]],
    [() => host.setAlwaysOnTop(0), top, [false]],
    [() => host.readerPause(1), pause, [true]],
    [() => host.log('warn', 'x'.repeat(600)), log, ['warn', 'x'.repeat(500)]],
    [() => host.log('info', 42), log, ['info', '42']],
  ];
  for (const [call, calls, expected] of cases) {
    calls.length = 0;
    await call();
    assert.deepEqual(calls[0], expected, String(call));
    assert.equal(calls.length, 1);
  }
});

test('secureGet turns an empty shell answer into null', async () => {
  const answers = { a: 'token', empty: '' };
  shellFn('plSecureGet', (key) => answers[key]);
  assert.equal(await host.secureGet('a'), 'token');
  assert.equal(await host.secureGet('empty'), null);
});

test('activateWindow is true only when the shell answers exactly true', async () => {
  for (const [answer, expected] of [[true, true], [false, false], ['true', false], [null, false]]) {
    shellFn('plActivateWindow', () => answer);
    assert.equal(await host.activateWindow(), expected, String(answer));
  }
});

test('shell failures reach the caller except for the fire-and-forget calls', async () => {
  const fail = () => Promise.reject(new Error('invalid scale'));
  for (const name of ['plFitCompact', 'plStartDrag', 'plEndDrag', 'plLog', 'plSetMode']) {
    globalThis[name] = fail;
    injected.add(name);
  }
  const unhandled = [];
  const onUnhandled = (err) => unhandled.push(err);
  process.on('unhandledRejection', onUnhandled);
  try {
    assert.equal(host.fitCompact(0.1), undefined);
    assert.equal(host.startDrag(), undefined);
    assert.equal(host.endDrag(), undefined);
    assert.equal(host.log('error', 'x'), undefined);
    await assert.rejects(host.setMode('full'), { message: 'invalid scale' });
    await delay(20);
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);

  globalThis.plStartDrag = () => {
    throw new Error('sync failure');
  };
  assert.equal(host.startDrag(), undefined);
});

test('browser fallbacks', async () => {
  assert.equal(has('plHostInfo'), false);
  await host.secureSet('refresh', 'abc');
  assert.equal(await host.secureGet('refresh'), 'abc');
  await host.secureDelete('refresh');
  assert.equal(await host.secureGet('refresh'), null);

  assert.equal(await host.setAlwaysOnTop(''), false);
  assert.equal(await host.setCompactOnTop(1), true);
  assert.equal(await host.setMode('compact'), 'compact');
  assert.equal(await host.activateWindow(), true);
  assert.deepEqual(await host.readerConfigure({ epoch: 7 }), { accepted: false, status: 'unavailable', epoch: 7 });
  assert.deepEqual(await host.readerConfigure({}), { accepted: false, status: 'unavailable', epoch: null });
  assert.deepEqual(await host.readerRevoke(7), { accepted: true, epoch: 7 });
  assert.deepEqual(await host.readerPause('x'), { paused: true });
  assert.deepEqual(await host.readerReview(), { accepted: false });
  assert.deepEqual(await host.readerNewChart({ epoch: 1, practiceId: 2 }), { accepted: false });
  assert.deepEqual(await host.readerSaveTrace(), { saved: false, reason: 'unavailable' });
  assert.deepEqual(await host.setStartOnLogin(true), { enabled: false, available: false });
  assert.equal(host.fitCompact(1), undefined);
});

test('toggleReaderDebug in a browser flips its flag and dispatches the event', async () => {
  const events = [];
  setGlobal('PelloraDesktop', { dispatch: (type, payload) => events.push([type, payload]) });
  await host.toggleReaderDebug();
  await host.toggleReaderDebug();
  assert.deepEqual(events, [
    ['reader:debug-toggle', { open: true }],
    ['reader:debug-toggle', { open: false }],
  ]);
});

test('log in a browser writes only errors to the console', (t) => {
  const written = [];
  t.mock.method(console, 'error', (...args) => written.push(args.join(' ')));
  host.log('info', 'ignored');
  host.log('warn', 'ignored');
  host.log('error', 'catalog failed');
  assert.deepEqual(written, ['[Pellora] catalog failed']);
});

test('http in a browser fetches and omits a null body', async (t) => {
  const seen = [];
  t.mock.method(globalThis, 'fetch', async (url, init) => {
    seen.push([url, init]);
    return new Response('{"ok":true}', { status: 201 });
  });
  const res = await host.http({ url: 'http://127.0.0.1:1/x', method: 'GET', headers: { a: 'b' }, body: null });
  assert.deepEqual(res, { status: 201, body: '{"ok":true}' });
  assert.equal('body' in seen[0][1], false);
  await host.http({ url: 'http://127.0.0.1:1/y', method: 'POST', headers: {}, body: '{}' });
  assert.equal(seen[1][1].body, '{}');
});

function delay(ms, value) {
  return new Promise((r) => setTimeout(() => r(value), ms));
}
