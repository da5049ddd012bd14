// The page entry in Chromium: index.html in browser mode, the browser behaviour
// main.js keeps away from the user, the first screen, and start-up on the
// desktop origin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, PAGE_CSP, UI_DIR } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DESKTOP_ORIGIN_HOST, SHELL_MISSING_MESSAGE } from '../../../ui/js/core/host.js';
import { staticClosure } from '../support/module-graph.js';
import { APPLICATION_MODULES } from '../../../ui/js/app/start.js';

const shared = sharedBrowser();

test('index.html boots in browser mode without errors or policy violations', async () => {
  const session = await openPage({ ...shared, waitForRoot: true });
  const { page } = session;
  try {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
      sheets: [...document.styleSheets].map((s) => new URL(s.href).pathname),
      icon: document.querySelector('link[rel="icon"]')?.getAttribute('href'),
      scripts: [...document.scripts].map((s) => [s.type, s.getAttribute('src')]),
      body: [...document.body.children].map((e) => e.id),
    }));
    assert.deepEqual(head, {
      lang: 'en',
      title: 'Tallwyn Pellora',
      csp: PAGE_CSP,
      sheets: ['/vendor/pellora-0.9.9/tokens.css', '/vendor/pellora-0.9.9/sidepanel.css', '/css/desktop.css'],
      icon: 'assets/icon32.png',
      scripts: [['module', 'js/main.js']],
      body: ['root'],
    });
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.check('14px "Inter Variable"')), true);
    // Give late module errors and image loads a moment to surface.
    await page.waitForLoadState('networkidle');
    assert.deepEqual(session.problems(), []);
    const fetched = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
    assert.ok(fetched.includes('/js/views/login.js'));
    assert.ok(!fetched.includes('/js/api/mock-server.js'), 'the demo backend waits for the first demo request');
  } finally {
    await session.close();
  }
});

test("index.html preloads the first screen's modules, the page's start those of the application root and the sign-in view", () => {
  const page = readFileSync(join(UI_DIR, 'index.html'), 'utf8');
  const preloaded = [...page.matchAll(/<link rel="modulepreload" href="([^"]+)"/g)].map((m) => m[1]);
  const firstScreen = [...staticClosure(['js/main.js'])].filter((file) => file !== 'js/main.js');
  assert.deepEqual([...preloaded].sort(), [...firstScreen].sort());
  assert.ok(!firstScreen.includes('js/app.js'), 'the application root loads behind the first screen');
  const behind = [...staticClosure(['js/app.js', 'js/views/login.js'])].filter((file) => !firstScreen.includes(file));
  assert.deepEqual([...APPLICATION_MODULES].sort(), behind.sort());
});

