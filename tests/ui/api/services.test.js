import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createTransport } from '../../../ui/js/api/transport.js';
import { createRequest } from '../../../ui/js/api/request.js';
import { createServices } from '../../../ui/js/api/services.js';
import { DEMO_CARDS, DEMO_CREDENTIALS, DEMO_PHONES } from '../../../ui/js/api/mock-server.js';

const digits = (phone) => phone.replace(/\D/g, '');
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Services over the demo backend with a signed-in staff member. */
async function signedIn() {
  const transport = createTransport({ mode: 'mock', mockLatencyMs: 0 });
  const session = (await transport.server()).issueSession({ email: DEMO_CREDENTIALS.email });
  const auth = {
    token: session.access_token,
    signOuts: 0,
    getAccessToken: async () => auth.token,
    handleUnauthorized: () => { auth.signOuts += 1; },
  };
  const { apiRequest } = createRequest(transport, auth);
  return { auth, transport, api: createServices(apiRequest, transport) };
}

async function failure(promise) {
  return promise.then(() => assert.fail('expected a failure'), (e) => e);
}

const address = (firstName, lastName) => ({
  firstName, lastName, street: '41 Pine Hollow Dr', street2: '', city: 'Auburn', state: 'AL', zip: '36830',
});

test('profile, doctors and catalog come back normalised', async () => {
  const { api } = await signedIn();
  const me = await api.getCurrentUser();
  assert.equal(me.status, 'success');
  assert.equal(me.data.user.id, 1201);
  assert.equal(me.data.user.attributes.emailAddress, DEMO_CREDENTIALS.email);
  assert.equal(me.data.user.fullName(), 'Jordan Avery');
  assert.equal(me.data.user.related.practice.id, '77');

  const doctors = await api.listDoctors();
  assert.deepEqual(doctors.data.map((d) => d.id), ['501', '502', '503']);

  const catalog = await api.getProductCatalog(77);
  assert.deepEqual(catalog.data.map((s) => s.id), ['301', '302', '303', '304']);
  assert.deepEqual(catalog.categories.map((c) => [c.id, c.attributes.title, c.subcategories.length]), [
    ['21', 'Eye Vitamins', 2], ['22', 'Lid & Lash Care', 2],
  ]);
  const macular = catalog.data[0];
  assert.equal(macular.attributes.lowestPrice, 39.95);
  assert.equal(macular.attributes.highestPrice, 203.7);
  assert.match(macular.attributes.imageUrl, /^data:image\/svg\+xml;utf8,/);
  const sample = macular.related.products[0];
  assert.deepEqual([sample.id, sample.attributes.price, sample.attributes.isFreeSampleEnabled], ['9001', 0, true]);
});

test('patient look-up answers and failures', async (t) => {
  const cases = [
    { name: 'existing patient', phone: DEMO_PHONES.existing, id: 4101 },
    { name: 'unknown number', phone: DEMO_PHONES.newPatient, status: 404 },
    { name: 'other practice', phone: DEMO_PHONES.otherPractice, status: 409, message: "This customer belongs to another practice and can't be used for checkout." },
    { name: 'too short', phone: '555123', status: 400, message: 'Please enter a valid phone number.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { api, auth } = await signedIn();
      if (c.id) {
        const found = await api.findCustomerByPhone(digits(c.phone));
        assert.equal(found.data.id, c.id);
        assert.equal(found.data.attributes.phone, digits(c.phone));
        assert.equal(found.data.related.doctor.id, '501');
        assert.equal(found.data.related.practice.id, '77');
        return;
      }
      const e = await failure(api.findCustomerByPhone(digits(c.phone)));
      assert.equal(e.response.status, c.status);
      if (c.message) assert.equal(e.response.data.message, c.message);
      await settle();
      assert.equal(auth.signOuts, 0);
    });
  }
});

test('a 401 from the look-up signs out; a 403 elsewhere signs out too', async () => {
  const { api, auth } = await signedIn();
  auth.token = 'stale';
  assert.equal((await failure(api.findCustomerByPhone(digits(DEMO_PHONES.existing)))).response.status, 401);
  const other = await signedIn();
  const e = await failure(other.api.getProductCatalog(78));
  assert.equal(e.response.status, 403);
  await settle();
  assert.equal(auth.signOuts, 1);
  assert.equal(other.auth.signOuts, 1);
});

