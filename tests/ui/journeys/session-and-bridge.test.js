import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import {
  DEMO_PAGE, signInWithPassword, expectSignedIn, expectSignedOut, assertRanClean, dispatch,
} from './session.js';

const shared = sharedBrowser();

async function signedInPage(path = DEMO_PAGE) {
  const s = await openPage({ ...shared, path });
  await signInWithPassword(s.page);
  await expectSignedIn(s.page);
  return s;
}

const digits = (text) => text.replace(/\D/g, '');

const PATIENT_CONTEXT = {
  version: 1,
  source: { ehr: 'ChartWorks', method: 'pipe', chartId: 'C-1' },
  patient: {
    firstName: 'Ana',
    lastName: 'Ng',
    phone: '(555) 010-0177 mobile',
    email: 'ana.ng@example.com',
    address: { street: '12 Elm St', city: 'Mobile', state: 'alabama', postalCode: '36602-1234' },
  },
  encounter: { doctorName: 'Dr. Theo Castellanos' },
  diagnoses: [{ code: 'h35.31', description: 'Nonexudative AMD' }],
};

async function openMenuItem(page, name) {
  await page.getByRole('button', { name: 'Panel settings' }).click();
  await page.getByRole('menuitem', { name }).click();
}

test('signing out in the middle of an enrollment wipes the form', async () => {
  const s = await signedInPage();
  try {
    const p = s.page;
    await p.locator('#pellora-patient-phone').fill(digits(DEMO_PHONES.existing));
    await p.getByText('Is this order for a free sample?').waitFor();
    await openMenuItem(p, 'Sign out');
    await expectSignedOut(p);
    // No notice for a sign-out the user chose.
    assert.equal((await p.getByRole('status').filter({ hasText: 'session' }).count()), 0);

    await signInWithPassword(p);
    await expectSignedIn(p);
    assert.equal(await p.locator('#pellora-patient-phone').inputValue(), '');
    assert.equal(await p.getByText('Is this order for a free sample?').count(), 0);
    assertRanClean(s);
  } finally {
    await s.close();
  }
});

test('the settings menu moves through enabled items and closes with Escape', async () => {
  const s = await signedInPage();
  try {
    const p = s.page;
    const trigger = p.getByRole('button', { name: 'Panel settings' });
    await trigger.focus();
    const focusReaches = (name) => p.waitForFunction((n) => document.activeElement?.textContent?.trim() === n, name);
    const steps = [['ArrowDown', 'Settings'], ['ArrowUp', 'Sign out'], ['ArrowDown', 'Settings'], ['End', 'Sign out'], ['Home', 'Settings']];
    for (const [key, name] of steps) {
      await p.keyboard.press(key);
      await focusReaches(name);
    }
    // "Hide in tray" exists only inside the desktop host.
    assert.equal(await p.getByRole('menuitem', { name: 'Hide in tray' }).count(), 0);
    await p.keyboard.press('Escape');
    await p.getByRole('menu').waitFor({ state: 'detached' });
    await p.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Panel settings');

    // Escape on the button once the menu is drawn but before its first item took the focus.
    const drawnBeforeEscape = await p.evaluate(async () => {
      const button = document.activeElement;
      const key = (k) => button.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
      key('ArrowDown');
      // The render runs as a microtask and the item's focus only after the next frame, so
      // waiting on microtasks alone sees the menu drawn and the focus not yet moved.
      for (let i = 0; i < 50 && !document.querySelector('[role="menu"]'); i++) await Promise.resolve();
      const drawn = document.querySelector('[role="menu"]') !== null && document.activeElement === button;
      key('Escape');
      return drawn;
    });
    assert.ok(drawnBeforeEscape, 'the menu was drawn and the focus still on its button when Escape came');
    await p.getByRole('menu').waitFor({ state: 'detached' });
    await p.waitForTimeout(200);  // the opening render's pending work has run by now
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Panel settings');
  } finally {
    await s.close();
  }
});

test('patient details from the EHR pre-fill the enrollment', async () => {
  const s = await signedInPage();
  try {
    const p = s.page;
    const result = await dispatch(p, 'bridge:patient-context', PATIENT_CONTEXT);
    assert.deepEqual(result, { accepted: true });
    await p.getByText('Patient details received from').waitFor();
    assert.match(await p.locator('.pl-info-box, [class*="info"]').filter({ hasText: 'Patient details received from' }).first().innerText(), /ChartWorks/);
    assert.equal(digits(await p.locator('#pellora-patient-phone').inputValue()), '5550100177');
    // Staff confirm a number that came from outside: no automatic advance.
    await p.getByRole('button', { name: 'Confirm phone and then continue' }).waitFor();
    await p.waitForTimeout(300);
    assert.equal(await p.locator('#pellora-patient-phone').count(), 1);
    assertRanClean(s);
  } finally {
    await s.close();
  }
});

