// Shared page components. They emit the class names the product stylesheet
// (vendor/pellora-0.9.9) styles; desktop-only additions use the pld- prefix.
import { html, useState, useEffect, useLayoutEffect, useRef, useId } from './html.js';
import { ICONS } from './icons-data.js';
import {
  US_STATES, CARD_MONTHS, REGISTRATION_SECTION_LABELS, cardYears, cardDigits, formatCardNumber,
  formatPhone, phoneDigits, toStateCode, emptyAddress,
} from '../core/cart-logic.js';

export { html };

/** Length of a phone number written xxx-xxx-xxxx. */
export const PHONE_MAX = 12;

const FOOTER_BANNER_URL = new URL('../../assets/tallwyn-pellora-footer-bg.png', import.meta.url).href;

/** Joins class names, dropping empty parts. */
export function cx(...parts) {
  return parts.flat(Infinity).filter(Boolean).join(' ');
}

/**
 * Formats an input's text in place and returns the result. The element is
 * written at once, so a rejected character never shows even when the value the
 * view holds does not change (and so no re-render follows).
 * @param {Event} event
 * @param {(text: string) => string} format
 */
export function mask(event, format) {
  const el = /** @type {HTMLInputElement} */ (event.currentTarget || event.target);
  const next = format(el.value);
  if (el.value !== next) el.value = next;
  return next;
}

const digitsOnly = (max) => (text) => text.replace(/\D/g, '').slice(0, max);

// ---------------------------------------------------------------------------
// Icons

export function Icon({ name, className, size = 24 }) {
  const icon = ICONS[name];
  if (!icon) return null;
  const inner = { __html: icon.inner };
  if (name === 'gear') {
    return html`<svg
      xmlns="http://www.w3.org/2000/svg"
      width="16"
      height="16"
      viewBox=${icon.vb}
      aria-hidden="true"
      class=${cx('lucide', 'lucide-gear', className)}
      dangerouslySetInnerHTML=${inner}
    ></svg>`;
  }
  return html`<svg
    xmlns="http://www.w3.org/2000/svg"
    width=${size}
    height=${size}
    viewBox=${icon.vb}
    fill="none"
    stroke="currentColor"
    stroke-width="2"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
    class=${cx('lucide', `lucide-${name}`, className)}
    dangerouslySetInnerHTML=${inner}
  ></svg>`;
}

/** The leading picture of a cart option. */
export function glyph(name) {
  return html`<${Icon} name=${name} className="pl-cart-option__glyph" />`;
}

function iconNode(icon, className, size) {
  if (!icon) return null;
  return typeof icon === 'string' ? html`<${Icon} name=${icon} className=${className} size=${size} />` : icon;
}

// ---------------------------------------------------------------------------
// Buttons and status

export function Button({
  children, variant = 'primary', size = 'md', fullWidth = false, loading = false, className, disabled, type = 'button',
  ...rest
}) {
  return html`<button
    type=${type}
    class=${cx(
      'button',
      `pl-button--${variant}`,
      `pl-button--${size}`,
      fullWidth && 'pl-button--full',
      loading && 'pl-button--loading',
      className,
    )}
    disabled=${Boolean(disabled || loading)}
    aria-busy=${loading ? 'true' : undefined}
    ...${rest}
  >
    ${loading && html`<${Icon} name="loader-circle" size=${16} className="pl-button__spinner animate-spin" />`}
    <span class="pl-button__label">${children}</span>
  </button>`;
}

const TONE_ICONS = { success: 'check', warning: 'triangle-alert', error: 'triangle-alert', info: 'info' };
const TONE_ICON_CLASSES = ['pl-status-panel', 'pl-cart-step-status', 'pl-block-alert', 'pl-info-box'];

function showsToneIcon(className) {
  const words = String(className || '').split(/\s+/);
  return TONE_ICON_CLASSES.some((c) => words.includes(c));
}

export function StatusPill({ tone = 'info', children, icon, className }) {
  const shown =
    icon !== undefined
      ? iconNode(icon, 'pl-status-pill__glyph', 16)
      : showsToneIcon(className)
        ? html`<${Icon} name=${TONE_ICONS[tone] || 'info'} size=${16} className="pl-status-pill__glyph" />`
        : null;
  return html`<div
    class=${cx('pl-status-pill', `pl-status-pill--${tone}`, className)}
    role=${tone === 'error' ? 'alert' : 'status'}
  >
    ${shown && html`<span class="pl-status-pill__icon">${shown}</span>`}
    <span class="pl-status-pill__text">${children}</span>
  </div>`;
}