test('patients can be created, re-assigned and updated', async () => {
  const { api } = await signedIn();
  const phone = digits(DEMO_PHONES.newPatient);
  const created = await api.createCustomer('502', phone, 'new.patient@example.com', address('Nora', 'Vale'), address('Nora', 'Vale'), 'yes');
  assert.equal(created.message, 'Customer created');
  assert.equal(created.data.id, 4200);
  assert.equal(created.data.attributes.fullName, 'Nora Vale');
  assert.equal(created.data.attributes.receiveMarketingEmails, true);
  assert.equal(created.data.attributes.shippingAddress.addressLine1, '41 Pine Hollow Dr');
  assert.equal((await api.findCustomerByPhone(phone)).data.id, 4200);
  assert.equal((await api.getCustomerHasFreeSampleOrder(4200)).data, false);

  const reassigned = await api.updateCustomerDoctor(4200, '503');
  assert.equal(reassigned.data.related.doctor.id, '503');

  const updated = await api.updateCustomer(4200, { lastName: 'Vale-Ortiz', shippingAddress: address('Nora', 'Vale-Ortiz') });
  assert.equal(updated.data.attributes.lastName, 'Vale-Ortiz');
  assert.equal(updated.data.attributes.firstName, 'Nora');
  assert.equal((await api.getCustomerById(4200)).data.attributes.shippingAddress.lastName, 'Vale-Ortiz');

  const cases = [
    { call: () => api.createCustomer('502', phone, 'x@example.com', address('A', 'B'), null, false), status: 409, message: 'A customer with this phone number already exists.' },
    { call: () => api.createCustomer('999', '5550100177', 'x@example.com', address('A', 'B'), null, false), status: 400, message: 'doctor: not found' },
    { call: () => api.createCustomer('502', '55501', 'x@example.com', address('A', 'B'), null, false), status: 400, message: 'phoneNumber: invalid' },
    { call: () => api.updateCustomerDoctor(4200, '999'), status: 400, message: 'doctor: not found' },
    { call: () => api.getCustomerById(4999), status: 404, message: 'Customer not found' },
  ];
  for (const c of cases) {
    const e = await failure(c.call());
    assert.deepEqual([e.response.status, e.response.data.message], [c.status, c.message]);
  }
});

test('carts: items, free-sample pairs and their refusals', async () => {
  const { api } = await signedIn();
  const cart = (await api.createCart(4101, false)).data;
  assert.equal(cart.related.customer.id, 4101);
  assert.equal(cart.related.doctor.id, '501');

  let current = (await api.addCartProduct(cart.id, '9002')).data;
  current = (await api.addCartProduct(cart.id, '9012', 2, false)).data;
  assert.deepEqual(current.related.cartItems.map((i) => [i.product.id, i.quantity, i.price, i.subtotal]), [
    ['9002', 1, 39.95, 39.95], ['9012', 2, 27.95, 55.9],
  ]);
  assert.equal(current.attributes.total, 95.85);
  assert.deepEqual(current.related.products.map((p) => p.id), ['9002', '9012']);

  current = (await api.removeCartItem(cart.id, current.related.cartItems[0].id)).data;
  assert.deepEqual(current.related.cartItems.map((i) => i.product.id), ['9012']);
  current = (await api.clearCartItems(cart.id)).data;
  assert.deepEqual(current.related.cartItems, []);

  current = (await api.addCartFreeSampleProducts(cart.id, '9001', '9003')).data;
  assert.deepEqual(current.related.cartItems.map((i) => [i.isFreeSample, i.price, i.futurePayment]), [
    [true, 0, null], [false, 107.85, { price: 107.85, tax: 0, taxRate: 0 }],
  ]);
  assert.equal(current.attributes.total, 0);

  const moved = (await api.updateCartCustomer(cart.id, 4102)).data;
  assert.equal(moved.related.customer.id, 4102);
  assert.equal((await api.getCart(cart.id)).data.related.customer.id, 4102);

  const cases = [
    { call: () => api.addCartFreeSampleProducts(cart.id, '9001', '9003'), status: 409, message: 'This patient already has a free sample order on file.' },
    { call: () => api.addCartFreeSampleProducts(cart.id, '9002', '9003'), status: 400, message: 'freeSampleProductId: invalid' },
    { call: () => api.addCartFreeSampleProducts(cart.id, '9001', '9005'), status: 400, message: 'deferredProductId must be an autoship product' },
    { call: () => api.addCartProduct(cart.id, '1'), status: 400, message: 'product: not found' },
    { call: () => api.createCart(999, false), status: 400, message: 'purchaser: not found' },
    { call: () => api.getCart(1), status: 404, message: 'Cart not found' },
  ];
  for (const c of cases) {
    const e = await failure(c.call());
    assert.deepEqual([e.response.status, e.response.data.message], [c.status, c.message]);
  }
});

