import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parsePatientContext, formPatchFromContext, resolveRecommendation, demoBridgePayload,
} from '../../../ui/js/core/bridge.js';

const base = (patient, extra = {}) => ({ version: 1, patient, ...extra });

test('payloads that cannot be used are rejected whole', async (t) => {
  const cases = [
    { name: 'missing', payload: undefined, error: 'Payload must be an object.' },
    { name: 'a list', payload: [], error: 'Payload must be an object.' },
    { name: 'text', payload: '{"version":1}', error: 'Payload must be an object.' },
    { name: 'version 2', payload: base({ lastName: 'Ng' }, { version: 2 }), error: 'Unsupported version 2.' },
    { name: 'version as text', payload: JSON.parse('{"version":"1","patient":{"lastName":"Ng"}}'), error: 'Unsupported version 1.' },
    { name: 'no patient', payload: { version: 1 }, error: 'Missing patient.' },
    { name: 'patient not an object', payload: { version: 1, patient: 'Ng' }, error: 'Missing patient.' },
    { name: 'nine-digit phone, no last name', payload: base({ firstName: 'Ana', phone: '555 123 456' }), error: 'Patient needs at least a phone number or a last name.' },
    { name: 'blank last name, no phone', payload: base({ lastName: '   ' }), error: 'Patient needs at least a phone number or a last name.' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(parsePatientContext(c.payload), { ok: false, error: c.error });
    });
  }
});

test('patient members are cleaned and normalised', async (t) => {
  const cases = [
    { name: 'only a last name', patient: { lastName: '  Ng ' }, expect: { lastName: 'Ng', phone: '' } },
    { name: 'phone with brackets and a trailing word', patient: { phone: '(205) 555-0142 mobile' }, expect: { phone: '2055550142' } },
    { name: 'phone with country code', patient: { phone: '+1 205 555 0142' }, expect: { phone: '2055550142' } },
    { name: 'nine-digit phone kept empty', patient: { lastName: 'Ng', phone: '205-555-014' }, expect: { phone: '' } },
    { name: 'numeric phone', patient: { phone: 2055550142 }, expect: { phone: '2055550142' } },
    { name: 'state name in lower case', patient: { lastName: 'Ng', address: { state: 'north carolina' } }, expect: { state: 'NC' } },
    { name: 'unknown state', patient: { lastName: 'Ng', address: { state: 'Atlantis' } }, expect: { state: '' } },
    { name: 'ZIP+4', patient: { lastName: 'Ng', address: { postalCode: '35209-1234' } }, expect: { postalCode: '35209' } },
    { name: 'letter in the ZIP', patient: { lastName: 'Ng', address: { postalCode: '3520A' } }, expect: { postalCode: '' } },
    { name: 'address not an object', patient: { lastName: 'Ng', address: '1 Main St' }, expect: { street: '', city: '' } },
    { name: 'long and non-text members', patient: { lastName: 'N'.repeat(80), firstName: 42, email: ` ${'e'.repeat(300)} ` }, expect: { lastName: 'N'.repeat(50), firstName: '', email: 'e'.repeat(254) } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const parsed = parsePatientContext(base(c.patient));
      assert.equal(parsed.ok, true, parsed.error);
      for (const [key, value] of Object.entries(c.expect)) assert.equal(parsed.context.patient[key], value, key);
    });
  }
});

test('source, doctor, diagnoses and recommendation', async (t) => {
  const many = Array.from({ length: 25 }, (_, i) => ({ code: `h35.${i}`, description: `d${i}` }));
  const cases = [
    { name: 'defaults for an empty source', extra: { source: { ehr: ' ', chartId: '' } }, check: (c) => assert.deepEqual(c.source, { ehr: 'EHR', method: 'unknown', chartId: null, capturedAt: null }) },
    { name: 'doctor name', extra: { encounter: { doctorName: ' Dr. A. Raman, OD ' } }, check: (c) => assert.equal(c.doctorName, 'Dr. A. Raman, OD') },
    { name: 'no doctor name', extra: {}, check: (c) => assert.equal(c.doctorName, null) },
    {
      name: 'twenty-five diagnoses cut to twenty, upper-cased',
      extra: { diagnoses: many },
      check: (c) => {
        assert.equal(c.diagnoses.length, 20);
        assert.deepEqual(c.diagnoses[0], { code: 'H35.0', system: 'ICD-10-CM', description: 'd0' });
      },
    },
    {
      name: 'a diagnosis without a code is dropped',
      extra: { diagnoses: [{ description: 'no code' }, null, { code: 'h04.123', system: 'ICD-9' }] },
      check: (c) => assert.deepEqual(c.diagnoses, [{ code: 'H04.123', system: 'ICD-9', description: '' }]),
    },
    { name: 'diagnoses not a list', extra: { diagnoses: { code: 'H35.31' } }, check: (c) => assert.deepEqual(c.diagnoses, []) },
    { name: 'recommendation without subcategoryId ignored', extra: { recommendation: { eligibleProductIds: [1] } }, check: (c) => assert.equal(c.recommendation, null) },
    {
      name: 'recommendation kept with defaults',
      extra: { recommendation: { subcategoryId: 302, eligibleProductIds: 'x' } },
      check: (c) => assert.deepEqual(c.recommendation, { subcategoryId: 302, eligibleProductIds: [], freeSampleProductId: null }),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const parsed = parsePatientContext(base({ lastName: 'Ng' }, c.extra));
      assert.equal(parsed.ok, true, parsed.error);
      c.check(parsed.context);
    });
  }
});

