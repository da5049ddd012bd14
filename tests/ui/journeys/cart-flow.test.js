// Enrollment journeys through the cart flow, over the real services and the demo backend.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, screenshot, startStaticServer } from '../support/browser.js';
import { DEMO_CARDS, DEMO_CREDENTIALS, DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import { enterNewPatient, fillShippingAddress, option, orderSucceeded, payByCard, reviewExisting, step, typePhone } from './cart-steps.js';

let browser;
let server;
before(async () => {
  server = await startStaticServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/**
 * The page signed in through its sign-in screen, with a controllable clock so
 * long waits can be skipped.
 */
async function openApp(t) {
  const session = await openPage({ browser, server, path: '/index.html' });
  t.after(() => session.close());
  const { page } = session;
  await page.clock.install();
  await page.reload();
  await page.getByRole('tab', { name: 'Email' }).click();
  await page.getByLabel('Email address').fill(DEMO_CREDENTIALS.email);
  await page.getByLabel('Password').fill(DEMO_CREDENTIALS.password);
  await page.getByRole('button', { name: 'Sign In' }).click();
  await page.locator('#pellora-patient-phone').waitFor();
  return session;
}

/**
 * The flow on a page that also lets the test act on the demo backend directly,
 * as the office's card reader does, and look at what it holds.
 */
async function openFlowWithBackend(t) {
  const session = await openPage({ browser, server, path: '/__fixtures/cart-flow.html' });
  t.after(() => session.close());
  const { page } = session;
  await page.clock.install();
  await page.reload();
  await page.locator('#pellora-patient-phone').waitFor();
  return session;
}

test('an existing patient found by phone is enrolled in autoship and pays with the saved card', async (t) => {
  const { page, problems } = await openApp(t);
  await typePhone(page, DEMO_PHONES.existingWithSampleAndSavedCard);
  // Found, doctor taken from the record, the sample history read: the flow moves on by itself.
  await step(page, 'Is this order for a free sample?').waitFor();
  assert.equal(await option(page, 'Yes, this is a free sample order').isDisabled(), true);
  await page.getByText('This patient already has a free sample order on file. Choose a paid purchase instead.').waitFor();
  await option(page, 'No, show the standard catalog').click();
  await step(page, 'What did their doctor prescribe?').waitFor();
  await screenshot(page, 'cart-step-category');
  await option(page, 'Dry Eye Omega-3').click();
  await option(page, 'Autoship').click();
  await option(page, '3 Months Supply').click();
  await step(page, 'Review').waitFor();
  await page.getByRole('button', { name: 'Use Saved Payment Method' }).click();
  await page.getByText('Card ending in 4242').waitFor();
  assert.equal(await page.getByTestId('pellora-payment-total').innerText(), '$116.85');
  await screenshot(page, 'cart-review');
  await page.getByRole('button', { name: 'Submit' }).click();
  const success = await orderSucceeded(page, '\\w+ \\w+');
  await screenshot(page, 'cart-order-success');
  // The success view closes by itself.
  await page.clock.fastForward(15000);
  await success.waitFor({ state: 'detached' });
  assert.deepEqual(problems().filter((p) => !p.includes('404')), []);
});

test('a new patient is registered on the way and pays with a typed card', async (t) => {
  const { page } = await openApp(t);
  await typePhone(page, DEMO_PHONES.newPatient);
  await page.getByText('No patient found with that phone number.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Confirm phone and then continue' }).click();
  await step(page, 'Who is the patient?').waitFor();
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('Enter a first name.').waitFor();
  await enterNewPatient(page);
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('Please enter a valid shipping address.').waitFor();
  await fillShippingAddress(page);
  await page.getByRole('button', { name: 'Next' }).click();
  await step(page, 'Review').waitFor();
  await page.getByRole('button', { name: 'Manual Checkout' }).click();
  await payByCard(page, DEMO_CARDS.approved);
  await orderSucceeded(page, "Wren O'Dell");
  await page.getByRole('button', { name: 'Close' }).click();
  // The number now finds the registered patient; with the doctor on file the flow moves
  // past the phone by itself, so the found line may already be gone: look at the summary.
  await typePhone(page, DEMO_PHONES.newPatient);
  await page.getByText("Wren O'Dell", { exact: true }).waitFor();
  assert.equal(await page.getByText('New Account', { exact: true }).count(), 0);
});

test('declined and insufficient-funds cards show their messages, empty the card box and can be retried', async (t) => {
  const { page } = await openApp(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Manual Checkout' }).click();
  for (const [card, message] of [
    [DEMO_CARDS.declined, 'Your card was declined.'],
    [DEMO_CARDS.insufficientFunds, 'Your card has insufficient funds.'],
  ]) {
    await payByCard(page, card);
    const dialog = page.getByRole('dialog', { name: 'Unable to Complete' });
    await dialog.getByText(message).waitFor();
    assert.equal(await page.getByLabel('Card Number').inputValue(), '');
    await dialog.getByRole('button', { name: 'Close' }).click();
  }
  await payByCard(page, DEMO_CARDS.approved);
  await orderSucceeded(page, '\\w+');
});

test('a card-reader payment completes when a status poll reports the tap', async (t) => {
  const { page } = await openFlowWithBackend(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).click();
  await page.getByText('Waiting for the card...').waitFor();
  // While the reader holds the payment nothing may clear it.
  assert.equal(await page.getByRole('button', { name: 'Clear' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Back' }).isDisabled(), true);
  const record = await page.evaluate(() => window.__cart.backend('GET', 'carts/7000/checkout/terminal-status'));
  assert.equal(record.json.data.terminalCheckout.attributes.state, 'waiting');
  // The office's reader is tapped outside the page; only polling can learn of it.
  await page.evaluate(() => window.__cart.backend('POST', 'carts/7000/checkout/terminal-simulate-tap', { outcome: 'approved' }));
  await page.clock.fastForward(2000);
  await orderSucceeded(page, '\\w+');
});

test('a reader that never answers stops after three minutes and can then be cancelled', async (t) => {
  const { page } = await openApp(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).click();
  await page.getByText('Waiting for the card...').waitFor();
  await page.clock.fastForward(179000);
  assert.equal(await page.getByText('The reader did not answer.', { exact: false }).count(), 0);
  await page.clock.fastForward(2000);
  await page.getByText('The reader did not answer. Check the reader, then cancel this payment.').waitFor();
  await page.getByRole('button', { name: 'Cancel Payment' }).click();
  await page.getByText('Payment canceled on the reader.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Clear' }).isDisabled(), false);
  // Another way to pay prepares the checkout again first.
  await page.getByRole('button', { name: 'Send Payment Link' }).click();
  await page.getByRole('button', { name: 'Send Payment Link' }).last().waitFor();
});

test('a simulated decline on the reader shows its message', async (t) => {
  const { page } = await openApp(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).click();
  await page.getByLabel('Simulated outcome').selectOption('declined');
  await page.getByRole('button', { name: 'Simulate Tap' }).click();
  await page.getByText('The card was declined. Try another card.').waitFor();
  await page.getByRole('button', { name: 'Send to Reader' }).waitFor();
});

test('signing out while the reader waits cancels the reader payment first', async (t) => {
  const { page } = await openFlowWithBackend(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).click();
  await page.getByText('Waiting for the card...').waitFor();
  const state = await page.evaluate(async () => {
    await window.__cart.signOut();
    return window.__cart.server.handleSync({ service: 'api', method: 'GET', path: 'carts/7000/status', headers: {} }).status;
  });
  assert.equal(state, 401);
  await page.getByTestId('fixture-signed-out').waitFor();
  const record = await page.evaluate(() => {
    const s = window.__cart.server.issueSession({ email: 'probe' });
    return window.__cart.server.handleSync({
      service: 'api', method: 'GET', path: 'carts/7000/checkout/terminal-status', headers: { Authorization: `Bearer ${s.access_token}` },
    }).json.data.terminalCheckout.attributes;
  });
  assert.equal(record.state, 'canceled');
});

test('a texted payment link completes through status polling', async (t) => {
  const { page } = await openApp(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Send Payment Link' }).click();
  await page.getByRole('button', { name: 'Send Payment Link' }).last().click();
  const dialog = page.getByRole('dialog', { name: 'Waiting on Patient Confirmation' });
  await dialog.getByText('Waiting for order status: submitted').waitFor();
  await page.clock.fastForward(5000);
  await dialog.getByText('Waiting for order status: awaiting_patient').waitFor();
  await page.clock.fastForward(5000);
  await page.clock.fastForward(5000);
  await orderSucceeded(page, '\\w+');
});

test('a number that belongs to another practice is refused', async (t) => {
  const { page } = await openApp(t);
  await typePhone(page, DEMO_PHONES.otherPractice);
  await page.getByText("This customer belongs to another practice and can't be used for checkout.").waitFor();
  assert.equal(await page.getByRole('button', { name: 'Confirm phone and then continue' }).isDisabled(), true);
  // Another number recovers.
  await typePhone(page, DEMO_PHONES.newPatient);
  await page.getByText('No patient found with that phone number.', { exact: false }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Confirm phone and then continue' }).isDisabled(), false);
});

test('a free sample is given once and refused the second time', async (t) => {
  const { page } = await openApp(t);
  await reviewExisting(page, DEMO_PHONES.existing, { sample: true, product: '1 Month Supply' });
  await page.getByTestId('pellora-sample-note').waitFor();
  assert.match(await page.getByTestId('pellora-sample-note').innerText(), /No charge today\..*\$39\.95, every 1 month\./s);
  await page.getByRole('button', { name: 'Manual Checkout' }).click();
  await payByCard(page, DEMO_CARDS.approved);
  await orderSucceeded(page, '\\w+');
  await page.getByRole('button', { name: 'Close' }).click();
  await typePhone(page, DEMO_PHONES.existing);
  await step(page, 'Is this order for a free sample?').waitFor();
  await page.getByText('This patient already has a free sample order on file. Choose a paid purchase instead.').waitFor();
  assert.equal(await option(page, 'Yes, this is a free sample order').isDisabled(), true);
});