export function StepStatus({ tone = 'info', loading = false, children, className }) {
  const icon = loading
    ? html`<${Icon} name="loader-circle" size=${16} className="pl-status-pill__glyph animate-spin" />`
    : undefined;
  return html`<${StatusPill} tone=${tone} icon=${icon} className=${cx('pl-status-panel pl-cart-step-status', className)}>
    ${children}
  </${StatusPill}>`;
}

export function InfoBox({ message, tone = 'success', className }) {
  return html`<${StatusPill} tone=${tone} icon="info" className=${cx('pl-status-panel pl-info-box', className)}>
    ${message}
  </${StatusPill}>`;
}

export function Spinner({ size = 40, message, className }) {
  return html`<div class=${cx('pl-spinner', className)} role="status">
    <${Icon} name="spinner" size=${size} className="pl-spinner__circle animate-spin" />
    ${message ? html`<p class="pl-spinner__message">${message}</p>` : html`<span class="sr-only">Loading</span>`}
  </div>`;
}

export function EmptyState({ icon, title, description, action, className, headingLevel = 3 }) {
  const Heading = `h${headingLevel}`;
  return html`<div class=${cx('pl-empty-state', className)}>
    <div class="pl-empty-state__ring">${iconNode(icon, 'pl-empty-state__glyph', 24)}</div>
    <${Heading} class="pl-empty-state__title">${title}</${Heading}>
    ${description && html`<p class="pl-empty-state__body">${description}</p>`}
    ${action && html`<div class="pl-empty-state__action">${action}</div>`}
  </div>`;
}

export function Card({ children, header, className, bodyClassName }) {
  return html`<section class=${cx('pl-card', className)}>
    ${header && html`<header class="pl-card__header">${header}</header>`}
    <div class=${cx('pl-card__body', bodyClassName)}>${children}</div>
  </section>`;
}

// ---------------------------------------------------------------------------
// Cart options

export function CartOption({
  selected = false, compact = false, icon, title, description, trailing, className, ...rest
}) {
  return html`<button
    type="button"
    class=${cx('pl-cart-option', compact && 'pl-cart-option--compact', selected && 'is-selected', className)}
    aria-pressed=${selected ? 'true' : 'false'}
    ...${rest}
  >
    <span class="pl-cart-option__main">
      ${icon && html`<span class="pl-cart-option__icon">${typeof icon === 'string' ? glyph(icon) : icon}</span>`}
      <span class="pl-cart-option__text">
        <span class="pl-cart-option__title">${title}</span>
        ${description && html`<span class="pl-cart-option__description">${description}</span>`}
      </span>
    </span>
    ${trailing !== undefined && trailing !== null && trailing !== false &&
    html`<span class="pl-cart-option__trailing">${trailing}</span>`}
  </button>`;
}

export function OptionList({ children, className, ...rest }) {
  return html`<div class=${cx('pl-option-list', className)} role="group" ...${rest}>${children}</div>`;
}

// ---------------------------------------------------------------------------
// Fields

export function TextField({ label, error, helperText, containerClassName, className, id, ...rest }) {
  const autoId = useId();
  const inputId = id || `pl-field-${autoId}`;
  const messageId = `${inputId}-message`;
  return html`<div class=${cx('pl-field', error && 'pl-field--error', containerClassName)}>
    ${label && html`<label class="pl-field__label" for=${inputId}>${label}</label>`}
    <input
      id=${inputId}
      autocomplete="off"
      ...${rest}
      class=${cx('text-input', error && 'error', className)}
      aria-invalid=${error ? 'true' : undefined}
      aria-describedby=${messageId}
    />
    <p id=${messageId} class=${cx('pl-field__message', error && 'pl-field__message--error')} role=${error ? 'alert' : undefined}>
      ${error || helperText || ''}
    </p>
  </div>`;
}

