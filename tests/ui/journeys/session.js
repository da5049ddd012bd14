// Steps shared by the sign-in and session journeys: the page in browser mode
// against the demo backend, signed in the way staff do it.
import assert from 'node:assert/strict';
import { DEMO_CREDENTIALS } from '../../../ui/js/api/mock-server.js';

export { DEMO_CREDENTIALS };

/** The demo page without simulated latency. */
export const DEMO_PAGE = '/index.html?latency=0';

export async function signInWithPassword(page, email = DEMO_CREDENTIALS.email, password = DEMO_CREDENTIALS.password) {
  await page.getByRole('tab', { name: 'Email' }).click();
  await page.getByLabel('Email address').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign In' }).click();
}

export async function signInWithCode(page, phone = DEMO_CREDENTIALS.phone, code = DEMO_CREDENTIALS.otp) {
  await page.getByLabel('Mobile number').fill(phone);
  await page.getByRole('button', { name: 'Send Code' }).click();
  await page.getByLabel('Verification code').fill(code);
  await page.getByRole('button', { name: 'Verify' }).click();
}

/** Waits until the enrollment panel replaced the sign-in screen. */
export async function expectSignedIn(page) {
  await page.getByRole('heading', { name: 'Patient enrollment' }).waitFor();
  await page.locator('#pellora-patient-phone').waitFor();
}

export async function expectSignedOut(page) {
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await page.getByRole('tablist', { name: 'Sign-in method' }).waitFor();
}

/** Page errors and policy violations; missing images are not this journey's concern. */
export function assertRanClean(session) {
  const problems = session.problems().filter((line) => !line.startsWith('console: Failed to load resource'));
  assert.deepEqual(problems, []);
}

export function dispatch(page, type, payload) {
  return page.evaluate(([t, p]) => window.PelloraDesktop.dispatch(t, p), [type, payload]);
}
