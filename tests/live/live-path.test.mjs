// The live path end to end: the staging test build under Wine with PELLORA_DEV=1, the page
// in Chromium with Playwright attached, and every request going page -> plHttp -> WinHTTP
// -> the local backend stand-in, whose per-run certificate authority the test prefix trusts
// while the test runs. The program is started twice: the second start shows the
// remembered sign-in.
//   node live-path.test.mjs <staging test Pellora.exe> <wine-run.sh>
// Environment: PELLORA_BUILD_DIR, PELLORA_WINTOOL, DISPLAY, PELLORA_LIVE_API_URL,
// PELLORA_LIVE_AUTH_URL, PELLORA_LIVE_KEY (the build's settings).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { attach, buildPaths, localFolder, sleep, until, wineRunner } from '../blackbox/wine-page.mjs';
import { screenshot } from '../ui/support/browser.js';
import { DEMO_CARDS, DEMO_CREDENTIALS, DEMO_PHONES } from '../../ui/js/api/mock-server.js';
import { expectSignedIn, expectSignedOut, signInWithPassword } from '../ui/journeys/session.js';
import { NEW_PATIENT_ADDRESS, digits, enterNewPatient, fillShippingAddress, option, orderSucceeded, payByCard, reviewExisting, step, typePhone } from '../ui/journeys/cart-steps.js';
import { READER_RULES_DATA } from '../../ui/js/core/reader-rules-data.js';
import { startLiveBackend } from './live-backend-run.mjs';

const [exe, wineRun] = process.argv.slice(2);
const { repo, prefix, wintoolExe, trustcaExe } = buildPaths();
const authURL = new URL(process.env.PELLORA_LIVE_AUTH_URL);
const publishableKey = process.env.PELLORA_LIVE_KEY;
const windowClass = 'TallwynPelloraWindow-staging';
const pageOrigin = 'http://pellora.localhost';
const matchingCacheKey = `pellora.matching-config.v1:staging:${authURL.origin}`;
const sessionEnded = 'Your session ended. Please sign in again.';

const wine = wineRunner(wineRun);
const work = mkdtempSync(join(tmpdir(), 'pellora-live-'));
const copy = join(work, 'Pellora.exe');
let local;
let storeFile;
let backend;
let live;
let app;
let browser;
let page;

const refreshGrants = () => backend.requests.filter((r) => r.service === 'auth' && r.path.startsWith('token?grant_type=refresh_token'));
const alertText = () => page.getByRole('alert').first().innerText().catch(() => '');

async function startBackend() {
  live = await startLiveBackend({ repo, work, wine, trustcaExe, options: { paymentLinkPollsUntilPaid: 1 } });
  ({ backend } = live);
}

/** Starts the program and attaches to its page; the window is brought forward in full. */
async function startProgram() {
  rmSync(join(local, 'WebView2', 'DevToolsActivePort'), { force: true });
  const child = spawn(wineRun, [copy], { env: { ...process.env, PELLORA_DEV: '1' }, stdio: 'ignore', detached: true });
  app = { child, exited: new Promise((r) => child.on('exit', (code) => r(code))) };
  ({ browser, page } = await attach(join(local, 'WebView2'), pageOrigin));
  wine([wintoolExe, 'post', windowClass, String(0x8004)]);  // as a second start would
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 60000 });
}

async function quitProgram() {
  await browser?.close().catch(() => {});
  browser = null;
  wine([wintoolExe, 'post', windowClass, String(0x8003)]);
  return Promise.race([app.exited, sleep(30000).then(() => 'still running')]);
}

before(async () => {
  assert.ok(existsSync(exe), `${exe} is missing; make build-staging-test produces it`);
  await startBackend();
  copyFileSync(exe, copy);
  // Only settings an administrator may change in a live build: the window opens in full.
  writeFileSync(join(work, 'config.json'), JSON.stringify({ startCompact: false }));
  local = localFolder(wine, prefix, '-staging');
  storeFile = join(local, 'secure', 'auth_refreshToken.bin');
  // A fresh page profile (no cached matching definitions) and no remembered sign-in.
  rmSync(join(local, 'WebView2'), { recursive: true, force: true });
  rmSync(storeFile, { force: true });
  // The first start finds a published snapshot that fails validation: a term of symbols only.
  const bad = structuredClone(READER_RULES_DATA.rules);
  bad[0].clauses = [{ mode: 'phrase', variants: ['-'] }];
  backend.setMatchingRows([{ revision: 5, definitions: bad }]);
  await startProgram();
});