export function ToggleRow({ label, description, checked, onChange, className }) {
  const id = useId();
  return html`<div class=${cx('pl-toggle-row', className)}>
    <div class="pl-toggle-row__text">
      <span class="pl-toggle-row__label" id=${`${id}-label`}>${label}</span>
      ${description && html`<span class="pl-toggle-row__description" id=${`${id}-desc`}>${description}</span>`}
    </div>
    <button
      type="button"
      role="switch"
      aria-checked=${checked ? 'true' : 'false'}
      aria-labelledby=${`${id}-label`}
      aria-describedby=${description ? `${id}-desc` : undefined}
      class=${cx('pl-toggle', checked && 'is-on')}
      onClick=${() => onChange?.(!checked)}
    >
      <span class="pl-toggle__thumb" aria-hidden="true"></span>
      <span class="sr-only">${checked ? 'On' : 'Off'}</span>
    </button>
  </div>`;
}

// ---------------------------------------------------------------------------
// Address entry with lookup

const LOOKUP_DELAY_MS = 250;
const BLUR_CLOSE_MS = 120;
const LOOKUP_MIN_CHARS = 4;
export const ADDRESS_TEXTS = Object.freeze({
  looking: 'Looking up addresses...',
  applying: 'Applying address...',
  lookupFailed: 'Unable to load address suggestions right now.',
  applyFailed: 'Unable to apply that address. Please continue entering it manually.',
});

function newSessionToken() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** Attributes of a resource, or the record itself when it is already flat. */
function attributesOf(resource) {
  if (!resource || typeof resource !== 'object') return null;
  return resource.attributes && typeof resource.attributes === 'object' ? resource.attributes : resource;
}

const str = (v) => (typeof v === 'string' ? v : '');

/** The address entry after applying a looked-up address over the current one. */
export function appliedAddress(current, found, suggestion) {
  const a = attributesOf(found) || {};
  const s = attributesOf(suggestion) || {};
  const zipInText = str(a.formattedAddress).match(/\b(\d{5})(?:-\d{4})?\b/);
  return {
    ...current,
    street: str(a.addressLine1) || str(s.mainText) || current.street,
    street2: str(a.addressLine2) || current.street2,
    city: str(a.city) || current.city,
    state: toStateCode(a.stateCode) || current.state,
    zip: str(a.postalCode) || (zipInText ? zipInText[1] : '') || current.zip,
  };
}

async function findAddress(api, suggestion, token) {
  let found = null;
  try {
    const answer = await api.getAddressDetails(suggestion.id, token);
    found = answer?.data?.address ?? null;
  } catch {
    found = null; // counts as an answer without details
  }
  if (found) return found;
  const s = attributesOf(suggestion) || {};
  const query = str(s.description) || [str(s.mainText), str(s.secondaryText)].filter(Boolean).join(', ');
  if (!query) return null;
  try {
    const answer = await api.geocodeAddress(query);
    return answer?.data?.address ?? null;
  } catch {
    return null;
  }
}

