// Steps shared by the enrollment journeys: the whole page signed in (in the
// browser against the demo backend, or under the scripted shell and backend),
// and the moves staff make through the cart flow.
import assert from 'node:assert/strict';
import { openPage } from '../support/browser.js';
import { backendHostPage } from '../support/backend-host.js';
import { signInWithPassword } from './session.js';

export const digits = (phone) => phone.replace(/\D/g, '');
const NEXT_YEAR = String(new Date().getFullYear() + 1);

/**
 * The page signed in through its sign-in screen, with a controllable clock so
 * long waits can be skipped. `withBackend` runs it in live mode under the
 * scripted shell, so the test can steer and inspect the backend.
 */
export async function openSignedIn(t, { browser, server, withBackend = false, path = '/index.html', viewport, beforeSignIn } = {}) {
  const where = withBackend ? backendHostPage({ viewport }) : { path, ...(viewport ? { viewport } : {}) };
  const session = await openPage({ browser, server, ...where });
  t.after(() => session.close());
  const { page } = session;
  await page.clock.install();
  await page.reload();
  if (beforeSignIn) await beforeSignIn(page);
  await signInWithPassword(page);
  return session;
}

export const option = (page, start) => page.getByRole('button', { name: new RegExp(`^${start}`) });
export const step = (page, title) => page.getByRole('heading', { name: title });

export async function typePhone(page, phone) {
  const box = page.locator('#pellora-patient-phone');
  await box.fill('');
  await box.pressSequentially(digits(phone));
}

/** An existing patient from the phone to the review, choosing a standard or a free-sample order. */
export async function reviewExisting(page, phone, { sample = false, category = 'Macular Support', product = '3 Months Supply' } = {}) {
  await typePhone(page, phone);
  await step(page, 'Is this order for a free sample?').waitFor();
  await option(page, sample ? 'Yes, this is a free sample order' : 'No, show the standard catalog').click();
  await option(page, category).click();
  if (!sample) await option(page, 'Autoship').click();
  await option(page, product).click();
  await step(page, 'Review').waitFor();
  await page.getByRole('group', { name: 'Payment method' }).waitFor();
}

export async function payByCard(page, number) {
  await page.getByLabel('Card Number').fill(digits(number));
  await page.getByLabel('Expiration month').selectOption('08');
  await page.getByLabel('Expiration year').selectOption(NEXT_YEAR);
  await page.getByRole('button', { name: 'Submit' }).click();
}

export async function orderSucceeded(page, name) {
  const success = page.getByTestId('pellora-order-success');
  await success.waitFor();
  assert.match(await success.innerText(), new RegExp(`${name} Order has been completed\\.`));
  return success;
}
