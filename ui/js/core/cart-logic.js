// Enrollment rules and formats: phone numbers, e-mail, names, addresses, the
// product catalog, doctors named by the chart, cards, checkout texts and timings,
// and how API errors become one line for the user. Pure functions only; the card
// expiry check and the year list read the current date.

// ---------------------------------------------------------------------------
// Constants

/** @typedef {{name: string, abbreviation: string}} UsState */

/** @type {readonly UsState[]} */
export const US_STATES = Object.freeze(
  [
    ['Alabama', 'AL'], ['Alaska', 'AK'], ['Arizona', 'AZ'], ['Arkansas', 'AR'], ['California', 'CA'],
    ['Colorado', 'CO'], ['Connecticut', 'CT'], ['Delaware', 'DE'], ['Florida', 'FL'], ['Georgia', 'GA'],
    ['Hawaii', 'HI'], ['Idaho', 'ID'], ['Illinois', 'IL'], ['Indiana', 'IN'], ['Iowa', 'IA'],
    ['Kansas', 'KS'], ['Kentucky', 'KY'], ['Louisiana', 'LA'], ['Maine', 'ME'], ['Maryland', 'MD'],
    ['Massachusetts', 'MA'], ['Michigan', 'MI'], ['Minnesota', 'MN'], ['Mississippi', 'MS'], ['Missouri', 'MO'],
    ['Montana', 'MT'], ['Nebraska', 'NE'], ['Nevada', 'NV'], ['New Hampshire', 'NH'], ['New Jersey', 'NJ'],
    ['New Mexico', 'NM'], ['New York', 'NY'], ['North Carolina', 'NC'], ['North Dakota', 'ND'], ['Ohio', 'OH'],
    ['Oklahoma', 'OK'], ['Oregon', 'OR'], ['Pennsylvania', 'PA'], ['Rhode Island', 'RI'], ['South Carolina', 'SC'],
    ['South Dakota', 'SD'], ['Tennessee', 'TN'], ['Texas', 'TX'], ['Utah', 'UT'], ['Vermont', 'VT'],
    ['Virginia', 'VA'], ['Washington', 'WA'], ['West Virginia', 'WV'], ['Wisconsin', 'WI'], ['Wyoming', 'WY'],
  ].map(([name, abbreviation]) => Object.freeze({ name, abbreviation })),
);

export const REGISTRATION_SECTION_LABELS = Object.freeze({
  contact: 'How can we reach them?',
  shipping: 'Where should we ship their order?',
  billing: 'What is their billing address?',
});

export const CARD_MONTHS = Object.freeze(Array.from({ length: 12 }, (_, i) => String(i + 1).padStart(2, '0')));

export const ORDER_COMPLETED_BODY = "Their first month's supply should arrive within the next few days.";
export const CART_SUCCESS_STATUSES = Object.freeze(['payment_succeeded', 'order_processing', 'order_created']);
export const CART_FAILED_STATUSES = Object.freeze(['payment_cancelled']);
/** Payment-link status polling. */
export const CART_STATUS_POLL_MS = 5000;
/** Card-reader status polling. */
export const READER_POLL_MS = 2000;
/** Card-reader payment time limit. */
export const READER_TIMEOUT_MS = 180000;
/** How long the order success view stays. */
export const SUCCESS_AUTO_CLOSE_MS = 15000;

/** Outcomes the demo backend's simulated card tap can produce. */
export const READER_TAP_OUTCOMES = Object.freeze([
  { value: 'approved', label: 'Approved' },
  { value: 'declined', label: 'Declined' },
  { value: 'insufficient_funds', label: 'Insufficient funds' },
  { value: 'expired', label: 'Expired card' },
  { value: 'processing_error', label: 'Processing error' },
]);
export const READER_CONFIRM_OUTCOMES = Object.freeze([
  { value: 'confirm_agree', label: 'Agree' },
  { value: 'confirm_decline', label: 'Decline' },
  { value: 'confirm_timeout', label: 'Timeout' },
]);

