// The shell's document scripts in Debian's Chromium: the web-message script of the page
// runtime and the start-up script that defines the host functions. The page origin and a
// foreign origin are served by request interception, as the shell serves them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../support/browser.js';
import { BINDING, PAGE_ORIGIN, hostCallNames, startupScript, webMessageScript } from './page-scripts.js';

const FOREIGN_ORIGIN = 'http://other.localhost';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/**
 * A page with the shell's scripts in place. `posted` collects what documents posted through
 * the binding, with the origin of the document that posted.
 */
async function openShellPage(path = '/index.html', bodies = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const body = bodies[url.origin + url.pathname] ?? `<!DOCTYPE html><title>${url.host}</title><body></body>`;
    return route.fulfill({ status: 200, contentType: 'text/html', body });
  });
  const cdp = await context.newCDPSession(page);
  const origins = new Map();
  const posted = [];
  cdp.on('Runtime.executionContextCreated', ({ context: c }) => origins.set(c.id, c.origin));
  cdp.on('Runtime.bindingCalled', ({ name, payload, executionContextId }) => {
    if (name === BINDING) posted.push({ origin: origins.get(executionContextId), message: JSON.parse(payload) });
  });
  await cdp.send('Page.enable');
  await cdp.send('Runtime.enable');
  await cdp.send('Runtime.addBinding', { name: BINDING });
  await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: webMessageScript() });
  await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: startupScript() });
  await page.goto(path.startsWith('http') ? path : PAGE_ORIGIN + path);
  return { page, posted, close: () => context.close() };
}

test('the page origin gets every host function, and a page script can replace none of them', async () => {
  const { page, close } = await openShellPage();
  try {
    const names = hostCallNames();
    assert.equal(names.length, 26);
    const report = await page.evaluate((list) => {
      'use strict';
      const originals = Object.fromEntries(list.map((n) => [n, window[n]]));
      const host = window.__plHost;
      const resolve = host.resolve;
      const attempts = {
        assign: () => { window.plHostInfo = () => 'fake'; },
        define: () => Object.defineProperty(window, 'plHttp', { value: () => 'fake' }),
        remove: () => { delete window.plSecureGet; },
        replaceHost: () => { window.__plHost = { resolve() {} }; },
        redefineHost: () => Object.defineProperty(window, '__plHost', { value: {} }),
        patchResolve: () => { window.__plHost.resolve = () => {}; },
        addToHost: () => { window.__plHost.extra = 1; },
      };
      const threw = {};
      for (const [name, attempt] of Object.entries(attempts)) {
        try {
          attempt();
          threw[name] = false;
        } catch {
          threw[name] = true;
        }
      }
      const descriptors = [...list, '__plHost'].map((n) => {
        const d = Object.getOwnPropertyDescriptor(window, n);
        return { n, writable: d.writable, configurable: d.configurable, enumerable: d.enumerable };
      });
      return {
        allFunctions: list.every((n) => typeof window[n] === 'function'),
        unchanged: list.every((n) => window[n] === originals[n]),
        hostUnchanged: window.__plHost === host && host.resolve === resolve && !('extra' in host),
        frozen: Object.isFrozen(host),
        hostKeys: Object.keys(host),
        threw,
        descriptors,
        enumerated: Object.keys(window).filter((k) => k.startsWith('pl') || k === '__plHost'),
        webview: typeof window.chrome?.webview?.postMessage,
        binding: typeof window.__plWebMessage,
      };
    }, names);
    assert.ok(report.allFunctions);
    assert.ok(report.unchanged, 'a host function was replaced');
    assert.ok(report.hostUnchanged, '__plHost was replaced or changed');
    assert.ok(report.frozen);
    assert.deepEqual(report.hostKeys, ['resolve']);
    assert.deepEqual(Object.values(report.threw), Object.values(report.threw).map(() => true));
    for (const d of report.descriptors) {
      assert.deepEqual(d, { n: d.n, writable: false, configurable: false, enumerable: false });
    }
    assert.deepEqual(report.enumerated, []);
    assert.equal(report.webview, 'function');
    assert.equal(report.binding, 'undefined', 'the raw binding stays reachable by page scripts');
  } finally {
    await close();
  }
});

test('calls are posted with ids from 1 that are never reused, and settle only through __plHost', async () => {
  const { page, posted, close } = await openShellPage();
  try {
    const outcome = await page.evaluate(async () => {
      const settled = [];
      const track = (p, label) =>
        p.then((v) => settled.push([label, 'ok', v]), (e) => settled.push([label, 'error', e.message]));
      const a = track(window.plHostInfo(), 'a');
      const b = track(window.plLog('info', 'x', undefined, { n: 1 }), 'b');
      const c = track(window.plHttp({ url: 'https://example.invalid/' }), 'c');
      const d = track(window.plMinimize(), 'd');
      window.__plHost.resolve(2, false, 'blocked');
      window.__plHost.resolve(1, true, { version: '1.0.21' });
      window.__plHost.resolve(1, true, 'again');      // already settled: ignored
      window.__plHost.resolve(3, false, { code: 7 });   // not a text
      window.__plHost.resolve(99, true, 'nobody');      // unknown id: ignored
      await Promise.all([a, b, c]);
      const e = track(window.plMinimize(), 'e');
      window.__plHost.resolve(5, true, null);
      await e;
      await new Promise((r) => setTimeout(r, 50));
      return settled; // d stays pending: there is no time limit
    });
    assert.deepEqual(outcome, [
      ['b', 'error', 'blocked'],
      ['a', 'ok', { version: '1.0.21' }],
      ['c', 'error', 'Host error'],
      ['e', 'ok', null],
    ]);
    assert.deepEqual(
      posted.map((p) => p.message),
      [
        { id: 1, method: 'plHostInfo', params: [] },
        { id: 2, method: 'plLog', params: ['info', 'x', null, { n: 1 }] },
        { id: 3, method: 'plHttp', params: [{ url: 'https://example.invalid/' }] },
        { id: 4, method: 'plMinimize', params: [] },
        { id: 5, method: 'plMinimize', params: [] },
      ],
    );
    assert.ok(posted.every((p) => p.origin === PAGE_ORIGIN));
  } finally {
    await close();
  }
});

test('a document of another origin, and a foreign frame inside the page, get nothing', async () => {
  const framePage = `<!DOCTYPE html><title>p</title><iframe src="${FOREIGN_ORIGIN}/frame.html"></iframe>`;
  const { page, posted, close } = await openShellPage('/index.html', { [PAGE_ORIGIN + '/index.html']: framePage });
  try {
    const probe = () => ({
      host: typeof window.__plHost,
      hostInfo: typeof window.plHostInfo,
      webview: typeof window.chrome?.webview,
      binding: typeof window.__plWebMessage,
    });
    const nothing = { host: 'undefined', hostInfo: 'undefined', webview: 'undefined', binding: 'undefined' };
    const frame = page.frames().find((f) => f.url().startsWith(FOREIGN_ORIGIN));
    assert.ok(frame, 'the foreign frame loaded');
    assert.deepEqual(await frame.evaluate(probe), nothing);
    assert.equal((await page.evaluate(probe)).hostInfo, 'function');

    await page.goto(FOREIGN_ORIGIN + '/index.html');
    assert.deepEqual(await page.evaluate(probe), nothing);
    await page.goto(PAGE_ORIGIN + ':8080/index.html');
    assert.deepEqual(await page.evaluate(probe), nothing);
    assert.deepEqual(posted, []);
  } finally {
    await close();
  }
});