// A small catalog in the service layer's shape: one family with a free sample,
// one without.
function product(id, { price, autoship = false, months = 1, sample = false }) {
  return {
    type: 'product',
    id,
    attributes: { title: `P${id}`, primaryTitle: `P${id}`, price, imageUrl: '', isAutoship: autoship, monthsSupply: months, isFreeSampleEnabled: sample },
  };
}
function subcategory(id, title, products) {
  return { type: 'product_subcategory', id, attributes: { title, imageUrl: '' }, related: { products } };
}
const CATALOG = [
  subcategory('301', 'Macular Support', [
    product('9001', { price: 0, sample: true }),
    product('9002', { price: 39.95, autoship: true }),
    product('9005', { price: 44.95 }),
  ]),
  subcategory('303', 'Eyelid Hygiene Foam', [
    product('9011', { price: 24.95, autoship: true }),
    product('9012', { price: 27.95 }),
  ]),
];

test('resolving a family from diagnoses', async (t) => {
  const cases = [
    { name: 'code extending a demonstration prefix', codes: ['H35.3112'], expect: { subcategoryId: '301', eligibleProductIds: ['9002'], freeSampleProductId: '9001' } },
    { name: 'first usable diagnosis wins', codes: ['E11.9', 'B88.0', 'H35.31'], expect: { subcategoryId: '303', eligibleProductIds: ['9011', '9012'], freeSampleProductId: null } },
    { name: 'family missing from the catalog', codes: ['H04.123'], expect: null },
    { name: 'no rule matches', codes: ['H35.3'], expect: null },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const diagnoses = c.codes.map((code) => ({ code, system: 'ICD-10-CM', description: '' }));
      assert.deepEqual(resolveRecommendation(diagnoses, CATALOG), c.expect);
    });
  }
});

const FRESH_FORM = Object.freeze({
  activeStep: 'doctor', patientPhone: '', transferredPhone: null, pendingPhoneAdvance: true,
  selectedSubcategoryId: null, selectedProductId: null, freeSamplePreference: null, recommendationSelection: null,
  billingSameAsShipping: false, chartDoctorName: null, source: null, keptMember: 'kept',
});

test('pre-filling the enrollment form', async (t) => {
  const patient = {
    firstName: 'Ana', lastName: 'Ng', phone: '205.555.0142', email: 'ana@example.com',
    address: { street: '1 Elm St', street2: 'Apt 2', city: 'Mobile', state: 'al', postalCode: '36602' },
  };
  const cases = [
    {
      name: 'details, with the family from a diagnosis',
      extra: { diagnoses: [{ code: 'H35.31' }], encounter: { doctorName: 'Dr. Raman' }, source: { ehr: 'ChartWorks' } },
      check: (form) => {
        assert.equal(form.activeStep, 'phone');
        assert.equal(form.patientPhone, '2055550142');
        assert.equal(form.transferredPhone, '2055550142');
        assert.equal(form.pendingPhoneAdvance, false);
        assert.equal(form.billingSameAsShipping, true);
        assert.equal(form.chartDoctorName, 'Dr. Raman');
        const shipping = { firstName: 'Ana', lastName: 'Ng', street: '1 Elm St', street2: 'Apt 2', city: 'Mobile', state: 'AL', zip: '36602' };
        assert.deepEqual(form.registrationFormValues, { phone: '2055550142', emailAddress: 'ana@example.com', shippingAddress: shipping, billingAddress: shipping });
        assert.notEqual(form.registrationFormValues.billingAddress, form.registrationFormValues.shippingAddress);
        assert.equal(form.source.kind, 'bridge');
        assert.equal(form.source.ehr, 'ChartWorks');
        assert.ok(!Number.isNaN(Date.parse(form.source.receivedAt)));
        assert.deepEqual(form.recommendationSelection, { freeSampleProductId: '9001', eligibleProductIds: ['9002'] });
        assert.equal(form.selectedSubcategoryId, '301');
        assert.equal(form.freeSamplePreference, true);
        assert.equal(form.selectedProductId, '9002');
        assert.equal(form.keptMember, 'kept');
      },
    },
    {
      name: 'own recommendation, ids compared as text, several products',
      extra: { recommendation: { subcategoryId: 303, eligibleProductIds: [9011, 9012] } },
      check: (form) => {
        assert.equal(form.selectedSubcategoryId, '303');
        assert.equal(form.freeSamplePreference, false);
        assert.equal(form.selectedProductId, null);
      },
    },
    {
      name: 'recommended subcategory not in the catalog leaves the product choice empty',
      extra: { recommendation: { subcategoryId: 999, eligibleProductIds: [1] }, diagnoses: [{ code: 'H35.31' }] },
      check: (form) => {
        assert.equal(form.selectedSubcategoryId, null);
        assert.equal(form.selectedProductId, null);
        assert.equal(form.recommendationSelection, null);
      },
    },
    {
      name: 'no phone: transferred phone is null',
      patient: { lastName: 'Ng' },
      extra: {},
      check: (form) => {
        assert.equal(form.patientPhone, '');
        assert.equal(form.transferredPhone, null);
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const parsed = parsePatientContext(base(c.patient ?? patient, c.extra));
      assert.equal(parsed.ok, true, parsed.error);
      c.check(formPatchFromContext(parsed.context, FRESH_FORM, CATALOG));
    });
  }
});

test('the demonstration payload passes its own check', () => {
  const parsed = parsePatientContext(demoBridgePayload());
  assert.equal(parsed.ok, true);
  assert.equal(parsed.context.patient.phone.length, 10);
  assert.equal(parsed.context.patient.postalCode.length, 5);
  assert.equal(parsed.context.patient.state.length, 2);
  assert.deepEqual(parsed.context.diagnoses.map((d) => d.code), ['H35.31']);
});