export const MESSAGES = Object.freeze({
  phone: 'Please enter a valid 10-digit phone number.',
  email: 'Please enter a valid email address.',
  shipping: 'Please enter a valid shipping address.',
  billing: 'Please enter a valid billing address.',
  cardNumber: 'Please enter a valid card number.',
  cardMonth: 'Select a month.',
  cardExpiry: 'Select a valid expiration date.',
  cardZip: 'Please enter a valid 5-digit ZIP code.',
  priceUnavailable: 'Price unavailable',
  supplyUnavailable: 'Supply duration unavailable',
  cardVerification: 'Card requires additional verification.',
  cardDeclined: 'Your card was declined.',
});

/** An error raised while preparing checkout; keeps the error that caused it. */
export class CheckoutPreparationError extends Error {
  /** @param {string} message @param {unknown} [originalError] */
  constructor(message, originalError) {
    super(message);
    this.name = 'CheckoutPreparationError';
    this.originalError = originalError;
  }
}

// ---------------------------------------------------------------------------
// Small readers

const text = (value) => (value === null || value === undefined ? '' : String(value));
const onlyDigits = (value) => text(value).replace(/\D/g, '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNonBlankText = (value) => typeof value === 'string' && value.trim() !== '';

/** Reads an attribute of an API resource, flattened or still under `attributes`. */
function field(resource, key) {
  if (!isObject(resource)) return undefined;
  if (resource[key] !== undefined) return resource[key];
  return isObject(resource.attributes) ? resource.attributes[key] : undefined;
}

/** Yes/no values as the backend writes them: booleans, "1"/"true"/"yes" texts, or the number 1. */
function yesNo(value) {
  if (typeof value === 'boolean') return value;
  if (typeof value === 'number') return value === 1;
  if (typeof value === 'string') return ['1', 'true', 'yes'].includes(value.trim().toLowerCase());
  return false;
}

/** The first of the two attributes that is present, read as yes/no. */
function yesNoEither(resource, key, legacyKey) {
  const value = field(resource, key);
  return yesNo(value !== undefined && value !== null ? value : field(resource, legacyKey));
}

/** A non-blank text becomes a number; numbers stay; anything else is NaN. */
function toNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/** Groups up to ten digits as ddd, ddd-d…, ddd-ddd-dddd. */
function groupPhone(digits) {
  const d = digits.slice(0, 10);
  if (d.length <= 3) return d;
  if (d.length <= 6) return `${d.slice(0, 3)}-${d.slice(3)}`;
  return `${d.slice(0, 3)}-${d.slice(3, 6)}-${d.slice(6)}`;
}

// ---------------------------------------------------------------------------
// Phone

/** Digits only; past ten, a leading country code 1 is dropped, else the first ten are kept. */
export function normalizePhone(value) {
  const digits = onlyDigits(value);
  if (digits.length <= 10) return digits;
  return digits[0] === '1' ? digits.slice(1) : digits.slice(0, 10);
}

export function phoneDigits(value) {
  return normalizePhone(value).slice(0, 10);
}

export function formatPhone(value) {
  return groupPhone(normalizePhone(value));
}

export function isValidPhone(value) {
  return normalizePhone(value).length === 10;
}

export function toE164(value) {
  const digits = onlyDigits(value);
  return digits.length === 10 ? `+1${digits}` : `+${digits}`;
}

export function formatLoginPhone(value) {
  let digits = onlyDigits(value);
  if (digits.length === 11 && digits[0] === '1') digits = digits.slice(1);
  return groupPhone(digits.slice(0, 10));
}

// ---------------------------------------------------------------------------
// E-mail, names, intake steps

export function normalizeEmail(value) {
  return text(value).replace(/\s+/g, '').toLowerCase();
}

export function isValidEmail(value) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(normalizeEmail(value));
}

