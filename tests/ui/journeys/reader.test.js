// Recommendations from the shell's reader, through the page: the events the
// shell dispatches, the card in the mini bar, and the hand-off that opens the
// cart with the recommended product.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { signInWithPassword, dispatch, assertRanClean } from './session.js';
import { scriptedReaderHost, hostCalls, barShot } from './reader-host.js';

const shared = sharedBrowser();

const DEMO_PRACTICE = 77;
const title = async (page) => (await page.getByTestId('mini-title').innerText()).trim();
const showRecommendation = (page, payload) => page.evaluate((p) => window.__showRecommendation(p), payload);

/** Signed in from the bar, with the reader configured and watching under the page's epoch. */
async function watchingReader(t) {
  const session = await openPage({
    ...shared, initScript: scriptedReaderHost, initArg: { mode: 'compact' }, viewport: { width: 440, height: 320 },
  });
  t.after(session.close);
  const { page } = session;
  await page.getByTestId('mini-bar').getByRole('button', { name: 'Sign in' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');
  await signInWithPassword(page);
  await page.getByTestId('mini-phone').waitFor();
  await page.waitForFunction(() => window.__hostCalls.some((c) => c.name === 'plReaderConfigure'));
  const [[config]] = await hostCalls(page, 'plReaderConfigure');
  assert.equal(config.practiceId, DEMO_PRACTICE);
  assert.equal(config.status, 'ready');
  assert.equal(await page.evaluate(() => window.__hostEpoch()), config.epoch);
  const epoch = config.epoch;
  assert.deepEqual(await dispatch(page, 'reader:state', { epoch, status: 'watching', reason: 'none', paused: false }), { accepted: true });
  assert.deepEqual(await dispatch(page, 'reader:engine', { status: 'ready' }), { accepted: true });
  return { session, page, config, epoch };
}

test('reader: events under an old epoch are ignored', async (t) => {
  const { page, epoch } = await watchingReader(t);
  const stale = { recommendationId: 'cd'.repeat(16), epoch: epoch - 1, practiceId: DEMO_PRACTICE, ruleIds: ['macular-amd'], productIds: [9002] };
  assert.deepEqual(await showRecommendation(page, stale), { accepted: false });
  assert.deepEqual(await dispatch(page, 'reader:state', { epoch: epoch - 1, status: 'paused', reason: 'none', paused: true }), { accepted: false });
  assert.deepEqual(await dispatch(page, 'reader:holding', { epoch: epoch - 1, held: true }), { accepted: false });
  assert.equal(await page.getByTestId('reader-notice').count(), 0);
  assert.equal(await title(page), 'Enroll a patient');
  assert.equal(await page.getByTestId('mini-bar').getByTestId('reader-status').innerText(), 'Ready for recommendations');

  // A sign-out revokes the lease: the epoch the page held a moment ago is old now too.
  await page.getByTestId('mini-expand').click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');
  await page.getByRole('button', { name: 'Panel settings' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  const revoked = (await hostCalls(page, 'plReaderRevoke')).map(([e]) => e);
  assert.ok(revoked.at(-1) > epoch, `revocations ${revoked}`);
  assert.equal(await page.evaluate(() => window.__hostEpoch()), revoked.at(-1));
  const current = { ...stale, recommendationId: 'ef'.repeat(16), epoch };
  assert.deepEqual(await showRecommendation(page, current), { accepted: false });
});

test('reader: a recommendation card in the mini bar opens the cart with the recommended product', async (t) => {
  const { session, page, epoch } = await watchingReader(t);
  const recommendation = {
    recommendationId: 'ab'.repeat(16), epoch, practiceId: DEMO_PRACTICE, ruleIds: ['macular-amd'], productIds: [9003],
  };
  assert.deepEqual(await showRecommendation(page, recommendation), { accepted: true });
  const notice = page.getByTestId('reader-notice');
  await notice.waitFor();
  assert.equal(await title(page), 'Recommendation');
  assert.equal(await page.getByTestId('mini-phone').count(), 0);
  assert.equal((await notice.locator('.pld-reader-family').innerText()).trim(), 'Macular Support');
  await page.waitForFunction(() => !document.querySelector('.pld-mini__reader--sizing'));
  const box = await page.getByTestId('mini-bar').boundingBox();
  await barShot(page, 'reader-recommendation-card');
  const [, cardHeight] = (await hostCalls(page, 'plFitCompact')).at(-1);
  assert.equal(cardHeight, Math.ceil(box.height));

  await notice.getByTestId('reader-enroll').click();
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');
  assert.deepEqual(await hostCalls(page, 'plReaderReview'), [[{
    recommendationId: recommendation.recommendationId, epoch, practiceId: DEMO_PRACTICE,
  }]]);
  const panel = page.locator('.pld-full');
  await panel.getByText('Recommended products: Macular Support. Enter and confirm the patient phone number.').waitFor();
  await panel.getByText('Macular Support - Autoship - 3 Months Supply').waitFor();
  // The card is gone once the host acknowledged it.
  assert.equal(await page.getByTestId('reader-enroll').count(), 0);
  assertRanClean(session);
});

// The shell first shows the bar at its default height and sizes it from the heights the page
// reports; the window it sets reaches the page later. A card measured in a window still too
// short for it must report its own height, or the window's stale height comes back as the
// card's and the bar stays cut (or swings between the two heights).
test('reader: a card reports its own height whatever height the window has', async (t) => {
  const { page, epoch } = await watchingReader(t);
  const reported = async () => (await hostCalls(page, 'plFitCompact')).at(-1)[1];
  await page.setViewportSize({ width: 440, height: 92 });
  const recommendation = {
    recommendationId: '12'.repeat(16), epoch, practiceId: DEMO_PRACTICE, ruleIds: ['macular-amd'], productIds: [9003],
  };
  assert.deepEqual(await showRecommendation(page, recommendation), { accepted: true });
  // The notice first shows as a one-line row, then opens into the card.
  await page.getByTestId('reader-notice').getByTestId('reader-enroll').waitFor({ state: 'attached' });
  await page.waitForFunction(() => {
    const last = window.__hostCalls.filter((c) => c.name === 'plFitCompact').at(-1).args[1];
    const bar = Math.ceil(document.querySelector('[data-testid="mini-bar"]').getBoundingClientRect().height);
    return last > 92 && last === bar;
  }, null, { timeout: 5000 })
    .catch(async () => assert.fail(`the card in a 92 px window reported ${await reported()} px`));
  const cardHeight = await reported();

  // The window of that height, and a late resize back to the old height: the card's height stands.
  for (const height of [cardHeight, 92, cardHeight]) {
    await page.setViewportSize({ width: 440, height });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await reported(), cardHeight, `in a window ${height} px high`);
  }
  await page.waitForFunction(() => !document.querySelector('.pld-mini__reader--sizing'));
  for (const button of await page.getByTestId('reader-notice').getByRole('button').all()) {
    const box = await button.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= cardHeight, `${await button.innerText()} at ${JSON.stringify(box)}`);
  }
});