/** Street suggestions while the street field has focus. */
function useAddressLookup({ api, street, onApply }) {
  const [focused, setFocused] = useState(false);
  const [suggestions, setSuggestions] = useState([]);
  const [busy, setBusy] = useState(false);
  const [lookupError, setLookupError] = useState('');
  const [applying, setApplying] = useState(false);
  const [applyError, setApplyError] = useState('');
  const [active, setActive] = useState(-1);
  const token = useRef(null);
  const appliedStreet = useRef(null);
  const sequence = useRef(0);
  const blurTimer = useRef(0);
  const mounted = useRef(true);

  useEffect(() => () => {
    mounted.current = false;
    clearTimeout(blurTimer.current);
  }, []);

  useEffect(() => {
    if (!api) return undefined;
    const query = street.trim();
    if (appliedStreet.current !== null && street !== appliedStreet.current) appliedStreet.current = null;
    if (!focused || query.length < LOOKUP_MIN_CHARS || street === appliedStreet.current) {
      setSuggestions([]);
      setLookupError('');
      setBusy(false);
      setActive(-1);
      return undefined;
    }
    const mine = ++sequence.current;
    const timer = setTimeout(async () => {
      if (!token.current) token.current = newSessionToken();
      setBusy(true);
      setLookupError('');
      try {
        const answer = await api.getAddressAutocompleteSuggestions(query, token.current);
        if (mine !== sequence.current) return;
        const list = answer?.data?.suggestions;
        setSuggestions(Array.isArray(list) ? list : []);
        setActive(-1);
      } catch {
        if (mine !== sequence.current) return;
        setSuggestions([]);
        setLookupError(ADDRESS_TEXTS.lookupFailed);
      } finally {
        if (mine === sequence.current) setBusy(false);
      }
    }, LOOKUP_DELAY_MS);
    return () => {
      clearTimeout(timer);
      sequence.current++; // an answer still on its way is for an older text
    };
  }, [api, street, focused]);

  async function choose(suggestion) {
    setSuggestions([]);
    setActive(-1);
    setApplyError('');
    setApplying(true);
    if (!token.current) token.current = newSessionToken();
    const found = await findAddress(api, suggestion, token.current);
    if (!mounted.current) return;
    setApplying(false);
    if (!found) {
      setApplyError(ADDRESS_TEXTS.applyFailed);
      return;
    }
    const applied = onApply(found, suggestion);
    appliedStreet.current = applied.street;
    token.current = null;
    clearTimeout(blurTimer.current);
    setFocused(false);
  }

  return {
    suggestions, busy, lookupError, applying, applyError, active,
    onFocus() {
      clearTimeout(blurTimer.current);
      setFocused(true);
    },
    onBlur() {
      clearTimeout(blurTimer.current);
      blurTimer.current = setTimeout(() => mounted.current && setFocused(false), BLUR_CLOSE_MS);
    },
    onKeyDown(event) {
      if (!suggestions.length) return;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        setActive((i) => (i + step + suggestions.length) % suggestions.length);
      } else if (event.key === 'Enter' && active >= 0) {
        event.preventDefault();
        choose(suggestions[active]);
      } else if (event.key === 'Escape') {
        event.stopPropagation();
        setSuggestions([]);
        setActive(-1);
      }
    },
    choose,
  };
}

function AddressInput({ id, label, showLabel, className, ...rest }) {
  return html`<div class=${cx('pl-address-form__field', className)}>
    ${showLabel
      ? html`<label class="pl-field__label" for=${id}>${label}</label>`
      : null}
    <input
      id=${id}
      class="text-input"
      autocomplete="off"
      aria-label=${showLabel ? undefined : label}
      ...${rest}
    />
  </div>`;
}

