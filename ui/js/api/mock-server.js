// Demo backend: an in-memory imitation of the maker's REST API, the hosted sign-in
// service and the matching-definition query, so the demo build runs the whole
// workflow without a network. Every record in it is fictitious demo data. It uses no
// page, platform or network facility, so it also runs under Node (tests, the local
// HTTPS stand-in for live mode).

import { READER_RULES_DATA } from '../core/reader-rules-data.js';
import { DEMO_CREDENTIALS, DEMO_PHONES, DEMO_CARDS } from './demo-accounts.js';

export { DEMO_CREDENTIALS, DEMO_PHONES, DEMO_CARDS };

const DEMO_USER_UUID = '8f1d3c52-6b0e-4d7a-9a31-2c5e7f104b77';
const PRACTICE = { type: 'practice', id: '77', attributes: { title: 'Lakeside Family Eye Care (Demo)' } };
const PRACTICE_REF = { type: 'practice', id: PRACTICE.id };
const STAFF = { firstName: 'Jordan', lastName: 'Avery' };
const RECOVERY_TTL_MS = 10 * 60 * 1000;

const DOCTORS = [
  ['501', 'Maren', 'Holloway', 'OD'],
  ['502', 'Theo', 'Castellanos', 'OD'],
  ['503', 'Priya', 'Lindqvist', 'MD'],
].map(([id, firstName, lastName, degree]) => ({
  type: 'doctor',
  id,
  attributes: { firstName, lastName, fullName: `Dr. ${firstName} ${lastName}, ${degree}` },
  related: { practice: PRACTICE_REF },
}));

const SUBCATEGORIES = [
  { id: '301', title: 'Macular Support', description: 'AREDS2-based eye vitamin', thumb: ['#E0F2FE', '#0369A1', 'M'] },
  { id: '302', title: 'Dry Eye Omega-3', description: 'Re-esterified omega-3', thumb: ['#ECFEFF', '#0E7490', 'Ω'] },
  { id: '303', title: 'Eyelid Hygiene Foam', description: 'Tea tree lid cleanser', thumb: ['#F0FDF4', '#15803D', 'F'] },
  { id: '304', title: 'Eyelid Hygiene Wipes', description: 'Tea tree lid wipes', thumb: ['#FEFCE8', '#A16207', 'W'] },
];

const CATEGORIES = [
  { id: '21', title: 'Eye Vitamins', subcategoryIds: ['301', '302'] },
  { id: '22', title: 'Lid & Lash Care', subcategoryIds: ['303', '304'] },
];

// subcategory, title, primary title, price, autoship, months, free sample
const PRODUCT_ROWS = [
  ['301', '1 Month Free Sample', 'Macular Support Softgels', 0, false, 1, true],
  ['301', '1 Month Autoship', 'Macular Support Softgels', 39.95, true, 1, false],
  ['301', '3 Month Autoship', 'Macular Support Softgels', 107.85, true, 3, false],
  ['301', '6 Month Autoship', 'Macular Support Softgels', 203.7, true, 6, false],
  ['301', '1 Month One-Time', 'Macular Support Softgels', 44.95, false, 1, false],
  ['301', '3 Month One-Time', 'Macular Support Softgels', 122.85, false, 3, false],
  ['302', '1 Month Free Sample', 'Dry Eye Omega-3 Softgels', 0, false, 1, true],
  ['302', '1 Month Autoship', 'Dry Eye Omega-3 Softgels', 42.95, true, 1, false],
  ['302', '3 Month Autoship', 'Dry Eye Omega-3 Softgels', 116.85, true, 3, false],
  ['302', '1 Month One-Time', 'Dry Eye Omega-3 Softgels', 47.95, false, 1, false],
  ['303', '1 Month Autoship', 'Tea Tree Lid Foam', 24.95, true, 1, false],
  ['303', '1 Month One-Time', 'Tea Tree Lid Foam', 27.95, false, 1, false],
  ['304', '1 Month One-Time', 'Tea Tree Lid Wipes', 26.95, false, 1, false],
  ['304', '2 Month One-Time', 'Tea Tree Lid Wipes', 49.95, false, 2, false],
];

