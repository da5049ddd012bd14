// The wizard's steps. Each is a function of the flow controller made by CartFlow:
// it reads `flow.form`, `flow.derived` and local state, and acts through flow's actions.
import { html, useEffect, useRef, useState } from './html.js';
import {
  AddressForm,
  CartOption,
  CartStep,
  InfoBox,
  OptionList,
  RegistrationForm,
  StepActions,
  StepStatus,
  TextField,
  ToggleRow,
  Button,
  glyph,
  mask,
  PHONE_MAX,
} from './components.js';
import {
  REGISTRATION_SECTION_LABELS,
  formatPhone,
  freeSampleLabel,
  freeSampleProductOf,
  isValidEmail,
  isValidName,
  monthsSupply,
  phoneDigits,
  priceLabel,
  productTitle,
  subcategoryPriceRange,
  supplyLabel,
  validateRegistration,
} from '../core/cart-logic.js';

const SAMPLE_HISTORY_PENDING = 'Checking this patient’s free-sample history before continuing...';

function Title({ children }) {
  return html`<h2 class="pl-cart-step__title" tabindex="-1">${children}</h2>`;
}

function clearProps(flow) {
  return { showClearCart: true, onClearCart: flow.startOver, clearDisabled: flow.paymentBusy };
}

function staffName(user) {
  if (!user) return '';
  const attrs = user.attributes || {};
  const full = typeof user.fullName === 'function'
    ? user.fullName()
    : [attrs.firstName, attrs.lastName].filter(Boolean).join(' ');
  return [(attrs.salute || '').trim(), (full || '').trim()].filter(Boolean).join(' ');
}

function confirmNameOf(form, customer) {
  const shipping = form.registrationFormValues?.shippingAddress || {};
  const candidates = [
    customer?.attributes?.firstName,
    shipping.firstName,
    customer?.attributes?.lastName,
    shipping.lastName,
  ];
  return candidates.map((s) => (typeof s === 'string' ? s.trim() : '')).find(Boolean) || '';
}

function PhoneStatus({ flow }) {
  const { form, derived, lookupRunning, lookupError } = flow;
  if (!derived.phoneValid) return null;
  let line;
  if (lookupRunning) line = html`<${StepStatus} loading>Looking up patient...</${StepStatus}>`;
  else if (lookupError) line = html`<${StepStatus} tone="error">${lookupError}</${StepStatus}>`;
  else if (form.customerLookupState === 'found' && derived.customer) {
    line = html`<${StepStatus} tone="success"
      >We found ${derived.customer.attributes?.fullName} in our system.</${StepStatus}>`;
  } else if (form.customerLookupState === 'not-found' && derived.lookupDone) {
    line = html`<${StepStatus} tone="info"
      >No patient found with that phone number. You can try a different number or continue and we'll create an account for them.</${StepStatus}>`;
  } else line = null;
  let history = null;
  if (derived.customer && !lookupRunning) {
    if (derived.sampleCheckPending) history = html`<${StepStatus} loading>${SAMPLE_HISTORY_PENDING}</${StepStatus}>`;
    else if (form.customerFreeSampleOrderCheckState === 'error') {
      history = html`<${StepStatus} tone="warning"
        >Free-sample history could not be verified. Only paid purchase options will be available.</${StepStatus}>`;
    }
  }
  return html`<div class="pld-phone-status" aria-live="polite">${line}${history}</div>`;
}

