// The mini bar on its own, with lookups answered by the test and every
// callback recorded (tests/ui/fixtures/minibar-fixture.js).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { barShot } from '../journeys/reader-host.js';

const NEW_DIGITS = '5550100144';

const READER_BASE = {
  epoch: 9, practiceId: 77, fetchStatus: 'ready', nativeStatus: 'watching', nativeReason: 'none',
  engineStatus: 'ready', paused: false, presentationHeld: false, cue: null, enrollment: null,
  selectedFamilyKey: null, actionPending: false, handoffPending: false, actionError: '',
  chartActive: false, chartPending: false, chartFailed: false, chartSerial: 0, debugOpen: false,
  traceStatus: 'idle', traceFile: '',
  config: {
    status: 'ready',
    families: [{
      productFamilyKey: 'macular-support', eligible: true, catalogLabel: 'Macular Support',
      eligibleProducts: [{ id: 9002, title: 'Macular Support Softgels' }],
    }],
    effectiveRules: [{ id: 'macular-amd', eligibleProductIds: [9002] }],
  },
};
const withRecommendation = (id) => ({
  ...READER_BASE,
  recommendation: { recommendationId: id.repeat(32), epoch: 9, practiceId: 77, ruleIds: ['macular-amd'], productIds: [9002] },
});

const shared = sharedBrowser();

async function bar(t) {
  const opened = await openPage({ ...shared, path: '/__fixtures/minibar.html', viewport: { width: 440, height: 300 } });
  t.after(opened.close);
  const { page } = opened;
  await page.getByTestId('mini-bar').waitFor();
  const callsOf = (name) => page.evaluate((n) => window.__mini.callsOf(n), name);
  const set = (patch) => page.evaluate((p) => window.__mini.set(p), patch);
  const title = () => page.getByTestId('mini-title').innerText();
  return { ...opened, page, callsOf, set, title };
}

async function toDetails(page) {
  await page.getByTestId('mini-phone').fill(NEW_DIGITS);
  await page.getByTestId('mini-enroll').click();
  await page.evaluate(() => window.__mini.answer(0, { state: 'not-found' }));
  await page.getByTestId('mini-first').waitFor();
}

