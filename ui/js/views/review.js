// What the review shows: the patient, the order, the free-sample note, and the
// success view after an order.
import { html, useEffect } from './html.js';
import { Button, EmptyState, Icon, glyph } from './components.js';
import {
  ORDER_COMPLETED_BODY,
  SUCCESS_AUTO_CLOSE_MS,
  customerBillingAddress,
  customerShippingAddress,
  formatMoney,
  formatPhone,
  fulfillmentLabel,
  monthsSupply,
  orderCompletedTitle,
  priceLabel,
  productSummary,
  productTitle,
  sameAddress,
  supplyLabel,
} from '../core/cart-logic.js';

const SAMPLE_BILLING_DELAY = '30 days';

/** The lines of an address as shown on the review; empty when nothing is known. */
export function addressLines(address) {
  if (!address) return [];
  const names = [address.firstName, address.lastName].map((s) => (s || '').trim()).filter(Boolean).join(' ');
  const place = [address.city, address.state, address.zip].map((s) => (s || '').trim()).filter(Boolean).join(', ');
  return [names, (address.street || '').trim(), (address.street2 || '').trim(), place].filter(Boolean);
}

/** The patient values the review shows: the customer's when one exists, else the form's. */
export function reviewPatient(form, customer) {
  if (customer) {
    const attrs = customer.attributes || {};
    const shipping = customerShippingAddress(customer);
    const billing = customerBillingAddress(customer);
    const billingEmpty = !billing || (!(billing.street || '').trim() && !(billing.city || '').trim());
    return {
      name: (attrs.fullName || '').trim() || [attrs.firstName, attrs.lastName].filter(Boolean).join(' '),
      email: attrs.emailAddress || '',
      phone: attrs.phone || '',
      shipping,
      billing: billingEmpty ? null : billing,
      billingSame: billingEmpty || sameAddress(shipping, billing),
    };
  }
  const values = form.registrationFormValues || {};
  const shipping = values.shippingAddress || null;
  return {
    name: [shipping?.firstName, shipping?.lastName].map((s) => (s || '').trim()).filter(Boolean).join(' '),
    email: values.emailAddress || '',
    phone: values.phone || form.patientPhone || '',
    shipping,
    billing: form.billingSameAsShipping ? shipping : values.billingAddress || null,
    billingSame: !!form.billingSameAsShipping,
  };
}

function supplyWithoutWord(product) {
  return supplyLabel(monthsSupply(product)).replace(/ Supply$/, '');
}

/** The deferred (renewal) item of a free-sample cart. */
function deferredItem(cart) {
  const items = cart?.related?.cartItems || [];
  return items.find((item) => item.futurePayment && typeof item.futurePayment === 'object') || null;
}

function Lines({ lines, empty }) {
  if (!lines.length) return html`<span>${empty}</span>`;
  return html`<span class="pld-review-lines">${lines.map((l) => html`<span class="block">${l}</span>`)}</span>`;
}

function Row({ label, children }) {
  return html`<div class="pld-review-row"><dt>${label}</dt><dd>${children}</dd></div>`;
}

function EditButton({ title, onClick, disabled }) {
  return html`<button
    type="button"
    class="pl-summary__edit pld-review-edit"
    title=${title}
    aria-label=${title}
    disabled=${disabled}
    onClick=${(e) => {
      e.preventDefault();
      onClick();
    }}
  ><${Icon} name="pencil" size=${14} /></button>`;
}

/** The staff note shown for a free-sample order. */
export function SampleNote({ product, cart }) {
  if (!product) {
    return html`<p class="pld-review-note" data-testid="pellora-sample-note">
      Card <strong>verification only</strong>. <strong>No charge today.</strong> Billing begins in
      ${' '}<strong>${SAMPLE_BILLING_DELAY}</strong> when Autoship starts.
    </p>`;
  }
  const future = deferredItem(cart)?.futurePayment || null;
  const futurePrice = Number.isFinite(future?.price) ? future.price : Number(product.attributes?.price ?? product.price);
  const futureTax = Number.isFinite(future?.tax) ? future.tax : 0;
  const interval = supplyWithoutWord(product).toLowerCase();
  return html`<p class="pld-review-note" data-testid="pellora-sample-note">
    Card <strong>verification only</strong>. <strong>No charge today.</strong> Autoship in
    ${' '}<strong>${SAMPLE_BILLING_DELAY}</strong>: <strong>${priceLabel(futurePrice)}</strong>
    ${futureTax > 0
      ? html` plus <strong>${formatMoney(futureTax)}</strong> tax (<strong>${formatMoney(futurePrice + futureTax)}</strong> total)`
      : null}, every <strong>${interval}</strong>.
  </p>`;
}

