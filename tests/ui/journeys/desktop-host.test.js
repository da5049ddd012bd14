// The page under a scripted desktop host: the host functions the shell's
// start-up script would define, recording what the page asks of them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { signInWithPassword, expectSignedIn, expectSignedOut, assertRanClean } from './session.js';

const shared = sharedBrowser();

// Runs in the page before its modules. The protected store survives reloads
// in session storage; the calls list starts afresh on every load.
function scriptedHost({ remember, mode }) {
  const calls = [];
  window.__hostCalls = calls;
  const store = JSON.parse(sessionStorage.getItem('__plStore') || '{}');
  const save = () => sessionStorage.setItem('__plStore', JSON.stringify(store));
  window.plHostInfo = async () => ({
    version: '1.0.21',
    platform: 'windows',
    config: {
      environment: 'demo', mode: 'mock', allowLive: false, idleTimeoutMinutes: 15,
      rememberSignIn: remember, bridgeEnabled: true, mockLatencyMs: 0,
    },
    reader: { status: 'unavailable', paused: false, startOnLogin: false, startOnLoginAvailable: false, debugShortcutRegistered: false },
    window: { alwaysOnTop: true, mode, compactOnTop: true },
  });
  window.plSecureGet = async (key) => { calls.push(['plSecureGet', key]); return store[key] ?? ''; };
  window.plSecureSet = async (key, value) => { calls.push(['plSecureSet', key]); store[key] = value; save(); return null; };
  window.plSecureDelete = async (key) => { calls.push(['plSecureDelete', key]); delete store[key]; save(); return null; };
  window.plSetMode = async (wanted) => { calls.push(['plSetMode', wanted]); return wanted; };
  window.plFitCompact = async (scale, height) => { calls.push(['plFitCompact', scale, height]); return null; };
}

const hostCalls = (page, name) => page.evaluate((n) => window.__hostCalls.filter((c) => c[0] === n), name);
const storedKeys = (page) => page.evaluate(() => Object.keys(JSON.parse(sessionStorage.getItem('__plStore') || '{}')));

test('remembered sign-in goes only through the protected store, and only when allowed', async (t) => {
  await t.test('allowed: written at sign-in; a token the service refuses at start is deleted', async () => {
    const s = await openPage({ ...shared, initScript: scriptedHost, initArg: { remember: true, mode: 'full' } });
    try {
      const p = s.page;
      await expectSignedOut(p);
      assert.deepEqual(await hostCalls(p, 'plSecureGet'), [['plSecureGet', 'auth.refreshToken']]);
      await signInWithPassword(p);
      await expectSignedIn(p);
      assert.deepEqual(await hostCalls(p, 'plSecureSet'), [['plSecureSet', 'auth.refreshToken']]);
      assert.deepEqual(await storedKeys(p), ['auth.refreshToken']);
      assert.equal(await p.evaluate(() => Object.keys(localStorage).some((k) => /token/i.test(localStorage.getItem(k) ?? ''))), false);

      // A new page load starts a new demo backend, which has never issued that token.
      await p.reload();
      await expectSignedOut(p);
      assert.deepEqual(await hostCalls(p, 'plSecureDelete'), [['plSecureDelete', 'auth.refreshToken']]);
      assert.deepEqual(await storedKeys(p), []);
      assertRanClean(s);
    } finally {
      await s.close();
    }
  });

  await t.test('not allowed: nothing written, nothing read at start, deleted at sign-out', async () => {
    const s = await openPage({ ...shared, initScript: scriptedHost, initArg: { remember: false, mode: 'full' } });
    try {
      const p = s.page;
      await expectSignedOut(p);
      await signInWithPassword(p);
      await expectSignedIn(p);
      await p.getByRole('button', { name: 'Panel settings' }).click();
      await p.getByRole('menuitem', { name: 'Hide in tray' }).waitFor();
      await p.getByRole('menuitem', { name: 'Sign out' }).click();
      await expectSignedOut(p);
      assert.deepEqual(await hostCalls(p, 'plSecureGet'), []);
      assert.deepEqual(await hostCalls(p, 'plSecureSet'), []);
      assert.deepEqual(await hostCalls(p, 'plSecureDelete'), [['plSecureDelete', 'auth.refreshToken']]);
    } finally {
      await s.close();
    }
  });
});

test('starting in the mini bar: sign-in from the bar returns to the bar', async () => {
  const s = await openPage({ ...shared, initScript: scriptedHost, initArg: { remember: false, mode: 'compact' } });
  try {
    const p = s.page;
    const bar = p.getByTestId('mini-bar');
    await bar.getByText('Signed out').waitFor();
    assert.equal(await p.evaluate(() => document.documentElement.getAttribute('data-window')), 'compact');
    assert.equal(await p.locator('.pld-full').isHidden(), true);
    const fits = await hostCalls(p, 'plFitCompact');
    assert.ok(fits.length > 0, 'the bar reports its size');
    for (const [, scale, height] of fits) {
      assert.equal(scale, 1);
      assert.ok(height >= 92, `height ${height}`);
    }

    await bar.getByRole('button', { name: 'Sign in' }).click();
    await expectSignedOut(p);
    assert.equal(await p.evaluate(() => document.documentElement.getAttribute('data-window')), 'full');
    await signInWithPassword(p);
    await bar.getByText('Enroll a patient').waitFor();
    assert.deepEqual((await hostCalls(p, 'plSetMode')).map((c) => c[1]), ['full', 'compact']);
    assert.equal(await p.evaluate(() => document.documentElement.getAttribute('data-window')), 'compact');
    assertRanClean(s);
  } finally {
    await s.close();
  }
});