const ADDRESS_BOOK = [
  ['100 Main St', 'Birmingham', '35203'],
  ['2410 Main St', 'Huntsville', '35801'],
  ['18 Magnolia Ave', 'Montgomery', '36104'],
  ['725 Oak Ridge Rd', 'Tuscaloosa', '35401'],
  ['3300 Dauphin St', 'Mobile', '36606'],
  ['41 Pine Hollow Dr', 'Auburn', '36830'],
  ['902 Cedar Ln', 'Florence', '35630'],
  ['57 N Main St', 'Dothan', '36301'],
  ['1200 River Park Blvd', 'Decatur', '35601'],
  ['66 Willow Ct', 'Hoover', '35244'],
  ['410 Lakeshore Pkwy', 'Homewood', '35209'],
  ['8 Church St', 'Athens', '35611'],
  ['1550 S Main St', 'Gadsden', '35901'],
  ['390 Camellia Pl', 'Opelika', '36801'],
  ['2205 W Elm St', 'Prattville', '36067'],
  ['77 Highland Ave', 'Anniston', '36201'],
].map(([addressLine1, city, postalCode], index) => ({
  placeId: `demo-place-${index + 1}`, addressLine1, addressLine2: '', city, stateCode: 'AL', postalCode,
}));

const ABBREVIATIONS = {
  street: 'st', avenue: 'ave', road: 'rd', drive: 'dr', lane: 'ln', court: 'ct', place: 'pl', parkway: 'pkwy',
  boulevard: 'blvd', north: 'n', south: 's', east: 'e', west: 'w', alabama: 'al',
};
const LONG_FORMS = Object.fromEntries(Object.entries(ABBREVIATIONS).map(([long, short]) => [short, long]));

const READERS = [
  { id: 11, label: 'Front Desk Reader', isSimulated: true },
  { id: 12, label: 'Optical Counter Reader', isSimulated: true },
];

const READER_FAILURES = {
  declined: 'The card was declined. Try another card.',
  insufficient_funds: 'Insufficient funds. Try another card.',
  expired: 'The card is expired. Try another card.',
  processing_error: 'The reader had a processing error. Try again.',
  confirm_decline: 'The customer declined on the reader.',
  confirm_timeout: 'The reader timed out waiting for the customer.',
};

// --- small helpers -------------------------------------------------------------

const digitsOf = (value) => String(value ?? '').replace(/\D+/g, '');
const lastTenDigits = (value) => digitsOf(value).slice(-10);
const money = (amount) => (Math.round(amount * 100) / 100).toFixed(2);
const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');

function ok(data, message = 'OK') {
  return { status: 200, json: { status: 'success', message, data } };
}

function error(status, message) {
  return { status, json: { status: 'error', message, data: null } };
}

function authError(status, code, msg) {
  return { status, json: { error: code, msg } };
}

