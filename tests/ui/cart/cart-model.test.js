import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMockServer } from '../../../ui/js/api/mock-server.js';
import { normalizeSubcategory } from '../../../ui/js/api/services.js';
import {
  deriveFlow,
  formForNewPhone,
  initialForm,
  previousStep,
  slideDirection,
  stepAfterProduct,
} from '../../../ui/js/views/cart-model.js';

/** The demo practice's catalog as the services hand it to the wizard. */
function demoCatalog() {
  const server = createMockServer({ latencyMs: 0 });
  const session = server.issueSession({ email: 'x' });
  const { json } = server.handleSync({
    service: 'api', method: 'GET', path: 'practices/77/product-catalogs', headers: { Authorization: `Bearer ${session.access_token}` },
  });
  return json.data.catalog.related.categories.flatMap((c) => c.related.subcategories.map(normalizeSubcategory));
}

const CATALOG = demoCatalog();
const NO_SAMPLES = CATALOG.map((sc) => ({
  ...sc, related: { ...sc.related, products: sc.related.products.filter((p) => !p.attributes.isFreeSampleEnabled) },
}));
const PHONE = '5550100111';
const customer = { type: 'customer', id: 4101, attributes: { fullName: 'Ada Lin', firstName: 'Ada' }, related: { practice: { id: '77' } } };
const lookedUp = (state, extra = {}) => ({
  ...initialForm(), patientPhone: PHONE, customerLookupPhone: PHONE, customerLookupState: state, patientPhoneValid: true,
  lookedUpCustomer: state === 'found' ? customer : null, ...extra,
});
const products = (id) => CATALOG.find((sc) => String(sc.id) === String(id)).related.products;

test('step order and the step after the phone follow the patient and the catalog', () => {
  const cases = [
    { name: 'found patient, no doctor yet', form: lookedUp('found'), catalog: CATALOG, after: 'doctor',
      order: ['phone', 'doctor', 'free-sample', 'subcategory', 'product', 'register', 'review'] },
    { name: 'found patient with a doctor skips to the sample question', form: lookedUp('found', { selectedDoctorId: 501 }),
      catalog: CATALOG, after: 'free-sample' },
    { name: 'no patient found: details first, address after the product', form: lookedUp('not-found'), catalog: CATALOG,
      after: 'patient', order: ['phone', 'patient', 'doctor', 'free-sample', 'subcategory', 'product', 'address', 'register', 'review'] },
    { name: 'catalog without samples has no sample step', form: lookedUp('found', { selectedDoctorId: 501 }),
      catalog: NO_SAMPLES, after: 'subcategory' },
    { name: 'a recommendation with its category goes straight to the product',
      form: lookedUp('found', { selectedDoctorId: 501, recommendationSelection: { eligibleProductIds: [9003] }, selectedSubcategoryId: 301 }),
      catalog: CATALOG, after: 'product' },
    { name: 'a category with both purchase types adds that step',
      form: lookedUp('found', { selectedDoctorId: 501, freeSamplePreference: false, selectedSubcategoryId: 301, subcategoryProducts: products(301) }),
      catalog: CATALOG, after: 'free-sample',
      order: ['phone', 'doctor', 'free-sample', 'subcategory', 'fulfillment', 'product', 'register', 'review'] },
  ];
  for (const c of cases) {
    const d = deriveFlow(c.form, { catalog: c.catalog });
    assert.equal(d.stepAfterPhone, c.after, c.name);
    if (c.order) assert.deepEqual(d.stepOrder, c.order, c.name);
  }
});

test('the look-up counts as done only for the current phone and never while running', () => {
  const cases = [
    [lookedUp('found'), {}, true],
    [lookedUp('found'), { lookupRunning: true }, false],
    [{ ...lookedUp('found'), customerLookupPhone: '5550100122' }, {}, false],
    [lookedUp('error'), {}, false],
    [{ ...lookedUp('not-found'), patientPhone: '555010011' }, {}, false],
  ];
  for (const [form, opts, done] of cases) assert.equal(deriveFlow(form, { catalog: CATALOG, ...opts }).lookupDone, done);
});

