// Accessibility of every screen and state staff can reach, checked with
// axe-core in Chromium: no finding may remain unless it is of moderate (or
// minor) impact and named with its reason in the accepted list. Each tour
// drives one page through its states instead of reloading, and lists every
// finding of every state at the end.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { accessibilityFindings } from '../support/axe.js';
import { DEMO_CARDS, DEMO_CREDENTIALS, DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import { signInWithPassword, DEMO_PAGE } from '../journeys/session.js';
import { scriptedReaderHost } from '../journeys/reader-host.js';

const shared = sharedBrowser();

const digits = (phone) => phone.replace(/\D/g, '');
const option = (page, start) => page.getByRole('button', { name: new RegExp(`^${start}`) });
const heading = (page, name) => page.getByRole('heading', { name });

async function payByCard(page, number) {
  await page.getByLabel('Card Number').fill(digits(number));
  await page.getByLabel('Expiration month').selectOption('08');
  await page.getByLabel('Expiration year').selectOption(String(new Date().getFullYear() + 1));
  await page.getByRole('button', { name: 'Submit' }).click();
}

/** Collects findings state by state; `assertNone` fails once with all of them. */
function checker(page) {
  const findings = [];
  const checked = [];
  return {
    async check(screen) {
      checked.push(screen);
      findings.push(...(await accessibilityFindings(page, screen)));
    },
    assertNone() {
      assert.ok(checked.length > 0);
      assert.deepEqual(findings, [], `accessibility findings on ${checked.length} states:\n${findings.join('\n')}`);
    },
  };
}

test('sign-in screens: phone, code, e-mail, recovery and the help dialog', async (t) => {
  const session = await openPage({ ...shared, path: DEMO_PAGE, waitForRoot: true });
  t.after(session.close);
  const { page } = session;
  const { check, assertNone } = checker(page);

  await page.getByLabel('Mobile number').waitFor();
  await check('sign-in, phone');
  await page.getByLabel('Mobile number').fill(DEMO_CREDENTIALS.phone);
  await page.getByRole('button', { name: 'Send Code' }).click();
  await page.getByLabel('Verification code').waitFor();
  await check('sign-in, code');
  await page.getByLabel('Verification code').fill('111111');
  await page.getByRole('button', { name: 'Verify' }).click();
  await page.getByRole('alert').filter({ hasText: /\S/ }).waitFor();
  await check('sign-in, code refused');

  await page.getByRole('tab', { name: 'Email' }).click();
  await check('sign-in, e-mail');
  await page.getByLabel('Email address').fill(DEMO_CREDENTIALS.email);
  await page.getByRole('button', { name: 'Forgot password?' }).click();
  await check('recovery, address');
  await page.getByRole('button', { name: 'Send Code' }).click();
  await page.getByLabel('New password', { exact: true }).waitFor();
  await check('recovery, reset');
  await page.getByLabel('Verification code').fill('123456');
  await page.getByLabel('New password', { exact: true }).fill('short');
  await page.getByLabel('Confirm new password').fill('short');
  await page.getByRole('button', { name: 'Update Password' }).click();
  await page.getByText('Password must be 8–128 characters.').waitFor();
  await check('recovery, refused');

  await page.getByRole('button', { name: 'Help' }).click();
  await page.getByRole('dialog', { name: 'Help' }).waitFor();
  await check('help, signed out');
  assertNone();
});

test('enrollment: every step, each payment way with its dialogs, and success', async (t) => {
  const session = await openPage({ ...shared, path: DEMO_PAGE, waitForRoot: true });
  t.after(session.close);
  const { page } = session;
  const { check, assertNone } = checker(page);
  await page.clock.install();
  await page.reload();
  await signInWithPassword(page);
  const phone = page.locator('#pellora-patient-phone');
  await phone.waitFor();
  await check('phone step');

  await page.getByRole('button', { name: 'Panel settings' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).waitFor();
  await check('settings menu');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Help' }).click();
  await page.getByRole('dialog', { name: 'Help' }).waitFor();
  await check('help, demo data');
  await page.keyboard.press('Escape');

  // A new patient: details first, doctor, product, address, review.
  await phone.pressSequentially(digits(DEMO_PHONES.newPatient));
  await page.getByText('No patient found with that phone number.', { exact: false }).waitFor();
  await check('phone step, no patient');
  await page.getByRole('button', { name: 'Confirm phone and then continue' }).click();
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('Enter a first name.').waitFor();
  await check('patient step, errors');
  await page.getByLabel('First Name').fill('Wren');
  await page.getByLabel('Last Name').fill("O'Dell");
  await page.getByLabel('Email').fill('wren.odell@example.test');
  await page.getByRole('button', { name: 'Next' }).click();
  await heading(page, 'Who was their doctor today?').waitFor();
  await check('doctor step');
  await option(page, 'Dr. ').first().click();
  await heading(page, 'Is this order for a free sample?').waitFor();
  await check('free-sample step');
  await option(page, 'No, show the standard catalog').click();
  await heading(page, 'What did their doctor prescribe?').waitFor();
  await check('category step');
  await option(page, 'Eyelid Hygiene Foam').click();
  await heading(page, 'Which purchase type do they want?').waitFor();
  await check('purchase-type step');
  await option(page, 'One-Time').click();
  await heading(page, 'Which option do they want?').waitFor();
  await check('product step');
  await option(page, '1 Month Supply').click();
  await heading(page, 'Where should we ship their order?').waitFor();
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('Please enter a valid shipping address.').waitFor();
  await check('address step, errors');
  await page.getByRole('switch', { name: /Billing same as shipping/ }).click();
  await heading(page, 'What is their billing address?').waitFor();
  await check('address step, separate billing');
  await page.getByRole('switch', { name: /Billing same as shipping/ }).click();
  await page.getByPlaceholder('123 Main St').first().fill('12 Birch Ln');
  await page.getByPlaceholder('City').first().fill('Auburn');
  await page.locator('select').first().selectOption('AL');
  await page.getByPlaceholder('ZIP Code').first().fill('36830');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('group', { name: 'Payment method' }).waitFor();
  await check('review');
  for (const panel of await page.locator('.pld-review details > summary, details.pld-review-panel > summary').all()) await panel.click();
  await check('review, panels open');

  await page.getByRole('button', { name: 'Manual Checkout' }).click();
  await page.getByRole('button', { name: 'Submit' }).click();
  await page.getByLabel('Card Number').waitFor();
  await check('manual card, errors');
  await payByCard(page, DEMO_CARDS.declined);
  await page.getByRole('dialog', { name: 'Unable to Complete' }).waitFor();
  await check('error dialog');
  await page.getByRole('dialog', { name: 'Unable to Complete' }).getByRole('button', { name: 'Close' }).click();

  await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).waitFor();
  await check('card reader');
  await page.getByRole('button', { name: 'Send to Reader' }).click();
  await page.getByText('Waiting for the card...').waitFor();
  await check('card reader, waiting');
  await page.getByRole('button', { name: 'Cancel Payment' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).waitFor();

  await page.getByRole('button', { name: 'Send Payment Link' }).click();
  await page.getByRole('button', { name: 'Send Payment Link' }).last().waitFor();
  await check('payment link');
  await page.getByRole('button', { name: 'Send Payment Link' }).last().click();
  const waiting = page.getByRole('dialog', { name: 'Waiting on Patient Confirmation' });
  await waiting.getByText('Waiting for order status:', { exact: false }).waitFor();
  await check('payment link, waiting dialog');
  await waiting.getByRole('button', { name: 'Close' }).click();

  await page.getByRole('button', { name: 'Edit patient info' }).first().click();
  await page.getByRole('dialog', { name: 'Edit Patient Info' }).waitFor();
  await check('edit patient dialog');
  await page.getByRole('dialog', { name: 'Edit Patient Info' }).getByRole('button', { name: 'Cancel' }).click();

  await page.getByRole('button', { name: 'Manual Checkout' }).click();
  await payByCard(page, DEMO_CARDS.approved);
  await page.getByTestId('pellora-order-success').waitFor();
  await check('order success');
  await page.getByTestId('pellora-order-success').getByRole('button', { name: 'Close' }).click();

  // An existing patient with a saved card, and patient details arriving meanwhile.
  await phone.pressSequentially(digits(DEMO_PHONES.existingWithSampleAndSavedCard));
  await heading(page, 'Is this order for a free sample?').waitFor();
  await check('free-sample step, sample on file');
  await option(page, 'No, show the standard catalog').click();
  await option(page, 'Dry Eye Omega-3').click();
  await option(page, 'Autoship').click();
  await option(page, '3 Months Supply').click();
  await page.getByRole('button', { name: 'Use Saved Payment Method' }).click();
  await page.getByText('Card ending in 4242').waitFor();
  await check('saved card');
  await page.getByRole('button', { name: 'Help' }).click();
  await page.getByRole('button', { name: 'Simulate EHR bridge (pre-fill a patient)' }).click();
  await page.getByRole('dialog', { name: 'New patient from the EHR' }).waitFor();
  await check('patient details dialog');
  await page.getByRole('button', { name: 'Start new enrollment' }).click();
  await page.getByText('Patient details received from', { exact: false }).waitFor();
  await check('phone step, patient details');
  assertNone();
});

test('mini bar stages, reader recommendations and settings, under the desktop host', async (t) => {
  const session = await openPage({
    ...shared, initScript: scriptedReaderHost, initArg: { mode: 'compact' }, viewport: { width: 440, height: 320 },
  });
  t.after(session.close);
  const { page } = session;
  const { check, assertNone } = checker(page);
  const bar = page.getByTestId('mini-bar');
  const title = async () => (await page.getByTestId('mini-title').innerText()).trim();
  await bar.waitFor();
  await check('mini bar, signed out');
  await bar.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');
  await signInWithPassword(page);
  await page.getByTestId('mini-phone').waitFor();
  await page.waitForFunction(() => window.__hostCalls.some((c) => c.name === 'plReaderConfigure'));
  await check('mini bar, phone');
  // Icon-only buttons are announced by the names the product gives them.
  for (const [id, name] of [
    ['mini-settings', 'Settings'], ['mini-pin', 'Keep on top: on'], ['mini-expand', 'Open full panel'],
    ['mini-hide', 'Hide in tray'], ['mini-clear', 'Clear the phone number'],
  ]) {
    assert.equal(await bar.getByRole('button', { name, exact: true }).getAttribute('data-testid'), id);
  }

  await page.getByTestId('mini-demo-existing').click();
  await page.getByTestId('mini-patient').waitFor();
  await check('mini bar, patient found');
  await page.getByTestId('mini-back').click();
  await page.getByTestId('mini-clear').click();
  await page.getByTestId('mini-phone').pressSequentially(digits(DEMO_PHONES.otherPractice));
  await page.getByTestId('mini-enroll').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="mini-title"]')?.textContent.includes("Can't use"));
  await check('mini bar, number refused');
  await page.getByTestId('mini-back').click();
  await page.getByTestId('mini-clear').click();
  await page.getByTestId('mini-demo-new').click();
  await page.getByTestId('mini-first').waitFor();
  await page.getByTestId('mini-next').click();
  await check('mini bar, new patient with errors');
  await page.getByTestId('mini-back').click();
  await page.getByTestId('mini-clear').click();

  // The reader: a recommendation as a notice in the bar, then inline in the panel.
  const [[config]] = await page.evaluate(() => window.__hostCalls.filter((c) => c.name === 'plReaderConfigure').map((c) => c.args));
  const epoch = config.epoch;
  await page.evaluate((e) => {
    window.PelloraDesktop.dispatch('reader:state', { epoch: e, status: 'watching', reason: 'none', paused: false });
    window.PelloraDesktop.dispatch('reader:engine', { status: 'ready' });
  }, epoch);
  await page.evaluate((e) => window.__showRecommendation({
    recommendationId: 'ab'.repeat(16), epoch: e, practiceId: 77, ruleIds: ['macular-amd'], productIds: [9003],
  }), epoch);
  await page.getByTestId('reader-notice').waitFor();
  await page.waitForFunction(() => !document.querySelector('.pld-mini__reader--sizing'));
  assert.equal(await title(), 'Recommendation');
  await check('mini bar, recommendation notice');

  await page.getByTestId('mini-expand').click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');
  await page.locator('.pld-full').getByText('Recommendation available').first().waitFor();
  await check('panel, recommendation inline');

  await page.getByRole('button', { name: 'Panel settings' }).click();
  await page.getByRole('menuitem', { name: 'Settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  await check('settings dialog');
  await settings.getByText('Advanced · diagnostics and practice rules').click();
  for (const rule of await settings.locator('details details > summary').all()) await rule.click();
  await check('settings dialog, advanced');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Panel settings' }).click();
  await page.getByRole('menuitem', { name: 'Switch to mini bar' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'compact');
  await page.evaluate((e) => window.PelloraDesktop.dispatch('reader:state', { epoch: e, status: 'paused', reason: 'none', paused: true }), epoch);
  await check('mini bar, reader paused');
  assertNone();
});

// A host whose protected store never answers keeps the page loading; one
// whose description fails gives the fatal screen.
function stalledHost({ fail }) {
  window.plHostInfo = async () => {
    if (fail) throw new Error('The page runtime refused the start-up script.');
    return {
      version: '1.0.21', platform: 'windows',
      config: { environment: 'demo', mode: 'mock', allowLive: false, rememberSignIn: true, mockLatencyMs: 0 },
      reader: { status: 'unavailable', paused: false, startOnLogin: false, startOnLoginAvailable: false, debugShortcutRegistered: false },
      window: { alwaysOnTop: true, mode: 'full', compactOnTop: true },
    };
  };
  window.plSecureGet = () => new Promise(() => {});
}

test('loading and fatal screens', async (t) => {
  for (const fail of [false, true]) {
    const session = await openPage({ ...shared, initScript: stalledHost, initArg: { fail }, waitForRoot: true });
    t.after(session.close);
    const { page } = session;
    const { check, assertNone } = checker(page);
    await page.locator(fail ? '.pld-fatal' : '.pld-loading').waitFor();
    await check(fail ? 'fatal screen' : 'loading screen');
    assertNone();
  }
});

test('inactivity warning dialog', async (t) => {
  const session = await openPage({ ...shared, path: `${DEMO_PAGE}&idle=1`, waitForRoot: true });
  t.after(session.close);
  const { page } = session;
  const { check, assertNone } = checker(page);
  await page.clock.install();
  await page.reload();
  await signInWithPassword(page);
  await page.locator('#pellora-patient-phone').waitFor();
  await page.clock.fastForward('00:31');
  await page.getByRole('dialog', { name: 'Are you still there?' }).waitFor();
  await check('inactivity dialog');
  assertNone();
});
