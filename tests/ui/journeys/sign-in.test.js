import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import {
  DEMO_CREDENTIALS, DEMO_PAGE, signInWithCode, signInWithPassword, expectSignedIn, expectSignedOut, assertRanClean,
} from './session.js';

const shared = sharedBrowser();

const open = (options = {}) => openPage({ ...shared, path: DEMO_PAGE, ...options });

test('the sign-in screen shows the demo credentials', async () => {
  const s = await open();
  try {
    await expectSignedOut(s.page);
    const box = s.page.getByTestId('demo-sign-in');
    await box.waitFor();
    const text = await box.innerText();
    assert.match(text, /DEMO SIGN-IN/);
    for (const value of Object.values(DEMO_CREDENTIALS)) assert.ok(text.includes(value), value);
    assert.equal(await s.page.getByRole('button', { name: 'Send Code' }).isDisabled(), true);
    await screenshot(s.page, 'sign-in');
    assertRanClean(s);
  } finally {
    await s.close();
  }
});

test('signing in with a texted code', async () => {
  const s = await open();
  try {
    const phone = s.page.getByLabel('Mobile number');
    await phone.pressSequentially('1555abc0100199');
    assert.equal(await phone.inputValue(), DEMO_CREDENTIALS.phone, 'formatted while typing, letters dropped');
    await s.page.getByRole('button', { name: 'Send Code' }).click();
    await s.page.getByText(`Enter the 6-digit code sent to ${DEMO_CREDENTIALS.phone}`).waitFor();
    const verify = s.page.getByRole('button', { name: 'Verify' });
    await s.page.getByLabel('Verification code').fill('12345');
    assert.equal(await verify.isDisabled(), true);
    await s.page.getByLabel('Verification code').fill('000000');
    await verify.click();
    await s.page.getByText('Token has expired or is invalid').waitFor();
    await s.page.getByLabel('Verification code').fill(DEMO_CREDENTIALS.otp);
    await verify.click();
    await expectSignedIn(s.page);
    await s.page.getByText('Signed In As').waitFor();
    assertRanClean(s);
  } finally {
    await s.close();
  }
});

test('a number the service does not know keeps the first stage with its message', async () => {
  const s = await open();
  try {
    await s.page.getByLabel('Mobile number').fill('555-010-0100');
    await s.page.getByRole('button', { name: 'Send Code' }).click();
    await s.page.getByRole('alert').filter({ hasText: 'Phone number not recognized for this demo.' }).waitFor();
    assert.equal(await s.page.getByLabel('Verification code').count(), 0);
  } finally {
    await s.close();
  }
});

test('signing in with e-mail and password', async () => {
  const s = await open();
  try {
    await signInWithPassword(s.page, DEMO_CREDENTIALS.email, 'wrong-password');
    await s.page.getByRole('alert').filter({ hasText: 'Invalid login credentials' }).waitFor();
    await s.page.getByLabel('Password').fill(DEMO_CREDENTIALS.password);
    await s.page.getByLabel('Email address').fill(`  ${DEMO_CREDENTIALS.email}  `);
    await s.page.getByRole('button', { name: 'Sign In' }).click();
    await expectSignedIn(s.page);
    assertRanClean(s);
  } finally {
    await s.close();
  }
});

test('sign-in method tabs follow the arrow, Home and End keys', async () => {
  const s = await open();
  try {
    const phoneTab = s.page.getByRole('tab', { name: 'Phone' });
    const emailTab = s.page.getByRole('tab', { name: 'Email' });
    await phoneTab.focus();
    const steps = [
      ['ArrowRight', emailTab],
      ['ArrowRight', phoneTab],
      ['ArrowLeft', emailTab],
      ['Home', phoneTab],
      ['End', emailTab],
    ];
    for (const [key, expected] of steps) {
      await s.page.keyboard.press(key);
      assert.equal(await expected.getAttribute('aria-selected'), 'true', key);
      assert.equal(await expected.evaluate((el) => el === document.activeElement), true, `${key} focus`);
    }
    await s.page.getByLabel('Email address').waitFor();
  } finally {
    await s.close();
  }
});

test('password recovery resets the password and returns to e-mail sign-in', async () => {
  const s = await open();
  try {
    const p = s.page;
    await p.getByRole('tab', { name: 'Email' }).click();
    await p.getByLabel('Email address').fill(DEMO_CREDENTIALS.email);
    await p.getByRole('button', { name: 'Forgot password?' }).click();
    await p.getByText("Enter your email and we'll send a code to reset your password.").waitFor();
    assert.equal(await p.getByLabel('Email address').inputValue(), DEMO_CREDENTIALS.email);
    await p.getByRole('button', { name: 'Send Code' }).click();
    await p.getByText(`If ${DEMO_CREDENTIALS.email} is linked to an eligible account, we've sent a 6-digit code to that address.`).waitFor();

    const attempts = [
      { code: '12345', password: 'longenough', confirm: 'longenough', error: 'Enter the 6-digit code from your email.' },
      { code: DEMO_CREDENTIALS.otp, password: 'short77', confirm: 'short77', error: 'Password must be 8–128 characters.' },
      { code: DEMO_CREDENTIALS.otp, password: 'longenough', confirm: 'longenougH', error: "Passwords don't match." },
      { code: '111111', password: 'longenough', confirm: 'longenough', error: "That code isn't valid. Check the code and try again." },
    ];
    for (const a of attempts) {
      await p.getByLabel('Verification code').fill(a.code);
      await p.getByLabel('New password', { exact: true }).fill(a.password);
      await p.getByLabel('Confirm new password').fill(a.confirm);
      const update = p.getByRole('button', { name: 'Update Password' });
      if (a.code.length !== 6) {
        assert.equal(await update.isDisabled(), true);
        continue;
      }
      await update.click();
      await p.getByRole('alert').filter({ hasText: a.error }).waitFor();
    }
    await p.getByLabel('Verification code').fill(DEMO_CREDENTIALS.otp);
    await p.getByLabel('New password', { exact: true }).fill('new-password-1');
    await p.getByLabel('Confirm new password').fill('new-password-1');
    await p.getByRole('button', { name: 'Update Password' }).click();
    await p.getByText('Password updated. Sign in with your new password.').waitFor();
    assert.equal(await p.getByLabel('Email address').inputValue(), DEMO_CREDENTIALS.email);
    assert.equal(await p.getByLabel('Password').inputValue(), '');
  } finally {
    await s.close();
  }
});

test('the page cannot start: fatal screens with their advice', async (t) => {
  const cases = [
    {
      name: 'live mode without its settings',
      path: '/index.html?mode=live',
      message: 'Live mode requires apiBaseUrl, supabaseUrl and supabasePublishableKey in config.json.',
      advice: 'Contact your administrator or call ',
    },
    {
      name: 'the host description fails',
      path: '/index.html',
      initScript: () => { window.plHostInfo = () => Promise.reject(new Error('host description unavailable')); },
      message: 'host description unavailable',
      advice: 'If this keeps happening, call ',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = await open({ path: c.path, initScript: c.initScript });
      try {
        const fatal = s.page.locator('.pld-fatal');
        await fatal.waitFor();
        await s.page.getByRole('heading', { name: "Pellora can't start" }).waitFor();
        const text = await fatal.innerText();
        assert.ok(text.includes(c.message), text);
        assert.match(text, new RegExp(`${c.advice}[0-9-]+\\.`));
        assert.equal(await s.page.locator('.pld-fatal img').getAttribute('alt'), 'Tallwyn Pellora');
      } finally {
        await s.close();
      }
    });
  }
});
