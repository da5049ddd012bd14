import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createTransport } from '../../../ui/js/api/transport.js';
import { createRequest } from '../../../ui/js/api/request.js';
import { createServices } from '../../../ui/js/api/services.js';
import { DEMO_CARDS, DEMO_CREDENTIALS, DEMO_PHONES } from '../../../ui/js/api/mock-server.js';
import { CheckoutPreparationError, cardPayload, errorMessage } from '../../../ui/js/core/cart-logic.js';
import { deriveFlow, formForNewPhone, initialForm } from '../../../ui/js/views/cart-model.js';
import {
  prepareCart,
  prepareCheckout,
  submitManualCard,
  submitSavedCard,
} from '../../../ui/js/views/checkout.js';

const digits = (phone) => phone.replace(/\D/g, '');

/** Services over the demo backend with a signed-in staff member, counting the calls made. */
async function demo() {
  const transport = createTransport({ mode: 'mock', mockLatencyMs: 0 });
  const session = (await transport.server()).issueSession({ email: DEMO_CREDENTIALS.email });
  const auth = { getAccessToken: async () => session.access_token, handleUnauthorized: () => {} };
  const services = createServices(createRequest(transport, auth).apiRequest, transport);
  const calls = [];
  const api = new Proxy(services, {
    get(target, name) {
      const value = target[name];
      if (typeof value !== 'function') return value;
      return (...args) => {
        calls.push(name);
        return value(...args);
      };
    },
  });
  const catalog = (await services.getProductCatalog(77)).data;
  return { api, services, calls, catalog };
}

const address = {
  firstName: 'Rosa', lastName: 'Quill', street: '41 Pine Hollow Dr', street2: '', city: 'Auburn', state: 'AL', zip: '36830',
};

/** A form at the review with the given patient, doctor, product and sample choice. */
async function reviewForm(env, { phone, customer = null, doctorId = 501, productId = 9003, sample = false, history = 'complete', hadSample = false }) {
  const form = { ...initialForm(), ...formForNewPhone(digits(phone), initialForm()) };
  const subcategory = env.catalog.find((sc) => sc.related.products.some((p) => String(p.id) === String(productId)));
  Object.assign(form, {
    activeStep: 'review',
    patientPhoneValid: true,
    customerLookupPhone: digits(phone),
    customerLookupState: customer ? 'found' : 'not-found',
    lookedUpCustomer: customer,
    selectedDoctorId: doctorId,
    freeSamplePreference: sample,
    selectedSubcategoryId: subcategory.id,
    subcategoryProducts: subcategory.related.products,
    selectedProductId: productId,
    customerFreeSampleOrderCheckState: history,
    customerHasFreeSampleOrder: hadSample,
  });
  if (!customer) {
    form.registrationFormValues = {
      phone: digits(phone), emailAddress: ' Rosa.Quill@Example.test ', shippingAddress: { ...address }, billingAddress: { ...address },
    };
  }
  return { form, derived: deriveFlow(form, { catalog: env.catalog }) };
}

async function existing(env, phone) {
  return (await env.services.findCustomerByPhone(digits(phone))).data;
}

test('a new patient is created with the typed details, then gets a filled and initialised cart', async () => {
  const env = await demo();
  const { form, derived } = await reviewForm(env, { phone: DEMO_PHONES.newPatient });
  const handed = [];
  const checkout = await prepareCheckout({
    api: env.api, form, derived, isCurrent: () => true, onCustomer: (c, extra) => handed.push({ c, extra }),
  });
  assert.equal(handed.length, 1);
  assert.deepEqual(handed[0].extra, { customerLookupState: 'found' });
  const created = handed[0].c;
  assert.equal(created.attributes.emailAddress, 'rosa.quill@example.test');
  assert.equal(created.attributes.phone, digits(DEMO_PHONES.newPatient));
  assert.equal(String(created.related.doctor.id), '501');
  // Created with today's doctor, so no reassignment.
  assert.ok(!env.calls.includes('updateCustomerDoctor'));
  assert.deepEqual(checkout.cart.related.cartItems.map((i) => String(i.product.id)), ['9003']);
  assert.equal(checkout.cart.attributes.total, 107.85);
  assert.equal(checkout.paymentProfile, null);
});

test('an existing patient seen by another doctor is reassigned before the cart is built', async () => {
  const env = await demo();
  const customer = await existing(env, DEMO_PHONES.existing);
  const { form, derived } = await reviewForm(env, { phone: DEMO_PHONES.existing, customer, doctorId: 503 });
  const handed = [];
  const checkout = await prepareCheckout({ api: env.api, form, derived, isCurrent: () => true, onCustomer: (c) => handed.push(c) });
  assert.equal(String(handed[0].related.doctor.id), '503');
  assert.ok(env.calls.indexOf('updateCustomerDoctor') < env.calls.indexOf('createCart'));
  assert.equal(String(checkout.cart.related.customer.id), String(customer.id));
});

test('a free-sample order carries the sample and the deferred autoship product', async () => {
  const env = await demo();
  const customer = await existing(env, DEMO_PHONES.existing);
  const { form, derived } = await reviewForm(env, { phone: DEMO_PHONES.existing, customer, sample: true, productId: 9002 });
  const checkout = await prepareCheckout({ api: env.api, form, derived, isCurrent: () => true, onCustomer: () => {} });
  const items = checkout.cart.related.cartItems;
  assert.deepEqual(items.map((i) => [String(i.product.id), i.isFreeSample]), [['9001', true], ['9002', false]]);
  assert.equal(items[1].futurePayment.price, 39.95);
  assert.equal(checkout.cart.attributes.total, 0);
});