export function AddressForm({
  value, onChange, error, compactLayout = true, className, api, hideName = false,
}) {
  const v = { ...emptyAddress(), ...(value || {}) };
  const latest = useRef(v);
  latest.current = v;
  const id = useId();
  const fid = (name) => `pl-address-${id}-${name}`;
  const set = (key, val) => onChange?.({ ...latest.current, [key]: val });
  const showLabel = !compactLayout;

  const lookup = useAddressLookup({
    api,
    street: v.street,
    onApply(found, suggestion) {
      const next = appliedAddress(latest.current, found, suggestion);
      onChange?.(next);
      return next;
    },
  });
  const listId = fid('suggestions');
  const open = lookup.suggestions.length > 0;
  const status = lookup.applying
    ? ADDRESS_TEXTS.applying
    : lookup.busy
      ? ADDRESS_TEXTS.looking
      : lookup.lookupError || lookup.applyError;

  return html`<div class=${cx('pl-address-form', compactLayout && 'pl-address-form--compact', className)}>
    ${!hideName && html`<div class="pl-address-form__row pl-address-form__row--names">
      <${AddressInput} id=${fid('first')} label="First Name" placeholder="First Name" showLabel=${showLabel}
        value=${v.firstName} maxLength=${50} onInput=${(e) => set('firstName', e.currentTarget.value)} />
      <${AddressInput} id=${fid('last')} label="Last Name" placeholder="Last Name" showLabel=${showLabel}
        value=${v.lastName} maxLength=${50} onInput=${(e) => set('lastName', e.currentTarget.value)} />
    </div>`}
    <div class="pl-address-form__row pl-address-form__row--street">
      <div class="pl-address-form__street">
        <${AddressInput} id=${fid('street')} label="Street Address" placeholder="123 Main St" showLabel=${showLabel}
          value=${v.street} maxLength=${100}
          role=${api ? 'combobox' : undefined}
          aria-autocomplete=${api ? 'list' : undefined}
          aria-expanded=${api ? String(open) : undefined}
          aria-controls=${api && open ? listId : undefined}
          aria-activedescendant=${open && lookup.active >= 0 ? `${listId}-${lookup.active}` : undefined}
          onInput=${(e) => {
            set('street', e.currentTarget.value);
            lookup.onFocus(); // typing again after an address was applied looks up again
          }}
          onFocus=${lookup.onFocus} onBlur=${lookup.onBlur} onKeyDown=${lookup.onKeyDown} />
        ${open && html`<ul class="address-suggestion-list" id=${listId} role="listbox">
          ${lookup.suggestions.map((s, i) => {
            const a = attributesOf(s) || {};
            return html`<li
              key=${s.id ?? i}
              id=${`${listId}-${i}`}
              role="option"
              aria-selected=${i === lookup.active ? 'true' : 'false'}
              class=${cx('address-suggestion', i === lookup.active && 'address-suggestion--active')}
              onMouseDown=${(e) => {
                e.preventDefault(); // keeps the focus in the street field
                lookup.choose(s);
              }}
            >
              <span class="address-suggestion__main">${str(a.mainText) || str(a.description)}</span>
              ${str(a.secondaryText) && html`<span class="address-suggestion__secondary">${a.secondaryText}</span>`}
            </li>`;
          })}
        </ul>`}
      </div>
      <${AddressInput} id=${fid('street2')} label="Apt./Suite" placeholder="Apt./Suite (optional)" showLabel=${showLabel}
        className="pl-address-form__field--apt" value=${v.street2} maxLength=${100}
        onInput=${(e) => set('street2', e.currentTarget.value)} />
    </div>
    ${status && html`<p class=${cx('address-suggestion-status', (lookup.lookupError || lookup.applyError) && !lookup.busy && !lookup.applying && 'address-suggestion-status--error')} role="status">${status}</p>`}
    <div class="pl-address-form__row pl-address-form__row--place">
      <${AddressInput} id=${fid('city')} label="City" placeholder="City" showLabel=${showLabel}
        value=${v.city} maxLength=${50} onInput=${(e) => set('city', e.currentTarget.value)} />
      <div class="pl-address-form__field">
        ${showLabel && html`<label class="pl-field__label" for=${fid('state')}>State</label>`}
        <select id=${fid('state')} class="select" value=${v.state} aria-label=${showLabel ? undefined : 'State'}
          onChange=${(e) => set('state', e.currentTarget.value)}>
          <option value="" disabled>${compactLayout ? 'Select state' : 'State'}</option>
          ${US_STATES.map((s) => html`<option key=${s.abbreviation} value=${s.abbreviation}>${s.name}</option>`)}
        </select>
      </div>
      <${AddressInput} id=${fid('zip')} label="ZIP Code" placeholder="ZIP Code" showLabel=${showLabel}
        value=${v.zip} inputMode="numeric" maxLength=${5}
        onInput=${(e) => set('zip', mask(e, digitsOnly(5)))} />
    </div>
    ${error && html`<p class="pl-field__message pl-field__message--error" role="alert">${error}</p>`}
  </div>`;
}

// ---------------------------------------------------------------------------
// New-patient registration

function PhoneField({ value, onDigits, error, readOnly, label = 'Phone Number', ...rest }) {
  return html`<${TextField}
    label=${label}
    type="tel"
    inputMode="numeric"
    placeholder="555-000-0000"
    maxLength=${PHONE_MAX}
    value=${formatPhone(value)}
    readOnly=${readOnly}
    error=${error}
    onInput=${(e) => onDigits(phoneDigits(mask(e, formatPhone)))}
    ...${rest}
  />`;
}

const BILLING_TOGGLE = 'Billing same as shipping';

