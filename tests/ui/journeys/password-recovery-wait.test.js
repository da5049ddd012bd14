import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startStaticServer, openPage } from '../support/browser.js';
import { assertRanClean } from './session.js';

let browser;
let server;
before(async () => {
  server = await startStaticServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('a rate-limited recovery request counts down before the button works again', async (t) => {
  const cases = [
    { name: 'wait from the answer', limit: '3', first: 'Send Code (3s)' },
    { name: 'default wait', limit: '', first: 'Send Code (30s)' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = await openPage({ browser, server, path: `/__fixtures/login.html?limit=${c.limit}` });
      try {
        const p = s.page;
        await p.getByRole('button', { name: 'Send Code' }).click();
        await p.getByText('Too many attempts. Please wait a moment and try again.').waitFor();
        const waiting = p.getByRole('button', { name: c.first, exact: true });
        await waiting.waitFor();
        assert.equal(await waiting.isDisabled(), true);
        if (c.limit === '3') {
          await p.getByRole('button', { name: 'Send Code (2s)', exact: true }).waitFor();
          const ready = p.getByRole('button', { name: 'Send Code', exact: true });
          await ready.waitFor({ timeout: 5000 });
          assert.equal(await ready.isEnabled(), true);
          await ready.click();
          await p.getByText("If staff@example.test is linked to an eligible account, we've sent a 6-digit code to that address.").waitFor();
          assert.equal(await p.evaluate(() => window.__recovery.requests()), 2);
        }
        assertRanClean(s);
      } finally {
        await s.close();
      }
    });
  }
});
