import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as L from '../../../ui/js/core/cart-logic.js';

/** Runs fn over [input, expected] rows and names the failing row. */
function table(fn, rows) {
  for (const [input, expected] of rows) {
    const args = Array.isArray(input) ? input : [input];
    assert.deepEqual(fn(...args), expected, `${fn.name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  }
}

test('phone numbers', () => {
  table(L.normalizePhone, [
    ['+1 (555) 123-4567', '5551234567'],
    ['25551234567', '2555123456'],
    ['155512345678', '55512345678'],
    // Ten digits are kept whole, a leading 1 included; the 1 goes only from eleven.
    ['1555123456', '1555123456'],
    ['15551234567', '5551234567'],
    ['555-12', '55512'],
    [null, ''],
  ]);
  table(L.phoneDigits, [['155512345678', '5551234567'], ['1 555 123 4567', '5551234567']]);
  table(L.isValidPhone, [['155512345678', false], ['(555) 123-4567', true], ['555123456', false], ['1555123456', true]]);
  table(L.formatPhone, [
    ['', ''],
    ['555', '555'],
    ['5551', '555-1'],
    ['55512', '555-12'],
    ['555123', '555-123'],
    ['5551234', '555-123-4'],
    ['15551234567', '555-123-4567'],
    ['155512345678', '555-123-4567'],
  ]);
  table(L.toE164, [['555-123-4567', '+15551234567'], ['445551234567', '+445551234567'], ['15551234567', '+15551234567'], ['555123456', '+555123456']]);
  table(L.formatLoginPhone, [
    ['15551234567', '555-123-4567'],
    ['155512345678', '155-512-3456'],
    ['1555123456', '155-512-3456'],
    ['25551234567', '255-512-3456'],
    ['5551', '555-1'],
  ]);
});

test('e-mail, names and the intake step', () => {
  table(L.normalizeEmail, [[' Jo Smith@Example.COM ', 'josmith@example.com']]);
  table(L.isValidEmail, [
    ['jo smith@example.com', true],
    ['jo@example', false],
    ['jo@@example.com', false],
    ['first.last@mail.example.co', true],
    ['', false],
  ]);
  table(L.isValidName, [
    ["O'Brien-Smith", true],
    ['  Ann  ', true],
    ['', false],
    ['   ', false],
    ['Zoë', false],
    ['a'.repeat(50), true],
    ['a'.repeat(51), false],
  ]);
  const ok = { firstName: 'Ann', lastName: 'Lee', email: 'ann@example.com' };
  table(L.intakeStep, [
    [{ ...ok, doctorId: '' }, 'doctor'],
    [{ ...ok }, 'doctor'],
    [{ ...ok, doctorId: 501 }, 'products'],
    [{ ...ok, email: 'ann@example' , doctorId: 501 }, 'patient'],
    [{ ...ok, lastName: '' }, 'patient'],
  ]);
});

const goodAddress = {
  firstName: 'Ann', lastName: 'Lee', street: '12 Main St.', street2: '', city: 'Austin', state: 'TX', zip: '78701',
};

test('registration validation by section', () => {
  const values = {
    phone: '5551234567',
    emailAddress: 'ann@example.com',
    shippingAddress: goodAddress,
    billingAddress: L.emptyAddress(),
  };
  const cases = [
    [values, 'all', { billingSameAsShipping: true }, {}],
    [values, 'all', {}, { billingAddress: 'Please enter a valid billing address.' }],
    [values, 'billing', { billingSameAsShipping: true }, { billingAddress: 'Please enter a valid billing address.' }],
    [{ ...values, phone: '555' }, 'contact', {}, { phone: 'Please enter a valid 10-digit phone number.' }],
    [{ ...values, emailAddress: 'x' }, 'shipping', {}, {}],
    [{ ...values, emailAddress: 'x' }, 'contact', {}, { emailAddress: 'Please enter a valid email address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, zip: '7870' } }, 'shipping', {}, { shippingAddress: 'Please enter a valid shipping address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, state: 'T' } }, 'shipping', {}, { shippingAddress: 'Please enter a valid shipping address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, street: 'a'.repeat(100) } }, 'shipping', {}, {}],
    [{ ...values, shippingAddress: { ...goodAddress, street: 'a'.repeat(101) } }, 'shipping', {}, { shippingAddress: 'Please enter a valid shipping address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, firstName: 'a'.repeat(50), city: 'c'.repeat(50) } }, 'shipping', {}, {}],
    [{ ...values, shippingAddress: { ...goodAddress, firstName: 'a'.repeat(51) } }, 'shipping', {}, { shippingAddress: 'Please enter a valid shipping address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, city: 'c'.repeat(51) } }, 'shipping', {}, { shippingAddress: 'Please enter a valid shipping address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, zip: '787011' } }, 'shipping', {}, { shippingAddress: 'Please enter a valid shipping address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, state: 'TXX' } }, 'shipping', {}, { shippingAddress: 'Please enter a valid shipping address.' }],
    [{ ...values, shippingAddress: { ...goodAddress, street2: '#@!' } }, 'shipping', {}, {}],
  ];
  for (const [v, section, options, errors] of cases) {
    const result = L.validateRegistration(v, section, options);
    assert.deepEqual(result.errors, errors, `${section} ${JSON.stringify(options)}`);
    assert.equal(result.isValid, Object.keys(errors).length === 0);
  }
  assert.equal(L.firstIncompleteSection(values, true), null);
  assert.equal(L.firstIncompleteSection(values, false), 'billing');
  assert.equal(L.firstIncompleteSection({ ...values, phone: '' }, true), 'contact');
  assert.equal(L.firstIncompleteSection({ ...values, shippingAddress: L.emptyAddress() }, true), 'shipping');
  assert.deepEqual(L.emptyRegistration('5551234567').phone, '5551234567');
  assert.deepEqual(L.emptyRegistration().phone, '');
});

test('addresses between the form and the API', () => {
  assert.deepEqual(L.toApiAddress({ ...goodAddress, street2: '  Apt 4 ' }), {
    firstName: 'Ann', lastName: 'Lee', addressLine1: '12 Main St.', addressLine2: 'Apt 4',
    city: 'Austin', stateCode: 'TX', postalCode: '78701', countryCode: 'US',
  });
  assert.equal('addressLine2' in L.toApiAddress({ ...goodAddress, street2: '   ' }), false);

  const customer = {
    firstName: 'Ann',
    lastName: 'Lee',
    shippingAddress: { addressLine1: '1 Elm', city: 'Reno', stateCode: 'nevada', postalCode: '89501' },
    billingAddress: { firstName: 'Bob', street: '9 Oak', street2: 'Unit 2', state: 'ca', zip: 90210, city: 7 },
  };
  assert.deepEqual(L.customerShippingAddress(customer), {
    firstName: 'Ann', lastName: 'Lee', street: '1 Elm', street2: '', city: 'Reno', state: 'NV', zip: '89501',
  });
  assert.deepEqual(L.customerBillingAddress(customer), {
    firstName: 'Bob', lastName: 'Lee', street: '9 Oak', street2: 'Unit 2', city: '', state: 'CA', zip: '',
  });
  assert.deepEqual(L.customerShippingAddress({ attributes: { firstName: 'Cy' } }), { ...L.emptyAddress(), firstName: 'Cy' });
  assert.equal(L.customerShippingAddress(null), null);
  assert.equal(L.customerBillingAddress({ firstName: 'Ann', billingAddress: 'x' }), null);

  const { street2, ...withoutLine2 } = goodAddress;
  assert.equal(L.sameAddress(goodAddress, withoutLine2), true);
  assert.equal(L.sameAddress(goodAddress, { ...goodAddress, zip: '78702' }), false);

  table(L.toStateCode, [
    ['zz', 'ZZ'],
    [' tx ', 'TX'],
    ['new hampshire', 'NH'],
    ['Puerto Rico', null],
    ['', null],
    [undefined, null],
  ]);
  assert.equal(L.US_STATES.length, 50);
  assert.deepEqual(L.US_STATES.slice(0, 3).map((s) => s.abbreviation), ['AL', 'AK', 'AZ']);
});

test('money', () => {
  table(L.formatMoney, [['12', '$12.00'], ['', '—'], ['  ', '—'], [1234.5, '$1234.50'], ['abc', '—'], [null, '—'], [Infinity, '—']]);
  table(L.priceLabel, [[0, '$0.00'], [-0.01, 'Price unavailable'], [-1, 'Price unavailable'], ['', 'Price unavailable'], ['19.9', '$19.90']]);
});

const product = (id, attributes) => ({ type: 'product', id, ...attributes });
const sample = product(1, { title: 'Sample', price: 0, isFreeSampleEnabled: true, monthsSupply: 1, isAutoship: false });
const autoship3 = product(2, { title: '3 mo', price: '59.97', isAutoship: 'Yes', monthsSupply: 3 });
const autoship1 = product(3, { title: '1 mo', primaryTitle: 'Daily Formula', price: 24.99, isAutoship: 1, monthsSupply: '1' });
const oneTime = product(4, { title: 'Once', price: 29.99, is_autoship: 'false', months_supply: 2 });
const unpriced = product(5, { title: 'Free but not sample', price: 0, isAutoship: true, monthsSupply: 1 });
const noMonths = product(6, { title: 'No months', price: 10, isAutoship: true });
const subcategory = { id: '77', title: 'Eye Vitamins', related: { products: [sample, autoship3, autoship1, oneTime, unpriced, noMonths] } };

test('reading catalog products', () => {
  table(L.isAutoship, [[autoship3, true], [autoship1, true], [oneTime, false], [product(9, { isAutoship: 2 }), false], [product(9, { is_autoship: ' TRUE ' }), true]]);
  table(L.isFreeSample, [[sample, true], [product(9, { is_free_sample_enabled: '1' }), true], [autoship1, false]]);
  table(L.fulfillmentOf, [[autoship1, 'autoship'], [oneTime, 'one-time']]);
  table(L.monthsSupply, [[autoship1, 1], [oneTime, 2], [noMonths, null], [product(9, { monthsSupply: 0 }), null], [product(9, { monthsSupply: 0.5 }), 0.5]]);
  table(L.supplyLabel, [[null, 'Supply duration unavailable'], [1, '1 Month Supply'], [2, '2 Months Supply'], [3, '3 Months Supply']]);
  table(L.productTitle, [[autoship1, 'Daily Formula'], [autoship3, '3 mo'], [null, '']]);
  table(L.fulfillmentLabel, [['autoship', 'Autoship'], ['one-time', 'One-Time']]);
  table(L.productUnavailableReason, [
    [unpriced, 'Price unavailable'],
    [sample, null],
    [noMonths, 'Supply duration unavailable'],
    [product(9, { price: -2, monthsSupply: 1 }), 'Price unavailable'],
    [autoship3, null],
  ]);
  assert.equal(L.productTitle({ attributes: { title: 'Nested' } }), 'Nested');
});

test('products offered for a subcategory', () => {
  const ids = (r) => r.products.map((p) => p.id);
  const ordinary = L.productsForSubcategory(subcategory, false);
  assert.deepEqual(ids(ordinary), [2, 3, 4]);
  assert.deepEqual(ordinary.fulfillmentTypes, ['autoship', 'one-time']);
  const sampleMode = L.productsForSubcategory(subcategory, true);
  assert.deepEqual(ids(sampleMode), [2, 3]);
  assert.deepEqual(sampleMode.fulfillmentTypes, ['autoship']);
  const withoutSample = { id: 1, related: { products: [autoship3, oneTime] } };
  assert.deepEqual(L.productsForSubcategory(withoutSample, true), { products: [], fulfillmentTypes: [] });

  assert.equal(L.freeSampleProductOf(subcategory), sample);
  assert.equal(L.freeSampleProductOf(subcategory, '1'), sample);
  assert.equal(L.freeSampleProductOf(subcategory, 2), null);
  assert.equal(L.freeSampleProductOf(null), null);

  table(L.freeSampleLabel, [[sample, '1 Month Sample Free'], [product(9, { isFreeSampleEnabled: true }), 'Free Sample'], [autoship1, null], [product(9, { isFreeSampleEnabled: 'yes', monthsSupply: 2 }), '2 Months Sample Free']]);

  assert.equal(L.subcategoryPriceRange(subcategory, false), 'From $24.99 to $59.97');
  assert.equal(L.subcategoryPriceRange({ related: { products: [oneTime] } }, false), '$29.99');
  assert.equal(L.subcategoryPriceRange(withoutSample, true), 'Price unavailable');

  assert.equal(L.productSummary({ subcategory, fulfillmentType: 'autoship', product: autoship3 }), 'Eye Vitamins - Autoship - 3 Months Supply');
  assert.equal(L.productSummary({ subcategory }), 'Eye Vitamins');
  assert.equal(L.productSummary({}), '');
});

test('card entry', () => {
  table(L.formatCardNumber, [
    ['4242424242424242', '4242 4242 4242 4242'],
    ['4242424242424242123', '4242 4242 4242 4242 123'],
    ['4242 42x', '4242 42'],
    ['42424242', '4242 4242'],
  ]);
  table(L.cardDigits, [['4242-4242-4242-4242-9999', '4242424242424242999'], ['4'.repeat(19), '4'.repeat(19)], [['12345', 3], '123']]);

  const now = new Date(2026, 4, 31, 23, 59); // 31 May 2026, late evening
  const card = { cardNumber: '4242 4242 4242 4242', expirationMonth: '05', expirationYear: '2026', zip: '' };
  const cases = [
    [card, {}],
    [{ ...card, expirationMonth: '04' }, { expirationYear: 'Select a valid expiration date.' }],
    [{ ...card, expirationYear: '2025', expirationMonth: '12' }, { expirationYear: 'Select a valid expiration date.' }],
    [{ ...card, expirationYear: '' }, { expirationYear: 'Select a valid expiration date.' }],
    [{ ...card, expirationYear: '26' }, { expirationYear: 'Select a valid expiration date.' }],
    [{ ...card, expirationMonth: '13', expirationYear: '2030' }, { expirationYear: 'Select a valid expiration date.' }],
    [{ ...card, expirationMonth: '', expirationYear: '' }, { expirationMonth: 'Select a month.' }],
    // A card number has 13 to 19 digits.
    [{ ...card, cardNumber: '4242 4242 4242' }, { cardNumber: 'Please enter a valid card number.' }],
    [{ ...card, cardNumber: '4242 4242 4242 4' }, {}],
    [{ ...card, cardNumber: '4'.repeat(19) }, {}],
    [{ ...card, cardNumber: '4'.repeat(20) }, { cardNumber: 'Please enter a valid card number.' }],
    [{ ...card, expirationMonth: '12', expirationYear: '2026' }, {}],
    [{ ...card, expirationMonth: '1', expirationYear: '2027' }, {}],
    [{ ...card, expirationMonth: '0', expirationYear: '2030' }, { expirationYear: 'Select a valid expiration date.' }],
    [{ ...card, zip: '1234' }, { zip: 'Please enter a valid 5-digit ZIP code.' }],
    [{ ...card, zip: '123456' }, { zip: 'Please enter a valid 5-digit ZIP code.' }],
    [{ ...card, zip: '12345' }, {}],
  ];
  for (const [c, errors] of cases) {
    const result = L.validateCard(c, now);
    assert.deepEqual(result.errors, errors, JSON.stringify(c));
    assert.equal(result.isValid, Object.keys(errors).length === 0);
  }
  assert.deepEqual(L.validateCard({ ...card, expirationYear: String(new Date().getFullYear() + 1) }).errors, {});

  assert.deepEqual(L.cardPayload({ ...card, zip: ' 12345 ' }), { cardNumber: '4242424242424242', expMonth: '05', expYear: '2026', postalCode: '12345' });
  assert.equal('postalCode' in L.cardPayload(card), false);
  assert.deepEqual(L.cardYears(2026, 3), ['2026', '2027', '2028']);
  assert.equal(L.cardYears().length, 12);
  assert.equal(L.cardYears()[0], String(new Date().getFullYear()));
  assert.deepEqual(L.CARD_MONTHS.slice(0, 2), ['01', '02']);
  assert.equal(L.savedCardLabel({ last4: '4242', expMonth: 3, expYear: 2027 }), 'Card ending in 4242 · Exp 03/2027');
});

test('checkout helpers', () => {
  table(L.orderCompletedTitle, [['  Ann Lee ', 'Ann Lee Order has been completed.'], ['', 'Order has been completed.'], [null, 'Order has been completed.']]);
  table(L.submissionCreatedOrder, [
    [{ status: 'order_created', orderId: '1001' }, true],
    [{ attributes: { status: 'order_created', orderId: 1001 } }, true],
    [{ status: 'order_created' }, false],
    [{ status: 'payment_succeeded', orderId: '1' }, false],
  ]);
  table(L.terminalSucceeded, [[{ state: 'succeeded', orderId: '7' }, true], [{ state: 'succeeded', orderId: null }, false], [{ state: 'failed', orderId: '7' }, false]]);
  table(L.httpStatusOf, [[{ response: { status: 404 } }, 404], [new Error('x'), undefined], [null, undefined], ['text', undefined]]);
});

function apiError(status, message) {
  const err = new Error(`Request failed with status ${status}`);
  err.response = { status, data: message === undefined ? {} : { message } };
  return err;
}

test('error messages for the user', () => {
  const cases = [
    [apiError(402), 'Your card was declined.'],
    [apiError(402, '  Your card has insufficient funds. '), 'Your card has insufficient funds.'],
    [apiError(409, ''), 'Card requires additional verification.'],
    [apiError(400, '[{"code":"invalid_postal_code","path":["shippingAddress","postalCode"]}]'), 'postalCode: invalid postal code'],
    [apiError(400, '{"message":"Too short","path":"customer.firstName"}'), 'firstName: Too short'],
    [apiError(400, '[{"message":"A"},{"code":"b_c"},{"path":["x"]}]'), 'A b c'],
    [apiError(400, '[1, 2]'), 'Request failed with status 400'],
    [apiError(400, '{not json'), '{not json'],
    [apiError(500, '   '), 'Request failed with status 500'],
    [new L.CheckoutPreparationError('Could not create the cart.', apiError(402)), 'Your card was declined.'],
    [new L.CheckoutPreparationError('Could not create the cart.', apiError(500)), 'Could not create the cart.'],
    [new L.CheckoutPreparationError('  ', apiError(500, 'Server busy')), 'Server busy'],
    [new L.CheckoutPreparationError(''), 'fallback'],
    [new Error('   '), 'fallback'],
    [{ message: 'plain object' }, 'fallback'],
    [null, 'fallback'],
  ];
  for (const [error, expected] of cases) {
    assert.equal(L.errorMessage(error, 'fallback'), expected, String(error?.message ?? error));
  }
  const prep = new L.CheckoutPreparationError('m', 'orig');
  assert.equal(prep.name, 'CheckoutPreparationError');
  assert.equal(prep.originalError, 'orig');
  assert.ok(prep instanceof Error);
});

test('doctor named by the chart', () => {
  const doc = (id, firstName, lastName, fullName) => ({ type: 'doctor', id, attributes: { firstName, lastName, fullName } });
  const jane = doc('501', 'Jane', 'Smith', 'Dr. Jane Smith, OD');
  const robert = doc('502', 'Robert', "O'Neil", "Dr. Robert O'Neil, OD");
  const maria = doc('503', 'Maria', 'Lopez', 'Dr. Maria Lopez, MD');
  const tom = doc('504', 'Tom', 'Smith');
  const justin = doc('505', 'Justin', 'Smith');
  const fullOnly = { id: '506', attributes: { fullName: 'Prof. Ada Byron, PhD' } };
  const cases = [
    [[jane, robert, maria], 'Dr. J. Smith, OD', jane],
    [[jane, tom], 'Dr. J. Smith, OD', jane],
    [[jane, tom, justin], 'Dr. J. Smith, OD', null],
    [[jane, robert], 'ONEIL', robert],
    [[jane, robert], 'R. O’Neil', robert],
    [[jane], 'Dr. Paul Smith', null],
    [[jane], 'Smith', jane],
    [[jane, tom], 'Smith', null],
    [[jane, maria], 'Dr. Brown', null],
    [[fullOnly], 'Ada Byron', fullOnly],
    [[jane], 'Dr., OD', null],
    [[jane], '', null],
  ];
  for (const [doctors, name, expected] of cases) {
    assert.equal(L.matchDoctorByName(doctors, name), expected, name);
  }
});

test('recommendation form patch', () => {
  const family = {
    productFamilyKey: 'eye-vitamins',
    eligible: true,
    catalogLabel: 'Eye Vitamins',
    subcategoryId: 77,
    freeSampleProduct: { id: 1 },
    eligibleProducts: [{ id: 2 }, { id: 3 }],
  };
  const catalog = [{ id: '10', related: { products: [] } }, subcategory];
  const patch = L.recommendationFormPatch({ productIds: [3, 2] }, family, catalog);
  assert.deepEqual(patch, {
    activeStep: 'phone',
    pendingPhoneAdvance: false,
    recommendationSelection: { familyLabel: 'Eye Vitamins', freeSampleProductId: 1, eligibleProductIds: [2, 3] },
    selectedSubcategoryId: '77',
    subcategoryProducts: [autoship3, autoship1],
    freeSamplePreference: false,
    selectedProductId: null,
  });
  const single = L.recommendationFormPatch({ productIds: ['3', 99] }, { ...family, catalogLabel: '', freeSampleProduct: null }, catalog);
  assert.equal(single.selectedProductId, 3);
  assert.deepEqual(single.recommendationSelection, { familyLabel: 'eye-vitamins', freeSampleProductId: null, eligibleProductIds: [3] });

  const refused = [
    [{ productIds: [2] }, family, 'not a list'],
    [{}, family, catalog],
    [{ productIds: [99] }, family, catalog],
    [{ productIds: [2] }, { ...family, eligible: false }, catalog],
    [{ productIds: [2] }, { ...family, subcategoryId: 10 }, catalog],
    [{ productIds: [2] }, { ...family, subcategoryId: 404 }, catalog],
    // Recommended product no longer sellable.
    [{ productIds: [6] }, { ...family, eligibleProducts: [{ id: 6 }] }, catalog],
    [{ productIds: [2, 6] }, { ...family, eligibleProducts: [{ id: 2 }, { id: 6 }] }, catalog],
  ];
  for (const [selection, fam, cat] of refused) {
    assert.equal(L.recommendationFormPatch(selection, fam, cat), null, JSON.stringify(selection));
  }
});

test('fixed texts and timings', () => {
  assert.deepEqual(L.REGISTRATION_SECTION_LABELS, {
    contact: 'How can we reach them?',
    shipping: 'Where should we ship their order?',
    billing: 'What is their billing address?',
  });
  assert.equal(L.ORDER_COMPLETED_BODY, "Their first month's supply should arrive within the next few days.");
  assert.deepEqual([L.CART_STATUS_POLL_MS, L.READER_POLL_MS, L.READER_TIMEOUT_MS, L.SUCCESS_AUTO_CLOSE_MS], [5000, 2000, 180000, 15000]);
  assert.deepEqual(L.READER_TAP_OUTCOMES.map((o) => o.label), ['Approved', 'Declined', 'Insufficient funds', 'Expired card', 'Processing error']);
  assert.deepEqual(L.READER_CONFIRM_OUTCOMES.map((o) => o.value), ['confirm_agree', 'confirm_decline', 'confirm_timeout']);
});