async function initialisedCart(api, customerId, productId = '9002') {
  const cart = (await api.createCart(customerId, false)).data;
  await api.addCartProduct(cart.id, productId, 1, false);
  const init = (await api.initializeCheckout(cart.id)).data;
  return { cartId: cart.id, init };
}

test('card checkout by typed and saved card', async (t) => {
  const { api } = await signedIn();
  const empty = (await api.createCart(4101, false)).data;
  assert.equal((await failure(api.initializeCheckout(empty.id))).response.data.message, 'Cart is empty.');

  const cases = [
    { name: 'approved test card', card: DEMO_CARDS.approved, ok: true },
    { name: 'any Luhn-valid card', card: '5555 5555 5555 4444', ok: true },
    { name: 'declined test card', card: DEMO_CARDS.declined, status: 402, message: 'Your card was declined.' },
    { name: 'insufficient funds', card: DEMO_CARDS.insufficientFunds, status: 402, message: 'Your card has insufficient funds.' },
    { name: 'failing the Luhn check', card: '4242 4242 4242 4241', status: 402, message: 'Your card number is incorrect.' },
    { name: 'too short', card: '424242424242', status: 402, message: 'Your card number is incorrect.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { cartId } = await initialisedCart(api, 4101);
      const payment = { cardNumber: c.card.replace(/\s/g, ''), expMonth: '09', expYear: '2031' };
      if (c.ok) {
        const answer = (await api.submitRawCheckout(cartId, payment)).data;
        assert.equal(answer.checkoutSubmission.status, 'order_created');
        assert.equal(typeof answer.checkoutSubmission.orderId, 'number');
        assert.equal(answer.checkoutSubmission.paymentIntentId, `pi_demo_${cartId}`);
        assert.equal(answer.cart.attributes.orderId, String(answer.checkoutSubmission.orderId));
      } else {
        const e = await failure(api.submitRawCheckout(cartId, payment));
        assert.deepEqual([e.response.status, e.response.data.message], [c.status, c.message]);
      }
    });
  }

  await t.test('submitting before initialising is refused', async () => {
    const cart = (await api.createCart(4101, false)).data;
    await api.addCartProduct(cart.id, '9002');
    const e = await failure(api.submitRawCheckout(cart.id, { cardNumber: '4242424242424242', expMonth: '09', expYear: '2031' }));
    assert.deepEqual([e.response.status, e.response.data.message], [400, 'Checkout must be initialized before submitting.']);
  });

  await t.test('saved card', async () => {
    const withCard = await initialisedCart(api, 4102);
    assert.equal(withCard.init.paymentProfile.last4, '4242');
    assert.equal(withCard.init.paymentProfile.expMonth, 8);
    const saved = (await api.submitSavedCheckout(withCard.cartId)).data;
    assert.equal(saved.checkoutSubmission.status, 'order_created');

    const noCard = (await signedIn()).api;
    const { cartId } = await initialisedCart(noCard, 4101);
    const e = await failure(noCard.submitSavedCheckout(cartId));
    assert.deepEqual([e.response.status, e.response.data.message], [402, 'No saved payment method on file.']);
  });

  await t.test('a checked-out cart refuses changes but still answers its status', async () => {
    const { cartId } = await initialisedCart(api, 4101);
    await api.submitRawCheckout(cartId, { cardNumber: '4242424242424242', expMonth: '09', expYear: '2031' });
    const e = await failure(api.addCartProduct(cartId, '9002'));
    assert.deepEqual([e.response.status, e.response.data.message], [409, 'This cart has already been checked out.']);
    assert.equal((await api.getCartStatus(cartId)).data.cartStatus.attributes.status, 'order_created');
  });
});