export function PhoneStep({ flow }) {
  const { form, derived, user, visible } = flow;
  const confirmName = confirmNameOf(form, derived.customer);
  const label = confirmName
    ? `Confirm ${confirmName} phone # is correct`
    : "Confirm this patient's phone # is correct";
  const canConfirm = derived.lookupDone && !derived.sampleCheckPending;
  const recommendation = derived.recommendation;

  // A recommendation opens the panel at this step: put the cursor in the box once the window has its size.
  useEffect(() => {
    if (!visible || !recommendation) return undefined;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        const input = document.getElementById('pellora-patient-phone');
        if (!input) return;
        input.focus({ preventScroll: true });
        input.scrollIntoView?.({ block: 'center' });
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [visible, !!recommendation]);

  const onInput = (e) => flow.typePhone(phoneDigits(mask(e, formatPhone)));
  const onFocus = (e) => {
    if (form.transferredPhone && derived.phone === phoneDigits(form.transferredPhone)) e.currentTarget.select();
  };
  const onKeyDown = (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (canConfirm) flow.confirmPhone();
    }
  };
  const staff = staffName(user);
  const ehr = form.source?.ehr;
  return html`<${CartStep}
    className="pld-step-phone"
    actions=${html`<${StepActions}
      nextLabel="Confirm phone and then continue"
      onNext=${flow.confirmPhone}
      nextDisabled=${!canConfirm}
    />`}
  >
    ${staff ? html`<p class="pld-signed-in">Signed In As ${staff}</p>` : null}
    <div class="pld-guide">
      <h2>How checkout works</h2>
      <p>Confirm the patient's phone number to find or create their account. Then select their doctor and product, review the order, and choose a payment method to complete checkout.</p>
    </div>
    ${form.source
      ? html`<${InfoBox}
          tone="info"
          message=${html`<span>Patient details received from <strong>${ehr || 'the EHR'}</strong>. Review them and confirm the phone number to continue.</span>`}
        />`
      : null}
    ${recommendation
      ? html`<${InfoBox}
          tone="info"
          message=${`Recommended products: ${recommendation.familyLabel || 'Selected family'}. Enter and confirm the patient phone number.`}
        />`
      : null}
    <${TextField}
      id="pellora-patient-phone"
      label=${label}
      placeholder="555-000-0000"
      inputMode="numeric"
      maxLength=${PHONE_MAX}
      value=${formatPhone(form.patientPhone)}
      onInput=${onInput}
      onFocus=${onFocus}
      onKeyDown=${onKeyDown}
    />
    <${PhoneStatus} flow=${flow} />
  </${CartStep}>`;
}

export function PatientStep({ flow }) {
  const { form } = flow;
  const [attempted, setAttempted] = useState(false);
  const values = form.registrationFormValues;
  const shipping = values.shippingAddress;
  const errors = {
    firstName: isValidName(shipping.firstName) ? null : 'Enter a first name.',
    lastName: isValidName(shipping.lastName) ? null : 'Enter a last name.',
    email: isValidEmail(values.emailAddress) ? null : 'Please enter a valid email address.',
  };
  const next = () => {
    setAttempted(true);
    if (errors.firstName || errors.lastName || errors.email) return;
    flow.go(flow.doctorChosen ? flow.derived.stepAfterDoctor : 'doctor');
  };
  return html`<${CartStep}
    className="pld-step-patient"
    actions=${html`<${StepActions}
      backLabel="Back"
      onBack=${() => flow.go('phone')}
      nextLabel="Next"
      onNext=${next}
      ...${clearProps(flow)}
    />`}
  >
    <${Title}>Who is the patient?</${Title}>
    <div class="pld-intake-grid">
      <${TextField}
        label="First Name"
        maxLength=${50}
        value=${shipping.firstName}
        error=${attempted ? errors.firstName : null}
        onInput=${(e) => flow.setShipping({ ...shipping, firstName: e.currentTarget.value })}
      />
      <${TextField}
        label="Last Name"
        maxLength=${50}
        value=${shipping.lastName}
        error=${attempted ? errors.lastName : null}
        onInput=${(e) => flow.setShipping({ ...shipping, lastName: e.currentTarget.value })}
      />
    </div>
    <${TextField}
      label="Email"
      type="email"
      maxLength=${254}
      value=${values.emailAddress}
      error=${attempted ? errors.email : null}
      onInput=${(e) => flow.setRegistration({ ...values, emailAddress: e.currentTarget.value })}
    />
  </${CartStep}>`;
}

