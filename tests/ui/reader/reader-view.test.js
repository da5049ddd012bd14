// The reader bar and the reader settings rendered from a state the test sets
// (tests/ui/fixtures/reader-fixture.js), in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';

const family = (key, label, ids, eligible = true, reason = 'catalog_eligible') => ({
  productFamilyKey: key,
  eligible,
  reason,
  catalogLabel: eligible ? label : undefined,
  eligibleProducts: eligible ? ids.map((id) => ({ id, title: `${label} ${id}` })) : undefined,
});

const CONFIG = {
  status: 'ready',
  ruleVersion: 'extension-available-0.9.4',
  fetchedAt: '2030-03-04T09:00:00.000Z',
  families: [
    family('tear-support-plus', 'Tear Support Plus', [9101]),
    family('organic-tears', 'Organic Tears', [9102]),
    family('tear-support', 'Tear Support', [], false, 'catalog_no_free_sample'),
  ],
  rules: [{
    id: 'dry-eye-disease', label: 'Dry eye disease', eligible: true,
    clauses: [{ mode: 'icd_prefix', code: 'H04.12' }, { mode: 'phrase', variants: ['dry eye', 'KCS'] }],
  }],
  effectiveRules: [{ id: 'dry-eye-disease', eligibleProductIds: [9101, 9102] }],
};
CONFIG.rules[0].families = CONFIG.families;

const STATE = {
  epoch: 12, practiceId: 77, config: CONFIG, cue: null, enrollment: null, selectedFamilyKey: null,
  actionPending: false, handoffPending: false, actionError: '', chartActive: false, chartPending: false,
  chartFailed: false, chartSerial: 0, fetchStatus: 'ready', nativeStatus: 'watching', nativeReason: 'none',
  engineStatus: 'ready', paused: false, presentationHeld: false, startOnLogin: false, startOnLoginAvailable: true,
  debugShortcutRegistered: true, reviewShortcutRegistered: false, debugOpen: false, traceStatus: 'idle', traceFile: '',
  recommendation: null, chartBlocked: false,
};
const offer = (productIds) => ({
  recommendationId: '0f'.repeat(16), epoch: 12, practiceId: 77, ruleIds: ['dry-eye-disease'], productIds,
});

const shared = sharedBrowser();

async function fixture(t) {
  const opened = await openPage({ ...shared, path: '/__fixtures/reader.html', viewport: { width: 440, height: 700 } });
  t.after(opened.close);
  const { page } = opened;
  await page.waitForFunction(() => Boolean(window.__reader));
  const show = (state, props) => page.evaluate(([s, p]) => window.__reader.show(s, p), [state, props]);
  const callsOf = (name) => page.evaluate((n) => window.__reader.callsOf(n), name);
  return { page, show, callsOf, problems: opened.problems };
}

test('a recommendation offering two families shows a selector; one family shows its label', async (t) => {
  const { page, show, callsOf } = await fixture(t);
  await show({ ...STATE, recommendation: offer([9101, 9102]) });
  const selector = page.getByLabel('Recommended product family');
  assert.deepEqual(await selector.locator('option').allInnerTexts(), ['Tear Support Plus', 'Organic Tears']);
  await selector.selectOption('organic-tears');
  assert.deepEqual(await callsOf('onFamilyChange'), [['organic-tears']]);

  await show({ ...STATE, recommendation: offer([9102]) });
  assert.equal(await page.getByLabel('Recommended product family').count(), 0);
  assert.equal((await page.locator('.pld-reader-family').innerText()).trim(), 'Organic Tears');
});

test('Enroll acts once per press with the gesture and the shown family; a busy bar does not act', async (t) => {
  const { page, show, callsOf } = await fixture(t);
  await show({ ...STATE, recommendation: offer([9101, 9102]), selectedFamilyKey: 'organic-tears' });
  await page.getByTestId('reader-enroll').click();
  await page.getByTestId('reader-dismiss').focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await callsOf('onReview'), [[{
    recommendationId: '0f'.repeat(16), epoch: 12, practiceId: 77, familyKey: 'organic-tears',
  }]]);
  assert.deepEqual(await callsOf('onDismiss'), [[{ recommendationId: '0f'.repeat(16), epoch: 12, practiceId: 77 }]]);

  await show({ ...STATE, recommendation: offer([9101]), actionPending: true });
  assert.equal(await page.getByTestId('reader-enroll').isDisabled(), true);
  await page.getByTestId('reader-enroll').click({ force: true });
  assert.equal((await callsOf('onReview')).length, 1);
});

test('New chart is offered only when it can start, and never while a payment runs', async (t) => {
  const { page, show, callsOf } = await fixture(t);
  const newChart = page.locator('.pld-reader-bar').getByTestId('reader-new-chart');
  for (const [patch, disabled] of [
    [{}, false],
    [{ chartBlocked: true }, true],
    [{ paused: true }, true],
    [{ engineStatus: 'warming' }, true],
    [{ nativeStatus: 'stopped' }, true],
    [{ actionPending: true }, true],
  ]) {
    await show({ ...STATE, recommendation: offer([9101]), ...patch });
    assert.equal(await newChart.isDisabled(), disabled, JSON.stringify(patch));
  }
  await show({ ...STATE, recommendation: offer([9101]) });
  await newChart.click();
  assert.equal((await callsOf('onNewChart')).length, 1);
});

test('the settings list the rules with reasons in words, and offer the trace only where it is available', async (t) => {
  const { page, show } = await fixture(t);
  await show({ ...STATE, debugOpen: true }, { traceAvailable: false });
  await page.getByTestId('reader-advanced').locator('summary').first().click();
  const advanced = page.getByTestId('reader-advanced');
  assert.equal(await advanced.getByTestId('reader-trace-save').count(), 0);
  await advanced.locator('.pld-reader-rule summary').click();
  const rule = await advanced.locator('.pld-reader-rule').innerText();
  assert.match(rule, /Dry eye disease · Enabled/);
  assert.match(rule, /ICD: H04\.12/);
  assert.match(rule, /Any phrase: dry eye · KCS/);
  assert.match(rule, /Tear Support Plus: Tear Support Plus 9101 \(#9101\)/);
  assert.match(rule, /tear-support: catalog no free sample/);
  assert.match(await advanced.innerText(), /1 of 1 rules enabled · extension-available-0\.9\.4/);

  await show({ ...STATE, debugOpen: true, traceStatus: 'saved', traceFile: 'reader-trace-20300304-090000.jsonl' }, { traceAvailable: true });
  assert.equal(await advanced.getByTestId('reader-trace-save').count(), 1);
  assert.equal(await advanced.getByTestId('reader-trace-status').innerText(), 'Saved reader-trace-20300304-090000.jsonl in the logs folder');
});