after(async () => {
  await browser?.close().catch(() => {});
  if (app?.child.exitCode === null) {
    try {
      process.kill(-app.child.pid, 'SIGKILL');
    } catch {}
  }
  await live?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('the live build shows its sign-in screen and fetches the matching definitions through plHttp', async () => {
  await expectSignedOut(page);
  assert.equal(await page.getByText('DEMO SIGN-IN').count(), 0, 'no demo credentials in a live build');
  await screenshot(page, 'live-sign-in', { fullPage: false });
  const fetched = await until('the matching definitions request', () => backend.requests.find((r) => r.service === 'matching-rules'), 20000);
  assert.equal(fetched.headers.apikey, publishableKey);
  assert.equal(fetched.headers['user-agent'], 'Pellora-Desktop/1.0.21 (Windows)');
  await sleep(500);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), matchingCacheKey), null, 'an invalid snapshot is not adopted');
});

test('sign-in failures show the page texts, keep the typed number and recover with the backend', async () => {
  await page.getByLabel('Mobile number').fill(DEMO_CREDENTIALS.phone);
  const cases = [
    { fault: 'refuse', text: 'network request failed' },
    { fault: 'untrusted', text: 'network request failed' },
    { fault: 'error', text: 'Request failed.' },
  ];
  for (const c of cases) {
    await backend.setFault('auth', c.fault);
    await page.getByRole('button', { name: 'Send Code' }).click();
    await until(`the error after ${c.fault}`, async () => (await alertText()) === c.text, 60000);
    assert.equal(digits(await page.getByLabel('Mobile number').inputValue()), digits(DEMO_CREDENTIALS.phone), c.fault);
  }
  await backend.setFault('auth', 'none');
  backend.setTokenLifetime(75);  // the restart below then restores a session that runs out mid-flow
  await page.getByRole('button', { name: 'Send Code' }).click();  // the number is still there
  await page.getByLabel('Verification code').fill(DEMO_CREDENTIALS.otp);
  await page.getByRole('button', { name: 'Verify' }).click();
  await expectSignedIn(page);
});

test('the remembered sign-in is kept protected: the store file does not hold the token text', async () => {
  const { refreshToken, accessToken } = backend.issued.at(-1);
  const stored = await until('the protected store file', () => existsSync(storeFile) && readFileSync(storeFile), 10000);
  assert.ok(stored.length > 0);
  for (const secret of [refreshToken, accessToken]) {
    assert.equal(stored.includes(Buffer.from(secret, 'utf8')), false);
    assert.equal(stored.includes(Buffer.from(secret, 'utf16le')), false);
  }
  assert.deepEqual(backend.requests.filter((r) => r.service === 'api' && 'apikey' in r.headers), [], 'the API host never gets the key');
  assert.ok(backend.requests.filter((r) => r.service === 'auth').every((r) => r.headers.apikey === publishableKey));
});

test('after a restart the remembered sign-in is restored and the valid snapshot adopted', async () => {
  backend.setMatchingRows(null);  // the demo backend's own snapshot again
  assert.equal(await quitProgram(), 0);
  const refreshesBefore = refreshGrants().length;
  const { refreshToken } = backend.issued.at(-1);
  await startProgram();
  await expectSignedIn(page);
  assert.equal(refreshGrants().length, refreshesBefore + 1);
  assert.ok(backend.issued.at(-1).refreshToken !== refreshToken, 'the stored token was traded for a new session');
  const cached = await until('the cached snapshot', () => page.evaluate((key) => localStorage.getItem(key), matchingCacheKey), 20000);
  const snapshot = JSON.parse(cached);
  assert.deepEqual([snapshot.revision, snapshot.environment, snapshot.source], [1, 'staging', authURL.origin]);
  assert.equal(snapshot.definitions.length, READER_RULES_DATA.rules.length);
});

test('an access token that runs out mid-flow is refreshed once and a saved-card order goes through', async () => {
  backend.setTokenLifetime(null);
  // The restored session lasts 75 s; within 60 s of its end the page refreshes before its
  // next call, whichever call that is (the look-up, or a catalog call of the open view).
  const refreshesBefore = refreshGrants().length;
  await sleep(Math.max(0, backend.issued.at(-1).at + 16000 - Date.now()));
  await typePhone(page, DEMO_PHONES.existingWithSampleAndSavedCard);
  await step(page, 'Is this order for a free sample?').waitFor({ timeout: 60000 });
  assert.equal(refreshGrants().length, refreshesBefore + 1, 'one refresh once the session is within a minute of its end');
  await option(page, 'No, show the standard catalog').click();
  await option(page, 'Dry Eye Omega-3').click();
  await option(page, 'Autoship').click();
  await option(page, '3 Months Supply').click();
  await step(page, 'Review').waitFor();
  await page.getByRole('button', { name: 'Use Saved Payment Method' }).click();
  await page.getByText('Card ending in 4242').waitFor();
  await page.getByRole('button', { name: 'Submit' }).click();
  await orderSucceeded(page, '\\w+ \\w+');
  await screenshot(page, 'live-order-success', { fullPage: false });
  await page.getByRole('button', { name: 'Close' }).click();
  assert.equal(refreshGrants().length, refreshesBefore + 1);
});