export function DoctorStep({ flow }) {
  const { form, doctors, doctorsState, derived } = flow;
  let body;
  if (!doctors.length) {
    body = doctorsState === 'loading'
      ? html`<${StepStatus} loading>Loading doctors…</${StepStatus}>`
      : html`<div class="pld-doctors-unavailable">
          <${StepStatus} tone="error">Doctors are unavailable.</${StepStatus}>
          <p>Retry before continuing this enrollment.</p>
          <${Button} variant="secondary" onClick=${flow.retryDoctors}>Retry doctors</${Button}>
        </div>`;
  } else {
    body = html`<${OptionList}>
      ${doctors.map(
        (d) => html`<${CartOption}
          key=${d.id}
          icon=${glyph('stethoscope')}
          title=${d.attributes?.fullName || ''}
          selected=${Number(d.id) === Number(form.selectedDoctorId)}
          onClick=${() => flow.chooseDoctor(d)}
        />`,
      )}
    </${OptionList}>`;
  }
  return html`<${CartStep}
    className="pld-step-doctor"
    actions=${html`<${StepActions}
      backLabel="Back"
      onBack=${() => flow.go(derived.detailsFirst ? 'patient' : 'phone')}
      nextLabel="Next"
      onNext=${() => flow.go(derived.stepAfterDoctor)}
      nextDisabled=${!flow.doctorChosen}
      ...${clearProps(flow)}
    />`}
  >
    <${Title}>Who was their doctor today?</${Title}>
    ${body}
  </${CartStep}>`;
}

function backToPrevious(flow, step) {
  return {
    backLabel: 'Back',
    onBack: () => flow.goBackFrom(step),
  };
}

export function FreeSampleStep({ flow }) {
  const { form, derived } = flow;
  let blocked = null;
  if (derived.customer) {
    if (form.customerHasFreeSampleOrder) {
      blocked = 'This patient already has a free sample order on file. Choose a paid purchase instead.';
    } else if (derived.sampleCheckPending) blocked = 'Checking this patient’s free-sample history...';
    else if (form.customerFreeSampleOrderCheckState === 'error') {
      blocked = 'Free-sample history could not be verified. Choose a paid purchase instead.';
    }
  }
  return html`<${CartStep}
    className="pld-step-free-sample"
    actions=${html`<${StepActions} ...${backToPrevious(flow, 'free-sample')} ...${clearProps(flow)} />`}
  >
    <${Title}>Is this order for a free sample?</${Title}>
    <${OptionList}>
      <${CartOption}
        icon=${glyph('shopping-cart')}
        title="No, show the standard catalog"
        description="Continue with the full product catalog."
        selected=${form.freeSamplePreference === false}
        onClick=${() => flow.chooseFreeSample(false)}
      />
      <${CartOption}
        icon=${glyph('gift')}
        title="Yes, this is a free sample order"
        description="Select an autoship product — a free sample will also be added to the cart."
        selected=${form.freeSamplePreference === true}
        disabled=${!!blocked}
        onClick=${() => flow.chooseFreeSample(true)}
      />
    </${OptionList}>
    ${blocked ? html`<${StepStatus} tone="warning">${blocked}</${StepStatus}>` : null}
  </${CartStep}>`;
}

function CategoryPicture({ subcategory }) {
  const [failed, setFailed] = useState(false);
  const url = subcategory.attributes?.imageUrl || subcategory.imageUrl || '';
  if (!url || failed) return glyph('layers-2');
  return html`<img class="pl-cart-option__image" src=${url} alt="" onError=${() => setFailed(true)} />`;
}

