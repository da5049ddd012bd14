// The enrollment form and everything the wizard derives from it. Pure: no DOM,
// no requests, so the step rules can be checked without a browser.
import {
  emptyRegistration,
  firstIncompleteSection,
  freeSampleProductOf,
  fulfillmentOf,
  isSellable,
  isValidPhone,
  phoneDigits,
} from '../core/cart-logic.js';

/** @typedef {ReturnType<typeof initialForm>} EnrollmentForm */

/** A fresh enrollment form. */
export function initialForm() {
  return {
    activeStep: 'phone',
    patientPhone: '',
    transferredPhone: null,
    lookedUpCustomer: null,
    customerLookupState: 'idle',
    customerLookupPhone: null,
    patientPhoneValid: false,
    selectedDoctorId: null,
    chartDoctorName: null,
    freeSamplePreference: null,
    selectedSubcategoryId: null,
    subcategoryProducts: [],
    selectedFulfillmentType: null,
    selectedProductId: null,
    registrationFormValues: emptyRegistration(),
    billingSameAsShipping: true,
    hasAttemptedRegistrationNext: false,
    receiveMarketingEmails: true,
    customerHasFreeSampleOrder: false,
    customerFreeSampleOrderCheckState: 'idle',
    recommendationSelection: null,
    pendingPhoneAdvance: false,
    source: null,
    addressFirst: false,
  };
}

/**
 * The patch for a newly typed phone number. A recommendation survives a new
 * number (it was made for the chart, not for the number), and never arms the
 * automatic advance: staff confirm such a number themselves.
 * @param {string} digits
 * @param {Partial<EnrollmentForm>} [current]
 */
export function formForNewPhone(digits, current) {
  const recommendation = current?.recommendationSelection || null;
  const patch = {
    pendingPhoneAdvance: isValidPhone(digits) && !recommendation,
    patientPhone: digits,
    transferredPhone: null,
    lookedUpCustomer: null,
    customerLookupPhone: null,
    customerLookupState: 'idle',
    patientPhoneValid: false,
    registrationFormValues: emptyRegistration(digits),
    billingSameAsShipping: true,
    hasAttemptedRegistrationNext: false,
    receiveMarketingEmails: true,
    selectedDoctorId: null,
    customerHasFreeSampleOrder: false,
    customerFreeSampleOrderCheckState: 'idle',
    addressFirst: false,
  };
  if (!recommendation) {
    Object.assign(patch, {
      freeSamplePreference: null,
      selectedSubcategoryId: null,
      subcategoryProducts: [],
      selectedFulfillmentType: null,
      selectedProductId: null,
      recommendationSelection: null,
    });
  }
  return patch;
}

export const FULFILLMENT_TYPES = ['autoship', 'one-time'];

/** Ids are texts in some answers and numbers in others. */
export function sameId(a, b) {
  return a != null && b != null && String(a) === String(b);
}

/** The practice a customer belongs to, directly or through its doctor. */
export function customerPracticeId(customer) {
  const practice = customer?.related?.practice || customer?.related?.doctor?.related?.practice || null;
  return practice?.id != null && practice.id !== '' ? String(practice.id) : null;
}

/** The customer's own doctor as a number, or null. */
export function customerDoctorId(customer) {
  const raw = customer?.related?.doctor?.id ?? customer?.attributes?.doctorId;
  if (raw == null || raw === '') return null;
  const id = Number(raw);
  return Number.isFinite(id) && id > 0 ? id : null;
}

/** Purchase types present among the products, in the fixed order. */
export function purchaseTypesOf(products) {
  return FULFILLMENT_TYPES.filter((type) => products.some((p) => fulfillmentOf(p) === type));
}

/** The purchase type preset when a category is chosen: the only one outside sample mode. */
export function presetPurchaseType(products, sampleMode) {
  const types = purchaseTypesOf(products.filter(isSellable));
  return !sampleMode && types.length === 1 ? types[0] : null;
}

/**
 * Everything the wizard shows or decides, from the form and the catalog.
 * @param {EnrollmentForm} form
 * @param {{catalog?: any[], lookupRunning?: boolean}} context
 */
