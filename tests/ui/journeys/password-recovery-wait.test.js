import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { backendHostPage, failNext, sentRequests } from '../support/backend-host.js';
import { assertRanClean } from './session.js';

const shared = sharedBrowser();

const RECOVERY_REQUEST = 'POST auth/password/recovery/request';

test('a rate-limited recovery request counts down before the button works again', async (t) => {
  const cases = [
    { name: 'wait from the answer', retryAfterSeconds: 3, first: 'Send Code (3s)' },
    { name: 'default wait', retryAfterSeconds: undefined, first: 'Send Code (30s)' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = await openPage({ ...shared, ...backendHostPage() });
      try {
        const p = s.page;
        await failNext(p, {
          method: 'POST',
          path: '^auth/password/recovery/request$',
          status: 429,
          json: { status: 'error', message: 'Too many requests', retryAfterSeconds: c.retryAfterSeconds },
        });
        await p.getByRole('tab', { name: 'Email' }).click();
        await p.getByRole('button', { name: 'Forgot password?' }).click();
        await p.getByLabel('Email address').fill('staff@example.test');
        await p.getByRole('button', { name: 'Send Code' }).click();
        await p.getByText('Too many attempts. Please wait a moment and try again.').waitFor();
        const waiting = p.getByRole('button', { name: c.first, exact: true });
        await waiting.waitFor();
        assert.equal(await waiting.isDisabled(), true);
        if (c.retryAfterSeconds === 3) {
          await p.getByRole('button', { name: 'Send Code (2s)', exact: true }).waitFor();
          const ready = p.getByRole('button', { name: 'Send Code', exact: true });
          await ready.waitFor({ timeout: 5000 });
          assert.equal(await ready.isEnabled(), true);
          await ready.click();
          await p.getByText("If staff@example.test is linked to an eligible account, we've sent a 6-digit code to that address.").waitFor();
          assert.deepEqual((await sentRequests(p)).filter((r) => r === RECOVERY_REQUEST).length, 2);
        }
        assertRanClean(s);
      } finally {
        await s.close();
      }
    });
  }
});