export function CategoryStep({ flow }) {
  const { form, derived } = flow;
  const categories = derived.visibleCategories;
  let note = null;
  if (derived.recommendation && derived.customer) {
    if (form.customerHasFreeSampleOrder) {
      note = 'This patient already received a free sample. Select one of the eligible paid purchase options below.';
    } else if (form.customerFreeSampleOrderCheckState === 'error') {
      note = 'Free-sample history could not be verified, so this recommendation is limited to paid purchase options.';
    } else if (derived.sampleCheckPending) {
      note = 'Checking this patient’s free-sample history before enabling a product choice...';
    }
  }
  return html`<${CartStep}
    className="pld-step-subcategory"
    actions=${html`<${StepActions} ...${backToPrevious(flow, 'subcategory')} ...${clearProps(flow)} />`}
  >
    <${Title}>What did their doctor prescribe?</${Title}>
    ${note ? html`<${StepStatus} tone="info">${note}</${StepStatus}>` : null}
    ${categories.length
      ? html`<${OptionList}>
          ${categories.map((sc) => {
            const sample = derived.sampleMode ? freeSampleProductOf(sc) : null;
            return html`<${CartOption}
              key=${sc.id}
              icon=${html`<${CategoryPicture} subcategory=${sc} />`}
              title=${sc.attributes?.title || sc.title || ''}
              description=${sample ? freeSampleLabel(sample) : subcategoryPriceRange(sc, false)}
              selected=${String(sc.id) === String(form.selectedSubcategoryId)}
              onClick=${() => flow.chooseCategory(sc)}
            />`;
          })}
        </${OptionList}>`
      : html`<${StepStatus} loading>Loading product categories...</${StepStatus}>`}
  </${CartStep}>`;
}

export function FulfillmentStep({ flow }) {
  const { derived } = flow;
  const options = [
    { type: 'autoship', title: 'Autoship', description: 'Ships automatically, cancel anytime.', icon: 'infinity' },
    { type: 'one-time', title: 'One-Time', description: 'Single purchase with no subscription.', icon: 'package' },
  ];
  return html`<${CartStep}
    className="pld-step-fulfillment"
    actions=${html`<${StepActions} ...${backToPrevious(flow, 'fulfillment')} ...${clearProps(flow)} />`}
  >
    <${Title}>Which purchase type do they want?</${Title}>
    <${OptionList}>
      ${options.map(
        (o) => html`<${CartOption}
          key=${o.type}
          icon=${glyph(o.icon)}
          title=${o.title}
          description=${o.description}
          selected=${derived.purchaseType === o.type}
          onClick=${() => flow.choosePurchaseType(o.type)}
        />`,
      )}
    </${OptionList}>
  </${CartStep}>`;
}

export function ProductStep({ flow }) {
  const { form, derived } = flow;
  const sample = derived.sampleMode ? derived.sampleProduct : null;
  const question = derived.sampleMode
    ? 'Which recurring option should start after the free sample?'
    : 'Which option do they want?';
  const canContinue = !!derived.product && !derived.sampleCheckPending;
  return html`<${CartStep}
    className="pld-step-product"
    actions=${html`<${StepActions}
      ...${backToPrevious(flow, 'product')}
      nextLabel=${derived.customer ? 'Review' : 'Next'}
      onNext=${() => flow.continueAfterProduct()}
      nextDisabled=${!canContinue}
      ...${clearProps(flow)}
    />`}
  >
    ${sample
      ? html`<div class="pld-included-sample">
          <span class="pld-included-sample__label">Included Free Sample</span>
          <${CartOption}
            compact
            icon=${glyph('gift')}
            title=${productTitle(sample)}
            description=${freeSampleLabel(sample)}
            trailing=${html`<span>Included with order</span>`}
            disabled
          />
        </div>`
      : null}
    <${Title}>${question}</${Title}>
    ${derived.productOptions.length
      ? html`<${OptionList}>
          ${derived.productOptions.map(
            (p) => html`<${CartOption}
              key=${p.id}
              icon=${glyph('package')}
              title=${supplyLabel(monthsSupply(p))}
              description=${productTitle(p)}
              selected=${String(p.id) === String(form.selectedProductId)}
              disabled=${derived.sampleCheckPending}
              trailing=${html`<span class="pld-price">
                <strong>${priceLabel(p.attributes?.price ?? p.price)}</strong>
                ${derived.sampleMode ? html`<small class="block">Billed when recurring</small>` : null}
              </span>`}
              onClick=${() => flow.chooseProduct(p)}
            />`,
          )}
        </${OptionList}>`
      : html`<${StepStatus} tone="info">No products are available for this selection.</${StepStatus}>`}
  </${CartStep}>`;
}