test('product options follow sample mode, the purchase type and a recommendation', () => {
  const ids = (list) => list.map((p) => Number(p.id));
  const base = lookedUp('found', { selectedDoctorId: 501, selectedSubcategoryId: 301, customerFreeSampleOrderCheckState: 'complete' });
  const cases = [
    { name: 'both types, none chosen: nothing until the type is answered',
      form: { ...base, freeSamplePreference: false, subcategoryProducts: products(301) }, options: [] },
    { name: 'autoship chosen', form: { ...base, freeSamplePreference: false, subcategoryProducts: products(301), selectedFulfillmentType: 'autoship' },
      options: [9002, 9003, 9004] },
    { name: 'sample mode: the recurring autoship options, sample alongside',
      form: { ...base, freeSamplePreference: true, subcategoryProducts: products(301).filter((p) => p.attributes.isAutoship && !p.attributes.isFreeSampleEnabled) },
      options: [9002, 9003, 9004], sample: 9001 },
    { name: 'a recommendation narrows to its eligible products',
      form: { ...base, subcategoryProducts: products(301), recommendationSelection: { eligibleProductIds: [9003, 9005] } },
      options: [], types: ['autoship', 'one-time'] },
    { name: 'a single recommended product needs no purchase type',
      form: { ...base, subcategoryProducts: products(301), recommendationSelection: { eligibleProductIds: [9006] } },
      options: [9006], types: ['one-time'] },
  ];
  for (const c of cases) {
    const d = deriveFlow(c.form, { catalog: CATALOG });
    assert.deepEqual(ids(d.productOptions), c.options, c.name);
    if (c.sample) assert.equal(Number(d.sampleProduct.id), c.sample, c.name);
    if (c.types) assert.deepEqual(d.purchaseTypes, c.types, c.name);
  }
});

test('a new phone clears the patient but keeps a recommendation and never arms the advance for it', () => {
  const busy = lookedUp('found', { selectedDoctorId: 501, selectedSubcategoryId: 301, selectedProductId: 9003, freeSamplePreference: true });
  const plain = formForNewPhone('5550100122', busy);
  assert.equal(plain.pendingPhoneAdvance, true);
  assert.equal(plain.lookedUpCustomer, null);
  assert.equal(plain.selectedDoctorId, null);
  assert.equal(plain.selectedProductId, null);
  assert.equal(plain.registrationFormValues.phone, '5550100122');
  assert.equal(formForNewPhone('555010012', busy).pendingPhoneAdvance, false);

  const recommendation = { familyLabel: 'Macular', eligibleProductIds: [9003], freeSampleProductId: null };
  const kept = formForNewPhone('5550100122', { ...busy, recommendationSelection: recommendation });
  assert.equal(kept.pendingPhoneAdvance, false);
  assert.ok(!('selectedProductId' in kept) && !('recommendationSelection' in kept));
});

test('after the product, existing patients review and new patients complete their details', () => {
  const complete = {
    phone: PHONE, emailAddress: 'a@b.co',
    shippingAddress: { firstName: 'A', lastName: 'B', street: '1 Main St', street2: '', city: 'Auburn', state: 'AL', zip: '36830' },
  };
  complete.billingAddress = { ...complete.shippingAddress };
  const found = deriveFlow(lookedUp('found'), { catalog: CATALOG });
  assert.deepEqual(stepAfterProduct(lookedUp('found'), found), { step: 'review' });
  const fresh = lookedUp('not-found');
  const d = deriveFlow(fresh, { catalog: CATALOG });
  assert.deepEqual(stepAfterProduct(fresh, d), { step: 'address' });
  assert.deepEqual(stepAfterProduct(fresh, d, { fromAddress: true }), { step: 'register', section: 'contact' });
  const typed = { ...fresh, registrationFormValues: complete };
  assert.deepEqual(stepAfterProduct(typed, d, { fromAddress: true }), { step: 'review' });
  const bar = { ...lookedUp('found'), lookedUpCustomer: null, customerLookupState: 'not-found', addressFirst: false };
  const noDetails = { ...bar, customerLookupState: 'found' };
  assert.deepEqual(stepAfterProduct(noDetails, deriveFlow(noDetails, { catalog: CATALOG })), { step: 'register', section: 'contact' });
});

test('navigation helpers', () => {
  const order = ['phone', 'doctor', 'free-sample', 'subcategory', 'product', 'register', 'review'];
  assert.equal(slideDirection(order, 'phone', 'doctor'), 1);
  assert.equal(slideDirection(order, 'review', 'product'), -1);
  assert.equal(slideDirection(order, 'review', 'address'), 0);
  assert.equal(previousStep(order, 'subcategory'), 'free-sample');
  assert.equal(previousStep(order, 'phone'), null);
});