export function RegistrationForm({
  value, onChange, billingSameAsShipping, onBillingSameAsShippingChange, section = 'all', errors = {},
  phoneInputDisabled = false, className, api,
}) {
  const v = value || {};
  const latest = useRef(v);
  latest.current = v;
  const update = (patch) => onChange?.({ ...latest.current, ...patch });
  const whole = section === 'all';
  const heading = (key) => (whole ? html`<h3 class="pl-registration__heading">${REGISTRATION_SECTION_LABELS[key]}</h3>` : null);
  const showContact = whole || section === 'contact';
  const showShipping = whole || section === 'shipping';
  const showBilling = (whole || section === 'billing') && !billingSameAsShipping;

  return html`<div class=${cx('pl-registration', className)}>
    ${showContact && html`<div class="pl-registration__section">
      ${heading('contact')}
      <${PhoneField} value=${v.phone} readOnly=${phoneInputDisabled} error=${errors.phone}
        onDigits=${(phone) => update({ phone })} />
      <${TextField} label="Email" type="email" placeholder="jane.doe@example.com" value=${v.emailAddress ?? ''}
        maxLength=${254} error=${errors.emailAddress}
        onInput=${(e) => update({ emailAddress: e.currentTarget.value })} />
    </div>`}
    ${showShipping && html`<div class="pl-registration__section">
      ${heading('shipping')}
      <${AddressForm} value=${v.shippingAddress} api=${api} error=${errors.shippingAddress}
        onChange=${(shippingAddress) => update({ shippingAddress })} />
      <${ToggleRow}
        label=${BILLING_TOGGLE}
        description=${whole
          ? 'When off, enter a separate billing address below.'
          : 'Turn off to enter a separate billing address on the next step.'}
        checked=${Boolean(billingSameAsShipping)}
        onChange=${onBillingSameAsShippingChange}
      />
    </div>`}
    ${showBilling && html`<div class="pl-registration__section">
      ${heading('billing')}
      <${AddressForm} value=${v.billingAddress} api=${api} error=${errors.billingAddress}
        onChange=${(billingAddress) => update({ billingAddress })} />
    </div>`}
  </div>`;
}

export function PatientInfoForm({ value, onChange, billingSameAsShipping, onBillingSameAsShippingChange, api }) {
  const v = value || {};
  const latest = useRef(v);
  latest.current = v;
  const update = (patch) => onChange?.({ ...latest.current, ...patch });
  const shipping = { ...emptyAddress(), ...(v.shippingAddress || {}) };
  const setName = (key, text) => update({ shippingAddress: { ...shipping, ...(latest.current.shippingAddress || {}), [key]: text } });

  return html`<div class="pld-intake pl-patient-info">
    <div class="pld-intake-grid">
      <${TextField} label="First Name" value=${shipping.firstName} maxLength=${50}
        onInput=${(e) => setName('firstName', e.currentTarget.value)} />
      <${TextField} label="Last Name" value=${shipping.lastName} maxLength=${50}
        onInput=${(e) => setName('lastName', e.currentTarget.value)} />
      <${PhoneField} value=${v.phone} onDigits=${(phone) => update({ phone })} />
      <${TextField} label="Email" type="email" placeholder="jane.doe@example.com" value=${v.emailAddress ?? ''}
        maxLength=${254} onInput=${(e) => update({ emailAddress: e.currentTarget.value })} />
    </div>
    <${AddressForm} value=${shipping} api=${api} compactLayout=${false} hideName
      onChange=${(shippingAddress) => update({ shippingAddress })} />
    <${ToggleRow} label=${BILLING_TOGGLE} checked=${Boolean(billingSameAsShipping)}
      onChange=${onBillingSameAsShippingChange} />
    ${!billingSameAsShipping && html`<div class="pl-patient-info__billing">
      <h3 class="pl-registration__heading">Billing address</h3>
      <${AddressForm} value=${v.billingAddress} api=${api} compactLayout=${false}
        onChange=${(billingAddress) => update({ billingAddress })} />
    </div>`}
  </div>`;
}

// ---------------------------------------------------------------------------
// Manual card entry

