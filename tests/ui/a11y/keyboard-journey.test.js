// One enrollment by keyboard alone: from the mini bar through sign-in, the
// look-up, the cart steps, the review and a typed card to the success view.
// Every stop of the Tab key must show where the focus is; Escape closes
// dialogs and menus and gives the focus back to what opened them.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { DEMO_CARDS, DEMO_CREDENTIALS, DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import { scriptedReaderHost } from '../journeys/reader-host.js';

const shared = sharedBrowser();

// The focused element: its accessible-looking name, and whether anything
// about it (or the field around it) looks different from when it is not focused.
function describeFocus() {
  const el = document.activeElement;
  if (!el || el === document.body) return { name: '(body)', tag: 'body', shown: false };
  const name = (el.getAttribute('aria-label') || el.labels?.[0]?.textContent || el.getAttribute('title')
    || el.textContent || el.getAttribute('placeholder') || '').replace(/\s+/g, ' ').trim();
  const look = (node) => {
    const s = getComputedStyle(node);
    return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow, s.borderColor, s.backgroundColor, s.color].join('|');
  };
  const around = el.closest('.pld-fl, .pl-toggle, label') || el.parentElement;
  const focused = look(el) + look(around);
  el.blur();
  const plain = look(el) + look(around);
  el.focus({ preventScroll: true });
  return { name, tag: el.tagName.toLowerCase(), shown: focused !== plain };
}

function keyboard(page) {
  const unseen = [];
  const where = async () => {
    const focus = await page.evaluate(describeFocus);
    // Tab past the last control leaves the document for the browser's own
    // controls, which the body stands for here.
    if (!focus.shown && focus.tag !== 'body') unseen.push(`${focus.tag} "${focus.name}"`);
    return focus;
  };
  return {
    where,
    /** Presses Tab (Shift+Tab when back) until the focused control's name matches; fails when never reached. */
    async tabTo(name, { back = false, limit = 60 } = {}) {
      const passed = [];
      for (let i = 0; i < limit; i++) {
        await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
        const focus = await where();
        if (typeof name === 'string' ? focus.name === name : name.test(focus.name)) return focus;
        passed.push(focus.name);
      }
      assert.fail(`never reached ${name} with ${back ? 'Shift+Tab' : 'Tab'}; passed ${passed.join(' → ')}`);
    },
    async press(key) {
      await page.keyboard.press(key);
    },
    /** Every focus stop so far showed a visible indicator. */
    assertAlwaysVisible() {
      assert.deepEqual(unseen, [], 'focus stops without a visible focus indicator');
    },
  };
}

/** After a step changed, the focus is on its title, not lost to the top of the page. */
async function expectStep(page, title) {
  await page.getByRole('heading', { name: title }).waitFor();
  await page.waitForFunction((t) => document.activeElement?.textContent.trim() === t, title);
}

const focusedName = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return (el?.getAttribute('aria-label') || el?.textContent || '').replace(/\s+/g, ' ').trim();
});

test('keyboard only: mini bar, sign-in, look-up, the steps, review, typed card and success', async (t) => {
  const session = await openPage({
    ...shared, initScript: scriptedReaderHost, initArg: { mode: 'compact' }, viewport: { width: 440, height: 720 },
  });
  t.after(session.close);
  const { page } = session;
  // Style reads must not catch a colour half-way through a transition.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation-duration: 0s !important; }' });
  const keys = keyboard(page);
  const windowMode = () => page.evaluate(() => document.documentElement.dataset.window);

  // Mini bar, signed out: its "Sign in" opens the panel.
  await page.getByTestId('mini-bar').getByRole('button', { name: 'Sign in' }).waitFor();
  await keys.tabTo('Sign in');
  await keys.press('Enter');
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');

  // Sign-in: the tabs move with the arrow keys; the form submits with Enter.
  await page.getByRole('tab', { name: 'Phone' }).waitFor();
  await keys.tabTo('Phone');
  await keys.press('ArrowRight');
  assert.equal(await focusedName(page), 'Email');
  await keys.tabTo('Email address');
  await page.keyboard.type(DEMO_CREDENTIALS.email);
  await keys.tabTo('Password');
  await page.keyboard.type(DEMO_CREDENTIALS.password);
  await keys.press('Enter');

  // Back in the bar, ready for a number: the phone field has the focus.
  await page.getByTestId('mini-phone').waitFor();
  assert.equal(await windowMode(), 'compact');
  await page.waitForFunction(() => document.activeElement?.id === 'pld-mini-phone');
  await keys.where();
  await page.keyboard.type(DEMO_PHONES.existing.replace(/\D/g, ''));
  await keys.press('Enter');
  await page.getByTestId('mini-patient').waitFor();
  await keys.tabTo('Continue');
  await keys.press('Enter');
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full');

  // The panel: the help dialog and the settings menu close with Escape and
  // return the focus to their buttons.
  await page.getByRole('heading', { name: 'Is this order for a free sample?' }).waitFor();
  await keys.tabTo('Help', { back: true });
  await keys.press('Enter');
  const help = page.getByRole('dialog', { name: 'Help' });
  await help.waitFor();
  await keys.tabTo('Close');
  await keys.press('Escape');
  await help.waitFor({ state: 'detached' });
  assert.equal(await focusedName(page), 'Help');
  await keys.tabTo('Panel settings');
  await keys.press('ArrowDown');
  await page.getByRole('menu').waitFor();
  await keys.where();
  await keys.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'detached' });
  assert.equal(await focusedName(page), 'Panel settings');

  // The steps, each chosen with Enter on its option.
  await keys.tabTo(/^No, show the standard catalog/);
  await keys.press('Enter');
  await expectStep(page, 'What did their doctor prescribe?');
  await keys.tabTo(/^Macular Support/);
  await keys.press('Enter');
  await expectStep(page, 'Which purchase type do they want?');
  await keys.tabTo(/^Autoship/);
  await keys.press('Enter');
  await expectStep(page, 'Which option do they want?');
  await keys.tabTo(/^3 Months Supply/);
  await keys.press('Enter');

  // Review: the folding panels open with Enter; a typed card pays.
  await expectStep(page, 'Review');
  await page.getByRole('group', { name: 'Payment method' }).waitFor();
  await keys.tabTo(/555-010-0111/, { back: true });
  await keys.press('Enter');
  assert.equal(await page.locator('details.pld-review-panel').first().evaluate((d) => d.open), true);
  await keys.tabTo(/^Enter card/);
  await keys.press('Enter');
  await page.getByLabel('Card Number').waitFor();
  await keys.tabTo('Card Number');
  await page.keyboard.type(DEMO_CARDS.approved.replace(/\D/g, ''));
  await keys.tabTo('Expiration month');
  await page.keyboard.type('08');
  await keys.tabTo('Expiration year');
  await page.keyboard.type(String(new Date().getFullYear() + 1));
  await keys.tabTo('Submit');
  await keys.press('Enter');
  const success = page.getByTestId('pellora-order-success');
  await success.waitFor();
  await keys.tabTo('Close');
  await keys.press('Enter');
  await success.waitFor({ state: 'detached' });
  await page.locator('#pellora-patient-phone').waitFor();

  keys.assertAlwaysVisible();
  assert.deepEqual(session.problems().filter((l) => !l.startsWith('console: Failed to load resource')), []);
});