test('a failed look-up (down, stalled, 5xx, untrusted) shows its text, keeps the number and recovers', async () => {
  const failed = 'We could not look up that patient right now. Please try again.';
  const box = page.locator('#pellora-patient-phone');
  for (const fault of ['refuse', 'error', 'untrusted', 'stall']) {
    await backend.setFault('api', fault);
    await typePhone(page, DEMO_PHONES.newPatient);
    // A stalled request ends at the 30-second limit of API calls.
    await page.getByText(failed).waitFor({ timeout: fault === 'stall' ? 45000 : 20000 });
    assert.equal(digits(await box.inputValue()), digits(DEMO_PHONES.newPatient), fault);
    await backend.setFault('api', 'none');
    await box.press('Backspace');
    await box.press(digits(DEMO_PHONES.newPatient).at(-1));
    await page.getByText('No patient found with that phone number.', { exact: false }).waitFor({ timeout: 20000 });
  }
});

test('a new patient is registered and pays by typed card; a failure at checkout keeps every entry', async () => {
  await page.getByRole('button', { name: 'Confirm phone and then continue' }).click();
  await step(page, 'Who is the patient?').waitFor();
  await enterNewPatient(page);
  await fillShippingAddress(page);
  await backend.setFault('api', 'refuse');
  await page.getByRole('button', { name: 'Next' }).click();
  await step(page, 'Review').waitFor();
  await page.getByText('Customer creation failed.').waitFor({ timeout: 30000 });
  await backend.setFault('api', 'none');
  await page.getByRole('button', { name: 'Back' }).click();
  await step(page, 'Where should we ship their order?').waitFor();
  assert.equal(await page.getByPlaceholder('123 Main St').inputValue(), NEW_PATIENT_ADDRESS.line1);
  assert.equal(await page.getByPlaceholder('ZIP Code').inputValue(), NEW_PATIENT_ADDRESS.zip);
  await page.getByRole('button', { name: 'Next' }).click();
  await step(page, 'Review').waitFor();
  await page.getByRole('button', { name: 'Manual Checkout' }).click({ timeout: 30000 });
  await payByCard(page, DEMO_CARDS.approved);
  await orderSucceeded(page, "Wren O'Dell");
  await page.getByRole('button', { name: 'Close' }).click();
  const created = backend.requests.filter((r) => r.service === 'api' && r.method === 'POST' && r.path === 'customers');
  assert.ok(created.length >= 1);
});

test('a payment-link order completes by polling the cart status', async () => {
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Send Payment Link' }).click();
  await page.getByRole('button', { name: 'Send Payment Link' }).last().click();
  const dialog = page.getByRole('dialog', { name: 'Waiting on Patient Confirmation' });
  await dialog.getByText('Waiting for order status: awaiting_patient').waitFor({ timeout: 20000 });
  await orderSucceeded(page, '\\w+');
  await page.getByRole('button', { name: 'Close' }).click();
});

test('signing out revokes the session on the backend and clears the protected store', async () => {
  const { accessToken } = backend.issued.at(-1);
  await page.getByRole('button', { name: 'Panel settings' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await expectSignedOut(page);
  const logout = await until('the logout call', () => backend.requests.find((r) => r.service === 'auth' && r.path === 'logout'), 20000);
  assert.equal(logout.headers.authorization, `Bearer ${accessToken}`);
  await until('the store file removed', () => !existsSync(storeFile), 10000);
});

test('a refused refresh signs out with the session-ended notice', async () => {
  backend.setTokenLifetime(70);
  backend.setRefuseRefresh(true);
  await signInWithPassword(page);
  await expectSignedIn(page);
  await sleep(Math.max(0, backend.issued.at(-1).at + 11000 - Date.now()));  // within 60 s of its end
  await typePhone(page, DEMO_PHONES.existing);
  await expectSignedOut(page);
  await page.getByText(sessionEnded).waitFor();
  await until('the store file removed', () => !existsSync(storeFile), 10000);
  backend.setRefuseRefresh(false);
  backend.setTokenLifetime(null);
});

test('quitting ends the program with 0', async () => {
  assert.equal(await quitProgram(), 0);
});
