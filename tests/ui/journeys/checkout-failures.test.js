// Failure paths of the cart flow, on the whole page in live mode under the
// scripted shell, whose backend is told to refuse one request at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from '../support/shared-browser.js';
import { DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import { failNext, sentRequests } from '../support/backend-host.js';
import { openSignedIn, option, reviewExisting, step, typePhone } from './enrollment.js';

const shared = sharedBrowser();

const openApp = (t, options) => openSignedIn(t, { ...shared, withBackend: true, ...options });
const errorDialog = (page) => page.getByRole('dialog', { name: 'Unable to Complete' });
const cartStatus = (status) => ({
  status: 'success',
  message: '',
  data: { cartStatus: { type: 'cart-status', id: '7000', attributes: { status, orderId: null, paymentIntentId: null, updatedAt: null } } },
});

test('payment failures on the review end in their texts and leave the patient a way to pay', async (t) => {
  const cases = [
    {
      name: 'a saved card refused with 402 switches to the typed card, with the server message or the decline text',
      phone: DEMO_PHONES.existingWithSampleAndSavedCard,
      async run(page) {
        for (const [message, text] of [['Card expired at issuer.', 'Card expired at issuer.'], ['', 'Your card was declined.']]) {
          await failNext(page, { method: 'POST', path: 'checkout/submit-saved$', status: 402, json: { status: 'error', message, data: null } });
          await page.getByRole('button', { name: 'Use Saved Payment Method' }).click();
          await page.getByRole('button', { name: 'Submit' }).click();
          await errorDialog(page).getByText(text).waitFor();
          await errorDialog(page).getByRole('button', { name: 'Close' }).click();
          await page.getByLabel('Card Number').waitFor();
          assert.equal(await page.getByRole('button', { name: 'Enter New Card' }).getAttribute('aria-pressed'), 'true', text);
        }
      },
    },
    {
      name: 'a payment link that ends as payment_cancelled shows the status and frees the buttons',
      phone: DEMO_PHONES.existing,
      async run(page) {
        await page.getByRole('button', { name: 'Send Payment Link' }).click();
        await page.getByRole('button', { name: 'Send Payment Link' }).last().click();
        const dialog = page.getByRole('dialog', { name: 'Waiting on Patient Confirmation' });
        await dialog.getByText('Waiting for order status: submitted').waitFor();
        assert.equal(await page.getByRole('button', { name: 'Clear' }).isDisabled(), true);
        await failNext(page, { method: 'GET', path: '^carts/7000/status$', status: 200, json: cartStatus('payment_cancelled') });
        await page.clock.fastForward(5000);
        await dialog.getByText('Order could not be completed').waitFor();
        await dialog.getByText('Order status: payment_cancelled').waitFor();
        // Polling has stopped: no further status request however long the dialog stays.
        const polls = (await sentRequests(page)).filter((r) => r === 'GET carts/7000/status').length;
        await page.clock.fastForward(15000);
        assert.equal((await sentRequests(page)).filter((r) => r === 'GET carts/7000/status').length, polls);
        assert.equal(await page.getByRole('button', { name: 'Clear' }).isDisabled(), false);
        await dialog.getByRole('button', { name: 'Close' }).click();
        assert.equal(await page.getByRole('button', { name: 'Send Payment Link' }).last().isDisabled(), false);
      },
    },
    {
      name: 'a checkout that cannot be prepared again after a failed reader attempt says to start the review again',
      phone: DEMO_PHONES.existing,
      async run(page) {
        await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
        await page.getByRole('button', { name: 'Send to Reader' }).click();
        await page.getByLabel('Simulated outcome').selectOption('declined');
        await page.getByRole('button', { name: 'Simulate Tap' }).click();
        await page.getByText('The card was declined. Try another card.').waitFor();
        await failNext(page, { method: 'POST', path: 'checkout/initialize$', status: 500, json: { status: 'error', message: '', data: null } });
        await page.getByRole('button', { name: 'Send Payment Link' }).click();
        await page.getByText('Unable to prepare the checkout. Go back and start the review again.').waitFor();
        assert.equal(await page.getByRole('button', { name: 'Send Payment Link' }).count(), 0, 'no method is offered without a checkout');
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const { page } = await openApp(tt);
      await reviewExisting(page, c.phone);
      await c.run(page);
    });
  }
});

test('the Edit Patient Info dialog keeps the values and shows why saving failed', async (t) => {
  const { page } = await openApp(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Edit patient info' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Edit Patient Info' });
  const email = dialog.getByLabel('Email');
  const cases = [
    { name: 'an invalid entry', email: 'harriet@', fault: null, text: 'Please fill in all required fields correctly.' },
    {
      name: 'a refusal with a message', email: 'harriet.q@example.com',
      fault: { status: 422, json: { status: 'error', message: 'Email address is already in use.', data: null } },
      text: 'Email address is already in use.',
    },
    {
      name: 'a failure without a message', email: 'harriet.q@example.com',
      fault: { status: 500, json: { status: 'error', message: '', data: null } },
      text: 'Unable to save. Please try again.',
    },
  ];
  for (const c of cases) {
    await email.fill(c.email);
    if (c.fault) await failNext(page, { method: 'PATCH', path: '^customers/4101$', ...c.fault });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByRole('alert').filter({ hasText: c.text }).waitFor();
    assert.equal(await email.inputValue(), c.email, `${c.name}: the typed value stays`);
  }
  // Saving once the backend answers closes the dialog and prepares the checkout again.
  const initialisations = async () => (await sentRequests(page)).filter((r) => r.endsWith('checkout/initialize')).length;
  const before = await initialisations();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('group', { name: 'Payment method' }).waitFor();
  // The checkout is prepared again after the dialog has gone: wait for that request.
  for (let i = 0; i < 50 && (await initialisations()) === before; i += 1) await page.waitForTimeout(100);
  assert.equal(await initialisations(), before + 1);
});

test('the doctor step says when the doctors could not be loaded and moves on after a retry', async (t) => {
  const { page } = await openApp(t, {
    beforeSignIn: (p) => failNext(p, { method: 'GET', path: '^doctors', status: 503, json: { status: 'error', message: '', data: null } }),
  });
  await typePhone(page, DEMO_PHONES.existing);
  await step(page, 'Who was their doctor today?').waitFor();
  await page.getByText('Doctors are unavailable.').waitFor();
  await page.getByText('Retry before continuing this enrollment.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Next' }).isDisabled(), true);
  await page.getByRole('button', { name: 'Retry doctors' }).click();
  // The patient's own doctor is taken once the list arrives, and the flow moves on.
  await step(page, 'Is this order for a free sample?').waitFor();
  await option(page, 'No, show the standard catalog').waitFor();
});
