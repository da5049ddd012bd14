// Full stack: the debug demo Pellora.exe under Wine with PELLORA_DEV=1, the page in Debian's
// Chromium started by it, and Playwright attached through the debug DevTools port.
//   node page-runtime.mjs <debug Pellora.exe> <wine-run.sh>
// Environment: PELLORA_BUILD_DIR (its wineprefix and test tools are used), PELLORA_WINTOOL, DISPLAY.
// The program runs from a copy beside a config.json that sends the page's requests to a local
// HTTPS server, whose throw-away certificate authority the prefix trusts while the test runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  attach, browserProcesses, buildPaths, localFolder, pageOrigin, sleep, startTrustedHTTPSServer, until, windowClass, wineRunner,
} from './wine-page.mjs';

const [exe, wineRun] = process.argv.slice(2);
const { repo, prefix, wintoolExe, trustcaExe, pipetoolExe } = buildPaths();

const wine = wineRunner(wineRun);

function wintool(...args) {
  try {
    return wine([wintoolExe, ...args]);
  } catch {
    return null;
  }
}

let app;
let exited;
let browser;
let page;
let profile;
let server;
let base;
const work = mkdtempSync(join(tmpdir(), 'pellora-page-runtime-'));

before(async () => {
  assert.ok(existsSync(exe), `${exe} is missing; make build produces it`);
  server = await startTrustedHTTPSServer(repo, work, wine, trustcaExe);
  base = server.base;
  const copy = join(work, 'Pellora.exe');
  copyFileSync(exe, copy);
  writeFileSync(join(work, 'config.json'), JSON.stringify({
    mode: 'live', allowLive: true, apiBaseUrl: `${base}/v1`, supabaseUrl: `${base}/auth`, supabasePublishableKey: 'test-key',
  }));
  profile = join(localFolder(wine, prefix), 'WebView2');
  rmSync(join(profile, 'DevToolsActivePort'), { force: true });
  app = spawn(wineRun, [copy], { env: { ...process.env, PELLORA_DEV: '1' }, stdio: 'ignore', detached: true });
  exited = new Promise((r) => app.on('exit', (code) => r(code)));
  ({ browser, page } = await attach(profile, pageOrigin));
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 60000 });
});