test('card reader payments', async (t) => {
  const { api } = await signedIn();
  const cases = [
    { outcome: 'approved', state: 'succeeded', message: 'Payment approved.' },
    { outcome: 'confirm_agree', state: 'succeeded', message: 'Payment approved.' },
    { outcome: 'declined', state: 'failed', message: 'The card was declined. Try another card.' },
    { outcome: 'confirm_timeout', state: 'failed', message: 'The reader timed out waiting for the customer.' },
    { outcome: 'gremlins', state: 'failed', message: 'The payment did not complete.' },
  ];
  for (const c of cases) {
    await t.test(c.outcome, async () => {
      const { cartId } = await initialisedCart(api, 4101);
      const readers = (await api.listTerminalReaders(cartId)).data.readers;
      assert.deepEqual(readers.map((r) => r.id), [11, 12]);
      const started = (await api.submitTerminalCheckout(cartId, 12)).data.terminalCheckout;
      assert.deepEqual([started.state, started.phase, started.readerId], ['waiting', 'collect', 12]);
      const tapped = (await api.simulateTerminalTap(cartId, c.outcome)).data.terminalCheckout;
      assert.deepEqual([tapped.state, tapped.message], [c.state, c.message]);
      const status = (await api.getTerminalCheckoutStatus(cartId)).data.terminalCheckout;
      assert.equal(status.state, c.state);
      assert.equal(status.orderId === null, c.state !== 'succeeded');
    });
  }

  await t.test('cancel, and a tap after the cancel is refused', async () => {
    const { cartId } = await initialisedCart(api, 4101);
    assert.equal((await failure(api.getTerminalCheckoutStatus(cartId))).response.status, 404);
    await api.submitTerminalCheckout(cartId, 11);
    const canceled = (await api.cancelTerminalCheckout(cartId)).data.terminalCheckout;
    assert.deepEqual([canceled.state, canceled.message], ['canceled', 'Payment canceled on the reader.']);
    const e = await failure(api.simulateTerminalTap(cartId, 'approved'));
    assert.deepEqual([e.response.status, e.response.data.message], [400, 'No reader payment in progress.']);
    assert.equal((await api.getCartStatus(cartId)).data.cartStatus.attributes.orderId, null);
  });
});

test('payment link: the third status poll completes the order; the demo button completes at once', async () => {
  const { api } = await signedIn();
  const { cartId } = await initialisedCart(api, 4101);
  assert.equal((await api.getCartStatus(cartId)).data.cartStatus.attributes.status, 'pending');
  const sent = await api.submitCart(cartId);
  assert.equal(sent.message, 'Checkout link sent');
  const statuses = [];
  for (let poll = 0; poll < 3; poll += 1) statuses.push((await api.getCartStatus(cartId)).data.cartStatus.attributes);
  assert.deepEqual(statuses.map((s) => s.status), ['awaiting_patient', 'awaiting_patient', 'order_created']);
  assert.equal(statuses[2].paymentIntentId, `pi_demo_link_${cartId}`);

  const other = await initialisedCart(api, 4101);
  await api.submitCart(other.cartId);
  const completed = (await api.demoCompletePaymentLink(other.cartId)).data;
  assert.equal(completed.cart.attributes.orderId !== null, true);
  assert.equal((await api.getCartStatus(other.cartId)).data.cartStatus.attributes.status, 'order_created');
});

test('address look-up', async () => {
  const { api } = await signedIn();
  const found = await api.getAddressAutocompleteSuggestions('main street', 'sess-1');
  assert.ok(found.data.suggestions.length > 0 && found.data.suggestions.length <= 5);
  for (const s of found.data.suggestions) assert.match(s.attributes.mainText, /Main St$/);
  assert.deepEqual((await api.getAddressAutocompleteSuggestions('usa', 's')).data.suggestions, []);

  const place = await api.getAddressDetails(found.data.suggestions[0].id, 'sess-1');
  assert.match(place.data.address.attributes.formattedAddress, /, AL \d{5}, USA$/);
  assert.equal((await failure(api.getAddressDetails('demo place/x', 's'))).response.status, 404);
  assert.deepEqual((await failure(api.geocodeAddress('100 Main St'))).response.data.message, 'No match');
});

