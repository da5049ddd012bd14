// The mini bar inside the whole page, under a scripted desktop host that
// starts in the compact mode: sign in from the bar, look patients up, register
// a new one and continue in the full panel; the heights the page reports to the
// shell; and dragging.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { signInWithPassword, assertRanClean } from './session.js';
import { scriptedReaderHost, hostCalls, barShot } from './reader-host.js';

const shared = sharedBrowser();

const windowMode = (page) => page.evaluate(() => document.documentElement.dataset.window);
const title = async (page) => (await page.getByTestId('mini-title').innerText()).trim();
/** Opens the page in the compact mode and signs in from the bar. */
async function signedInBar(t) {
  const session = await openPage({
    ...shared, initScript: scriptedReaderHost, initArg: { mode: 'compact' }, viewport: { width: 440, height: 320 },
  });
  t.after(session.close);
  const { page } = session;
  await page.getByTestId('mini-bar').waitFor();
  assert.equal(await title(page), 'Signed out');
  await barShot(page, 'minibar-signed-out');
  await page.getByTestId('mini-bar').getByRole('button', { name: 'Sign in' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');
  await signInWithPassword(page);
  // Signing in after opening the panel from the bar returns to the bar.
  await page.getByTestId('mini-phone').waitFor();
  assert.equal(await windowMode(page), 'compact');
  return session;
}

test('mini bar: a found patient, then a new patient registered in the bar and continued in the full panel', async (t) => {
  const session = await signedInBar(t);
  const { page } = session;
  assert.equal(await title(page), 'Enroll a patient');
  await barShot(page, 'minibar-phone');

  await page.getByTestId('mini-demo-existing').click();
  await page.getByTestId('mini-patient').waitFor();
  assert.equal(await title(page), 'Patient found');
  assert.match(await page.getByTestId('mini-patient').innerText(), /555-010-0111/);
  await barShot(page, 'minibar-found');

  await page.getByTestId('mini-back').click();
  assert.equal(await page.getByTestId('mini-phone').inputValue(), '555-010-0111');
  await page.getByTestId('mini-clear').click();
  await page.getByTestId('mini-phone').pressSequentially('5550100144');
  assert.equal(await page.getByTestId('mini-phone').inputValue(), '555-010-0144');
  await page.getByTestId('mini-phone').press('Enter');
  await page.getByTestId('mini-first').waitFor();
  assert.match(await title(page), /^New patient/);
  await page.getByTestId('mini-first').fill('Ada');
  await page.getByTestId('mini-last').fill('Lane');
  await page.getByTestId('mini-email').fill('ada.lane@example.com');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="mini-doctor"] option').length > 1);
  await page.getByTestId('mini-doctor').selectOption({ index: 1 });
  await barShot(page, 'minibar-details');

  const detailsHeight = await page.getByTestId('mini-bar').evaluate((el) => Math.ceil(el.getBoundingClientRect().height));
  await page.getByTestId('mini-next').click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');
  assert.deepEqual((await hostCalls(page, 'plSetMode')).at(-1), ['full']);
  // The panel opens past the patient's details, on the product steps, with what the bar collected.
  const panel = page.locator('.pld-full');
  await panel.getByText('Ada Lane').first().waitFor();
  assert.equal(await page.locator('#pellora-patient-phone').count(), 0);

  // Every height handed to the shell is the bar's own, never below the default bar.
  const fits = await hostCalls(page, 'plFitCompact');
  assert.ok(fits.length > 0);
  for (const [scale, height] of fits) {
    assert.equal(scale, 1);
    assert.ok(Number.isInteger(height) && height >= 92 && height <= 420, `height ${height}`);
  }
  assert.ok(fits.some(([, height]) => height === detailsHeight && height > 92), `no fit for ${detailsHeight} in ${JSON.stringify(fits)}`);
  assertRanClean(session);
});

test('mini bar: a drag starts from the wordmark, not from a field or a button', async (t) => {
  const { page } = await signedInBar(t);
  const press = async (locator) => {
    const box = await locator.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
  };
  await press(page.getByTestId('mini-phone'));
  await press(page.getByTestId('mini-pin'));
  await press(page.getByTestId('mini-clear'));
  assert.deepEqual(await hostCalls(page, 'plStartDrag'), []);
  const fitsBefore = (await hostCalls(page, 'plFitCompact')).length;

  await press(page.getByTestId('mini-wordmark'));
  await page.waitForFunction(() => window.__hostCalls.some((c) => c.name === 'plEndDrag'));
  const order = await page.evaluate(() => window.__hostCalls.map((c) => c.name)
    .filter((n) => n === 'plStartDrag' || n === 'plEndDrag' || n === 'plFitCompact'));
  const start = order.indexOf('plStartDrag');
  assert.deepEqual(order.slice(start, start + 3), ['plStartDrag', 'plEndDrag', 'plFitCompact']);
  assert.equal(order.filter((n) => n === 'plStartDrag').length, 1);
  assert.ok((await hostCalls(page, 'plFitCompact')).length > fitsBefore);
});
