// The full panel's enrollment wizard. The form it fills lives in the
// application root; the wizard keeps only transient state and is remounted
// (with a new key) whenever the root starts a new enrollment.
import { html, useEffect, useMemo, useRef, useState } from './html.js';
import {
  AcquiredSummary,
  CartStep,
  Modal,
  ModalButtons,
  PatientInfoForm,
  StepActions,
  StepSlide,
  StatusPill,
} from './components.js';
import {
  customerBillingAddress,
  customerShippingAddress,
  emptyAddress,
  errorMessage,
  firstIncompleteSection,
  formatPhone,
  httpStatusOf,
  matchDoctorByName,
  normalizeEmail,
  phoneDigits,
  productSummary,
  productsForSubcategory,
  sameAddress,
  validateRegistration,
} from '../core/cart-logic.js';
import {
  customerDoctorId,
  customerPracticeId,
  deriveFlow,
  formForNewPhone,
  initialForm,
  presetPurchaseType,
  previousStep,
  sameId,
  slideDirection,
  stepAfterProduct,
} from './cart-model.js';
import { dataOf } from './checkout.js';
import { PaymentDialogs, PaymentSection, usePayment } from './payment.js';
import { OrderSuccess, ReviewSummary } from './review.js';
import {
  AddressStep,
  CategoryStep,
  DoctorStep,
  FreeSampleStep,
  FulfillmentStep,
  PatientStep,
  PhoneStep,
  ProductStep,
  RegisterStep,
} from './cart-steps.js';

export { initialForm, formForNewPhone, OrderSuccess };

const LOOKUP_ERRORS = {
  400: 'Please enter a valid phone number.',
  403: 'You are not authorized to look up customers for this practice.',
  409: "This customer belongs to another practice and can't be used for checkout.",
};
const LOOKUP_FAILED = 'We could not look up that patient right now. Please try again.';

/** The server's own message of a request error, or "". */
function serverMessage(err) {
  return errorMessage({ response: { data: err?.response?.data } }, '');
}

function lookupErrorText(err) {
  const status = httpStatusOf(err);
  if (LOOKUP_ERRORS[status]) return serverMessage(err) || LOOKUP_ERRORS[status];
  return LOOKUP_FAILED;
}

/** While billing mirrors shipping, every change of shipping is copied into billing. */
function mirrorBilling(values, billingSame) {
  return billingSame ? { ...values, billingAddress: { ...values.shippingAddress } } : values;
}

function scrollWorkAreaToTop() {
  requestAnimationFrame(() => {
    const region = document.querySelector('[data-testid="pellora-scroll-region"]');
    if (region && typeof region.scrollTo === 'function') region.scrollTo({ top: 0 });
  });
}

/**
 * The control that moved the wizard on is gone with its step; rather than
 * leave keyboard and screen-reader users at the top of the document, the
 * new step's title takes the focus. Focus that is still somewhere stays.
 */
function focusStepTitleIfLost() {
  requestAnimationFrame(() => {
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    document.querySelector('.pld-full .pl-cart-step__title')?.focus({ preventScroll: true });
  });
}

/** The patient values the edit dialog opens with. */
function patientDialogValues(form, customer) {
  if (!customer) {
    return { values: form.registrationFormValues, billingSame: !!form.billingSameAsShipping };
  }
  const attrs = customer.attributes || {};
  const shipping = customerShippingAddress(customer) || emptyAddress();
  const billing = customerBillingAddress(customer);
  const billingEmpty = !billing || (!(billing.street || '').trim() && !(billing.city || '').trim());
  return {
    values: {
      phone: phoneDigits(attrs.phone || form.patientPhone || ''),
      emailAddress: attrs.emailAddress || '',
      shippingAddress: shipping,
      billingAddress: billing || emptyAddress(),
    },
    billingSame: billingEmpty ? true : sameAddress(shipping, billing),
  };
}