export function deriveFlow(form, { catalog = [], lookupRunning = false } = {}) {
  const subcategories = Array.isArray(catalog) ? catalog : [];
  const phone = phoneDigits(form.patientPhone || '');
  const phoneValid = isValidPhone(phone);
  const customer = form.lookedUpCustomer || null;
  const recommendation = form.recommendationSelection || null;
  const lookupDone =
    phoneValid &&
    !lookupRunning &&
    form.customerLookupPhone === phone &&
    (form.customerLookupState === 'found' || form.customerLookupState === 'not-found');
  const doctorChosen = form.selectedDoctorId != null && form.selectedDoctorId !== '';
  const needsDoctor = lookupDone && !doctorChosen;
  const catalogHasSamples = subcategories.some((sc) => freeSampleProductOf(sc) != null);
  const stepAfterDoctor =
    recommendation && form.selectedSubcategoryId != null
      ? 'product'
      : catalogHasSamples
        ? 'free-sample'
        : 'subcategory';
  const currentStep = form.activeStep === 'products' ? stepAfterDoctor : form.activeStep;
  const sampleMode = catalogHasSamples && form.freeSamplePreference === true;
  const sampleCheckPending =
    !!customer &&
    (form.customerFreeSampleOrderCheckState === 'idle' || form.customerFreeSampleOrderCheckState === 'checking');
  const visibleCategories = sampleMode
    ? subcategories.filter((sc) => freeSampleProductOf(sc) != null)
    : subcategories;
  const subcategory = subcategories.find((sc) => sameId(sc.id, form.selectedSubcategoryId)) || null;

  const eligibleIds = recommendation && Array.isArray(recommendation.eligibleProductIds)
    ? recommendation.eligibleProductIds.map(Number)
    : null;
  const sellableProducts = (form.subcategoryProducts || []).filter(
    (p) => !!p && isSellable(p) && (!eligibleIds || eligibleIds.includes(Number(p.id))),
  );
  const purchaseTypes = purchaseTypesOf(sellableProducts);
  const needsFulfillmentStep = !sampleMode && purchaseTypes.length === 2;
  const purchaseType = needsFulfillmentStep
    ? form.selectedFulfillmentType || null
    : purchaseTypes.length === 1
      ? purchaseTypes[0]
      : null;
  let productOptions;
  if (sampleMode) productOptions = sellableProducts;
  else if (purchaseType) productOptions = sellableProducts.filter((p) => fulfillmentOf(p) === purchaseType);
  else if (needsFulfillmentStep) productOptions = [];
  else productOptions = sellableProducts;

  const product = sellableProducts.find((p) => sameId(p.id, form.selectedProductId)) || null;
  const sampleProduct = sampleMode && subcategory
    ? freeSampleProductOf(subcategory, recommendation?.freeSampleProductId ?? undefined)
    : null;

  const detailsFirst = !!form.addressFirst || (lookupDone && form.customerLookupState === 'not-found');
  const stepAfterPhone = detailsFirst ? 'patient' : needsDoctor ? 'doctor' : stepAfterDoctor;

  const shipping = form.registrationFormValues?.shippingAddress || {};
  const patientLabel =
    (customer?.attributes?.fullName || '').trim() ||
    [shipping.firstName, shipping.lastName].map((s) => (s || '').trim()).filter(Boolean).join(' ');

  const stepOrder = [
    'phone',
    ...(detailsFirst ? ['patient'] : []),
    'doctor',
    ...(catalogHasSamples ? ['free-sample'] : []),
    'subcategory',
    ...(needsFulfillmentStep ? ['fulfillment'] : []),
    'product',
    ...(detailsFirst ? ['address'] : []),
    'register',
    'review',
  ];

  const registrationComplete =
    firstIncompleteSection(form.registrationFormValues, form.billingSameAsShipping) == null;
  const readyToCheckOut =
    lookupDone &&
    doctorChosen &&
    !!subcategory &&
    !!product &&
    (!sampleMode || !!sampleProduct) &&
    (!!customer || currentStep === 'review' || registrationComplete);

  return {
    phone,
    phoneValid,
    customer,
    recommendation,
    lookupDone,
    needsDoctor,
    catalogHasSamples,
    stepAfterDoctor,
    currentStep,
    sampleMode,
    sampleCheckPending,
    visibleCategories,
    subcategory,
    sellableProducts,
    purchaseTypes,
    needsFulfillmentStep,
    purchaseType,
    productOptions,
    product,
    sampleProduct,
    detailsFirst,
    stepAfterPhone,
    patientLabel,
    stepOrder,
    registrationComplete,
    readyToCheckOut,
  };
}

/** The step Back leads to from a step of the catalog part of the order. */
export function previousStep(stepOrder, step) {
  const at = stepOrder.indexOf(step);
  return at > 0 ? stepOrder[at - 1] : null;
}

/** +1 forward, -1 back, 0 when either step is not in the order or they are the same. */
export function slideDirection(stepOrder, from, to) {
  const a = stepOrder.indexOf(from);
  const b = stepOrder.indexOf(to);
  if (a < 0 || b < 0 || a === b) return 0;
  return b > a ? 1 : -1;
}

/**
 * The step after a product was chosen (or the address step was done):
 * existing patients go to the review, new patients to their missing details.
 * @returns {{step: string, section?: string}}
 */
export function stepAfterProduct(form, derived, { fromAddress = false } = {}) {
  if (derived.customer) return { step: 'review' };
  if (derived.detailsFirst && !fromAddress) return { step: 'address' };
  const section = firstIncompleteSection(form.registrationFormValues, form.billingSameAsShipping);
  return section ? { step: 'register', section } : { step: 'review' };
}
