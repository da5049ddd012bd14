// The mini bar's status rows while work runs in the full panel behind it: an
// open enrollment, a payment on the card reader and the inactivity warning, in
// the browser preview of the demo (the only place the inactivity timer runs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import { digits, option, step } from './enrollment.js';
import { signInWithPassword } from './session.js';

const shared = sharedBrowser();

const windowMode = (page) => page.evaluate(() => document.documentElement.dataset.window);

async function toBar(page) {
  await page.getByRole('button', { name: 'Mini bar' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'compact');
}

async function expectRow(page, { title, hint, button, alert = false }) {
  const bar = page.getByTestId('mini-bar');
  await page.waitForFunction((t) => document.querySelector('[data-testid="mini-title"]')?.textContent.trim() === t, title, { timeout: 10000 })
    .catch(async () => assert.fail(`mini bar title ${JSON.stringify(await page.getByTestId('mini-title').textContent({ timeout: 1000 }).catch(() => null))}, expected ${title}`));
  await bar.locator('.pld-mini__hint', { hasText: hint }).waitFor();
  await bar.getByRole('button', { name: button, exact: true }).waitFor();
  assert.equal(await page.getByTestId('mini-title').getAttribute('role'), alert ? 'alert' : null, `${title} as an alert`);
}

test('the mini bar names the work behind it: enrollment, payment, then the inactivity warning', async (t) => {
  const session = await openPage({ ...shared, path: '/index.html?latency=0&compact=1&idle=1', viewport: { width: 440, height: 700 } });
  t.after(() => session.close());
  const { page } = session;
  await page.clock.install();
  await page.reload();
  const bar = page.getByTestId('mini-bar');
  await bar.getByRole('button', { name: 'Sign in' }).click();
  await signInWithPassword(page);
  await page.getByTestId('mini-phone').pressSequentially(digits(DEMO_PHONES.existing));
  await page.getByTestId('mini-phone').press('Enter');
  await page.getByTestId('mini-continue').click();
  await step(page, 'Is this order for a free sample?').waitFor();

  const rows = [
    {
      title: 'Enrollment in progress', hint: 'Pick up where you left off', button: 'Open',
      reach: () => toBar(page),
    },
    {
      title: 'Payment processing…', hint: 'Open the panel to follow the payment', button: 'Open',
      async reach() {
        await bar.getByRole('button', { name: 'Open', exact: true }).click();
        assert.equal(await windowMode(page), 'full');
        await option(page, 'No, show the standard catalog').click();
        await option(page, 'Macular Support').click();
        await option(page, 'Autoship').click();
        await option(page, '3 Months Supply').click();
        await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
        await page.getByRole('button', { name: 'Send to Reader' }).click();
        await page.getByText('Waiting for the card...').waitFor();
        await toBar(page);
      },
    },
    {
      // One minute of inactivity: the warning comes 30 seconds before the sign-out.
      title: 'Signing out in 30s', hint: 'Still here? Your work is kept.', button: 'Stay signed in', alert: true,
      reach: () => page.clock.fastForward(31000),
    },
    {
      title: 'Payment processing…', hint: 'Open the panel to follow the payment', button: 'Open',
      // Activated the way assistive technology does it: any pointer movement would
      // itself count as activity and end the warning before a press lands.
      async reach() {
        await bar.getByRole('button', { name: 'Stay signed in' }).dispatchEvent('click');
        assert.equal(await windowMode(page), 'compact');
      },
    },
  ];
  for (const row of rows) {
    await row.reach();
    await expectRow(page, row);
  }
});