export function AddressStep({ flow }) {
  const { form, api } = flow;
  const [attempted, setAttempted] = useState(false);
  const values = form.registrationFormValues;
  const shippingCheck = validateRegistration(values, 'shipping', { billingSameAsShipping: form.billingSameAsShipping });
  const billingCheck = form.billingSameAsShipping
    ? { isValid: true, errors: {} }
    : validateRegistration(values, 'billing', { billingSameAsShipping: false });
  const next = () => {
    setAttempted(true);
    if (!shippingCheck.isValid || !billingCheck.isValid) return;
    flow.finishAddress();
  };
  return html`<${CartStep}
    className="pld-step-address"
    actions=${html`<${StepActions}
      backLabel="Back"
      onBack=${() => flow.go('product')}
      nextLabel="Next"
      onNext=${next}
      ...${clearProps(flow)}
    />`}
  >
    <${Title}>Where should we ship their order?</${Title}>
    <${AddressForm}
      value=${values.shippingAddress}
      onChange=${(address) => flow.setShipping(address)}
      error=${attempted ? shippingCheck.errors.shippingAddress : null}
      compactLayout=${false}
      hideName
      api=${api}
    />
    <${ToggleRow}
      label="Billing same as shipping"
      checked=${form.billingSameAsShipping}
      onChange=${flow.setBillingSame}
    />
    ${form.billingSameAsShipping
      ? null
      : html`<h3 class="pl-cart-step__subtitle">What is their billing address?</h3>
          <${AddressForm}
            value=${values.billingAddress}
            onChange=${(address) => flow.setRegistration({ ...values, billingAddress: address })}
            error=${attempted ? billingCheck.errors.billingAddress : null}
            compactLayout=${false}
            hideName
            api=${api}
          />`}
  </${CartStep}>`;
}

const PREVIOUS_SECTION = { contact: null, shipping: 'contact', billing: 'shipping' };

export function RegisterStep({ flow }) {
  const { form, api, registerSection } = flow;
  const section = registerSection || 'contact';
  const values = form.registrationFormValues;
  const check = validateRegistration(values, section, { billingSameAsShipping: form.billingSameAsShipping });
  const next = () => {
    flow.update({ hasAttemptedRegistrationNext: true });
    if (!check.isValid) return;
    flow.update({ hasAttemptedRegistrationNext: false });
    flow.continueRegistration();
  };
  const back = () => {
    const previous = PREVIOUS_SECTION[section];
    if (previous) flow.setRegisterSection(previous);
    else flow.go('product');
  };
  return html`<${CartStep}
    className="pld-step-register"
    actions=${html`<${StepActions}
      backLabel="Back"
      onBack=${back}
      nextLabel="Next"
      onNext=${next}
      ...${clearProps(flow)}
    />`}
  >
    <${Title}>${REGISTRATION_SECTION_LABELS[section]}</${Title}>
    <${RegistrationForm}
      value=${values}
      onChange=${(v) => flow.setRegistration(v)}
      billingSameAsShipping=${form.billingSameAsShipping}
      onBillingSameAsShippingChange=${flow.setBillingSame}
      section=${section}
      errors=${form.hasAttemptedRegistrationNext ? check.errors : {}}
      phoneInputDisabled
      api=${api}
    />
  </${CartStep}>`;
}