after(async () => {
  await browser?.close().catch(() => {});
  if (app && app.exitCode === null) {
    try {
      process.kill(-app.pid, 'SIGKILL');
    } catch {}
  }
  server?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('the page is index.html from the built-in files, served through the resource filter', async () => {
  assert.equal(page.url(), `${pageOrigin}/index.html`);
  assert.equal(await page.title(), 'Tallwyn Pellora');
  const served = await page.evaluate(async () => {
    const get = async (path) => {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get('content-type'), cache: r.headers.get('cache-control'),
        sniff: r.headers.get('x-content-type-options'), referrer: r.headers.get('referrer-policy'), text: await r.text() };
    };
    return { index: await get('/index.html'), root: await get('/'), main: await get('/js/main.js'),
      missing: await get('/js/no-such-module.js'), folder: await get('/js/') };
  });
  assert.equal(served.index.text, readFileSync(join(repo, 'ui', 'index.html'), 'utf8'));
  assert.equal(served.root.text, served.index.text);
  assert.equal(served.index.type, 'text/html; charset=utf-8');
  assert.equal(served.main.text, readFileSync(join(repo, 'ui', 'js', 'main.js'), 'utf8'));
  assert.equal(served.main.type, 'text/javascript; charset=utf-8');
  for (const r of [served.index, served.main, served.missing, served.folder]) {
    assert.deepEqual([r.cache, r.sniff, r.referrer], ['no-store', 'nosniff', 'no-referrer']);
  }
  for (const r of [served.missing, served.folder]) assert.deepEqual([r.status, r.type, r.text], [404, 'text/plain', 'Not found']);
  // Views loaded on demand arrive through the same filter: the sign-in screen
  // (rendered even behind the mini bar) and the cart flow fetched while signing in.
  await page.getByTestId('login-screen').waitFor({ state: 'attached', timeout: 60000 });
  assert.equal(await page.evaluate(() => import('/js/views/cart-flow.js').then((m) => typeof m.CartFlow)), 'function');
});

test('plHostInfo describes the shell: version, platform and configuration', async () => {
  const info = await page.evaluate(() => window.plHostInfo());
  assert.equal(info.version, '1.0.21');
  assert.equal(info.platform, 'windows');
  assert.equal(info.config.environment, 'demo');
  assert.equal(info.config.apiBaseUrl, `${base}/v1`);
  assert.deepEqual(Object.keys(info.config).sort(), ['allowLive', 'apiBaseUrl', 'bridgeEnabled', 'environment',
    'idleTimeoutMinutes', 'mockLatencyMs', 'mode', 'rememberSignIn', 'supabasePublishableKey', 'supabaseUrl']);
  // The demo build supervises no worker: its reader waits signed out, its engine unavailable.
  assert.equal(info.reader.status, 'signed_out');
  assert.equal(info.reader.engineStatus, 'unavailable');
  assert.ok(['compact', 'full'].includes(info.window.mode));
  const failure = await page.evaluate(() => window.plSetMode('Full').then(() => 'resolved', (e) => e.message));
  assert.equal(failure, 'unknown mode');
});

test('two plHttp calls whose answers come in reverse order are each answered under their own id', async () => {
  const result = await page.evaluate(async (origin) => {
    const order = [];
    const slow = window.plHttp({ url: `${origin}/stall?ms=3000`, method: 'GET' }).then((r) => (order.push('slow'), r));
    const fast = window.plHttp({ url: `${origin}/status/201?body=fast`, method: 'GET' }).then((r) => (order.push('fast'), r));
    const refused = await window.plHttp({ url: 'https://elsewhere.invalid/' }).then(() => 'answered', (e) => e.message);
    return { answers: await Promise.all([slow, fast]), order, refused };
  }, base);
  assert.deepEqual(result.order, ['fast', 'slow']);
  assert.deepEqual(result.answers, [{ status: 200, body: 'late' }, { status: 201, body: 'fast' }]);
  assert.notEqual(result.refused, 'answered');
  assert.ok(result.refused.length > 0);
});

test('a plHttp answer that is not UTF-8 text arrives with replacement characters', async () => {
  const answer = await page.evaluate((origin) => window.plHttp({ url: `${origin}/hex/6162ff63e282`, method: 'GET' }), base);
  assert.deepEqual(answer, { status: 200, body: 'ab\uFFFDc\uFFFD' });
});

test('the view hides while the window waits minimized and covers its client area once shown', async () => {
  const cdp = await page.context().newCDPSession(page);
  const bounds = async () => {
    const { windowId } = await cdp.send('Browser.getWindowForTarget');
    return (await cdp.send('Browser.getWindowBounds', { windowId })).bounds;
  };
  assert.equal((await bounds()).left, -32000, 'the minimized start keeps the view off-screen');
  wintool('post', windowClass, String(0x8004));  // a second start asks for the window
  const client = await until('the window shown', () => {
    const rect = wintool('client-rect', windowClass);
    if (!rect || wintool('visible', windowClass) !== '1') return null;
    const [l, t, r, b] = rect.split(' ').map(Number);
    return r - l > 0 ? { left: l, top: t, width: r - l, height: b - t } : null;
  });
  const shown = await until('the view over the window', async () => {
    const b = await bounds();
    return b.left === client.left && b.top === client.top && b.width === client.width && b.height === client.height ? b : null;
  }, 10000).catch(async () => bounds());
  assert.deepEqual({ left: shown.left, top: shown.top, width: shown.width, height: shown.height }, client);
  await cdp.detach();
});

test('a patient-context message on the pipe opens the full panel and reaches the page', async () => {
  await page.evaluate(() => {
    window.__bridgeEvents = [];
    const dispatch = window.PelloraDesktop.dispatch;
    window.PelloraDesktop.dispatch = (type, payload) => {
      if (type.startsWith('bridge:')) window.__bridgeEvents.push({ type, payload });
      return dispatch(type, payload);
    };
  });
  await page.evaluate(() => window.plSetMode('compact'));
  await until('the mini bar', () => {
    const rect = wintool('client-rect', windowClass);
    return rect && Number(rect.split(' ')[3]) - Number(rect.split(' ')[1]) < 200;
  }, 20000);
  const sid = wine([pipetoolExe, 'sid']);
  const message = join(work, 'patient-context.json');
  writeFileSync(message, JSON.stringify({ type: 'patient.context', payload: { version: 1, patient: { firstName: 'Ada', lastName: 'Quill' } } }));
  const messagePath = execFileSync('winepath', ['-w', message], { env: { ...process.env, WINEPREFIX: prefix }, encoding: 'utf8' }).trim();
  const reply = wine([pipetoolExe, 'send', `\\\\.\\pipe\\Tallwyn.Pellora.Bridge.${sid}`, messagePath]);
  assert.equal(reply, '{"ok":true}');
  const events = await until('the page event', () => page.evaluate(() => window.__bridgeEvents.length && window.__bridgeEvents), 20000);
  assert.equal(events[0].type, 'bridge:patient-context');
  assert.equal(events[0].payload.patient.lastName, 'Quill');
  const height = await until('the full panel', () => {
    const rect = wintool('client-rect', windowClass);
    const h = rect && Number(rect.split(' ')[3]) - Number(rect.split(' ')[1]);
    return h >= 480 && h;
  }, 20000);
  assert.ok(height >= 480);
});

test('a pipe payload reaches the page as exactly its JSON value, "__proto__" members included', async () => {
  await page.evaluate(() => {
    window.__bridgeTexts = [];
    const dispatch = window.PelloraDesktop.dispatch;
    window.PelloraDesktop.dispatch = (type, payload) => {
      if (type === 'bridge:patient-context') {
        window.__bridgeTexts.push({ text: JSON.stringify(payload), plain: Object.getPrototypeOf(payload) === Object.prototype });
      }
      return dispatch(type, payload);
    };
  });
  const sid = wine([pipetoolExe, 'sid']);
  const payloads = [
    '{"version":1,"__proto__":{"polluted":true},"patient":{"lastName":"Proto"}}',
    '{"version":1,"__proto__":1,"__proto__":2,"patient":{"lastName":"Twice"}}',
  ];
  for (const [i, payload] of payloads.entries()) {
    const message = join(work, `proto-${i}.json`);
    writeFileSync(message, `{"type":"patient.context","payload":${payload}}`);
    const messagePath = execFileSync('winepath', ['-w', message], { env: { ...process.env, WINEPREFIX: prefix }, encoding: 'utf8' }).trim();
    assert.equal(wine([pipetoolExe, 'send', `\\\\.\\pipe\\Tallwyn.Pellora.Bridge.${sid}`, messagePath]), '{"ok":true}');
  }
  const got = await until('both payloads in the page', () => page.evaluate(() => window.__bridgeTexts.length >= 2 && window.__bridgeTexts), 20000);
  assert.deepEqual(got, [
    { text: '{"version":1,"__proto__":{"polluted":true},"patient":{"lastName":"Proto"}}', plain: true },
    { text: '{"version":1,"__proto__":2,"patient":{"lastName":"Twice"}}', plain: true },
  ]);
});

test('quitting ends the program with 0 and the browser with it', async () => {
  await browser.close().catch(() => {});
  browser = null;
  wintool('post', windowClass, String(0x8003));
  const code = await Promise.race([exited, sleep(30000).then(() => 'still running')]);
  assert.equal(code, 0);
  await until('the browser to end', () => browserProcesses(profile).length === 0, 10000);
});