export function CardForm({ value, onChange, errors = {}, onSubmit, isSubmitting = false, submitDisabled = false }) {
  const v = value || {};
  const latest = useRef(v);
  latest.current = v;
  const update = (patch) => onChange?.({ ...latest.current, ...patch });
  const id = useId();
  const years = cardYears();
  const expiryError = errors.expirationMonth || errors.expirationYear;

  return html`<form
    class="pl-card-form"
    noValidate
    onSubmit=${(e) => {
      e.preventDefault();
      if (!isSubmitting && !submitDisabled) onSubmit?.();
    }}
  >
    <${TextField} label="Card Number" placeholder="1234 5678 9012 3456" inputMode="numeric" maxLength=${23}
      value=${formatCardNumber(v.cardNumber)} error=${errors.cardNumber}
      onInput=${(e) => update({ cardNumber: cardDigits(mask(e, formatCardNumber)) })} />
    <div class="pl-field">
      <span class="pl-field__label" id=${`${id}-expiry`}>Expiration Date</span>
      <div class="pl-card-form__expiry" role="group" aria-labelledby=${`${id}-expiry`}>
        <select class=${cx('select', errors.expirationMonth && 'error')} aria-label="Expiration month"
          aria-invalid=${errors.expirationMonth ? 'true' : undefined}
          value=${v.expirationMonth ?? ''} onChange=${(e) => update({ expirationMonth: e.currentTarget.value })}>
          <option value="">Month</option>
          ${CARD_MONTHS.map((m) => html`<option key=${m} value=${m}>${m}</option>`)}
        </select>
        <select class=${cx('select', errors.expirationYear && 'error')} aria-label="Expiration year"
          aria-invalid=${errors.expirationYear ? 'true' : undefined}
          value=${v.expirationYear ?? ''} onChange=${(e) => update({ expirationYear: e.currentTarget.value })}>
          <option value="">Year</option>
          ${years.map((y) => html`<option key=${y} value=${y}>${y}</option>`)}
        </select>
      </div>
      <p class=${cx('pl-field__message', expiryError && 'pl-field__message--error')} role=${expiryError ? 'alert' : undefined}>
        ${expiryError || ''}
      </p>
    </div>
    <${TextField} label="ZIP Code (optional)" inputMode="numeric" maxLength=${5} placeholder="ZIP Code"
      value=${v.zip ?? ''} error=${errors.zip}
      onInput=${(e) => update({ zip: mask(e, digitsOnly(5)) })} />
    <${Button} type="submit" fullWidth loading=${isSubmitting} disabled=${submitDisabled}>Submit</${Button}>
  </form>`;
}

// ---------------------------------------------------------------------------
// Dialog

const FOCUSABLE = 'button, input, select, textarea, summary, a[href], [tabindex]';

function focusableIn(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.disabled &&
      !el.closest('[inert], [hidden]') &&
      el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden',
  );
}

export function Modal({ isOpen, onClose, title, children, customButtons, returnFocus }) {
  const box = useRef(null);
  const opener = useRef(null);
  const latest = useRef({ onClose, returnFocus });
  latest.current = { onClose, returnFocus };
  const titleId = `pl-modal-title-${useId()}`;

  useLayoutEffect(() => {
    if (!isOpen) return undefined;
    opener.current = document.activeElement;
    box.current?.focus({ preventScroll: true });
    return () => {
      const chosen = latest.current.returnFocus?.();
      const remembered = opener.current && opener.current.isConnected ? opener.current : null;
      const target = chosen || remembered;
      opener.current = null;
      if (target && typeof target.focus === 'function') target.focus({ preventScroll: true });
    };
  }, [isOpen]);

  if (!isOpen) return null;

  function onKeyDown(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      latest.current.onClose?.();
      return;
    }
    if (event.key !== 'Tab') return;
    event.preventDefault();
    const items = focusableIn(box.current);
    if (items.length === 0) {
      box.current.focus({ preventScroll: true });
      return;
    }
    const at = items.indexOf(document.activeElement);
    const next = event.shiftKey
      ? at <= 0 ? items.length - 1 : at - 1
      : at < 0 || at === items.length - 1 ? 0 : at + 1;
    items[next].focus();
  }

  return html`<div class="pellora-root pellora-root--v2 pellora-modal-root">
    <div class="modal-backdrop" aria-hidden="true"></div>
    <div class="modal" role="dialog" aria-modal="true" aria-labelledby=${titleId} tabIndex="-1" ref=${box} onKeyDown=${onKeyDown}>
      <h2 class="modal__title" id=${titleId}>${title}</h2>
      <div class="modal__content">${children}</div>
      <div class="modal__footer">
        ${customButtons ?? html`<${Button} fullWidth onClick=${() => latest.current.onClose?.()}>Close</${Button}>`}
      </div>
    </div>
  </div>`;
}

