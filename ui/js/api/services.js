// One named operation per backend endpoint. Each keeps the answer's envelope and
// puts the normalised record the screens use in place of its `data`.

import { normalizeEmail, normalizePhone, toApiAddress } from '../core/cart-logic.js';
import { MATCHING_RULE_MAX_CHARS } from '../core/reader-web-rules.js';

export { normalizeEmail, normalizePhone };

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string';

/** A number as it is; anything else read as a decimal ("39.95" → 39.95, missing → NaN). */
function toNumber(value) {
  return typeof value === 'number' ? value : Number.parseFloat(value);
}

/** A yes/no value: "1", "true" or "yes" in text; exactly 1 as a number; otherwise its truth. */
function yesNo(value) {
  if (typeof value === 'string') return ['1', 'true', 'yes'].includes(value.trim().toLowerCase());
  if (typeof value === 'number') return value === 1;
  return Boolean(value);
}

const listOf = (value) => (Array.isArray(value) ? value : []);
const segment = (value) => encodeURIComponent(String(value));

// --- normalisers -------------------------------------------------------------

export function normalizeProduct(product) {
  if (!isObject(product)) return null;
  const attributes = isObject(product.attributes) ? product.attributes : {};
  let isFreeSampleEnabled = false;
  if (attributes.isFreeSampleEnabled != null) isFreeSampleEnabled = yesNo(attributes.isFreeSampleEnabled);
  else if (attributes.isFreeSampleOption != null) isFreeSampleEnabled = yesNo(attributes.isFreeSampleOption);
  return {
    type: product.type,
    id: product.id,
    attributes: {
      ...attributes,
      imageUrl: attributes.imageUrl ?? '',
      price: toNumber(attributes.price),
      isFreeSampleEnabled,
    },
  };
}

export function normalizeSubcategory(subcategory) {
  const attributes = isObject(subcategory?.attributes) ? subcategory.attributes : {};
  return {
    type: subcategory?.type,
    id: subcategory?.id,
    attributes: {
      ...attributes,
      imageUrl: attributes.imageUrl ?? '',
      lowestPrice: toNumber(attributes.lowestPrice),
      highestPrice: toNumber(attributes.highestPrice),
    },
    related: { products: listOf(subcategory?.related?.products).map(normalizeProduct).filter(Boolean) },
  };
}

export function normalizeDoctor(doctor) {
  if (!isObject(doctor)) return null;
  return { type: doctor.type, id: doctor.id, attributes: doctor.attributes, related: doctor.related };
}

export function normalizeCustomer(customer) {
  if (!isObject(customer)) return null;
  const attributes = isObject(customer.attributes) ? customer.attributes : {};
  let phone = '';
  if (isText(attributes.phone)) phone = attributes.phone;
  else if (isText(attributes.phoneNumber)) phone = attributes.phoneNumber;
  const record = {
    type: customer.type,
    id: Number(customer.id),
    attributes: { ...attributes, emailAddress: isText(attributes.emailAddress) ? attributes.emailAddress : '', phone },
  };
  if (isObject(customer.related)) {
    const doctor = normalizeDoctor(customer.related.doctor);
    record.related = {
      ...customer.related,
      doctor,
      practice: customer.related.practice ?? doctor?.related?.practice ?? null,
    };
  }
  return record;
}

/** The purchaser of a cart may be a user record whose id reads "prefix:42". */
function normalizePurchaser(purchaser) {
  if (!isObject(purchaser)) return null;
  const idText = String(purchaser.id ?? '');
  return normalizeCustomer({
    ...purchaser,
    type: purchaser.type === 'user' ? 'customer' : purchaser.type,
    id: idText.slice(idText.lastIndexOf(':') + 1),
  });
}

function normalizeFuturePayment(value) {
  if (value == null) return value;
  return { price: toNumber(value.price), tax: toNumber(value.tax), taxRate: toNumber(value.taxRate) };
}

function normalizeCartItem(item) {
  const attributes = isObject(item?.attributes) ? item.attributes : {};
  const normalized = {
    type: item?.type,
    id: item?.id,
    isFreeSample: yesNo(attributes.isFreeSample),
    quantity: attributes.quantity,
    price: toNumber(attributes.price),
    futurePayment: normalizeFuturePayment(attributes.futurePayment),
    subtotal: toNumber(attributes.subtotal),
    product: normalizeProduct(item?.related?.product),
  };
  if (attributes.discount !== undefined) normalized.discount = toNumber(attributes.discount);
  if (attributes.tax !== undefined) normalized.tax = toNumber(attributes.tax);
  return normalized;
}

