// Patient details handed over from outside the page (the shell's pipe bridge,
// or the demo's simulated EHR). This module is the only interpreter of such
// payloads: it checks and cleans them, and turns them into a pre-filled
// enrollment form. Nothing here submits anything; staff still confirm every
// step by hand. A payload that fails a check is rejected whole.

import {
  phoneDigits, toStateCode, freeSampleProductOf, productsForSubcategory,
} from './cart-logic.js';

export const BRIDGE_SCHEMA_VERSION = 1;

const MAX_DIAGNOSES = 20;

// A small demonstration subset, tried in this order; the catalog's own rules
// for the reader live elsewhere.
const DEMO_RULES = [
  { prefixes: ['H35.31', 'H35.32', 'Z83.518'], family: 'Macular Support' },
  { prefixes: ['H04.12', 'H02.88'], family: 'Dry Eye Omega-3' },
  { prefixes: ['H01.00', 'B88.0'], family: 'Eyelid Hygiene Foam' },
];

/** Trimmed text of at most `max` characters; anything but a string is "". */
function cleanText(value, max) {
  return typeof value === 'string' ? value.trim().slice(0, max) : '';
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function tenDigitPhone(value) {
  if (typeof value !== 'string' && typeof value !== 'number') return '';
  const digits = phoneDigits(String(value));
  return digits.length === 10 ? digits : '';
}

function stateCodeOf(value) {
  return toStateCode(cleanText(value, 50)) || '';
}

function postalCodeOf(value) {
  const first5 = cleanText(value, 10).slice(0, 5);
  return /^\d{5}$/.test(first5) ? first5 : '';
}

function diagnosesOf(value) {
  if (!Array.isArray(value)) return [];
  return value.slice(0, MAX_DIAGNOSES)
    .map((entry) => {
      const d = isObject(entry) ? entry : {};
      return {
        code: cleanText(d.code, 12).toUpperCase(),
        system: cleanText(d.system, 20) || 'ICD-10-CM',
        description: cleanText(d.description, 120),
      };
    })
    .filter((d) => d.code !== '');
}

function recommendationOf(value) {
  if (!isObject(value) || value.subcategoryId === null || value.subcategoryId === undefined) return null;
  return {
    subcategoryId: value.subcategoryId,
    eligibleProductIds: Array.isArray(value.eligibleProductIds) ? value.eligibleProductIds : [],
    freeSampleProductId: value.freeSampleProductId ?? null,
  };
}

/**
 * Checks a "bridge:patient-context" payload.
 * @returns {{ok: true, context: object} | {ok: false, error: string}}
 */
export function parsePatientContext(payload) {
  if (!isObject(payload)) return { ok: false, error: 'Payload must be an object.' };
  if (payload.version !== BRIDGE_SCHEMA_VERSION) {
    return { ok: false, error: `Unsupported version ${String(payload.version)}.` };
  }
  if (!isObject(payload.patient)) return { ok: false, error: 'Missing patient.' };

  const source = isObject(payload.source) ? payload.source : {};
  const patient = payload.patient;
  const address = isObject(patient.address) ? patient.address : {};
  const encounter = isObject(payload.encounter) ? payload.encounter : {};

  const context = {
    source: {
      ehr: cleanText(source.ehr, 60) || 'EHR',
      method: cleanText(source.method, 40) || 'unknown',
      chartId: cleanText(source.chartId, 80) || null,
      capturedAt: cleanText(source.capturedAt, 40) || null,
    },
    patient: {
      firstName: cleanText(patient.firstName, 50),
      lastName: cleanText(patient.lastName, 50),
      phone: tenDigitPhone(patient.phone),
      email: cleanText(patient.email, 254),
      street: cleanText(address.street, 100),
      street2: cleanText(address.street2, 100),
      city: cleanText(address.city, 50),
      state: stateCodeOf(address.state),
      postalCode: postalCodeOf(address.postalCode),
    },
    doctorName: cleanText(encounter.doctorName, 80) || null,
    diagnoses: diagnosesOf(payload.diagnoses),
    recommendation: recommendationOf(payload.recommendation),
  };

  if (!context.patient.phone && !context.patient.lastName) {
    return { ok: false, error: 'Patient needs at least a phone number or a last name.' };
  }
  return { ok: true, context };
}

function titleOf(subcategory) {
  return subcategory?.attributes?.title ?? subcategory?.title;
}

function productListOf(offer) {
  return Array.isArray(offer) ? offer : (offer?.products ?? []);
}

/**
 * Picks a product family from the diagnoses with the demonstration rules.
 * @returns {{subcategoryId: *, eligibleProductIds: Array, freeSampleProductId: *} | null}
 */
export function resolveRecommendation(diagnoses, catalog) {
  if (!Array.isArray(diagnoses) || !Array.isArray(catalog)) return null;
  for (const diagnosis of diagnoses) {
    const code = typeof diagnosis?.code === 'string' ? diagnosis.code : '';
    const rule = DEMO_RULES.find((r) => r.prefixes.some((p) => code.startsWith(p)));
    if (!rule) continue;
    const subcategory = catalog.find((s) => titleOf(s) === rule.family);
    if (!subcategory) continue;
    const sample = freeSampleProductOf(subcategory);
    const products = productListOf(productsForSubcategory(subcategory, Boolean(sample)));
    if (products.length === 0) continue;
    return {
      subcategoryId: subcategory.id,
      eligibleProductIds: products.map((p) => p.id),
      freeSampleProductId: sample ? sample.id : null,
    };
  }
  return null;
}

/**
 * The enrollment form pre-filled from checked patient details.
 * @param {object} context  the `context` of a successful `parsePatientContext`
 * @param {object} form     a fresh enrollment form
 * @param {Array} catalog   the practice's product subcategories
 */
export function formPatchFromContext(context, form, catalog) {
  const p = context.patient;
  const address = {
    firstName: p.firstName,
    lastName: p.lastName,
    street: p.street,
    street2: p.street2,
    city: p.city,
    state: p.state,
    zip: p.postalCode,
  };
  const next = {
    ...form,
    activeStep: 'phone',
    patientPhone: p.phone,
    transferredPhone: p.phone || null,
    registrationFormValues: {
      phone: p.phone,
      emailAddress: p.email,
      shippingAddress: address,
      billingAddress: { ...address },
    },
    billingSameAsShipping: true,
    chartDoctorName: context.doctorName,
    pendingPhoneAdvance: false,
    source: { kind: 'bridge', ehr: context.source.ehr, receivedAt: new Date().toISOString() },
  };

  const recommendation = context.recommendation ?? resolveRecommendation(context.diagnoses, catalog);
  const subcategory = recommendation && Array.isArray(catalog)
    ? catalog.find((s) => String(s.id) === String(recommendation.subcategoryId))
    : null;
  if (!subcategory) return next;

  const sampleMode = recommendation.freeSampleProductId !== null && recommendation.freeSampleProductId !== undefined;
  const eligible = recommendation.eligibleProductIds;
  return {
    ...next,
    recommendationSelection: {
      freeSampleProductId: recommendation.freeSampleProductId,
      eligibleProductIds: eligible,
    },
    selectedSubcategoryId: subcategory.id,
    subcategoryProducts: productListOf(productsForSubcategory(subcategory, sampleMode)),
    freeSamplePreference: sampleMode,
    selectedProductId: eligible.length === 1 ? eligible[0] : null,
  };
}

/** A fictitious patient for the demo's "Simulate EHR bridge" action. */
export function demoBridgePayload() {
  return {
    version: BRIDGE_SCHEMA_VERSION,
    source: {
      ehr: 'Sample Windows EHR (simulated)',
      method: 'demo',
      chartId: 'DEMO-CHART-20417',
      capturedAt: new Date().toISOString(),
    },
    patient: {
      firstName: 'Rosalind',
      lastName: 'Whitfield',
      phone: '(555) 010-0187',
      email: 'rosalind.whitfield@example.com',
      address: {
        street: '418 Magnolia Ridge Rd',
        street2: '',
        city: 'Birmingham',
        state: 'AL',
        postalCode: '35209',
      },
    },
    encounter: { doctorName: 'Dr. Maren Holloway, OD' },
    diagnoses: [
      { code: 'H35.31', system: 'ICD-10-CM', description: 'Nonexudative age-related macular degeneration' },
    ],
  };
}