export function ModalButtons({
  cancelLabel = 'Cancel', onCancel, cancelDisabled, confirmLabel, onConfirm, confirmDisabled, confirmLoading,
  confirmVariant = 'primary',
}) {
  return html`<div class=${cx('pl-modal-actions', !onCancel && 'pl-modal-actions--single')}>
    ${onCancel && html`<${Button} variant="secondary" onClick=${onCancel} disabled=${cancelDisabled}>${cancelLabel}</${Button}>`}
    <${Button} variant=${confirmVariant} onClick=${onConfirm} disabled=${confirmDisabled} loading=${confirmLoading}
      fullWidth=${!onCancel}>${confirmLabel}</${Button}>
  </div>`;
}

// ---------------------------------------------------------------------------
// Steps

export function CartStep({ children, actions, className }) {
  return html`<div class=${cx('cart-step', className)}>
    <div class="cart-step__body">${children}</div>
    ${actions}
  </div>`;
}

export function StepActions({
  backLabel, onBack, backDisabled, nextLabel, onNext, nextDisabled, showClearCart = false, onClearCart, clearDisabled,
}) {
  if (!backLabel && !nextLabel) return null;
  return html`<div
    class="pl-cart-step-actions"
    style=${{ '--pl-cart-step-actions-banner-url': `url("${FOOTER_BANNER_URL}")` }}
  >
    <div class="pl-cart-step-actions__start">
      ${backLabel && html`<${Button} variant="secondary" onClick=${onBack} disabled=${backDisabled}>${backLabel}</${Button}>`}
      ${showClearCart && html`<${Button} variant="ghost" className="pl-cart-step-actions__clear" title="Clear cart and start over"
        onClick=${onClearCart} disabled=${clearDisabled}>Clear</${Button}>`}
    </div>
    <div class="pl-cart-step-actions__end">
      ${nextLabel && html`<${Button} onClick=${onNext} disabled=${nextDisabled}>${nextLabel}</${Button}>`}
    </div>
  </div>`;
}

const SUMMARY_ICONS = {
  Patient: 'user',
  Doctor: 'stethoscope',
  Phone: 'phone',
  Email: 'mail',
  'Free Sample': 'gift',
  Product: 'package',
};

function SummaryRows({ rows }) {
  return html`<ul class="pl-summary__rows">
    ${rows.map((row) => html`<li class="pl-summary__row" key=${row.label}>
      <${Icon} name=${SUMMARY_ICONS[row.label] || 'user'} size=${16} className="pl-summary__icon" />
      <span class="pl-summary__label">${row.label}:</span>${' '}<span class="pl-summary__value">${row.value}</span>
      ${row.onEdit && html`<button
        type="button"
        class="pl-summary__edit"
        title=${row.editLabel || `Edit ${String(row.label).toLowerCase()}`}
        aria-label=${row.editLabel || `Edit ${String(row.label).toLowerCase()}`}
        onClick=${row.onEdit}
      ><${Icon} name="pencil" size=${14} /></button>`}
    </li>`)}
  </ul>`;
}

/** What the enrollment has gathered so far; folds away once it would crowd the step. */
export function AcquiredSummary({ rows }) {
  if (!Array.isArray(rows) || rows.length === 0) return null;
  if (rows.length <= 2) {
    return html`<div class="pl-card pl-summary"><${SummaryRows} rows=${rows} /></div>`;
  }
  const patient = rows.find((row) => row.label === 'Patient');
  return html`<details class="pl-card pl-summary pl-summary--folded">
    <summary class="pl-summary__toggle">
      <span class="pl-summary__title">Enrollment details</span>${patient ? ' ' : ''}${patient && html`<span class="pl-summary__patient">${patient.value}</span>`}
      <${Icon} name="chevron-down" size=${16} className="pl-summary__chevron" />
    </summary>
    <${SummaryRows} rows=${rows} />
  </details>`;
}

export function StepSlide({ show, direction, children }) {
  if (!show) return null;
  return html`<div class=${cx('pld-step-slide', direction < 0 && 'pld-step-slide--back')}>${children}</div>`;
}