describe('mini bar', () => {
  test('a lookup answered after Back is ignored and the number is kept', async (t) => {
    const { page, callsOf, title } = await bar(t);
    await page.getByTestId('mini-phone').fill(NEW_DIGITS);
    await page.getByTestId('mini-phone').press('Enter');
    await page.getByText('Looking up patient…').waitFor();
    await barShot(page, 'minibar-looking');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('[data-testid="mini-title"]').textContent.includes('Enroll a patient'));
    await page.evaluate(() => window.__mini.answer(0, { state: 'found', name: 'Ada Lane' }));
    await page.waitForTimeout(50);
    assert.equal((await title()).trim(), 'Enroll a patient');
    assert.equal(await page.getByTestId('mini-phone').inputValue(), '555-010-0144');
    assert.deepEqual(await callsOf('lookup'), [[NEW_DIGITS]]);
  });

  test('a refused lookup shows its message and Try again returns to the number', async (t) => {
    const { page, title } = await bar(t);
    await page.getByTestId('mini-phone').fill('5550100133');
    await page.getByTestId('mini-enroll').click();
    await page.evaluate(() => window.__mini.answer(0, { state: 'error', message: 'This patient belongs to another practice.' }));
    await page.getByText('This patient belongs to another practice.').waitFor();
    assert.equal((await title()).trim(), "Can't use this number");
    await barShot(page, 'minibar-error');
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByTestId('mini-phone').waitFor();
    assert.equal(await page.getByTestId('mini-phone').inputValue(), '555-010-0133');
  });

  test('holding Enter in the phone field starts one lookup', async (t) => {
    const { page, callsOf } = await bar(t);
    await page.getByTestId('mini-phone').fill(NEW_DIGITS);
    await page.getByTestId('mini-phone').focus();
    for (let i = 0; i < 4; i += 1) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    await page.waitForTimeout(50);
    assert.equal((await callsOf('lookup')).length, 1);
  });

  test('Next focuses the first invalid field and keeps the others', async (t) => {
    const { page, set, callsOf } = await bar(t);
    await set({ doctors: [{ id: '501', attributes: { fullName: 'Dr. Ana Ruiz, OD' } }, { id: '502', attributes: { fullName: 'Dr. Ben Oyelaran, OD' } }] });
    await toDetails(page);
    assert.deepEqual(await callsOf('loadDoctors'), [[]]);
    await page.getByTestId('mini-first').fill('Ada');
    await page.getByTestId('mini-last').fill('Lane');
    await page.getByTestId('mini-email').fill('ada@example');
    await page.getByTestId('mini-doctor').selectOption('502');
    await page.getByTestId('mini-next').click();
    await page.waitForFunction(() => document.activeElement?.id === 'pld-mini-email');
    assert.equal(await page.getByTestId('mini-email').getAttribute('aria-invalid'), 'true');
    assert.equal(await page.getByTestId('mini-first').inputValue(), 'Ada');
    assert.equal(await page.getByTestId('mini-first').getAttribute('aria-invalid'), 'false');
    assert.equal((await callsOf('onIntakeDone')).length, 0);

    await page.getByTestId('mini-email').fill('ada@example.com');
    await page.getByTestId('mini-email').press('Enter');
    await page.waitForFunction(() => window.__mini.callsOf('onIntakeDone').length === 1);
    assert.deepEqual(await callsOf('onIntakeDone'), [[{
      digits: NEW_DIGITS, doctorId: 502, firstName: 'Ada', lastName: 'Lane', email: 'ada@example.com',
    }]]);
    assert.equal((await page.getByTestId('mini-phone').inputValue()), '');
  });

  test('a practice with one doctor has it chosen on entering the details', async (t) => {
    const { page, set } = await bar(t);
    await set({ doctors: [{ id: '503', attributes: { fullName: 'Dr. Chen Wu, MD' } }] });
    await toDetails(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="mini-doctor"]').value === '503');
  });

  test('signing out on the details stage clears every field', async (t) => {
    const { page, set, title } = await bar(t);
    await toDetails(page);
    await page.getByTestId('mini-first').fill('Ada');
    await page.getByTestId('mini-email').fill('ada@example.com');
    await set({ status: 'unauthenticated' });
    assert.equal((await title()).trim(), 'Signed out');
    await set({ status: 'authenticated' });
    await page.getByTestId('mini-phone').waitFor();
    assert.equal(await page.getByTestId('mini-phone').inputValue(), '');
    await page.getByTestId('mini-enroll').click();
    // An empty bar asks for a fresh enrollment instead of bringing the old patient back.
    await page.waitForFunction(() => window.__mini.callsOf('onEnroll').length === 1);
    assert.deepEqual((await page.evaluate(() => window.__mini.callsOf('onEnroll'))), [['']]);
  });

  test('a drag starts from the bar body, never from a field or a button', async (t) => {
    const { page, callsOf } = await bar(t);
    const press = async (testid) => {
      const box = await page.getByTestId(testid).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
    };
    for (const testid of ['mini-phone', 'mini-enroll', 'mini-pin', 'mini-demo-existing']) await press(testid);
    assert.equal((await callsOf('onDrag')).length, 0);
    await press('mini-wordmark');
    assert.equal((await callsOf('onDrag')).length, 1);
    assert.equal((await callsOf('onDragEnd')).length, 1);
  });

  test('the reported height follows the bar and never falls below 92', async (t) => {
    const { page, callsOf, set } = await bar(t);
    await toDetails(page);
    await set({ reader: READER_BASE });
    await page.waitForTimeout(100);
    const heights = (await callsOf('onHeight')).map(([h]) => h);
    assert.ok(heights.length > 0);
    assert.ok(heights.every((h) => h >= 92), `heights ${heights}`);
    const rendered = await page.getByTestId('mini-bar').evaluate((el) => Math.ceil(el.getBoundingClientRect().height));
    assert.equal(heights.at(-1), Math.max(92, rendered));
    assert.ok(rendered > 92, 'three rows and the reader line are taller than the default bar');
    // Squeeze the bar below the floor: it still reports 92.
    await page.addStyleTag({ content: '[data-testid="mini-bar"] { height: 40px !important; min-height: 0 !important; overflow: hidden; }' });
    await page.waitForFunction(() => window.__mini.callsOf('onHeight').at(-1)[0] === 92);
  });

  test('a recommendation turns an empty bar into a notice, but not while the user edits for it', async (t) => {
    const { page, set, title } = await bar(t);
    await set({ reader: withRecommendation('a') });
    await page.getByTestId('reader-notice').waitFor();
    assert.equal((await title()).trim(), 'Recommendation');
    assert.equal(await page.getByTestId('mini-phone').count(), 0);

    await set({ reader: READER_BASE });
    await page.getByTestId('mini-phone').fill('555');
    await set({ reader: withRecommendation('b') });
    assert.equal((await title()).trim(), 'Enroll a patient');
    await page.getByTestId('mini-phone').press('Backspace');
    await page.getByTestId('mini-phone').press('Backspace');
    await page.getByTestId('mini-phone').press('Backspace');
    assert.equal(await page.getByTestId('mini-phone').inputValue(), '');
    assert.equal((await title()).trim(), 'Enroll a patient');
    assert.equal(await page.getByTestId('reader-notice').count(), 0);
  });

  test('actions wait for the window to be activated and do nothing when it is refused', async (t) => {
    const { page, callsOf } = await bar(t);
    await page.evaluate(() => window.__mini.set({ onActivate: async () => false }));
    await page.getByTestId('mini-hide').click();
    await page.getByTestId('mini-demo-new').click();
    await page.waitForTimeout(50);
    assert.equal((await callsOf('onHide')).length, 0);
    assert.equal((await callsOf('lookup')).length, 0);
    await page.evaluate(() => window.__mini.set({ onActivate: async () => true }));
    await page.getByTestId('mini-demo-new').click();
    await page.waitForFunction(() => window.__mini.callsOf('lookup').length === 1);
    assert.deepEqual(await callsOf('lookup'), [[NEW_DIGITS]]);
  });

  test('the reader area stays hidden and inert until the window has grown to the reported height', async (t) => {
    const { page, set, callsOf } = await bar(t);
    await page.setViewportSize({ width: 440, height: 92 });
    await set({ reader: withRecommendation('c') });
    await page.getByTestId('reader-notice').waitFor({ state: 'attached' });
    const area = page.locator('.pld-mini__reader');
    await page.waitForFunction(() => window.__mini.callsOf('onHeight').at(-1)[0] > 92);
    const reported = (await callsOf('onHeight')).at(-1)[0];
    assert.equal(await area.getAttribute('aria-hidden'), 'true');
    assert.equal(await area.evaluate((el) => el.inert), true);
    // What the shell does with the reported height.
    await page.setViewportSize({ width: 440, height: reported });
    await page.waitForFunction(() => !document.querySelector('.pld-mini__reader--sizing'));
    assert.equal(await area.getAttribute('aria-hidden'), null);
    assert.equal(await area.evaluate((el) => el.inert), false);
  });

  test('a raised attention counter makes the bar glow and focuses its first field', async (t) => {
    const { page, set } = await bar(t);
    await page.evaluate(() => document.activeElement?.blur());
    await set({ attention: 1 });
    await page.waitForFunction(() => document.querySelector('[data-testid="mini-bar"]').classList.contains('pld-mini--attention'));
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'pld-mini-phone');
    await page.waitForFunction(
      () => !document.querySelector('[data-testid="mini-bar"]').classList.contains('pld-mini--attention'),
      null, { timeout: 5000 },
    );
  });
});