function randomBase36(length) {
  const bytes = new Uint8Array(length);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

function luhnValid(digits) {
  let sum = 0;
  for (let i = 0; i < digits.length; i += 1) {
    let d = Number(digits[digits.length - 1 - i]);
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

function thumbnail([background, color, glyph]) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">`
    + `<rect width="64" height="64" rx="14" fill="${background}"/>`
    + `<text x="32" y="42" text-anchor="middle" font-family="Segoe UI,Arial" font-size="28" font-weight="700" fill="${color}">${glyph}</text>`
    + `</svg>`;
  return `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
}

function addressWords(value) {
  return String(value ?? '')
    .toLowerCase()
    .replace(/[.,#]/g, ' ')
    .split(/\s+/)
    .filter((word) => word && word !== 'usa')
    .map((word) => ABBREVIATIONS[word] ?? word);
}

function knownWords(entry) {
  const words = [entry.addressLine1, entry.city, entry.stateCode, entry.postalCode].flatMap(addressWords);
  return words.flatMap((word) => (LONG_FORMS[word] ? [word, LONG_FORMS[word]] : [word]));
}

function addressMatches(entry, input) {
  const wanted = addressWords(input);
  if (wanted.length === 0) return false;
  const known = knownWords(entry);
  return wanted.every((word) => known.some((candidate) => candidate.startsWith(word)));
}

/** Stored address form: the API address with only the keys the backend keeps. */
function storedAddress(value) {
  if (!isObject(value)) return null;
  const address = {
    firstName: text(value.firstName),
    lastName: text(value.lastName),
    addressLine1: text(value.addressLine1),
    city: text(value.city),
    stateCode: text(value.stateCode),
    postalCode: text(value.postalCode),
    countryCode: 'US',
  };
  const line2 = text(value.addressLine2).trim();
  if (line2) address.addressLine2 = line2;
  return address;
}

// The country code alone (always "US") does not make an address worth storing.
const hasAddressContent = (value) => isObject(value)
  && Object.entries(value).some(([key, v]) => key !== 'countryCode' && typeof v === 'string' && v.trim() !== '');

function parsePath(path) {
  const raw = String(path ?? '');
  const queryAt = raw.indexOf('?');
  const route = (queryAt >= 0 ? raw.slice(0, queryAt) : raw).replace(/^\/+|\/+$/g, '');
  const query = new URLSearchParams(queryAt >= 0 ? raw.slice(queryAt + 1) : '');
  return { route, query, segments: route === '' ? [] : route.split('/') };
}

function bearerToken(headers) {
  if (!isObject(headers)) return null;
  for (const [name, value] of Object.entries(headers)) {
    if (name.toLowerCase() === 'authorization' && typeof value === 'string' && value.startsWith('Bearer ')) {
      return value.slice('Bearer '.length);
    }
  }
  return null;
}

// --- the backend ---------------------------------------------------------------

/**
 * @param {{ latencyMs?: number, now?: (() => number) | number, paymentLinkPollsUntilPaid?: number }} [options]
 */
export function createMockServer(options = {}) {
  const latencyMs = Number.isFinite(options.latencyMs) ? options.latencyMs : 350;
  const clock = typeof options.now === 'function' ? options.now
    : Number.isFinite(options.now) ? () => options.now : () => Date.now();
  const pollsUntilPaid = Number.isFinite(options.paymentLinkPollsUntilPaid) ? options.paymentLinkPollsUntilPaid : 2;
  const nowIso = () => new Date(clock()).toISOString();

  const staffUser = {
    type: 'employee',
    id: '1201',
    attributes: {
      firstName: STAFF.firstName,
      lastName: STAFF.lastName,
      salute: '',
      emailAddress: DEMO_CREDENTIALS.email,
      phone: digitsOf(DEMO_CREDENTIALS.phone),
      role: 'staff',
    },
    related: { practice: PRACTICE },
  };

  const products = PRODUCT_ROWS.map(([subcategoryId, title, primaryTitle, price, isAutoship, monthsSupply, isFreeSampleEnabled], index) => {
    const id = String(9001 + index);
    return {
      type: 'product',
      id,
      attributes: {
        title, primaryTitle, sku: `DEMO-${id}`, price: money(price), imageUrl: '', isAutoship, monthsSupply, isFreeSampleEnabled, subcategoryId,
      },
    };
  });
  const productById = new Map(products.map((product) => [product.id, product]));

  const catalog = {
    type: 'catalog',
    id: '1',
    attributes: { title: 'Demo Catalog' },
    related: {
      categories: CATEGORIES.map((category) => ({
        type: 'product_category',
        id: category.id,
        attributes: { title: category.title },
        related: { subcategories: category.subcategoryIds.map(subcategoryResource) },
      })),
    },
  };

  function subcategoryResource(id) {
    const sub = SUBCATEGORIES.find((entry) => entry.id === id);
    const own = products.filter((product) => product.attributes.subcategoryId === id);
    const prices = own.filter((product) => !product.attributes.isFreeSampleEnabled).map((product) => Number(product.attributes.price));
    return {
      type: 'product_subcategory',
      id,
      attributes: {
        title: sub.title,
        imageUrl: thumbnail(sub.thumb),
        description: sub.description,
        lowestPrice: money(Math.min(...prices)),
        highestPrice: money(Math.max(...prices)),
      },
      related: { products: own },
    };
  }

  let patients = new Map();
  let carts = new Map();
  const counters = { patient: 4200, cart: 7000, cartItem: 1, order: 100230 };
  const sessions = new Map();
  const otpRequests = new Map();
  const challenges = new Map();

  function seedPatients() {
    const savedCardYear = new Date(clock()).getUTCFullYear() + 2;
    const seeds = [
      {
        id: 4101, firstName: 'Harriet', lastName: 'Quill', emailAddress: 'harriet.quill@example.com',
        phone: digitsOf(DEMO_PHONES.existing), doctorId: '501', receiveMarketingEmails: true,
        address: { addressLine1: '100 Main St', city: 'Birmingham', stateCode: 'AL', postalCode: '35203' },
        hadFreeSample: false, savedCard: null,
      },
      {
        id: 4102, firstName: 'Desmond', lastName: 'Okafor', emailAddress: 'desmond.okafor@example.com',
        phone: digitsOf(DEMO_PHONES.existingWithSampleAndSavedCard), doctorId: '502', receiveMarketingEmails: false,
        address: { addressLine1: '18 Magnolia Ave', addressLine2: 'Apt 4B', city: 'Montgomery', stateCode: 'AL', postalCode: '36104' },
        hadFreeSample: true, savedCard: { last4: '4242', expMonth: 8, expYear: savedCardYear },
      },
    ];
    patients = new Map(seeds.map(({ address, ...rest }) => {
      const stored = storedAddress({ firstName: rest.firstName, lastName: rest.lastName, ...address });
      return [rest.id, { ...rest, shippingAddress: stored, billingAddress: { ...stored } }];
    }));
  }

  seedPatients();

  const doctorById = (id) => DOCTORS.find((doctor) => doctor.id === String(id)) ?? null;
  const patientByPhone = (digits) => [...patients.values()].find((patient) => patient.phone === digits) ?? null;

  function patientResource(patient) {
    return {
      type: 'customer',
      id: String(patient.id),
      attributes: {
        firstName: patient.firstName,
        lastName: patient.lastName,
        fullName: `${patient.firstName} ${patient.lastName}`.trim(),
        emailAddress: patient.emailAddress,
        phone: patient.phone,
        receiveMarketingEmails: patient.receiveMarketingEmails,
        shippingAddress: patient.shippingAddress,
        billingAddress: patient.billingAddress,
        doctorId: patient.doctorId ?? null,
      },
      related: { doctor: patient.doctorId ? doctorById(patient.doctorId) : null, practice: PRACTICE },
    };
  }

  function itemResource(item) {
    const product = productById.get(item.productId);
    const productPrice = Number(product.attributes.price);
    const price = item.isFreeSample ? 0 : productPrice;
    return {
      type: 'cart-item',
      id: String(item.id),
      attributes: {
        isFreeSample: item.isFreeSample,
        quantity: item.quantity,
        price: money(price),
        discount: '0.00',
        tax: '0.00',
        subtotal: money(price * item.quantity),
        futurePayment: item.deferred ? { price: money(productPrice), tax: '0.00', taxRate: '0' } : null,
      },
      related: { product },
    };
  }

  function cartSubtotal(cart) {
    return cart.items
      .filter((item) => !item.isFreeSample && !item.deferred)
      .reduce((sum, item) => sum + Number(productById.get(item.productId).attributes.price) * item.quantity, 0);
  }

  function cartResource(cart) {
    const patient = patients.get(cart.purchaserId) ?? null;
    const subtotal = money(cartSubtotal(cart));
    return {
      type: 'cart',
      id: String(cart.id),
      attributes: {
        type: 'pellora',
        orderId: cart.order ? String(cart.order.id) : null,
        isPortalDelivered: cart.isPortalDelivered,
        subtotal,
        shipping: '0.00',
        tax: '0.00',
        total: subtotal,
      },
      related: {
        purchaser: patient ? patientResource(patient) : null,
        doctor: patient?.doctorId ? doctorById(patient.doctorId) : null,
        practice: PRACTICE,
        cartItems: cart.items.map(itemResource),
        order: cart.order
          ? { type: 'order', id: String(cart.order.id), attributes: { createdAt: cart.order.createdAt, createdOn: cart.order.createdAt } }
          : null,
      },
    };
  }

  function submissionResource(cart) {
    return {
      type: 'checkout-submission',
      id: `cs_${cart.id}`,
      attributes: {
        status: 'order_created',
        orderId: String(cart.order.id),
        paymentIntentId: cart.order.paymentIntentId,
        paymentIntentStatus: 'succeeded',
      },
    };
  }

  function terminalResource(cart) {
    return { type: 'terminal-checkout', id: `tc_${cart.id}`, attributes: { ...cart.terminal } };
  }

  /** Records the order once; a second completion of the same cart changes nothing. */
  function completeOrder(cart, paymentIntentPrefix) {
    if (!cart.order) {
      cart.order = { id: counters.order, createdAt: nowIso(), paymentIntentId: `${paymentIntentPrefix}${cart.id}` };
      counters.order += 1;
      cart.status = 'order_created';
      cart.updatedAt = cart.order.createdAt;
      const patient = patients.get(cart.purchaserId);
      if (patient && cart.items.some((item) => item.isFreeSample)) patient.hadFreeSample = true;
    }
    return submissionResource(cart);
  }

  function issueSession(identity = {}) {
    const accessToken = `demo-at-${randomBase36(24)}${clock().toString(36)}`;
    const refreshToken = `demo-rt-${randomBase36(32)}`;
    const stored = { phone: text(identity.phone), email: text(identity.email) };
    sessions.set(accessToken, { identity: stored, refreshToken });
    return {
      access_token: accessToken,
      refresh_token: refreshToken,
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: Math.floor(clock() / 1000) + 3600,
      user: {
        id: DEMO_USER_UUID,
        phone: stored.phone,
        email: stored.email,
        app_metadata: { practice_id: PRACTICE.id, role: 'staff' },
        user_metadata: { first_name: STAFF.firstName, last_name: STAFF.lastName },
        created_at: '2025-01-15T14:00:00Z',
      },
    };
  }

  // --- sign-in service ---

  function handleAuth(method, path, body) {
    const { route, query } = parsePath(path);
    const data = isObject(body) ? body : {};
    const isDemoPhone = (value) => lastTenDigits(value) === digitsOf(DEMO_CREDENTIALS.phone);
    if (method === 'POST' && route === 'otp') {
      if (!isDemoPhone(data.phone)) {
        return authError(400, 'invalid_request', `Phone number not recognized for this demo. Use ${DEMO_CREDENTIALS.phone}.`);
      }
      otpRequests.set(lastTenDigits(data.phone), clock());
      return { status: 200, json: {} };
    }
    if (method === 'POST' && route === 'verify') {
      // The code is only good for the demo staff member's own number.
      if (data.token !== DEMO_CREDENTIALS.otp || !isDemoPhone(data.phone)) {
        return authError(400, 'invalid_grant', 'Token has expired or is invalid');
      }
      return { status: 200, json: issueSession({ phone: text(data.phone) }) };
    }
    if (method === 'POST' && route === 'token' && query.get('grant_type') === 'password') {
      const email = text(data.email).trim().toLowerCase();
      if (email !== DEMO_CREDENTIALS.email || data.password !== DEMO_CREDENTIALS.password) {
        return authError(400, 'invalid_grant', 'Invalid login credentials');
      }
      return { status: 200, json: issueSession({ email }) };
    }
    if (method === 'POST' && route === 'token' && query.get('grant_type') === 'refresh_token') {
      for (const [accessToken, session] of sessions) {
        if (typeof data.refresh_token === 'string' && session.refreshToken === data.refresh_token) {
          sessions.delete(accessToken);
          return { status: 200, json: issueSession(session.identity) };
        }
      }
      return authError(400, 'invalid_grant', 'Invalid Refresh Token');
    }
    if (method === 'POST' && route === 'logout') return { status: 204, json: null };
    return authError(404, 'not_found', `Unknown auth route ${route}`);
  }

  // --- the maker's API ---

  function handleApi(method, path, body, headers) {
    const { route, query, segments } = parsePath(path);
    const data = isObject(body) && isObject(body.data) ? body.data : isObject(body) ? body : {};
    const [first, second, third] = segments;

    if (method === 'POST' && route === 'auth/password/recovery/request') {
      const id = `chl_${randomBase36(8)}`;
      const expiresAt = new Date(clock() + RECOVERY_TTL_MS).toISOString();
      challenges.set(id, { email: text(data.email).trim().toLowerCase(), expiresAt });
      return ok({ challenge: { type: 'password-recovery-challenge', id, attributes: { expiresAt } } });
    }
    if (method === 'POST' && route === 'auth/password/recovery/complete') {
      if (typeof data.challengeId !== 'string' || !challenges.has(data.challengeId)) {
        return error(410, 'That code has expired. Request a new code to continue.');
      }
      if (data.code !== DEMO_CREDENTIALS.otp) return error(401, 'Invalid code');
      return ok({ updated: true });
    }
    if (route === 'status') return ok({ status: 'ok', environment: 'demo' });

    const token = bearerToken(headers);
    if (!token || !sessions.has(token)) return error(401, 'Authentication required');

    if (method === 'GET' && route === 'auth/me') return ok({ user: staffUser });
    if (method === 'POST' && route === 'auth/logout') {
      sessions.delete(token);
      return ok({});
    }
    if (method === 'GET' && route === 'doctors') return ok({ doctors: DOCTORS });
    if (method === 'GET' && first === 'practices' && segments.length === 3 && third === 'product-catalogs') {
      if (second !== PRACTICE.id) return error(403, 'Forbidden');
      return ok({ catalog });
    }
    if (first === 'customers') {
      const answer = handleCustomers(method, segments, data);
      if (answer) return answer;
    }
    if (method === 'POST' && route === 'carts') {
      const purchaserId = Number(data.cart?.related?.purchaser?.id);
      if (!patients.has(purchaserId)) return error(400, 'purchaser: not found');
      const cart = {
        id: counters.cart,
        purchaserId,
        isPortalDelivered: data.cart?.attributes?.isPortalDelivered === true,
        items: [],
        initialized: false,
        status: 'open',
        pollCount: 0,
        order: null,
        terminal: null,
        updatedAt: nowIso(),
      };
      counters.cart += 1;
      carts.set(cart.id, cart);
      return ok({ cart: cartResource(cart) });
    }
    if (first === 'carts' && /^\d+$/.test(second ?? '')) {
      const cart = carts.get(Number(second));
      if (!cart) return error(404, 'Cart not found');
      return handleCart(method, cart, segments.slice(2).join('/'), data);
    }
    if (method === 'GET' && route === 'address-lookup/autocomplete') {
      const input = query.get('input') ?? '';
      const suggestions = ADDRESS_BOOK.filter((entry) => addressMatches(entry, input)).slice(0, 5).map((entry) => ({
        type: 'address-suggestion',
        id: entry.placeId,
        attributes: {
          mainText: entry.addressLine1,
          secondaryText: `${entry.city}, ${entry.stateCode}, USA`,
          description: `${entry.addressLine1}, ${entry.city}, ${entry.stateCode}, USA`,
        },
      }));
      return ok({ suggestions });
    }
    if (method === 'GET' && first === 'address-lookup' && second === 'place' && segments.length === 3) {
      let placeId = null;
      try {
        placeId = decodeURIComponent(segments[2]);
      } catch {
        placeId = null;
      }
      const entry = ADDRESS_BOOK.find((candidate) => candidate.placeId === placeId);
      if (!entry) return error(404, 'Place not found');
      const formattedAddress = `${entry.addressLine1}, ${entry.city}, ${entry.stateCode} ${entry.postalCode}, USA`;
      return ok({ address: { type: 'address', id: entry.placeId, attributes: { ...entry, formattedAddress } } });
    }
    if (method === 'GET' && route === 'address-lookup/geocode') return error(404, 'No match');

    // Routes the desktop page does not use, answered so other clients of the demo work.
    if (method === 'GET' && first === 'me' && second === 'pellora' && segments.length === 3
      && ['rewards-summary', 'earnings-summary', 'enrollments-summary'].includes(third)) {
      return ok({ summary: { type: 'rewards-summary', id: third, attributes: { total: '0.00', count: 0 } } });
    }
    if (method === 'GET' && first === 'practices' && second === PRACTICE.id && route.endsWith('/customers/notifications') && segments.length === 5) {
      return ok({ notifications: [] });
    }

    return error(404, `Route not implemented in demo backend: ${method} ${route}`);
  }

  function handleCustomers(method, segments, data) {
    const [, second, third] = segments;
    if (method === 'GET' && (segments.length === 1 || (segments.length === 2 && second === 'search'))) {
      return ok({ customers: [] });
    }
    if (method === 'POST' && second === 'phone-lookup' && segments.length === 2) {
      const digits = lastTenDigits(data.phoneNumber);
      if (digits.length < 10) return error(400, 'Please enter a valid phone number.');
      if (digits === digitsOf(DEMO_PHONES.otherPractice)) {
        return error(409, "This customer belongs to another practice and can't be used for checkout.");
      }
      const patient = patientByPhone(digits);
      if (!patient) return error(404, 'Customer not found');
      return ok({ customer: patientResource(patient) });
    }
    if (method === 'POST' && segments.length === 1) {
      const attributes = isObject(data.customer?.attributes) ? data.customer.attributes : {};
      const phone = digitsOf(attributes.phoneNumber);
      const phoneError = phoneProblem(phone, null);
      if (phoneError) return phoneError;
      const doctor = doctorById(data.customer?.related?.doctor?.id);
      if (!doctor) return error(400, 'doctor: not found');
      const patient = {
        id: counters.patient,
        firstName: text(attributes.firstName).trim(),
        lastName: text(attributes.lastName).trim(),
        emailAddress: text(attributes.emailAddress).trim(),
        phone,
        doctorId: doctor.id,
        receiveMarketingEmails: attributes.receiveMarketingEmails === true,
        shippingAddress: storedAddress(attributes.shippingAddress),
        billingAddress: storedAddress(attributes.billingAddress),
        hadFreeSample: false,
        savedCard: null,
      };
      counters.patient += 1;
      patients.set(patient.id, patient);
      return ok({ customer: patientResource(patient) }, 'Customer created');
    }
    if (!/^\d+$/.test(second ?? '')) return null;
    const patient = patients.get(Number(second));
    if (!patient) return error(404, 'Customer not found');
    if (method === 'GET' && segments.length === 2) return ok({ customer: patientResource(patient) });
    if (method === 'GET' && segments.length === 3 && third === 'has-free-sample-order') {
      return ok({
        customerFreeSampleOrderCheck: {
          type: 'customer-free-sample-order-check',
          id: String(patient.id),
          attributes: { hasFreeSampleOrder: patient.hadFreeSample },
        },
      });
    }
    if (method === 'PATCH' && segments.length === 2) return updatePatient(patient, data);
    return null;
  }

  /** A telephone must be ten digits and belong to nobody else (the other practice included). */
  function phoneProblem(phone, ownId) {
    if (phone.length !== 10) return error(400, 'phoneNumber: invalid');
    const holder = patientByPhone(phone);
    if ((holder && holder.id !== ownId) || phone === digitsOf(DEMO_PHONES.otherPractice)) {
      return error(409, 'A customer with this phone number already exists.');
    }
    return null;
  }

  function updatePatient(patient, data) {
    const attributes = isObject(data.customer?.attributes) ? data.customer.attributes : {};
    const doctorRef = data.customer?.related?.doctor;
    let doctor = null;
    if (doctorRef != null && doctorRef.id != null) {
      doctor = doctorById(doctorRef.id);
      if (!doctor) return error(400, 'doctor: not found');
    }
    let phone = null;
    if (attributes.phoneNumber !== undefined) {
      phone = digitsOf(attributes.phoneNumber);
      const phoneError = phoneProblem(phone, patient.id);
      if (phoneError) return phoneError;
    }
    if (doctor) patient.doctorId = doctor.id;
    if (typeof attributes.firstName === 'string') patient.firstName = attributes.firstName.trim();
    if (typeof attributes.lastName === 'string') patient.lastName = attributes.lastName.trim();
    if (typeof attributes.emailAddress === 'string') patient.emailAddress = attributes.emailAddress.trim();
    if (phone !== null) patient.phone = phone;
    if (hasAddressContent(attributes.shippingAddress)) patient.shippingAddress = storedAddress(attributes.shippingAddress);
    if (hasAddressContent(attributes.billingAddress)) patient.billingAddress = storedAddress(attributes.billingAddress);
    return ok({ customer: patientResource(patient) });
  }

  function handleCart(method, cart, rest, data) {
    if (method === 'GET' && rest === '') return ok({ cart: cartResource(cart) });
    // A checked-out cart is final: nothing but reads (and its status) may touch it.
    if (cart.order && method !== 'GET') return error(409, 'This cart has already been checked out.');
    if (method === 'PATCH' && rest === '') {
      const purchaserId = Number(data.cart?.related?.purchaser?.id);
      if (purchaserId) {
        if (!patients.has(purchaserId)) return error(400, 'purchaser: not found');
        cart.purchaserId = purchaserId;
      }
      return ok({ cart: cartResource(cart) });
    }
    const patient = patients.get(cart.purchaserId) ?? null;
    const changed = () => {
      cart.initialized = false;
      cart.updatedAt = nowIso();
      return ok({ cart: cartResource(cart) });
    };
    if (method === 'DELETE' && rest === 'items') {
      cart.items = [];
      return changed();
    }
    if (method === 'DELETE' && /^items\/[^/]+$/.test(rest)) {
      const itemId = rest.slice('items/'.length);
      cart.items = cart.items.filter((item) => String(item.id) !== itemId);
      return changed();
    }
    if (method === 'POST' && rest === 'items') {
      const product = productById.get(String(data.item?.related?.product?.id));
      if (!product) return error(400, 'product: not found');
      const quantity = Number.isInteger(data.item?.attributes?.quantity) && data.item.attributes.quantity > 0
        ? data.item.attributes.quantity : 1;
      addItem(cart, product, quantity, data.item?.attributes?.isFreeSample === true, false);
      return changed();
    }
    if (method === 'POST' && rest === 'free-sample-products') {
      const sample = productById.get(String(data.freeSampleProductId));
      if (!sample || !sample.attributes.isFreeSampleEnabled) return error(400, 'freeSampleProductId: invalid');
      const deferred = productById.get(String(data.deferredProductId));
      if (!deferred || !deferred.attributes.isAutoship) return error(400, 'deferredProductId must be an autoship product');
      if (patient?.hadFreeSample) return error(409, 'This patient already has a free sample order on file.');
      addItem(cart, sample, 1, true, false);
      addItem(cart, deferred, 1, false, true);
      return changed();
    }
    if (method === 'POST' && rest === 'checkout/initialize') {
      if (cart.items.length === 0) return error(400, 'Cart is empty.');
      cart.initialized = true;
      return ok({
        cart: cartResource(cart),
        checkoutInitialization: {
          type: 'checkout-initialization',
          id: `ci_${cart.id}`,
          attributes: { paymentProfile: patient?.savedCard ? { ...patient.savedCard } : null },
        },
      });
    }
    if (method === 'POST' && rest === 'checkout/submit-raw') {
      if (!cart.initialized) return error(400, 'Checkout must be initialized before submitting.');
      const payment = isObject(data.payment) ? data.payment : data;
      const digits = digitsOf(payment.cardNumber);
      if (digits === digitsOf(DEMO_CARDS.declined)) return error(402, 'Your card was declined.');
      if (digits === digitsOf(DEMO_CARDS.insufficientFunds)) return error(402, 'Your card has insufficient funds.');
      if (digits.length < 13 || !luhnValid(digits)) return error(402, 'Your card number is incorrect.');
      if (patient) {
        patient.savedCard = { last4: digits.slice(-4), expMonth: Number(payment.expMonth), expYear: Number(payment.expYear) };
      }
      const checkoutSubmission = completeOrder(cart, 'pi_demo_');
      return ok({ checkoutSubmission, cart: cartResource(cart) });
    }
    if (method === 'POST' && rest === 'checkout/submit-saved') {
      if (!patient?.savedCard) return error(402, 'No saved payment method on file.');
      const checkoutSubmission = completeOrder(cart, 'pi_demo_');
      return ok({ checkoutSubmission, cart: cartResource(cart) });
    }
    if (method === 'GET' && rest === 'checkout/terminal-readers') return ok({ readers: READERS });
    if (method === 'POST' && rest === 'checkout/submit-terminal') {
      cart.terminal = { state: 'waiting', phase: 'collect', message: 'Waiting for the card...', orderId: null, readerId: data.readerId ?? null };
      return ok({ terminalCheckout: terminalResource(cart) });
    }
    if (method === 'GET' && rest === 'checkout/terminal-status') {
      if (!cart.terminal) return error(404, 'No reader payment in progress.');
      return ok({ terminalCheckout: terminalResource(cart) });
    }
    if (method === 'POST' && rest === 'checkout/terminal-simulate-tap') {
      // Only a payment still waiting on the reader can take a tap; a cancelled or
      // failed one must never turn into an order.
      if (cart.terminal?.state !== 'waiting') return error(400, 'No reader payment in progress.');
      const outcome = typeof data.outcome === 'string' && data.outcome ? data.outcome : 'approved';
      if (outcome === 'approved' || outcome === 'confirm_agree') {
        const submission = completeOrder(cart, 'pi_demo_tml_');
        Object.assign(cart.terminal, { state: 'succeeded', phase: 'done', message: 'Payment approved.', orderId: submission.attributes.orderId });
      } else {
        Object.assign(cart.terminal, { state: 'failed', phase: 'done', message: READER_FAILURES[outcome] ?? 'The payment did not complete.' });
      }
      return ok({ terminalCheckout: terminalResource(cart) });
    }
    if (method === 'POST' && rest === 'checkout/terminal-cancel') {
      if (!cart.terminal) return error(400, 'No reader payment in progress.');
      if (cart.terminal.state === 'waiting') {
        Object.assign(cart.terminal, { state: 'canceled', message: 'Payment canceled on the reader.' });
      }
      return ok({ terminalCheckout: terminalResource(cart) });
    }
    if (method === 'POST' && rest === 'checkout-access/sms') {
      cart.status = 'awaiting_patient';
      cart.pollCount = 0;
      cart.updatedAt = nowIso();
      return ok({
        checkoutAccess: { type: 'checkout-access', id: `ca_${cart.id}`, attributes: { channel: 'sms', sentAt: cart.updatedAt } },
      }, 'Checkout link sent');
    }
    if (method === 'POST' && rest === 'demo/complete-payment-link') {
      completeOrder(cart, 'pi_demo_link_');
      return ok({ cart: cartResource(cart) });
    }
    if (method === 'GET' && rest === 'status') {
      if (cart.status === 'awaiting_patient') {
        cart.pollCount += 1;
        if (cart.pollCount > pollsUntilPaid) completeOrder(cart, 'pi_demo_link_');
      }
      return ok({
        cartStatus: {
          type: 'cart-status',
          id: String(cart.id),
          attributes: {
            status: cart.status === 'open' ? 'pending' : cart.status,
            orderId: cart.order ? String(cart.order.id) : null,
            paymentIntentId: cart.order?.paymentIntentId ?? null,
            updatedAt: nowIso(),
          },
        },
      });
    }
    return error(404, `Route not implemented in demo backend: ${method} carts/${cart.id}${rest ? `/${rest}` : ''}`);
  }

  function addItem(cart, product, quantity, isFreeSample, deferred) {
    cart.items.push({ id: counters.cartItem, productId: product.id, quantity, isFreeSample, deferred });
    counters.cartItem += 1;
  }

  function handleMatchingRules(method, path) {
    if (method === 'GET' && parsePath(path).route === 'pellora_matching_config') {
      return { status: 200, json: [{ revision: 1, definitions: READER_RULES_DATA.rules }] };
    }
    return { status: 404, json: { error: 'not_found' } };
  }

  function handleSync({ service, method = 'GET', path = '', body, headers } = {}) {
    const verb = String(method || 'GET').toUpperCase();
    let answer;
    if (service === 'matching-rules') answer = handleMatchingRules(verb, path);
    else if (service === 'auth') answer = handleAuth(verb, path, body);
    else answer = handleApi(verb, path, body, headers);
    // Hand out copies so nobody outside can change the backend's records.
    return { status: answer.status, json: answer.json == null ? null : copy(answer.json) };
  }

  async function handle(request) {
    if (latencyMs > 0) await new Promise((resolve) => setTimeout(resolve, latencyMs));
    return handleSync(request);
  }

  function reset() {
    seedPatients();
    carts = new Map();
  }

  return { handle, handleSync, issueSession, reset };
}