function PatientDialog({ flow }) {
  const { dialog } = flow;
  if (!dialog) return null;
  const setValues = (values) => flow.setDialog({ ...dialog, values: mirrorBilling(values, dialog.billingSame) });
  const setBillingSame = (same) =>
    flow.setDialog({
      ...dialog,
      billingSame: same,
      values: same
        ? { ...dialog.values, billingAddress: { ...dialog.values.shippingAddress } }
        : { ...dialog.values, billingAddress: emptyAddress() },
    });
  return html`<${Modal}
    isOpen=${true}
    onClose=${flow.closeDialog}
    title="Edit Patient Info"
    customButtons=${html`<${ModalButtons}
      onCancel=${flow.closeDialog}
      cancelDisabled=${dialog.saving}
      confirmLabel="Save"
      onConfirm=${flow.savePatient}
      confirmLoading=${dialog.saving}
    />`}
  >
    <${PatientInfoForm}
      value=${dialog.values}
      onChange=${setValues}
      billingSameAsShipping=${dialog.billingSame}
      onBillingSameAsShippingChange=${setBillingSame}
      api=${flow.api}
    />
    ${dialog.error
      ? html`<${StatusPill} tone="error" className="pl-block-alert" role="alert">${dialog.error}</${StatusPill}>`
      : null}
  </${Modal}>`;
}

function summaryRows(flow) {
  const { form, derived, paymentBusy, doctorName } = flow;
  const step = derived.currentStep;
  const editable = !paymentBusy;
  const rows = [];
  const isNew = derived.lookupDone && form.customerLookupState === 'not-found';
  const patientValue = derived.patientLabel || (isNew ? 'New Account' : '');
  if (patientValue) {
    const canEdit = editable && !!derived.patientLabel && step !== 'patient' && step !== 'register';
    rows.push({
      label: 'Patient',
      value: patientValue,
      onEdit: canEdit ? flow.editPatient : undefined,
      editLabel: 'Edit patient info',
    });
  }
  if (step === 'patient' || step === 'address') {
    if (derived.phone) {
      rows.push({
        label: 'Phone',
        value: formatPhone(derived.phone),
        onEdit: editable ? () => flow.go('phone') : undefined,
        editLabel: 'Change phone number',
      });
    }
    const email = form.registrationFormValues.emailAddress;
    if (email) {
      rows.push({
        label: 'Email',
        value: email,
        onEdit: editable && step !== 'patient' ? () => flow.go('patient') : undefined,
        editLabel: 'Edit email',
      });
    }
  }
  if (doctorName) {
    rows.push({
      label: 'Doctor',
      value: doctorName,
      onEdit: editable && step !== 'doctor' ? () => flow.go('doctor') : undefined,
      editLabel: 'Change doctor',
    });
  }
  if (derived.catalogHasSamples && form.freeSamplePreference != null) {
    rows.push({
      label: 'Free Sample',
      value: form.freeSamplePreference ? 'Yes' : 'No',
      onEdit: editable ? () => flow.go('free-sample') : undefined,
      editLabel: 'Change free sample choice',
    });
  }
  if (derived.product) {
    const known = !!patientValue && flow.doctorChosen;
    rows.push({
      label: 'Product',
      value: flow.summary,
      onEdit: editable && known ? () => flow.go('subcategory') : undefined,
      editLabel: 'Edit product',
    });
  }
  return rows;
}

function ReviewStep({ flow, payment }) {
  const { derived, form } = flow;
  const back = () => {
    if (derived.customer) flow.go('product');
    else if (derived.detailsFirst) flow.go('address');
    else flow.go('register', { section: 'contact' });
  };
  const cart = payment.pay.checkout?.cart || null;
  const total = Number.isFinite(cart?.attributes?.total)
    ? cart.attributes.total
    : derived.product?.attributes?.price ?? derived.product?.price;
  return html`<${CartStep}
    className="pld-step-review"
    actions=${html`<${StepActions}
      backLabel="Back"
      onBack=${back}
      backDisabled=${payment.flags.readerBusy || flow.paymentBusy}
      showClearCart
      onClearCart=${flow.startOver}
      clearDisabled=${flow.paymentBusy}
    />`}
  >
    <h2 class="pl-cart-step__title" tabindex="-1">Review</h2>
    <${ReviewSummary}
      form=${form}
      derived=${derived}
      doctorName=${flow.doctorName}
      cart=${cart}
      total=${total}
      editsLocked=${flow.paymentBusy}
      onEditPatient=${flow.editPatient}
      onEditProduct=${() => flow.go('subcategory')}
    />
    <${PaymentSection} payment=${payment} total=${total} demo=${flow.demo} />
  </${CartStep}>`;
}

const STEP_VIEWS = {
  phone: PhoneStep,
  patient: PatientStep,
  doctor: DoctorStep,
  'free-sample': FreeSampleStep,
  subcategory: CategoryStep,
  fulfillment: FulfillmentStep,
  product: ProductStep,
  address: AddressStep,
  register: RegisterStep,
};