/**
 * The two folding panels of the review.
 * @param {object} p
 */
export function ReviewSummary({
  form,
  derived,
  doctorName,
  cart,
  total,
  editsLocked,
  onEditPatient,
  onEditProduct,
}) {
  const patient = reviewPatient(form, derived.customer);
  const product = derived.product;
  const summary = productSummary({
    subcategory: derived.subcategory,
    fulfillmentType: product ? (derived.sampleMode ? 'autoship' : derived.purchaseType) : null,
    product,
  });
  const title = (product && productTitle(product)) || summary || 'Selected product';
  const detail = product
    ? [supplyLabel(monthsSupply(product)), fulfillmentLabel(derived.sampleMode ? 'autoship' : derived.purchaseType)]
        .filter(Boolean)
        .join(' • ')
    : '';
  const sample = derived.sampleMode ? derived.sampleProduct : null;
  const sampleText = sample ? `${supplyWithoutWord(sample)} sample free` : null;
  const tax = Number(cart?.attributes?.tax);
  const shippingLines = addressLines(patient.shipping);
  // The edit buttons sit beside the folding panels, not in their summaries:
  // a control inside a summary is unreachable for screen readers.
  return html`<div class="pld-review" data-testid="pellora-review-summary">
    <div class="pld-review-fold">
    <details class="pl-card pld-review-panel" aria-labelledby="pld-review-patient-title">
      <summary class="pld-review-preview">
        <span class="pld-review-preview__icon">${glyph('user')}</span>
        <span class="pld-review-preview__text">
          <span class="pld-review-preview__title" id="pld-review-patient-title">Patient info</span>
          <strong>${patient.name}</strong>
          <span class="block">${formatPhone(patient.phone)}</span>
          <span class="block">${patient.shipping?.street || ''}</span>
        </span>
      </summary>
      <dl class="pld-review-rows">
        <${Row} label="Name">${patient.name}</${Row}>
        <${Row} label="Email">${patient.email}</${Row}>
        <${Row} label="Phone">${formatPhone(patient.phone)}</${Row}>
        <${Row} label="Shipping"><${Lines} lines=${shippingLines} empty="Not provided" /></${Row}>
        <${Row} label="Billing">
          ${patient.billingSame
            ? 'Same as shipping'
            : html`<${Lines} lines=${addressLines(patient.billing)} empty="Not provided" />`}
        </${Row}>
      </dl>
    </details>
    ${editsLocked ? null : html`<${EditButton} title="Edit patient info" onClick=${onEditPatient} />`}
    </div>
    <div class="pld-review-fold">
    <details class="pl-card pld-review-panel" aria-labelledby="pld-review-order-title">
      <summary class="pld-review-preview">
        <span class="pld-review-preview__icon">${glyph('package')}</span>
        <span class="pld-review-preview__text">
          <span class="pld-review-preview__title" id="pld-review-order-title">Order</span>
          <strong>${title}</strong>
          ${detail ? html`<span class="block">${detail}</span>` : null}
          ${sampleText ? html`<span class="block pld-review-sample">${sampleText}</span>` : null}
          <span class="block">Total <strong data-testid="pellora-review-total">${priceLabel(total)}</strong>
            ${tax > 0 ? html` Tax ${formatMoney(tax)}` : null}</span>
        </span>
      </summary>
      <dl class="pld-review-rows">
        <${Row} label="Doctor">${doctorName || ''}</${Row}>
        ${form.freeSamplePreference != null && derived.catalogHasSamples
          ? html`<${Row} label="Free sample">${form.freeSamplePreference ? 'Yes' : 'No'}</${Row}>`
          : null}
        <${Row} label="Product">${summary}</${Row}>
      </dl>
    </details>
    ${editsLocked || !product ? null : html`<${EditButton} title="Edit product" onClick=${onEditProduct} />`}
    </div>
    ${derived.sampleMode ? html`<${SampleNote} product=${product} cart=${cart} />` : null}
  </div>`;
}

/** The order success view; it closes by itself after a while. */
export function OrderSuccess({ details, onClose }) {
  useEffect(() => {
    const timer = setTimeout(() => onClose?.(), SUCCESS_AUTO_CLOSE_MS);
    return () => clearTimeout(timer);
  }, []);
  return html`<div class="pld-order-success" data-testid="pellora-order-success">
    <${EmptyState}
      icon=${glyph('circle-check-big')}
      title=${orderCompletedTitle(details?.patientName || '')}
      headingLevel=${2}
      description=${ORDER_COMPLETED_BODY}
      action=${html`<${Button} fullWidth onClick=${() => onClose?.()}>Close</${Button}>`}
    />
  </div>`;
}

