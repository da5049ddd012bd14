// Preparing a checkout on the backend and submitting card payments. No DOM:
// the review screen drives these steps and shows what they report.
import {
  CheckoutPreparationError,
  errorMessage,
  httpStatusOf,
  normalizeEmail,
  normalizePhone,
} from '../core/cart-logic.js';

/** The record inside a service answer (services keep the envelope around it). */
export function dataOf(answer) {
  return answer && typeof answer === 'object' && 'data' in answer ? answer.data : answer;
}

function fail(message, originalError) {
  return new CheckoutPreparationError(message, originalError);
}

/**
 * Runs one backend step; a failure becomes a preparation error with the given
 * text, keeping the cause so its server message can be shown.
 */
async function step(message, run) {
  try {
    return await run();
  } catch (err) {
    if (err instanceof CheckoutPreparationError) throw err;
    throw fail(message, err);
  }
}

function positiveId(value) {
  const id = Number(value);
  return Number.isSafeInteger(id) && id > 0 ? id : null;
}

/**
 * Builds a fresh cart for the enrollment: creates a new patient, assigns
 * today's doctor, then fills an emptied cart with the chosen product or the
 * free-sample pair. Resolves to the cart, or null once `isCurrent` says the
 * work was abandoned (start-over, order, sign-out).
 *
 * @param {object} p
 * @param {object} p.api  the services
 * @param {object} p.form  the enrollment form
 * @param {object} p.derived  the wizard's derived values
 * @param {() => boolean} p.isCurrent
 * @param {(customer: object, patch?: object) => void} p.onCustomer  hands a created or updated customer to the form
 */
export async function prepareCart({ api, form, derived, isCurrent, onCustomer }) {
  if (!isCurrent()) return null;
  const doctorId = positiveId(form.selectedDoctorId);
  const product = derived.product;
  if (!doctorId || !product) throw fail('The selected doctor or product is unavailable.');

  let customer = derived.customer;
  if (customer && derived.sampleMode) {
    const confirmedNoSample =
      form.customerFreeSampleOrderCheckState === 'complete' && form.customerHasFreeSampleOrder === false;
    if (!confirmedNoSample) throw fail('Free-sample eligibility could not be confirmed.');
  }

  if (!customer || customer.id == null) {
    const values = form.registrationFormValues;
    const billing = form.billingSameAsShipping ? values.shippingAddress : values.billingAddress;
    const created = await step('Customer creation failed.', () =>
      api.createCustomer(
        doctorId,
        normalizePhone(values.phone),
        normalizeEmail(values.emailAddress),
        values.shippingAddress,
        billing,
        form.receiveMarketingEmails,
      ),
    );
    if (!isCurrent()) return null;
    customer = dataOf(created);
    if (!customer || customer.id == null) throw fail('Customer creation failed.');
    onCustomer(customer, { customerLookupState: 'found' });
  }
  if (!isCurrent()) return null;

  const customerId = positiveId(customer.id);
  if (!customerId) throw fail('The selected customer is unavailable.');

  const currentDoctor = customer.related?.doctor?.id ?? customer.attributes?.doctorId;
  if (positiveId(currentDoctor) !== doctorId) {
    let answer;
    try {
      answer = await api.updateCustomerDoctor(customerId, doctorId);
    } catch (err) {
      throw fail(errorMessage(err, 'Doctor assignment failed.'), err);
    }
    if (!isCurrent()) return null;
    const updated = dataOf(answer);
    if (!updated || updated.id == null) throw fail('Doctor assignment failed.');
    customer = updated;
    onCustomer(customer);
  }
  if (!isCurrent()) return null;

  const cart = dataOf(await step('Cart creation failed.', () => api.createCart(customerId, false)));
  if (!isCurrent()) return null;
  if (!cart || cart.id == null) throw fail('Cart creation failed.');

  let sample = null;
  if (derived.sampleMode) {
    sample = derived.sampleProduct;
    if (!sample) throw fail('The selected free-sample product is unavailable.');
  }

  return step('Cart product setup failed.', async () => {
    const emptied = dataOf(await api.clearCartItems(cart.id));
    if (!emptied || emptied.id == null) throw new Error('Cart was not emptied.');
    if (!isCurrent()) return null;
    const filled = sample
      ? await api.addCartFreeSampleProducts(cart.id, sample.id, product.id)
      : await api.addCartProduct(cart.id, product.id, 1, false);
    if (!isCurrent()) return null;
    const result = dataOf(filled);
    if (!result || result.id == null) throw new Error('Cart was not filled.');
    return result;
  });
}

/** Initialises the checkout of a cart: the cart as initialised and the saved card, if any. */
export async function initializeCart(api, cartId) {
  const init = dataOf(await step('Checkout initialization failed.', () => api.initializeCheckout(cartId)));
  if (!init?.cart) throw fail('Checkout initialization failed.');
  return { cart: init.cart, paymentProfile: init.paymentProfile || null };
}

/** Prepares the cart and initialises its checkout; null when abandoned meanwhile. */
export async function prepareCheckout(options) {
  const cart = await prepareCart(options);
  if (!cart || !options.isCurrent()) return null;
  const checkout = await initializeCart(options.api, cart.id);
  return options.isCurrent() ? checkout : null;
}

/** The backend forgot the initialisation (another change to the cart reset it). */
export function needsReinitialize(err) {
  if (httpStatusOf(err) !== 400) return false;
  const message = err?.response?.data?.message;
  return typeof message === 'string' && /initialized before submitting/i.test(message);
}

/** Submits once, and once more after a fresh initialisation when the backend asks for it. */
async function submitWithReinitialize(api, cartId, submit) {
  try {
    return dataOf(await submit());
  } catch (err) {
    if (!needsReinitialize(err)) throw err;
    await api.initializeCheckout(cartId);
    return dataOf(await submit());
  }
}

/**
 * Pays a cart with a typed card. The checkout is initialised first unless the
 * prepared one belongs to this very cart.
 * @returns {Promise<{checkoutSubmission: object, cart: object|null}>}
 */
export async function submitManualCard(api, { cartId, preparedCartId, payment }) {
  if (String(preparedCartId) !== String(cartId)) await api.initializeCheckout(cartId);
  return submitWithReinitialize(api, cartId, () => api.submitRawCheckout(cartId, payment));
}

/** Pays a prepared cart with the card on file. */
export async function submitSavedCard(api, { cartId }) {
  return submitWithReinitialize(api, cartId, () => api.submitSavedCheckout(cartId));
}