/**
 * @param {object} props
 * @param {boolean} props.visible  the full panel is shown
 * @param {object} props.ctx  api, doctors, hydrateDoctors, productCatalog, fetchProductCatalog,
 *   registerBeforeSignOut, setPaymentBusy
 * @param {object|null} props.user
 * @param {object} props.form
 * @param {(patch: object) => void} props.setForm  merges a patch into the form
 * @param {() => void} props.resetForm
 * @param {(details: {patientName: string}) => void} props.onOrderComplete
 * @param {() => void} [props.celebrate]
 * @param {boolean} [props.demo]
 */
export function CartFlow(props) {
  const { visible, ctx, user, form, setForm, resetForm, onOrderComplete, celebrate, demo } = props;
  const api = ctx.api;
  const doctors = Array.isArray(ctx.doctors) ? ctx.doctors : [];
  const catalog = Array.isArray(ctx.productCatalog) ? ctx.productCatalog : [];

  const [lookupRunning, setLookupRunning] = useState(false);
  const [lookupError, setLookupError] = useState(null);
  const [doctorsState, setDoctorsState] = useState('loading');
  const [loadedPractice, setLoadedPractice] = useState(null);
  const [direction, setDirection] = useState(1);
  const [registerSection, setRegisterSection] = useState('contact');
  const [dialog, setDialog] = useState(null);
  const [prepareCounter, setPrepareCounter] = useState(0);

  const epochRef = useRef(0);
  const lookupSerial = useRef(0);
  const historySerial = useRef(0);
  const formRef = useRef(form);
  formRef.current = form;

  const derived = useMemo(() => deriveFlow(form, { catalog, lookupRunning }), [form, catalog, lookupRunning]);
  const derivedRef = useRef(derived);
  derivedRef.current = derived;

  /** Merges a patch into the root's form, keeping a synchronous copy for code that runs before the next render. */
  const update = (patch) => {
    formRef.current = { ...formRef.current, ...patch };
    derivedRef.current = deriveFlow(formRef.current, { catalog, lookupRunning });
    setForm(patch);
  };

  const onCustomer = (customer, extra = {}) => update({ lookedUpCustomer: customer, ...extra });

  function go(next, { section } = {}) {
    const from = derivedRef.current.currentStep;
    const dir = slideDirection(derivedRef.current.stepOrder, from, next);
    if (dir) setDirection(dir);
    if (from === 'review' && next !== 'review') payment.reset();
    if (next === 'register') setRegisterSection(section || 'contact');
    update({ activeStep: next });
    scrollWorkAreaToTop();
    focusStepTitleIfLost();
  }

  function startOver() {
    epochRef.current += 1;
    formRef.current = initialForm();
    resetForm();
    payment.reset();
    setDirection(-1);
  }

  function finishOrder(epoch) {
    if (epoch !== epochRef.current) return;
    const current = formRef.current;
    const shipping = current.registrationFormValues?.shippingAddress || {};
    const patientName =
      (current.lookedUpCustomer?.attributes?.fullName || '').trim() ||
      [shipping.firstName, shipping.lastName].map((s) => (s || '').trim()).filter(Boolean).join(' ') ||
      '';
    celebrate?.();
    payment.forgetLink();
    startOver();
    onOrderComplete?.({ patientName });
  }

  const payment = usePayment({
    api,
    formRef,
    derivedRef,
    epochRef,
    onReview: derived.currentStep === 'review',
    ready: derived.readyToCheckOut,
    prepareCounter,
    onCustomer,
    finishOrder,
    setPaymentBusy: ctx.setPaymentBusy,
    registerBeforeSignOut: ctx.registerBeforeSignOut,
  });
  const paymentBusy = payment.flags.paymentBusy || payment.pay.linkPolling;

  // Unmounting invalidates every request in flight.
  useEffect(() => () => {
    epochRef.current += 1;
  }, []);

  // Doctors and catalog together at mount.
  const loadDoctors = () => {
    const epoch = epochRef.current;
    setDoctorsState('loading');
    Promise.all([
      Promise.resolve(ctx.hydrateDoctors?.()).catch(() => false),
      Promise.resolve(ctx.fetchProductCatalog?.()).catch(() => undefined),
    ]).then(([ok]) => {
      if (epoch === epochRef.current) setDoctorsState(ok ? 'ready' : 'unavailable');
    });
  };
  useEffect(loadDoctors, []);

  // Patient look-up whenever the phone or its validity changes.
  useEffect(() => {
    setLookupError(null);
    const serial = ++lookupSerial.current;
    if (!derived.phoneValid) {
      setLookupRunning(false);
      const f = formRef.current;
      if (f.patientPhoneValid || f.lookedUpCustomer || f.customerLookupState !== 'idle' || f.customerLookupPhone != null) {
        update({ patientPhoneValid: false, lookedUpCustomer: null, customerLookupState: 'idle', customerLookupPhone: null });
      }
      return;
    }
    const phone = derived.phone;
    const epoch = epochRef.current;
    const stillCurrent = () => serial === lookupSerial.current && epoch === epochRef.current;
    update({ patientPhoneValid: true, lookedUpCustomer: null, customerLookupPhone: phone });
    setLookupRunning(true);
    api.findCustomerByPhone(phone).then(
      (answer) => {
        if (!stillCurrent()) return;
        const customer = dataOf(answer) || null;
        update({ lookedUpCustomer: customer, customerLookupState: customer ? 'found' : 'not-found' });
        setLookupRunning(false);
      },
      (err) => {
        if (!stillCurrent()) return;
        if (httpStatusOf(err) === 404) update({ customerLookupState: 'not-found' });
        else {
          setLookupError(lookupErrorText(err));
          update({ customerLookupState: 'error' });
        }
        setLookupRunning(false);
      },
    );
  }, [derived.phone, derived.phoneValid]);

  // Free-sample history whenever the customer changes.
  const customerId = derived.customer?.id ?? null;
  useEffect(() => {
    const serial = ++historySerial.current;
    if (customerId == null) {
      const f = formRef.current;
      if (f.customerFreeSampleOrderCheckState !== 'idle' || f.customerHasFreeSampleOrder) {
        update({ customerHasFreeSampleOrder: false, customerFreeSampleOrderCheckState: 'idle' });
      }
      return;
    }
    const epoch = epochRef.current;
    const stillCurrent = () => serial === historySerial.current && epoch === epochRef.current;
    update({ customerFreeSampleOrderCheckState: 'checking' });
    api.getCustomerHasFreeSampleOrder(customerId).then(
      (answer) => {
        if (!stillCurrent()) return;
        const had = dataOf(answer) === true;
        const patch = { customerHasFreeSampleOrder: had, customerFreeSampleOrderCheckState: 'complete' };
        if (had && formRef.current.freeSamplePreference === true) patch.freeSamplePreference = false;
        update(patch);
      },
      () => {
        if (!stillCurrent()) return;
        const patch = { customerHasFreeSampleOrder: false, customerFreeSampleOrderCheckState: 'error' };
        if (formRef.current.freeSamplePreference === true) patch.freeSamplePreference = false;
        update(patch);
      },
    );
  }, [customerId]);

  // The customer's practice catalog, loaded afresh.
  const practiceId = customerPracticeId(derived.customer);
  useEffect(() => {
    if (!practiceId || typeof ctx.fetchProductCatalog !== 'function') return;
    const epoch = epochRef.current;
    Promise.resolve(ctx.fetchProductCatalog(practiceId, true))
      .catch(() => undefined)
      .then(() => {
        if (epoch === epochRef.current) setLoadedPractice(practiceId);
      });
  }, [practiceId]);

  // Choose the doctor the chart names, else the patient's own doctor.
  const ownDoctor = customerDoctorId(derived.customer);
  useEffect(() => {
    if (form.selectedDoctorId != null && form.selectedDoctorId !== '') return;
    if (!doctors.length) return;
    const matched = form.chartDoctorName ? matchDoctorByName(doctors, form.chartDoctorName) : null;
    const id = matched ? Number(matched.id) : ownDoctor;
    if (!id) return;
    update({ selectedDoctorId: id });
    if (derivedRef.current.currentStep === 'doctor') go(derivedRef.current.stepAfterDoctor);
  }, [doctors, derived.currentStep, form.chartDoctorName, ownDoctor]);

  // Advance by itself once a found patient is ready to continue.
  const historyState = form.customerFreeSampleOrderCheckState;
  useEffect(() => {
    const d = derived;
    if (!form.pendingPhoneAdvance || !d.lookupDone || form.customerLookupState !== 'found') return;
    if (!d.customer || d.recommendation) return;
    if (practiceId && loadedPractice !== practiceId) return;
    if (d.catalogHasSamples && historyState !== 'complete' && historyState !== 'error') return;
    update({ pendingPhoneAdvance: false });
    go(d.stepAfterPhone);
  }, [form.pendingPhoneAdvance, derived.lookupDone, derived.customer, derived.recommendation, loadedPractice,
    derived.catalogHasSamples, historyState]);

  // Keep the chosen category, its products, the purchase type and the product consistent with the catalog and mode.
  const categoryKey = derived.visibleCategories.map((c) => c.id).join(',');
  useEffect(() => {
    if (!catalog.length) return;
    const f = formRef.current;
    if (f.selectedSubcategoryId == null) return;
    const d = derivedRef.current;
    const category = d.visibleCategories.find((c) => sameId(c.id, f.selectedSubcategoryId));
    if (!category) {
      update({ selectedSubcategoryId: null, subcategoryProducts: [], selectedFulfillmentType: null, selectedProductId: null });
      return;
    }
    const { products, fulfillmentTypes } = productsForSubcategory(category, d.sampleMode);
    const keepProduct = products.some((p) => sameId(p.id, f.selectedProductId));
    const keepType = f.selectedFulfillmentType && fulfillmentTypes.includes(f.selectedFulfillmentType);
    const type = !d.sampleMode && fulfillmentTypes.length === 1
      ? fulfillmentTypes[0]
      : keepType
        ? f.selectedFulfillmentType
        : presetPurchaseType(products, d.sampleMode);
    update({
      subcategoryProducts: products,
      selectedProductId: keepProduct ? f.selectedProductId : null,
      selectedFulfillmentType: type,
    });
  }, [categoryKey, catalog, derived.sampleMode]);

  // The register step starts at its first section whenever another step was shown.
  useEffect(() => {
    if (derived.currentStep !== 'register') setRegisterSection('contact');
  }, [derived.currentStep]);

  function typePhone(digits) {
    if (digits === derivedRef.current.phone) return;
    setLookupError(null);
    setLookupRunning(false);
    const wasOnPhone = derivedRef.current.currentStep === 'phone';
    update(formForNewPhone(digits, formRef.current));
    if (!wasOnPhone) go('phone');
  }

  function confirmPhone() {
    const d = derivedRef.current;
    if (!d.lookupDone || d.sampleCheckPending) return;
    update({ pendingPhoneAdvance: false });
    go(d.stepAfterPhone);
  }

  function setRegistration(values) {
    update({ registrationFormValues: mirrorBilling(values, formRef.current.billingSameAsShipping) });
  }

  function setShipping(address) {
    setRegistration({ ...formRef.current.registrationFormValues, shippingAddress: address });
  }

  function setBillingSame(same) {
    const values = formRef.current.registrationFormValues;
    update({
      billingSameAsShipping: same,
      registrationFormValues: {
        ...values,
        billingAddress: same ? { ...values.shippingAddress } : emptyAddress(),
      },
    });
  }

  function chooseDoctor(doctor) {
    update({ selectedDoctorId: Number(doctor.id) });
    go(derivedRef.current.stepAfterDoctor);
  }

  function chooseFreeSample(yes) {
    update({
      freeSamplePreference: yes,
      recommendationSelection: null,
      selectedSubcategoryId: null,
      subcategoryProducts: [],
      selectedFulfillmentType: null,
      selectedProductId: null,
    });
    go('subcategory');
  }

  function chooseCategory(category) {
    const sampleMode = derivedRef.current.sampleMode;
    const { products } = productsForSubcategory(category, sampleMode);
    update({
      recommendationSelection: null,
      selectedSubcategoryId: category.id,
      subcategoryProducts: products,
      selectedProductId: null,
      selectedFulfillmentType: presetPurchaseType(products, sampleMode),
    });
    go(derivedRef.current.needsFulfillmentStep ? 'fulfillment' : 'product');
  }

  function choosePurchaseType(type) {
    update({ selectedFulfillmentType: type, selectedProductId: null });
    go('product');
  }

  function continueAfterProduct(options) {
    const d = derivedRef.current;
    if (!d.product || d.sampleCheckPending) return;
    const next = stepAfterProduct(formRef.current, d, options);
    go(next.step, { section: next.section });
  }

  function chooseProduct(product) {
    update({ selectedProductId: product.id });
    continueAfterProduct();
  }

  function finishAddress() {
    const f = formRef.current;
    if (f.billingSameAsShipping) setShipping(f.registrationFormValues.shippingAddress);
    continueAfterProduct({ fromAddress: true });
  }

  function continueRegistration() {
    const f = formRef.current;
    const section = firstIncompleteSection(f.registrationFormValues, f.billingSameAsShipping);
    if (section) setRegisterSection(section);
    else go('review');
  }

  function goBackFrom(step) {
    const previous = previousStep(derivedRef.current.stepOrder, step);
    if (previous) go(previous);
  }

  function editPatient() {
    const f = formRef.current;
    const d = derivedRef.current;
    if (d.customer || d.registrationComplete) {
      setDialog({ ...patientDialogValues(f, d.customer), error: null, saving: false });
      return;
    }
    if (d.detailsFirst) go('patient');
    else go('register', { section: firstIncompleteSection(f.registrationFormValues, f.billingSameAsShipping) || 'contact' });
  }

  async function savePatient() {
    if (!dialog || dialog.saving) return;
    const billingSame = dialog.billingSame;
    const values = mirrorBilling(dialog.values, billingSame);
    if (!validateRegistration(values, 'all', { billingSameAsShipping: billingSame }).isValid) {
      setDialog({ ...dialog, values, error: 'Please fill in all required fields correctly.' });
      return;
    }
    const customer = derivedRef.current.customer;
    const phone = phoneDigits(values.phone);
    if (!customer) {
      update({ registrationFormValues: values, billingSameAsShipping: billingSame, patientPhone: phone });
      setDialog(null);
      return;
    }
    const epoch = epochRef.current;
    setDialog({ ...dialog, values, saving: true, error: null });
    try {
      const answer = await api.updateCustomer(customer.id, {
        firstName: values.shippingAddress.firstName,
        lastName: values.shippingAddress.lastName,
        emailAddress: normalizeEmail(values.emailAddress),
        phoneNumber: phone,
        shippingAddress: values.shippingAddress,
        billingAddress: values.billingAddress,
      });
      if (epoch !== epochRef.current) return;
      const updated = dataOf(answer) || customer;
      update({
        lookedUpCustomer: updated,
        registrationFormValues: values,
        billingSameAsShipping: billingSame,
        patientPhone: phone,
      });
      setDialog(null);
      if (derivedRef.current.currentStep === 'review') setPrepareCounter((n) => n + 1);
    } catch (err) {
      if (epoch !== epochRef.current) return;
      setDialog((cur) => cur && { ...cur, saving: false, error: errorMessage(err, 'Unable to save. Please try again.') });
    }
  }

  const doctor = doctors.find((d) => Number(d.id) === Number(form.selectedDoctorId)) || null;
  const summary = productSummary({
    subcategory: derived.subcategory,
    fulfillmentType: derived.product ? (derived.sampleMode ? 'autoship' : derived.purchaseType) : null,
    product: derived.product,
  });

  const flow = {
    api,
    user,
    visible,
    demo,
    form,
    derived,
    doctors,
    doctorsState,
    doctorChosen: form.selectedDoctorId != null && form.selectedDoctorId !== '',
    doctorName: doctor?.attributes?.fullName || '',
    summary,
    lookupRunning,
    lookupError,
    registerSection,
    paymentBusy,
    dialog,
    update,
    go,
    goBackFrom,
    startOver,
    typePhone,
    confirmPhone,
    setRegistration,
    setShipping,
    setBillingSame,
    chooseDoctor,
    chooseFreeSample,
    chooseCategory,
    choosePurchaseType,
    chooseProduct,
    continueAfterProduct: () => continueAfterProduct(),
    finishAddress,
    continueRegistration,
    setRegisterSection,
    retryDoctors: loadDoctors,
    editPatient,
    savePatient,
    setDialog,
    closeDialog: () => setDialog(null),
  };

  const step = derived.currentStep;
  const StepView = STEP_VIEWS[step];
  const rows = step === 'review' ? [] : summaryRows(flow);
  return html`<div class="cart-page pld-cart-flow" data-step=${step}>
    ${rows.length ? html`<${AcquiredSummary} rows=${rows} />` : null}
    <${StepSlide} key=${step} show=${true} direction=${direction}>
      ${step === 'review'
        ? html`<${ReviewStep} flow=${flow} payment=${payment} />`
        : StepView
          ? html`<${StepView} flow=${flow} />`
          : html`<${CartStep} actions=${html`<${StepActions} backLabel="Back" onBack=${() => go('phone')} />`} />`}
    </${StepSlide}>
    <${PatientDialog} flow=${flow} />
    <${PaymentDialogs} payment=${payment} demo=${demo} />
  </div>`;
}