export function normalizeCart(cart) {
  const attributes = isObject(cart.attributes) ? cart.attributes : {};
  const related = isObject(cart.related) ? cart.related : {};
  const customer = normalizePurchaser(related.customer ?? related.purchaser);
  const cartItems = listOf(related.cartItems ?? related.items).map(normalizeCartItem);
  const order = isObject(related.order)
    ? { type: related.order.type, id: related.order.id, attributes: related.order.attributes }
    : null;
  return {
    type: cart.type,
    id: cart.id,
    attributes: {
      orderId: attributes.orderId ?? null,
      isPortalDelivered: attributes.isPortalDelivered,
      subtotal: toNumber(attributes.subtotal),
      shipping: toNumber(attributes.shipping),
      tax: toNumber(attributes.tax),
      total: toNumber(attributes.total),
    },
    related: {
      customer,
      doctor: normalizeDoctor(related.doctor) ?? customer?.related?.doctor ?? null,
      order,
      practice: related.practice ?? customer?.related?.practice ?? null,
      cartItems,
      products: cartItems.map((item) => item.product).filter(Boolean),
    },
  };
}

export function normalizeCheckoutSubmission(submission) {
  const attributes = isObject(submission?.attributes) ? submission.attributes : submission ?? {};
  const orderIdValue = attributes.orderId;
  const orderId = orderIdValue == null || orderIdValue === '' ? NaN : Number(orderIdValue);
  return {
    status: attributes.status,
    orderId: Number.isFinite(orderId) ? orderId : null,
    paymentIntentId: attributes.paymentIntentId ?? null,
    paymentIntentStatus: attributes.paymentIntentStatus ?? null,
  };
}

export function normalizePaymentProfile(profile) {
  if (!isObject(profile)) return null;
  const last4 = isText(profile.last4) ? profile.last4.trim() : '';
  const expMonth = toNumber(profile.expMonth);
  const expYear = toNumber(profile.expYear);
  if (!last4 || !Number.isFinite(expMonth) || !Number.isFinite(expYear)) return null;
  return { last4, expMonth, expYear };
}

function normalizeUser(user) {
  const source = isObject(user.attributes) ? user.attributes : {};
  const attributes = { ...source, emailAddress: isText(source.emailAddress) ? source.emailAddress : '' };
  return {
    ...user,
    id: Number(user.id),
    attributes,
    fullName: () => [attributes.firstName, attributes.lastName].filter((part) => part != null).join(' '),
  };
}

// --- request bodies ----------------------------------------------------------

const doctorRef = (doctorId) => ({ type: 'doctor', id: doctorId });
const customerRef = (customerId) => ({ type: 'customer', id: customerId });
const apiAddress = (address) => (address ? toApiAddress(address) : null);

function queryString(params) {
  return new URLSearchParams(params).toString();
}

// --- the inventory -----------------------------------------------------------

/**
 * @param {(path: string, options?: object) => Promise<any>} apiRequest
 * @param {{ matchingRules?: () => Promise<{ status: number, text: string }> }} [transport]
 */
