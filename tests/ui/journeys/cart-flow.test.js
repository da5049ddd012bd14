// Enrollment journeys through the cart flow, over the real services and the demo backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';
import { DEMO_CARDS, DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import { actOnBackend } from '../support/backend-host.js';
import { expectSignedOut } from './session.js';
import { openSignedIn, option, orderSucceeded, payByCard, reviewExisting, step, typePhone } from './enrollment.js';

const shared = sharedBrowser();

const openApp = (t, options = {}) => openSignedIn(t, { ...shared, ...options });
const openAppWithBackend = (t) => openSignedIn(t, { ...shared, withBackend: true });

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
  // The review's two folding panels carry visible titles that also name them.
  for (const [title, row] of [['Patient info', 'Shipping'], ['Order', 'Doctor']]) {
    const panel = page.getByRole('group', { name: title });
    assert.equal(await panel.locator('summary').getByText(title, { exact: true }).isVisible(), true, title);
    assert.equal(await panel.getByText(row, { exact: true }).isVisible(), false, `${title} starts folded`);
    await panel.locator('summary').getByText(title, { exact: true }).click();
    await panel.getByText(row, { exact: true }).waitFor();
  }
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
  await page.getByLabel('First Name').fill('Wren');
  await page.getByLabel('Last Name').fill("O'Dell");
  await page.getByLabel('Email').fill('wren.odell@example.test');
  await page.getByRole('button', { name: 'Next' }).click();
  await option(page, 'Dr. ').first().click();
  await option(page, 'No, show the standard catalog').click();
  await option(page, 'Eyelid Hygiene Foam').click();
  await option(page, 'One-Time').click();
  await option(page, '1 Month Supply').click();
  await step(page, 'Where should we ship their order?').waitFor();
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('Please enter a valid shipping address.').waitFor();
  await page.getByPlaceholder('123 Main St').fill('12 Birch Ln');
  await page.getByPlaceholder('City').fill('Auburn');
  await page.locator('select').first().selectOption('AL');
  await page.getByPlaceholder('ZIP Code').fill('36830');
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
  const { page } = await openAppWithBackend(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).click();
  await page.getByText('Waiting for the card...').waitFor();
  // While the reader holds the payment nothing may clear it.
  assert.equal(await page.getByRole('button', { name: 'Clear' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Back' }).isDisabled(), true);
  const record = await actOnBackend(page, 'GET', 'carts/7000/checkout/terminal-status');
  assert.equal(record.json.data.terminalCheckout.attributes.state, 'waiting');
  // The office's reader is tapped outside the page; only polling can learn of it.
  await actOnBackend(page, 'POST', 'carts/7000/checkout/terminal-simulate-tap', { outcome: 'approved' });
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
  const { page } = await openAppWithBackend(t);
  await reviewExisting(page, DEMO_PHONES.existing);
  await page.getByRole('button', { name: 'Stripe Tap to Pay' }).click();
  await page.getByRole('button', { name: 'Send to Reader' }).click();
  await page.getByText('Waiting for the card...').waitFor();
  await page.getByRole('button', { name: 'Panel settings' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await expectSignedOut(page);
  const record = await actOnBackend(page, 'GET', 'carts/7000/checkout/terminal-status');
  assert.equal(record.json.data.terminalCheckout.attributes.state, 'canceled');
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

test('each step starts at the top of the work area, also where the whole work area scrolls', async (t) => {
  // Below 400 pixels of height the work area itself scrolls rather than the step body.
  const { page } = await openApp(t, { viewport: { width: 440, height: 380 } });
  const workArea = page.getByRole('main');
  await typePhone(page, DEMO_PHONES.existing);
  await option(page, 'No, show the standard catalog').click();
  await step(page, 'What did their doctor prescribe?').waitFor();
  for (const [choice, next] of [['Eyelid Hygiene Foam', 'Which purchase type do they want?'], ['One-Time', 'Which option do they want?']]) {
    const scrolled = await workArea.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      return el.scrollTop;
    });
    assert.ok(scrolled > 0, `the work area scrolls before choosing ${choice}`);
    await option(page, choice).click();
    await step(page, next).waitFor();
    await page.waitForFunction(() => document.querySelector('main').scrollTop === 0, null, { timeout: 2000 }).catch(() => {});
    assert.equal(await workArea.evaluate((el) => el.scrollTop), 0, `${next} opens at the top`);
  }
});