test('preparation failures name the step that failed and keep the cause', async (t) => {
  const cases = [
    {
      name: 'sample asked while the history is unconfirmed',
      setup: async (env) => reviewForm(env, {
        phone: DEMO_PHONES.existing, customer: await existing(env, DEMO_PHONES.existing), sample: true, productId: 9002, history: 'error',
      }),
      message: 'Free-sample eligibility could not be confirmed.',
      shown: 'Free-sample eligibility could not be confirmed.',
    },
    {
      name: 'no doctor chosen',
      setup: async (env) => reviewForm(env, { phone: DEMO_PHONES.newPatient, doctorId: null }),
      message: 'The selected doctor or product is unavailable.',
      shown: 'The selected doctor or product is unavailable.',
    },
    {
      name: 'a new patient whose number is already taken',
      setup: async (env) => {
        const r = await reviewForm(env, { phone: DEMO_PHONES.newPatient });
        r.form.registrationFormValues.phone = digits(DEMO_PHONES.existing);
        return r;
      },
      message: 'Customer creation failed.',
      shown: 'A customer with this phone number already exists.',
    },
    {
      name: 'a sample requested for a patient the backend knows had one',
      setup: async (env) => reviewForm(env, {
        phone: DEMO_PHONES.existingWithSampleAndSavedCard,
        customer: await existing(env, DEMO_PHONES.existingWithSampleAndSavedCard),
        doctorId: 502, sample: true, productId: 9002,
      }),
      message: 'Cart product setup failed.',
      shown: 'This patient already has a free sample order on file.',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const env = await demo();
      const { form, derived } = await c.setup(env);
      const err = await prepareCheckout({ api: env.api, form, derived, isCurrent: () => true, onCustomer: () => {} })
        .then(() => assert.fail('expected a failure'), (e) => e);
      assert.ok(err instanceof CheckoutPreparationError);
      assert.equal(err.message, c.message);
      assert.equal(errorMessage(err, 'fallback'), c.shown);
    });
  }
});

test('abandoned preparation stops before building anything more', async () => {
  const env = await demo();
  const { form, derived } = await reviewForm(env, { phone: DEMO_PHONES.newPatient });
  let current = true;
  const result = await prepareCart({
    api: env.api, form, derived, isCurrent: () => current, onCustomer: () => { current = false; },
  });
  assert.equal(result, null);
  assert.ok(!env.calls.includes('createCart'));
});

test('a typed card is submitted again after the backend forgot the initialisation', async () => {
  const env = await demo();
  const customer = await existing(env, DEMO_PHONES.existing);
  const { form, derived } = await reviewForm(env, { phone: DEMO_PHONES.existing, customer });
  const checkout = await prepareCheckout({ api: env.api, form, derived, isCurrent: () => true, onCustomer: () => {} });
  // Any change to the items resets the initialisation on the backend.
  await env.services.addCartProduct(checkout.cart.id, 9005, 1, false);
  env.calls.length = 0;
  const payment = cardPayload({ cardNumber: digits(DEMO_CARDS.approved), expirationMonth: '08', expirationYear: String(new Date().getFullYear() + 1), zip: '' });
  const result = await submitManualCard(env.api, { cartId: checkout.cart.id, preparedCartId: checkout.cart.id, payment });
  assert.deepEqual(env.calls, ['submitRawCheckout', 'initializeCheckout', 'submitRawCheckout']);
  assert.equal(result.checkoutSubmission.status, 'order_created');
});

test('card refusals come back as request errors with their own texts', async (t) => {
  const year = String(new Date().getFullYear() + 1);
  for (const [name, number, shown] of [
    ['declined', DEMO_CARDS.declined, 'Your card was declined.'],
    ['insufficient funds', DEMO_CARDS.insufficientFunds, 'Your card has insufficient funds.'],
  ]) {
    await t.test(name, async () => {
      const env = await demo();
      const customer = await existing(env, DEMO_PHONES.existing);
      const { form, derived } = await reviewForm(env, { phone: DEMO_PHONES.existing, customer });
      const checkout = await prepareCheckout({ api: env.api, form, derived, isCurrent: () => true, onCustomer: () => {} });
      const payment = cardPayload({ cardNumber: digits(number), expirationMonth: '01', expirationYear: year, zip: '' });
      const err = await submitManualCard(env.api, { cartId: checkout.cart.id, preparedCartId: 'other', payment })
        .then(() => assert.fail('expected a refusal'), (e) => e);
      assert.equal(err.response.status, 402);
      assert.equal(errorMessage(err, 'x'), shown);
    });
  }
});

test('the saved card pays without a new initialisation, and is refused when there is none', async () => {
  const env = await demo();
  const withCard = await existing(env, DEMO_PHONES.existingWithSampleAndSavedCard);
  const a = await reviewForm(env, { phone: DEMO_PHONES.existingWithSampleAndSavedCard, customer: withCard, doctorId: 502 });
  const paid = await prepareCheckout({ api: env.api, ...a, isCurrent: () => true, onCustomer: () => {} });
  assert.equal(paid.paymentProfile.last4, '4242');
  env.calls.length = 0;
  const result = await submitSavedCard(env.api, { cartId: paid.cart.id });
  assert.deepEqual(env.calls, ['submitSavedCheckout']);
  assert.equal(result.checkoutSubmission.status, 'order_created');

  const without = await existing(env, DEMO_PHONES.existing);
  const b = await reviewForm(env, { phone: DEMO_PHONES.existing, customer: without });
  const unpaid = await prepareCheckout({ api: env.api, ...b, isCurrent: () => true, onCustomer: () => {} });
  const err = await submitSavedCard(env.api, { cartId: unpaid.cart.id }).then(() => assert.fail('expected 402'), (e) => e);
  assert.equal(err.response.status, 402);
});