export function createServices(apiRequest, transport = {}) {
  const withData = (envelope, data, extra = {}) => ({ ...envelope, data, ...extra });
  const post = (path, body) => apiRequest(path, { method: 'POST', body });

  async function cartCall(path, options) {
    const envelope = await apiRequest(path, options);
    if (!isObject(envelope?.data?.cart)) throw new Error('Cart response did not include cart data.');
    return withData(envelope, normalizeCart(envelope.data.cart));
  }

  async function terminalCall(path, options) {
    const envelope = await apiRequest(path, options);
    const record = envelope?.data?.terminalCheckout;
    if (!isObject(record)) throw new Error('Terminal response did not include terminal checkout data.');
    return withData(envelope, { terminalCheckout: isObject(record.attributes) ? record.attributes : {} });
  }

  async function checkoutSubmit(path, body) {
    const envelope = await post(path, body);
    const submission = envelope?.data?.checkoutSubmission;
    if (!isObject(submission)) throw new Error('Checkout submit response did not include checkout submission data.');
    const cart = envelope.data.cart;
    return withData(envelope, {
      checkoutSubmission: normalizeCheckoutSubmission(submission),
      cart: isObject(cart) ? normalizeCart(cart) : null,
    });
  }

  async function customerCall(path, options) {
    const envelope = await apiRequest(path, options);
    return withData(envelope, normalizeCustomer(envelope?.data?.customer));
  }

  const checkout = (cartId, rest) => `carts/${segment(cartId)}/checkout/${rest}`;

  return {
    normalizePhone,
    normalizeEmail,
    normalizeCustomer,

    async getCurrentUser() {
      const envelope = await apiRequest('auth/me');
      const data = envelope?.data;
      let user = null;
      if (isObject(data?.user)) user = data.user;
      else if (isObject(data) && data.type != null && data.id != null && isObject(data.attributes)) user = data;
      if (!user) throw new Error('Current user response did not include a user record.');
      return withData(envelope, { ...data, user: normalizeUser(user) });
    },

    logoutUser: () => post('auth/logout', {}),

    async listDoctors() {
      const envelope = await apiRequest('doctors/');
      return withData(envelope, listOf(envelope?.data?.doctors));
    },

    async getProductCatalog(practiceId) {
      const envelope = await apiRequest(`practices/${segment(practiceId)}/product-catalogs`);
      const categories = listOf(envelope?.data?.catalog?.related?.categories).filter(isObject).map((category) => ({
        type: category.type,
        id: category.id,
        attributes: { title: category.attributes?.title },
        subcategories: listOf(category.related?.subcategories).map(normalizeSubcategory),
      }));
      return withData(envelope, categories.flatMap((category) => category.subcategories), { categories });
    },

    async findCustomerByPhone(phoneDigits) {
      // A 403 here means "not this practice's patient", not a lost session.
      return customerCall('customers/phone-lookup', {
        method: 'POST',
        body: { data: { phoneNumber: phoneDigits } },
        emitForbiddenEvent: false,
      });
    },

    getCustomerById: (customerId) => customerCall(`customers/${segment(customerId)}`),

    createCustomer(doctorId, phone, emailAddress, shippingAddress, billingAddress, receiveMarketingEmails) {
      return customerCall('customers', {
        method: 'POST',
        body: {
          data: {
            customer: {
              attributes: {
                firstName: shippingAddress?.firstName ?? '',
                lastName: shippingAddress?.lastName ?? '',
                emailAddress,
                phoneNumber: phone,
                receiveMarketingEmails: yesNo(receiveMarketingEmails),
                shippingAddress: apiAddress(shippingAddress),
                billingAddress: apiAddress(billingAddress),
              },
              related: { doctor: doctorRef(doctorId) },
            },
          },
        },
      });
    },

    async getCustomerHasFreeSampleOrder(customerId) {
      const envelope = await apiRequest(`customers/${segment(customerId)}/has-free-sample-order`);
      const answer = envelope?.data?.customerFreeSampleOrderCheck?.attributes?.hasFreeSampleOrder;
      // A missing answer must not read as "no sample yet": that would hand out a second one.
      if (answer == null || typeof answer === 'object') {
        throw new Error('Free-sample check response did not include a result.');
      }
      return withData(envelope, yesNo(answer));
    },

    updateCustomerDoctor(customerId, doctorId) {
      return customerCall(`customers/${segment(customerId)}`, {
        method: 'PATCH',
        body: { data: { customer: { attributes: {}, related: { doctor: doctorRef(doctorId) } } } },
      });
    },

    updateCustomer(customerId, changes = {}) {
      const attributes = {};
      for (const key of ['firstName', 'lastName', 'emailAddress', 'phoneNumber']) {
        if (changes[key] !== undefined) attributes[key] = changes[key];
      }
      attributes.shippingAddress = apiAddress(changes.shippingAddress);
      if (changes.billingAddress) attributes.billingAddress = apiAddress(changes.billingAddress);
      return customerCall(`customers/${segment(customerId)}`, {
        method: 'PATCH',
        body: { data: { customer: { attributes } } },
      });
    },

    createCart(purchaserId, isPortalDelivered) {
      return cartCall('carts', {
        method: 'POST',
        body: {
          data: {
            cart: {
              attributes: { type: 'pellora', isPortalDelivered: Boolean(isPortalDelivered) },
              related: { purchaser: customerRef(purchaserId) },
            },
          },
        },
      });
    },

    getCart: (cartId) => cartCall(`carts/${segment(cartId)}`),

    addCartProduct(cartId, productId, quantity, isFreeSample) {
      return cartCall(`carts/${segment(cartId)}/items`, {
        method: 'POST',
        body: {
          data: {
            item: {
              attributes: { quantity: quantity ?? 1, isFreeSample: Boolean(isFreeSample) },
              related: { product: { type: 'product', id: productId } },
            },
          },
        },
      });
    },

    addCartFreeSampleProducts(cartId, freeSampleProductId, deferredProductId) {
      return cartCall(`carts/${segment(cartId)}/free-sample-products`, {
        method: 'POST',
        body: { data: { freeSampleProductId, deferredProductId } },
      });
    },

    removeCartItem: (cartId, cartItemId) =>
      cartCall(`carts/${segment(cartId)}/items/${segment(cartItemId)}`, { method: 'DELETE', body: {} }),

    clearCartItems: (cartId) => cartCall(`carts/${segment(cartId)}/items`, { method: 'DELETE', body: {} }),

    updateCartCustomer(cartId, purchaserId) {
      return cartCall(`carts/${segment(cartId)}`, {
        method: 'PATCH',
        body: { data: { cart: { related: { purchaser: customerRef(purchaserId) } } } },
      });
    },

    submitCart: (cartId) => post(`carts/${segment(cartId)}/checkout-access/sms`, {}),

    async initializeCheckout(cartId) {
      const envelope = await apiRequest(checkout(cartId, 'initialize'), { method: 'POST' });
      const data = envelope?.data;
      if (!isObject(data?.cart)) throw new Error('Checkout initialize response did not include cart data.');
      const checkoutInitialization = isObject(data.checkoutInitialization) ? data.checkoutInitialization : null;
      return withData(envelope, {
        cart: normalizeCart(data.cart),
        checkoutInitialization,
        paymentProfile: normalizePaymentProfile(checkoutInitialization?.attributes?.paymentProfile),
      });
    },

    submitRawCheckout: (cartId, payment) => checkoutSubmit(checkout(cartId, 'submit-raw'), { payment }),

    submitSavedCheckout: (cartId) => checkoutSubmit(checkout(cartId, 'submit-saved')),

    async listTerminalReaders(cartId) {
      const envelope = await apiRequest(checkout(cartId, 'terminal-readers'));
      return withData(envelope, { readers: listOf(envelope?.data?.readers) });
    },

    submitTerminalCheckout: (cartId, readerId) =>
      terminalCall(checkout(cartId, 'submit-terminal'), { method: 'POST', body: { readerId } }),

    getTerminalCheckoutStatus: (cartId) => terminalCall(checkout(cartId, 'terminal-status')),

    cancelTerminalCheckout: (cartId) => terminalCall(checkout(cartId, 'terminal-cancel'), { method: 'POST' }),

    simulateTerminalTap: (cartId, outcome) =>
      terminalCall(checkout(cartId, 'terminal-simulate-tap'), { method: 'POST', body: { outcome } }),

    async getCartStatus(cartId) {
      const envelope = await apiRequest(`carts/${segment(cartId)}/status`);
      const data = envelope?.data;
      const cartStatus = isObject(data?.cartStatus) ? data.cartStatus : {
        type: 'cart-status',
        id: cartId,
        attributes: {
          status: data?.status ?? 'unknown',
          orderId: null,
          paymentIntentId: null,
          updatedAt: null,
        },
      };
      return withData(envelope, { cartStatus });
    },

    getAddressAutocompleteSuggestions: (input, sessionToken) =>
      apiRequest(`address-lookup/autocomplete?${queryString({ input: input ?? '', sessiontoken: sessionToken ?? '' })}`),

    getAddressDetails: (placeId, sessionToken) =>
      apiRequest(`address-lookup/place/${segment(placeId)}?${queryString({ sessiontoken: sessionToken ?? '' })}`),

    geocodeAddress: (addressText) => apiRequest(`address-lookup/geocode?${queryString({ address: addressText ?? '' })}`),

    demoCompletePaymentLink: (cartId) => post(`carts/${segment(cartId)}/demo/complete-payment-link`, {}),

    async getMatchingRules() {
      if (typeof transport?.matchingRules !== 'function') throw new Error('Matching configuration unavailable.');
      const answer = await transport.matchingRules();
      if (answer?.status !== 200 || typeof answer.text !== 'string' || answer.text.length > MATCHING_RULE_MAX_CHARS) {
        throw new Error('Matching configuration unavailable.');
      }
      return JSON.parse(answer.text);
    },
  };
}