test('patient details during work in progress ask first', async (t) => {
  const cases = [
    { choice: 'Keep current', phone: digits(DEMO_PHONES.existing), stillThere: true },
    { choice: 'Start new enrollment', phone: '5550100177', stillThere: false },
  ];
  for (const c of cases) {
    await t.test(c.choice, async () => {
      const s = await signedInPage();
      try {
        const p = s.page;
        await p.locator('#pellora-patient-phone').fill(digits(DEMO_PHONES.existing));
        await p.getByText('Is this order for a free sample?').waitFor();
        assert.deepEqual(await dispatch(p, 'bridge:patient-context', PATIENT_CONTEXT), { accepted: true });
        const dialog = p.getByRole('dialog', { name: 'New patient from the EHR' });
        await dialog.waitFor();
        assert.match(await dialog.innerText(), /Patient details arrived from ChartWorks while an enrollment is in progress/);
        await dialog.getByRole('button', { name: c.choice }).click();
        await dialog.waitFor({ state: 'detached' });
        if (c.stillThere) {
          await p.getByText('Is this order for a free sample?').waitFor();
        } else {
          await p.getByText('Patient details received from').waitFor();
          assert.equal(digits(await p.locator('#pellora-patient-phone').inputValue()), c.phone);
        }
      } finally {
        await s.close();
      }
    });
  }
});

test('patient details that cannot be used, or arrive signed out, are refused', async (t) => {
  await t.test('signed out', async () => {
    const s = await openPage({ ...shared, path: DEMO_PAGE });
    try {
      await expectSignedOut(s.page);
      assert.deepEqual(await dispatch(s.page, 'bridge:patient-context', PATIENT_CONTEXT), { accepted: false, error: 'Not signed in.' });
    } finally {
      await s.close();
    }
  });
  await t.test('malformed', async () => {
    const s = await signedInPage();
    try {
      const result = await dispatch(s.page, 'bridge:patient-context', { ...PATIENT_CONTEXT, version: '1' });
      assert.deepEqual(result, { accepted: false, error: 'Unsupported version 1.' });
      await s.page.getByText('Patient details from the EHR could not be used. Enter the patient manually.').waitFor();
      assert.equal(await s.page.locator('#pellora-patient-phone').inputValue(), '');
    } finally {
      await s.close();
    }
  });
  await t.test('unknown host event', async () => {
    const s = await openPage({ ...shared, path: DEMO_PAGE });
    try {
      await expectSignedOut(s.page);
      assert.deepEqual(await dispatch(s.page, 'window:unknown', null), { accepted: false, error: 'Unknown event window:unknown' });
    } finally {
      await s.close();
    }
  });
});

test('the demo help dialog simulates the EHR bridge', async () => {
  const s = await signedInPage();
  try {
    const p = s.page;
    await p.getByRole('button', { name: 'Help' }).click();
    const dialog = p.getByRole('dialog', { name: 'Help' });
    await dialog.getByText('DEMO DATA').waitFor();
    assert.match(await dialog.innerText(), /Pellora Desktop dev-browser · Demo mode \(simulated backend\)/);
    await dialog.getByRole('button', { name: 'Simulate EHR bridge (pre-fill a patient)' }).click();
    await dialog.waitFor({ state: 'detached' });
    await p.getByText('Sample Windows EHR (simulated)').waitFor();
    assert.equal(digits(await p.locator('#pellora-patient-phone').inputValue()).length, 10);
  } finally {
    await s.close();
  }
});

test('inactivity in the browser preview warns, then signs out with its notice', async () => {
  // 0.2 minutes: warning after 6 s, sign-out after 12 s.
  const s = await signedInPage(`${DEMO_PAGE}&idle=0.2`);
  try {
    const p = s.page;
    const dialog = p.getByRole('dialog', { name: 'Are you still there?' });
    await dialog.waitFor({ timeout: 12000 });
    assert.match(await dialog.innerText(), /sign you out in about 6 seconds because of inactivity/);
    await expectSignedOut(p);
    await p.getByText('For patient privacy, you were signed out after 0.2 minutes of inactivity.').waitFor({ timeout: 15000 });
  } finally {
    await s.close();
  }
});

test('settings opened from the mini bar show in the full panel and return to the bar', async () => {
  const s = await openPage({ ...shared, path: `${DEMO_PAGE}&compact=1` });
  try {
    const p = s.page;
    const windowMode = () => p.evaluate(() => document.documentElement.getAttribute('data-window'));
    await p.getByTestId('mini-bar').getByText('Signed out').waitFor();
    await p.getByTestId('mini-bar').getByRole('button', { name: 'Sign in' }).click();
    await signInWithPassword(p);
    await p.getByTestId('mini-bar').getByText('Enroll a patient').waitFor();
    await p.getByTestId('mini-settings').click();
    const settings = p.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    assert.equal(await windowMode(), 'full');
    await p.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    await p.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'mini-settings');
    assert.equal(await windowMode(), 'compact');
    assertRanClean(s);
  } finally {
    await s.close();
  }
});