const NAME_PATTERN = /^[A-Za-z0-9\s'-]{1,50}$/;
const STREET_PATTERN = /^[A-Za-z0-9\s'.-]{1,100}$/;

export function isValidName(value) {
  return NAME_PATTERN.test(text(value).trim());
}

/**
 * The step the new-patient intake continues with.
 * @param {{firstName?: string, lastName?: string, email?: string, doctorId?: unknown}} values
 * @returns {'patient'|'doctor'|'products'}
 */
export function intakeStep({ firstName, lastName, email, doctorId } = {}) {
  if (!isValidName(firstName) || !isValidName(lastName) || !isValidEmail(email)) return 'patient';
  return doctorId === undefined || doctorId === null || doctorId === '' ? 'doctor' : 'products';
}

// ---------------------------------------------------------------------------
// Addresses

/** @typedef {{firstName: string, lastName: string, street: string, street2: string, city: string, state: string, zip: string}} FormAddress */

/** @returns {FormAddress} */
export function emptyAddress() {
  return { firstName: '', lastName: '', street: '', street2: '', city: '', state: '', zip: '' };
}

export function emptyRegistration(phone = '') {
  return { phone, emailAddress: '', shippingAddress: emptyAddress(), billingAddress: emptyAddress() };
}

/** Whether a form address is complete enough to ship or bill to. */
export function isValidAddress(address) {
  const a = isObject(address) ? address : {};
  const t = (key) => text(a[key]).trim();
  return (
    NAME_PATTERN.test(t('firstName')) &&
    NAME_PATTERN.test(t('lastName')) &&
    STREET_PATTERN.test(t('street')) &&
    NAME_PATTERN.test(t('city')) &&
    /^[A-Za-z]{2}$/.test(t('state')) &&
    /^\d{5}$/.test(t('zip'))
  );
}

/**
 * @param {{phone?: string, emailAddress?: string, shippingAddress?: FormAddress, billingAddress?: FormAddress}} values
 * @param {'all'|'contact'|'shipping'|'billing'} [section]
 * @param {{billingSameAsShipping?: boolean}} [options]
 */
export function validateRegistration(values, section = 'all', options = {}) {
  const v = isObject(values) ? values : {};
  const billingSame = options.billingSameAsShipping ?? false;
  const errors = {};
  if (section === 'all' || section === 'contact') {
    if (!isValidPhone(v.phone)) errors.phone = MESSAGES.phone;
    if (!isValidEmail(v.emailAddress)) errors.emailAddress = MESSAGES.email;
  }
  if ((section === 'all' || section === 'shipping') && !isValidAddress(v.shippingAddress)) {
    errors.shippingAddress = MESSAGES.shipping;
  }
  if ((section === 'billing' || (section === 'all' && !billingSame)) && !isValidAddress(v.billingAddress)) {
    errors.billingAddress = MESSAGES.billing;
  }
  return { isValid: Object.keys(errors).length === 0, errors };
}

/** @returns {'contact'|'shipping'|'billing'|null} */
export function firstIncompleteSection(values, billingSameAsShipping) {
  const sections = billingSameAsShipping ? ['contact', 'shipping'] : ['contact', 'shipping', 'billing'];
  for (const section of sections) {
    if (!validateRegistration(values, section, { billingSameAsShipping }).isValid) return section;
  }
  return null;
}

export function toApiAddress(address) {
  const a = isObject(address) ? address : {};
  const street2 = text(a.street2).trim();
  return {
    firstName: text(a.firstName),
    lastName: text(a.lastName),
    addressLine1: text(a.street),
    ...(street2 ? { addressLine2: street2 } : {}),
    city: text(a.city),
    stateCode: text(a.state),
    postalCode: text(a.zip),
    countryCode: 'US',
  };
}

/** The first argument that is a text, else "". */
function firstText(...values) {
  for (const value of values) if (typeof value === 'string') return value;
  return '';
}

/** Reads one of a customer's API addresses into the form's shape. */
function readCustomerAddress(customer, attribute) {
  const raw = field(customer, attribute);
  const a = isObject(raw) ? raw : {};
  return {
    firstName: firstText(a.firstName, field(customer, 'firstName')),
    lastName: firstText(a.lastName, field(customer, 'lastName')),
    street: firstText(a.addressLine1, a.street),
    street2: firstText(a.addressLine2, a.street2),
    city: firstText(a.city),
    state: toStateCode(firstText(a.stateCode, a.state)) ?? '',
    zip: firstText(a.postalCode, a.zip),
  };
}

export function customerShippingAddress(customer) {
  if (!isObject(customer)) return null;
  return readCustomerAddress(customer, 'shippingAddress');
}

export function customerBillingAddress(customer) {
  if (!isObject(customer) || !isObject(field(customer, 'billingAddress'))) return null;
  return readCustomerAddress(customer, 'billingAddress');
}

const ADDRESS_FIELDS = ['firstName', 'lastName', 'street', 'street2', 'city', 'state', 'zip'];

export function sameAddress(a, b) {
  if (!isObject(a) || !isObject(b)) return a === b;
  return ADDRESS_FIELDS.every((key) =>
    key === 'street2' ? text(a[key]) === text(b[key]) : a[key] === b[key],
  );
}

const STATE_BY_NAME = new Map(US_STATES.map((s) => [s.name.toLowerCase(), s.abbreviation]));

/** Two letters (any, upper-cased) or a state's name; anything else null. */
export function toStateCode(value) {
  const t = text(value).trim();
  if (!t) return null;
  if (/^[A-Za-z]{2}$/.test(t)) return t.toUpperCase();
  return STATE_BY_NAME.get(t.toLowerCase()) ?? null;
}

// ---------------------------------------------------------------------------
// Money

export function formatMoney(value) {
  const n = toNumber(value);
  return Number.isFinite(n) ? `$${n.toFixed(2)}` : '—';
}

function isValidPrice(value) {
  const n = toNumber(value);
  return Number.isFinite(n) && n >= 0;
}

export function priceLabel(value) {
  return isValidPrice(value) ? formatMoney(value) : MESSAGES.priceUnavailable;
}

// ---------------------------------------------------------------------------
// Products

export function isAutoship(product) {
  return yesNoEither(product, 'isAutoship', 'is_autoship');
}

export function isFreeSample(product) {
  return yesNoEither(product, 'isFreeSampleEnabled', 'is_free_sample_enabled');
}

/** @returns {'autoship'|'one-time'} */
export function fulfillmentOf(product) {
  return isAutoship(product) ? 'autoship' : 'one-time';
}

/** @returns {number|null} */
export function monthsSupply(product) {
  let value = field(product, 'monthsSupply');
  if (value === undefined || value === null) value = field(product, 'months_supply');
  const n = toNumber(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function supplyLabel(months) {
  if (months === null || months === undefined) return MESSAGES.supplyUnavailable;
  return `${months} ${months === 1 ? 'Month' : 'Months'} Supply`;
}

export function productTitle(product) {
  if (!isObject(product)) return '';
  return text(field(product, 'primaryTitle') || field(product, 'title'));
}

export function fulfillmentLabel(type) {
  return type === 'autoship' ? 'Autoship' : 'One-Time';
}

/** Why a product cannot be sold, or null when it can. */
export function productUnavailableReason(product) {
  const price = field(product, 'price');
  if (!isValidPrice(price) || (toNumber(price) === 0 && !isFreeSample(product))) return MESSAGES.priceUnavailable;
  if (monthsSupply(product) === null) return MESSAGES.supplyUnavailable;
  return null;
}

export function isSellable(product) {
  return productUnavailableReason(product) === null;
}

/** The products listed under a catalog subcategory. */
export function subcategoryProductList(subcategory) {
  if (!isObject(subcategory)) return [];
  const list = subcategory.related?.products ?? subcategory.products;
  return Array.isArray(list) ? list.filter(isObject) : [];
}

function sameId(a, b) {
  if (a === null || a === undefined || b === null || b === undefined) return false;
  const x = Number(a);
  return Number.isFinite(x) && x === Number(b);
}

export function freeSampleProductOf(subcategory, specificId) {
  if (!isObject(subcategory)) return null;
  const samples = subcategoryProductList(subcategory).filter((p) => isFreeSample(p) && monthsSupply(p) !== null);
  if (specificId === undefined || specificId === null) return samples[0] ?? null;
  return samples.find((p) => sameId(p.id, specificId)) ?? null;
}

/**
 * The products offered under a subcategory, and the purchase types among them.
 * In free-sample mode only autoship products that can follow a free sample.
 */
export function productsForSubcategory(subcategory, freeSampleMode) {
  const sellable = subcategoryProductList(subcategory).filter(isSellable);
  let products;
  if (freeSampleMode) {
    products = freeSampleProductOf(subcategory)
      ? sellable.filter((p) => isAutoship(p) && !isFreeSample(p))
      : [];
  } else {
    products = sellable.filter((p) => !isFreeSample(p));
  }
  const fulfillmentTypes = ['autoship', 'one-time'].filter((type) => products.some((p) => fulfillmentOf(p) === type));
  return { products, fulfillmentTypes };
}

export function freeSampleLabel(product) {
  if (!isFreeSample(product)) return null;
  const months = monthsSupply(product);
  if (months === null) return 'Free Sample';
  return `${supplyLabel(months).replace(/ Supply$/, '')} Sample Free`;
}

export function subcategoryPriceRange(subcategory, freeSampleMode) {
  const prices = productsForSubcategory(subcategory, freeSampleMode).products.map((p) => toNumber(field(p, 'price')));
  if (prices.length === 0) return MESSAGES.priceUnavailable;
  const low = Math.min(...prices);
  const high = Math.max(...prices);
  return low === high ? priceLabel(low) : `From ${priceLabel(low)} to ${priceLabel(high)}`;
}

export function productSummary({ subcategory, fulfillmentType, product } = {}) {
  const parts = [
    isObject(subcategory) ? text(field(subcategory, 'title')) : '',
    fulfillmentType ? fulfillmentLabel(fulfillmentType) : '',
    isObject(product) ? supplyLabel(monthsSupply(product)) : '',
  ];
  return parts.filter(Boolean).join(' - ');
}

// ---------------------------------------------------------------------------
// Cards

export function emptyCard() {
  return { cardNumber: '', expirationMonth: '', expirationYear: '', zip: '' };
}

export function cardDigits(value, max = 19) {
  return onlyDigits(value).slice(0, max);
}

export function formatCardNumber(value) {
  return cardDigits(value, 19).replace(/(\d{4})(?=\d)/g, '$1 ');
}

/** A card stays valid through the last moment of its expiry month (local time). */
function cardExpired(month, year, now) {
  const m = Number(month);
  if (!Number.isInteger(m) || m < 1 || m > 12) return true;
  if (typeof year !== 'string' || !/^\d{4}$/.test(year)) return true;
  const endOfExpiryMonth = new Date(Number(year), m, 1); // first day after the expiry month
  const startOfThisMonth = new Date(now.getFullYear(), now.getMonth(), 1);
  return endOfExpiryMonth <= startOfThisMonth;
}

/**
 * @param {{cardNumber?: string, expirationMonth?: string, expirationYear?: string, zip?: string}} card
 * @param {Date} [now]
 */
export function validateCard(card, now = new Date()) {
  const c = isObject(card) ? card : {};
  const errors = {};
  const digits = onlyDigits(c.cardNumber);
  if (digits.length < 13 || digits.length > 19) errors.cardNumber = MESSAGES.cardNumber;
  const month = text(c.expirationMonth);
  if (!month) errors.expirationMonth = MESSAGES.cardMonth;
  else if (!text(c.expirationYear) || cardExpired(month, text(c.expirationYear), now)) {
    errors.expirationYear = MESSAGES.cardExpiry;
  }
  const zip = text(c.zip).trim();
  if (zip && !/^\d{5}$/.test(zip)) errors.zip = MESSAGES.cardZip;
  return { isValid: Object.keys(errors).length === 0, errors };
}

export function cardPayload(card) {
  const c = isObject(card) ? card : {};
  const zip = text(c.zip).trim();
  return {
    cardNumber: cardDigits(c.cardNumber),
    expMonth: text(c.expirationMonth),
    expYear: text(c.expirationYear),
    ...(zip ? { postalCode: zip } : {}),
  };
}

export function cardYears(start = new Date().getFullYear(), count = 12) {
  return Array.from({ length: count }, (_, i) => String(Number(start) + i));
}

export function savedCardLabel(profile) {
  const p = isObject(profile) ? profile : {};
  return `Card ending in ${text(p.last4)} · Exp ${text(p.expMonth).padStart(2, '0')}/${text(p.expYear)}`;
}

// ---------------------------------------------------------------------------
// Checkout

export function orderCompletedTitle(patientName) {
  const name = text(patientName).trim();
  return name ? `${name} Order has been completed.` : 'Order has been completed.';
}

const present = (value) => value !== undefined && value !== null && value !== '';

export function submissionCreatedOrder(submission) {
  return present(field(submission, 'orderId')) && field(submission, 'status') === 'order_created';
}

export function terminalSucceeded(terminal) {
  return field(terminal, 'state') === 'succeeded' && present(field(terminal, 'orderId'));
}

/** @returns {number|undefined} */
export function httpStatusOf(error) {
  if (error !== null && typeof error === 'object' && error.response) return error.response.status;
  return undefined;
}

/** The last segment of a validation error's path, e.g. ["customer", "postalCode"] → "postalCode". */
function lastPathSegment(path) {
  const joined = Array.isArray(path) ? path.map(text).join('.') : typeof path === 'string' ? path : '';
  return joined.split('.').filter(Boolean).pop() ?? '';
}

/** One line from a structured (JSON) server message, or null when nothing in it is usable. */
function reduceStructuredMessage(parsed) {
  const items = Array.isArray(parsed) ? parsed : [parsed];
  const parts = [];
  for (const item of items) {
    if (!isObject(item)) continue;
    let line = isNonBlankText(item.message)
      ? item.message.trim()
      : isNonBlankText(item.code)
        ? item.code.trim().replace(/_/g, ' ')
        : '';
    if (!line) continue;
    const segment = lastPathSegment(item.path);
    if (segment) line = `${segment}: ${line}`;
    parts.push(line);
  }
  return parts.length ? parts.join(' ') : null;
}

function serverMessageOf(error) {
  const raw = error?.response?.data?.message;
  if (!isNonBlankText(raw)) return null;
  const trimmed = raw.trim();
  if (trimmed.startsWith('[') || trimmed.startsWith('{')) {
    let parsed;
    try {
      parsed = JSON.parse(trimmed);
    } catch {
      return trimmed;
    }
    return reduceStructuredMessage(parsed);
  }
  return trimmed;
}

function isPreparationError(error) {
  return error instanceof CheckoutPreparationError || (isObject(error) && error.name === 'CheckoutPreparationError');
}

/**
 * One line for the user from any failure of an API call.
 * @param {unknown} error
 * @param {string} [fallback]
 */
export function errorMessage(error, fallback) {
  const preparation = isPreparationError(error) ? error : null;
  const source = preparation ? (preparation.originalError ?? preparation) : error;
  const status = httpStatusOf(source);
  const message = serverMessageOf(source);
  if (status === 409) return message || MESSAGES.cardVerification;
  if (status === 402) return message || MESSAGES.cardDeclined;
  if (message) return message;
  if (preparation && isNonBlankText(preparation.message)) return preparation.message.trim();
  if (source instanceof Error && isNonBlankText(source.message)) return source.message.trim();
  return fallback;
}

// ---------------------------------------------------------------------------
// Doctors named by the chart

const NAME_TITLES = new Set(['dr', 'dr.', 'doctor', 'doctor.', 'prof', 'prof.', 'professor', 'professor.']);
const NAME_SUFFIXES = new Set(['od', 'md', 'do', 'phd', 'faao', 'fnap']);

/** @returns {{first: string|null, last: string}|null} */
function nameParts(value) {
  const tokens = text(value)
    .replace(/[.,]/g, ' ')
    .split(/\s+/)
    .map((t) => t.replace(/['\u2018\u2019]/g, '').toLowerCase())
    .filter((t) => t && !NAME_TITLES.has(t) && !NAME_SUFFIXES.has(t));
  if (tokens.length === 0) return null;
  if (tokens.length === 1) return { first: null, last: tokens[0] };
  return { first: tokens[0], last: tokens[tokens.length - 1] };
}

function doctorNameParts(doctor) {
  const joined = [field(doctor, 'firstName'), field(doctor, 'lastName')]
    .filter((v) => typeof v === 'string' && v.trim())
    .join(' ');
  return nameParts(joined || field(doctor, 'fullName'));
}

function firstNamesMatch(a, b) {
  if (a === b) return true;
  return (a.length === 1 && b.startsWith(a)) || (b.length === 1 && a.startsWith(b));
}

/**
 * The practice's doctor that a name from the chart clearly means, or null.
 * @template T
 * @param {T[]} doctors
 * @param {string} chartName
 * @returns {T|null}
 */
export function matchDoctorByName(doctors, chartName) {
  const wanted = nameParts(chartName);
  if (!wanted || !Array.isArray(doctors)) return null;
  const sameLast = doctors
    .map((doctor) => ({ doctor, parts: doctorNameParts(doctor) }))
    .filter((d) => d.parts && d.parts.last === wanted.last);
  if (sameLast.length === 0) return null;
  const firstsAgree = (d) => wanted.first && d.parts.first && firstNamesMatch(wanted.first, d.parts.first);
  if (sameLast.length === 1) {
    const [only] = sameLast;
    if (wanted.first && only.parts.first && !firstsAgree(only)) return null;
    return only.doctor;
  }
  const survivors = sameLast.filter(firstsAgree);
  return survivors.length === 1 ? survivors[0].doctor : null;
}

// ---------------------------------------------------------------------------
// Recommendations

/**
 * The enrollment-form patch that opens the cart on a reader recommendation, or
 * null when the catalog cannot serve exactly what was recommended.
 */
export function recommendationFormPatch(selection, family, catalog) {
  if (!Array.isArray(catalog) || !isObject(selection) || !Array.isArray(selection.productIds)) return null;
  if (!isObject(family) || family.eligible !== true || !Array.isArray(family.eligibleProducts)) return null;
  const subcategory = catalog.find((s) => isObject(s) && text(s.id) === text(family.subcategoryId));
  if (!subcategory) return null;
  const listed = subcategoryProductList(subcategory);
  if (listed.length === 0) return null;

  const ids = [];
  for (const product of family.eligibleProducts) {
    const id = Number(product?.id);
    if (!Number.isFinite(id) || ids.includes(id)) continue;
    if (selection.productIds.some((x) => sameId(x, id))) ids.push(id);
  }
  if (ids.length === 0) return null;

  const products = listed.filter((p) => isSellable(p) && ids.some((id) => sameId(p.id, id)));
  if (!ids.every((id) => products.some((p) => sameId(p.id, id)))) return null;

  return {
    activeStep: 'phone',
    pendingPhoneAdvance: false,
    recommendationSelection: {
      familyLabel: family.catalogLabel || family.productFamilyKey,
      freeSampleProductId: family.freeSampleProduct?.id ?? null,
      eligibleProductIds: ids,
    },
    selectedSubcategoryId: subcategory.id,
    subcategoryProducts: products,
    freeSamplePreference: false,
    selectedProductId: ids.length === 1 ? ids[0] : null,
  };
}
