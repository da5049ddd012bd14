// Steps of the cart flow as staff take them, shared by the journeys in the browser and the
// full-stack tests of the live build.
import assert from 'node:assert/strict';

export const digits = (phone) => phone.replace(/\D/g, '');
export const NEXT_YEAR = String(new Date().getFullYear() + 1);

export const option = (page, start) => page.getByRole('button', { name: new RegExp(`^${start}`) });
export const step = (page, title) => page.getByRole('heading', { name: title });

export async function typePhone(page, phone) {
  const box = page.locator('#pellora-patient-phone');
  await box.fill('');
  await box.pressSequentially(digits(phone));
}

/** An existing patient from the phone to the review, choosing a standard or a free-sample order. */
export async function reviewExisting(page, phone, { sample = false, category = 'Macular Support', product = '3 Months Supply' } = {}) {
  await typePhone(page, phone);
  await step(page, 'Is this order for a free sample?').waitFor();
  await option(page, sample ? 'Yes, this is a free sample order' : 'No, show the standard catalog').click();
  await option(page, category).click();
  if (!sample) await option(page, 'Autoship').click();
  await option(page, product).click();
  await step(page, 'Review').waitFor();
  await page.getByRole('group', { name: 'Payment method' }).waitFor();
}

export async function payByCard(page, number) {
  await page.getByLabel('Card Number').fill(digits(number));
  await page.getByLabel('Expiration month').selectOption('08');
  await page.getByLabel('Expiration year').selectOption(NEXT_YEAR);
  await page.getByRole('button', { name: 'Submit' }).click();
}

export async function orderSucceeded(page, name) {
  const success = page.getByTestId('pellora-order-success');
  await success.waitFor();
  assert.match(await success.innerText(), new RegExp(`${name} Order has been completed\\.`));
  return success;
}

/** A new patient's name and e-mail, the first doctor and a one-time lid foam, up to the address step. */
export async function enterNewPatient(page) {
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
}

export const NEW_PATIENT_ADDRESS = Object.freeze({ line1: '12 Birch Ln', city: 'Auburn', state: 'AL', zip: '36830' });

export async function fillShippingAddress(page, address = NEW_PATIENT_ADDRESS) {
  await page.getByPlaceholder('123 Main St').fill(address.line1);
  await page.getByPlaceholder('City').fill(address.city);
  await page.locator('select').first().selectOption(address.state);
  await page.getByPlaceholder('ZIP Code').fill(address.zip);
}