test('matching definitions and sign-out', async () => {
  const { api, auth } = await signedIn();
  const rows = await api.getMatchingRules();
  assert.equal(rows.length, 1);
  assert.equal(rows[0].definitions.length, 26);

  await api.logoutUser();
  assert.equal((await failure(api.listDoctors())).response.status, 401);
  await settle();
  assert.equal(auth.signOuts, 1);
});

test('shape checks and the normalisers\' edge cases', async (t) => {
  const stub = (data) => createServices(async () => ({ status: 'success', message: 'OK', data }), {});
  const cases = [
    { call: (api) => api.getCart(1), data: {}, message: 'Cart response did not include cart data.' },
    { call: (api) => api.getTerminalCheckoutStatus(1), data: {}, message: 'Terminal response did not include terminal checkout data.' },
    { call: (api) => api.getCurrentUser(), data: { other: 1 }, message: 'Current user response did not include a user record.' },
    { call: (api) => api.initializeCheckout(1), data: null, message: 'Checkout initialize response did not include cart data.' },
    { call: (api) => api.submitSavedCheckout(1), data: { cart: {} }, message: 'Checkout submit response did not include checkout submission data.' },
    { call: (api) => api.getMatchingRules(), data: null, message: 'Matching configuration unavailable.' },
    { call: (api) => api.getCustomerHasFreeSampleOrder(1), data: { customerFreeSampleOrderCheck: { attributes: {} } }, message: 'Free-sample check response did not include a result.' },
  ];
  for (const c of cases) {
    await t.test(c.message, () => assert.rejects(c.call(stub(c.data)), { message: c.message }));
  }

  await t.test('purchaser id after the last colon, blank saved card, missing order id', async () => {
    const api = stub({
      cart: { type: 'cart', id: '5', attributes: {}, related: { purchaser: { type: 'user', id: 'acct:user:42', attributes: { phoneNumber: '5550100111' } } } },
      checkoutInitialization: { attributes: { paymentProfile: { last4: '   ', expMonth: 8, expYear: 2031 } } },
    });
    const init = (await api.initializeCheckout(5)).data;
    assert.deepEqual([init.cart.related.customer.type, init.cart.related.customer.id], ['customer', 42]);
    assert.equal(init.cart.related.customer.attributes.phone, '5550100111');
    assert.equal(init.paymentProfile, null);

    const submitted = stub({ checkoutSubmission: { attributes: { status: 'order_created', orderId: '' } } });
    const answer = (await submitted.submitSavedCheckout(1)).data;
    assert.deepEqual(answer, { checkoutSubmission: { status: 'order_created', orderId: null, paymentIntentId: null, paymentIntentStatus: null }, cart: null });
  });

  await t.test('a free-sample answer written as text', async () => {
    const answer = await stub({ customerFreeSampleOrderCheck: { attributes: { hasFreeSampleOrder: 'Yes' } } }).getCustomerHasFreeSampleOrder(1);
    assert.equal(answer.data, true);
  });

  await t.test('cart status without a record', async () => {
    const answer = (await stub({ status: 'awaiting_patient' }).getCartStatus(7)).data.cartStatus;
    assert.deepEqual(answer, { type: 'cart-status', id: 7, attributes: { status: 'awaiting_patient', orderId: null, paymentIntentId: null, updatedAt: null } });
  });

  await t.test('the look-up opts out of the 403 sign-out; query strings are form-encoded', async () => {
    const seen = [];
    const api = createServices(async (path, options) => { seen.push([path, options]); return { data: {} }; });
    await api.findCustomerByPhone('5550100111');
    await api.getAddressAutocompleteSuggestions('12 Main St', 'a b');
    assert.equal(seen[0][1].emitForbiddenEvent, false);
    assert.equal(seen[1][0], 'address-lookup/autocomplete?input=12+Main+St&sessiontoken=a+b');
  });
});