// A shell whose protected store never answers keeps the root on its loading screen.
function shellStillLoading(windowMode) {
  window.plHostInfo = async () => ({
    version: '1.0.21',
    platform: 'windows',
    config: { environment: 'demo', mode: 'mock', allowLive: false, rememberSignIn: true, mockLatencyMs: 0 },
    reader: { status: 'unavailable', paused: false, startOnLogin: false, startOnLoginAvailable: false, debugShortcutRegistered: false },
    window: { alwaysOnTop: true, mode: windowMode, compactOnTop: true },
  });
  window.plSecureGet = () => new Promise(() => {});
  new MutationObserver((records, observer) => {
    const root = document.getElementById('root');
    if (!root?.firstElementChild) return;
    window.__firstScreen = { html: root.innerHTML, logo: root.querySelector('img'), miniBar: Boolean(root.querySelector('[data-testid="mini-bar"]')) };
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

test("the first screen is the full panel's loading screen, which the application root takes over as it is; a mini bar window waits for the bar", async (t) => {
  for (const windowMode of ['full', 'compact']) {
    await t.test(windowMode, async () => {
      const session = await openPage({ ...shared, initScript: shellStillLoading, initArg: windowMode });
      try {
        const { page } = session;
        await page.waitForFunction(() => window.PelloraDesktop?.version === '1.0.21');
        const seen = await page.evaluate(() => {
          const root = document.getElementById('root');
          return {
            first: { loading: window.__firstScreen.html.includes('pld-loading'), miniBar: window.__firstScreen.miniBar },
            unchanged: root.innerHTML === window.__firstScreen.html,
            sameLogo: root.querySelector('img') === window.__firstScreen.logo,
          };
        });
        if (windowMode === 'full') {
          assert.deepEqual(seen, { first: { loading: true, miniBar: false }, unchanged: true, sameLogo: true });
        } else {
          assert.equal(seen.first.miniBar, true, 'the first thing drawn is the mini bar');
        }
        assert.deepEqual(session.problems(), []);
      } finally {
        await session.close();
      }
    });
  }
});

// The shell switches to the mini bar just after its first description: its
// event finds no page to hear it, so only a later description can tell.
function shellTurnsCompact() {
  let described = 0;
  window.plHostInfo = async () => {
    described += 1;
    return {
      version: '1.0.21',
      platform: 'windows',
      config: { environment: 'demo', mode: 'mock', allowLive: false, rememberSignIn: false, mockLatencyMs: 0 },
      reader: { status: 'unavailable', paused: false, startOnLogin: false, startOnLoginAvailable: false, debugShortcutRegistered: false },
      window: { alwaysOnTop: true, mode: described === 1 ? 'full' : 'compact', compactOnTop: true },
    };
  };
}

test('a window mode the shell changed while the application root loaded is the one the root starts in', async () => {
  const session = await openPage({ ...shared, initScript: shellTurnsCompact });
  try {
    const { page } = session;
    await page.waitForFunction(() => window.PelloraDesktop?.version === '1.0.21');
    assert.equal(await page.getAttribute('html', 'data-window'), 'compact');
    await page.getByTestId('mini-bar').waitFor();
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
});

test('when the application root cannot be loaded, the loading screen gives way to the fatal screen', async () => {
  const context = await shared.browser.newContext();
  try {
    await context.route('**/js/app.js', (route) => route.fulfill({ status: 404, body: 'not found' }));
    const page = await context.newPage();
    await page.goto(`${shared.server.origin}/index.html`);
    await page.getByRole('heading', { name: "Pellora can't start" }).waitFor();
    assert.equal(await page.locator('.pld-loading').count(), 0);
    assert.match(await page.locator('.pld-fatal__advice').innerText(), /^Close and reopen Pellora\. If this keeps happening, call [0-9-]+\.$/);
  } finally {
    await context.close();
  }
});

test('the runtime menu appears only on editable text fields, and dropped files are ignored', async () => {
  const session = await openPage({ ...shared, waitForRoot: true });
  try {
    const outcome = await session.page.evaluate(() => {
      const cases = {
        'textarea': '<textarea></textarea>',
        'input without type': '<input>',
        'input text': '<input type="text">',
        'input email': '<input type="email">',
        'input tel': '<input type="tel">',
        'input password': '<input type="password">',
        'input search': '<input type="search">',
        'input number': '<input type="number">',
        'input EMAIL': '<input type="EMAIL">',
        'read-only input': '<input type="text" readonly>',
        'disabled input': '<input type="email" disabled>',
        'disabled textarea': '<textarea disabled></textarea>',
        'checkbox': '<input type="checkbox">',
        'date input': '<input type="date">',
        'button': '<button type="button">Go</button>',
        'paragraph': '<p>Text</p>',
      };
      const box = document.createElement('div');
      document.body.append(box);
      const menuShown = {};
      for (const [name, markup] of Object.entries(cases)) {
        box.innerHTML = markup;
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        box.firstElementChild.dispatchEvent(event);
        menuShown[name] = !event.defaultPrevented;
      }
      const dropped = ['dragover', 'drop'].map((type) => {
        const event = new Event(type, { bubbles: true, cancelable: true });
        box.dispatchEvent(event);
        return event.defaultPrevented;
      });
      box.remove();
      return { menuShown, dropped };
    });
    assert.deepEqual(outcome.menuShown, {
      'textarea': true,
      'input without type': true,
      'input text': true,
      'input email': true,
      'input tel': true,
      'input password': true,
      'input search': true,
      'input number': true,
      'input EMAIL': true,
      'read-only input': false,
      'disabled input': false,
      'disabled textarea': false,
      'checkbox': false,
      'date input': false,
      'button': false,
      'paragraph': false,
    });
    assert.deepEqual(outcome.dropped, [true, true]);
  } finally {
    await session.close();
  }
});

function desktopUrl() {
  const { port } = new URL(shared.server.origin);
  return `http://${DESKTOP_ORIGIN_HOST}:${port}/index.html`;
}

test('on the desktop origin without the shell the page reloads once, then reports the failure', async () => {
  const context = await shared.browser.newContext();
  try {
    const page = await context.newPage();
    const loads = [];
    page.on('load', () => loads.push(Date.now()));
    await page.goto(desktopUrl());
    await page.getByText(SHELL_MISSING_MESSAGE).waitFor({ timeout: 20000 });
    assert.equal(loads.length, 2, 'exactly one automatic reload');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('pld-reloaded')), '1');
  } finally {
    await context.close();
  }
});

// Runs before the page's modules: the shell's functions arrive a little late,
// as they do when the start-up script registers after the first document.
function lateShell() {
  window.__hostInfoCalls = 0;
  setTimeout(() => {
    window.plHostInfo = async () => {
      window.__hostInfoCalls += 1;
      return {
        version: '1.0.21',
        platform: 'windows',
        config: {
          environment: 'demo', mode: 'mock', allowLive: false, idleTimeoutMinutes: 15,
          rememberSignIn: false, bridgeEnabled: true, mockLatencyMs: 0,
        },
        reader: { status: 'unavailable', paused: false, startOnLogin: false, startOnLoginAvailable: false, debugShortcutRegistered: false },
        window: { alwaysOnTop: true, mode: 'full', compactOnTop: true },
      };
    };
  }, 400);
}

test('on the desktop origin the page waits for a late shell and starts with its description', async () => {
  const context = await shared.browser.newContext();
  try {
    await context.addInitScript(lateShell);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(desktopUrl());
    await page.waitForFunction(() => window.__hostInfoCalls > 0, null, { timeout: 5000 });
    await page.waitForFunction(() => window.PelloraDesktop?.version === '1.0.21', null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => sessionStorage.getItem('pld-reloaded')), null, 'no reload was needed');
    assert.equal(await page.getByText(SHELL_MISSING_MESSAGE).count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
