// The review's payment state and its four ways to pay: card reader, texted
// payment link, saved card and typed card. Every asynchronous answer is checked
// against the flow's epoch so a result never lands after a start-over or an order.
import { html, useEffect, useRef, useState } from './html.js';
import {
  Button,
  CardForm,
  CartOption,
  EmptyState,
  Modal,
  OptionList,
  Spinner,
  StatusPill,
  glyph,
} from './components.js';
import {
  CART_FAILED_STATUSES,
  CART_STATUS_POLL_MS,
  CART_SUCCESS_STATUSES,
  READER_CONFIRM_OUTCOMES,
  READER_POLL_MS,
  READER_TAP_OUTCOMES,
  READER_TIMEOUT_MS,
  cardPayload,
  emptyCard,
  errorMessage,
  httpStatusOf,
  priceLabel,
  savedCardLabel,
  submissionCreatedOrder,
  terminalSucceeded,
  validateCard,
} from '../core/cart-logic.js';
import {
  dataOf,
  initializeCart,
  prepareCart,
  prepareCheckout,
  submitManualCard,
  submitSavedCard,
} from './checkout.js';

export const UNEXPECTED_ERROR = 'An unexpected error occurred. Please try again.';
export const READER_NO_ANSWER = 'The reader did not answer. Check the reader, then cancel this payment.';

/** The payment state of one visit to the review. */
export function initialPayment() {
  return {
    checkout: null,
    preparing: false,
    prepError: null,
    payMethod: null,
    card: emptyCard(),
    cardAttempted: false,
    manualSubmitting: false,
    savedSubmitting: false,
    readers: null,
    readerId: null,
    readerSending: false,
    readerWaiting: false,
    readerCancelling: false,
    readerTapping: false,
    terminal: null,
    readerError: null,
    readerDeadline: null,
    simOutcome: 'approved',
    linkSending: false,
    linkCartId: null,
    linkStatus: null,
    linkPolling: false,
    linkStatusError: null,
    demoCompleting: false,
    errorText: null,
  };
}

/** Values read from the payment state. */
export function paymentFlags(pay) {
  const checkoutReady = !!pay.checkout && !pay.preparing && !pay.prepError;
  const readerBusy = pay.readerWaiting || pay.terminal?.state === 'waiting';
  const readerConfirming = readerBusy && pay.terminal?.phase === 'confirmation';
  const paymentBusy =
    pay.linkSending || pay.manualSubmitting || pay.savedSubmitting || pay.readerSending || readerBusy;
  return { checkoutReady, readerBusy, readerConfirming, paymentBusy };
}

function terminalOf(answer) {
  const data = dataOf(answer);
  return data?.terminalCheckout || null;
}

function readersOf(answer) {
  const data = dataOf(answer);
  if (Array.isArray(data)) return data;
  return Array.isArray(data?.readers) ? data.readers : Array.isArray(answer?.readers) ? answer.readers : [];
}

function cartStatusOf(answer) {
  const data = dataOf(answer);
  const record = data?.cartStatus || answer?.cartStatus || null;
  return record?.attributes?.status ?? record?.status ?? 'unknown';
}

function finishedState(terminal) {
  return terminal?.state === 'failed' || terminal?.state === 'canceled';
}

export function readerLabel(reader) {
  const base = reader?.label ? String(reader.label) : `Reader ${reader?.id}`;
  return reader?.isSimulated ? `${base} (simulated)` : base;
}

/**
 * The review's payment controller.
 * @param {object} p
 * @param {object} p.api  the services
 * @param {{current: object}} p.formRef  the latest enrollment form
 * @param {{current: object}} p.derivedRef  the latest derived values
 * @param {{current: number}} p.epochRef  the flow's epoch
 * @param {boolean} p.onReview  the review step is shown
 * @param {boolean} p.ready  the enrollment has all it needs for a checkout
 * @param {number} p.prepareCounter  raised to prepare the checkout again
 * @param {(customer: object, patch?: object) => void} p.onCustomer
 * @param {(epoch: number) => void} p.finishOrder
 * @param {(busy: boolean) => void} [p.setPaymentBusy]
 * @param {(hook: () => Promise<void>) => (() => void)} [p.registerBeforeSignOut]
 */
export function usePayment({
  api,
  formRef,
  derivedRef,
  epochRef,
  onReview,
  ready,
  prepareCounter,
  onCustomer,
  finishOrder,
  setPaymentBusy,
  registerBeforeSignOut,
}) {
  const [pay, setPayState] = useState(initialPayment);
  const payRef = useRef(pay);
  // Raised by every reset, so work started for an earlier visit to the review drops its answer.
  const visitRef = useRef(0);
  const pollingRef = useRef({ reader: false, link: false });

  const patch = (change) => {
    const next = typeof change === 'function' ? change(payRef.current) : change;
    payRef.current = { ...payRef.current, ...next };
    setPayState(payRef.current);
  };

  /** A guard for one asynchronous step: true while the flow and the review visit are unchanged. */
  const ticket = () => {
    const epoch = epochRef.current;
    const visit = visitRef.current;
    return { epoch, current: () => epoch === epochRef.current && visit === visitRef.current };
  };

  const reset = () => {
    visitRef.current += 1;
    payRef.current = { ...initialPayment() };
    setPayState(payRef.current);
  };

  const flags = paymentFlags(pay);

  // Report a payment in progress (or a link being watched) to the root, which then refuses hand-offs.
  const busyReport = flags.paymentBusy || pay.linkPolling;
  useEffect(() => {
    setPaymentBusy?.(busyReport);
  }, [busyReport]);

  const cancelReaderInFlight = async () => {
    const p = payRef.current;
    const cartId = p.checkout?.cart?.id;
    if (!paymentFlags(p).readerBusy || cartId == null) return;
    try {
      await api.cancelTerminalCheckout(cartId);
    } catch {
      // The session or the flow is ending either way.
    }
  };

  useEffect(() => {
    const unregister = registerBeforeSignOut?.(cancelReaderInFlight);
    return () => {
      if (typeof unregister === 'function') unregister();
      setPaymentBusy?.(false);
      cancelReaderInFlight();
    };
  }, []);

  // Prepare the checkout on entering the review, whenever asked to prepare again, and when the
  // enrollment became complete again (a patient looked up anew) — never under a payment in progress.
  useEffect(() => {
    if (!onReview || !ready) return;
    if (paymentFlags(payRef.current).paymentBusy || payRef.current.linkPolling) return;
    const t = ticket();
    patch({ preparing: true, prepError: null, checkout: null, payMethod: null, readers: null, readerId: null });
    prepareCheckout({
      api,
      form: formRef.current,
      derived: derivedRef.current,
      isCurrent: t.current,
      onCustomer,
    }).then(
      (checkout) => {
        if (!t.current()) return;
        if (!checkout) patch({ preparing: false, prepError: 'Unable to prepare checkout. Please try again.' });
        else patch({ preparing: false, checkout });
      },
      (err) => {
        if (!t.current()) return;
        patch({ preparing: false, prepError: errorMessage(err, 'Unable to prepare checkout. Please try again.') });
      },
    );
  }, [onReview, prepareCounter, ready]);

  // Ask for card readers once a checkout exists.
  const checkoutCartId = pay.checkout?.cart?.id ?? null;
  useEffect(() => {
    if (!onReview || checkoutCartId == null) return;
    const t = ticket();
    const settle = (readers) => {
      if (!t.current()) return;
      patch((p) => ({
        readers,
        readerId: readers.length ? readers[0].id : null,
        payMethod: !readers.length && p.payMethod === 'reader' ? null : p.payMethod,
      }));
    };
    api.listTerminalReaders(checkoutCartId).then((answer) => settle(readersOf(answer)), () => settle([]));
  }, [onReview, checkoutCartId]);

  const settledCheckout = () => {
    const p = payRef.current;
    const d = derivedRef.current;
    return d.readyToCheckOut && d.lookupDone ? p : null;
  };

  /** The prepared cart, or a freshly prepared one when the checkout was never set up. */
  const cartForPayment = async (t) => {
    const prepared = payRef.current.checkout?.cart;
    if (prepared) return prepared;
    return prepareCart({
      api,
      form: formRef.current,
      derived: derivedRef.current,
      isCurrent: t.current,
      onCustomer,
    });
  };

  const finish = (t) => {
    if (!t.current()) return;
    finishOrder(t.epoch);
  };

  function chooseMethod(method) {
    const p = payRef.current;
    if (method === 'reader') {
      if (!p.readers?.length) return;
      patch({ payMethod: 'reader', terminal: null, readerError: null, readerDeadline: null, readerWaiting: false });
      return;
    }
    // A failed or cancelled reader attempt may have left the checkout half-used on the backend.
    if (p.terminal && !terminalSucceeded(p.terminal) && p.checkout?.cart) {
      const t = ticket();
      patch({ preparing: true, prepError: null });
      initializeCart(api, p.checkout.cart.id).then(
        (checkout) => {
          if (!t.current()) return;
          patch({
            preparing: false,
            checkout,
            payMethod: method,
            terminal: null,
            readerError: null,
            readerDeadline: null,
            readerWaiting: false,
          });
        },
        () => {
          if (!t.current()) return;
          patch({
            preparing: false,
            prepError: 'Unable to prepare the checkout. Go back and start the review again.',
          });
        },
      );
      return;
    }
    patch({ payMethod: method });
  }

  function setCard(card) {
    patch({ card });
  }

  async function submitManual() {
    const p = settledCheckout();
    if (!p || p.manualSubmitting) return;
    patch({ cardAttempted: true });
    if (!validateCard(p.card).isValid) return;
    const payment = cardPayload(p.card);
    const t = ticket();
    patch({ manualSubmitting: true });
    try {
      const cart = await cartForPayment(t);
      if (!t.current()) return;
      if (!cart) {
        patch({ errorText: 'Unable to prepare the cart. Please try again.' });
        return;
      }
      const result = await submitManualCard(api, {
        cartId: cart.id,
        preparedCartId: payRef.current.checkout?.cart?.id,
        payment,
      });
      if (!t.current()) return;
      if (!submissionCreatedOrder(result?.checkoutSubmission)) {
        patch({ errorText: 'Payment did not complete. Please try again.' });
        return;
      }
      finish(t);
    } catch (err) {
      if (t.current()) patch({ errorText: errorMessage(err, UNEXPECTED_ERROR) });
    } finally {
      // The card number never outlives a submission, whatever its outcome.
      patch((cur) => ({ manualSubmitting: false, card: { ...cur.card, cardNumber: '' } }));
    }
  }

  async function submitSaved() {
    const p = payRef.current;
    if (!p.checkout?.paymentProfile || !p.checkout.cart || p.savedSubmitting) return;
    const t = ticket();
    patch({ savedSubmitting: true });
    try {
      const result = await submitSavedCard(api, { cartId: p.checkout.cart.id });
      if (!t.current()) return;
      if (!submissionCreatedOrder(result?.checkoutSubmission)) {
        patch({ errorText: 'Payment did not complete. Please try again.' });
        return;
      }
      finish(t);
    } catch (err) {
      if (!t.current()) return;
      patch({ errorText: errorMessage(err, UNEXPECTED_ERROR) });
      if (httpStatusOf(err) === 402) patch({ payMethod: 'manual' });
    } finally {
      patch({ savedSubmitting: false });
    }
  }

  /** Takes a terminal record; true when it ended the reader attempt one way or the other. */
  const takeTerminal = (t, record, { onlyChanged = false } = {}) => {
    if (!record || !t.current()) return false;
    const prev = payRef.current.terminal;
    if (!onlyChanged || prev?.state !== record.state || prev?.message !== record.message) {
      patch({ terminal: record });
    }
    if (terminalSucceeded(record)) {
      patch({ readerWaiting: false });
      finish(t);
      return true;
    }
    if (finishedState(record)) {
      patch({ readerWaiting: false });
      return true;
    }
    return false;
  };

  async function sendToReader() {
    const p = payRef.current;
    const d = derivedRef.current;
    if (!d.readyToCheckOut || p.readerId == null || paymentFlags(p).paymentBusy || !p.checkout?.cart) return;
    const t = ticket();
    patch({ readerSending: true, readerError: null });
    try {
      const record = terminalOf(await api.submitTerminalCheckout(p.checkout.cart.id, p.readerId));
      if (!t.current()) return;
      patch({ terminal: record, readerDeadline: Date.now() + READER_TIMEOUT_MS, readerWaiting: true });
      takeTerminal(t, record);
    } catch (err) {
      if (t.current()) patch({ readerError: errorMessage(err, 'Unable to reach the card reader. Please try again.') });
    } finally {
      patch({ readerSending: false });
    }
  }

  async function cancelReader() {
    const p = payRef.current;
    if (!paymentFlags(p).readerBusy || !p.checkout?.cart || p.readerCancelling) return;
    const t = ticket();
    patch({ readerCancelling: true, readerError: null });
    try {
      const record = terminalOf(await api.cancelTerminalCheckout(p.checkout.cart.id));
      if (!t.current()) return;
      patch({ terminal: record });
      if (terminalSucceeded(record)) {
        patch({ readerWaiting: false });
        finish(t);
      } else if (record?.state === 'waiting') {
        // The reader has not let go yet: keep watching under a fresh limit.
        patch({ readerWaiting: true, readerDeadline: Date.now() + READER_TIMEOUT_MS });
      } else {
        patch({ readerWaiting: false });
      }
    } catch (err) {
      if (t.current()) patch({ readerError: errorMessage(err, 'Unable to cancel the payment. Check the reader.') });
    } finally {
      patch({ readerCancelling: false });
    }
  }

  async function simulateTap() {
    const p = payRef.current;
    if (!paymentFlags(p).readerBusy || !p.checkout?.cart || p.readerTapping) return;
    const outcomes = paymentFlags(p).readerConfirming ? READER_CONFIRM_OUTCOMES : READER_TAP_OUTCOMES;
    const outcome = outcomes.some((o) => o.value === p.simOutcome) ? p.simOutcome : outcomes[0].value;
    const t = ticket();
    patch({ readerTapping: true, readerError: null });
    try {
      const record = terminalOf(await api.simulateTerminalTap(p.checkout.cart.id, outcome));
      takeTerminal(t, record);
    } catch (err) {
      if (t.current()) patch({ readerError: errorMessage(err, 'The simulated tap was refused.') });
    } finally {
      patch({ readerTapping: false });
    }
  }

  // Card-reader status polling, the first time after one interval.
  useEffect(() => {
    if (!pay.readerWaiting) return undefined;
    const cartId = payRef.current.checkout?.cart?.id;
    if (cartId == null) return undefined;
    const t = ticket();
    // The interval lives until the effect's clean-up, which runs after the next paint: a
    // tick in between must not ask again once the wait has ended.
    const timer = setInterval(async () => {
      if (pollingRef.current.reader || !t.current() || !payRef.current.readerWaiting) return;
      pollingRef.current.reader = true;
      try {
        const record = terminalOf(await api.getTerminalCheckoutStatus(cartId));
        if (t.current() && payRef.current.readerWaiting) takeTerminal(t, record, { onlyChanged: true });
      } catch {
        // Keep asking: the reader or the network may come back before the limit.
      } finally {
        pollingRef.current.reader = false;
      }
    }, READER_POLL_MS);
    return () => clearInterval(timer);
  }, [pay.readerWaiting]);

  // The reader's time limit.
  useEffect(() => {
    if (!pay.readerWaiting || pay.readerDeadline == null) return undefined;
    const t = ticket();
    const timer = setTimeout(() => {
      if (!t.current() || !payRef.current.readerWaiting) return;
      patch({ readerWaiting: false, readerError: READER_NO_ANSWER });
    }, Math.max(0, pay.readerDeadline - Date.now()));
    return () => clearTimeout(timer);
  }, [pay.readerWaiting, pay.readerDeadline]);

  async function sendLink() {
    const p = payRef.current;
    const d = derivedRef.current;
    if (!d.readyToCheckOut || !d.lookupDone || p.linkSending || !paymentFlags(p).checkoutReady) return;
    const t = ticket();
    patch({ linkSending: true });
    try {
      const cart = await cartForPayment(t);
      if (!t.current()) return;
      if (!cart) {
        patch({ errorText: 'Unable to prepare the cart. Please try again.' });
        return;
      }
      await api.submitCart(cart.id);
      if (!t.current()) return;
      patch({ linkStatus: 'submitted', linkStatusError: null, linkPolling: true, linkCartId: cart.id });
    } catch (err) {
      if (t.current()) patch({ errorText: errorMessage(err, UNEXPECTED_ERROR) });
    } finally {
      patch({ linkSending: false });
    }
  }

  // Payment-link status polling, the first time after one interval.
  useEffect(() => {
    if (!pay.linkPolling || pay.linkCartId == null) return undefined;
    const cartId = pay.linkCartId;
    const t = ticket();
    const watching = () => t.current() && payRef.current.linkPolling && payRef.current.linkCartId === cartId;
    const timer = setInterval(async () => {
      if (pollingRef.current.link || !watching()) return;
      pollingRef.current.link = true;
      try {
        const status = cartStatusOf(await api.getCartStatus(cartId));
        if (!watching()) return;
        patch({ linkStatus: status, linkStatusError: null });
        if (CART_SUCCESS_STATUSES.includes(status)) {
          patch({ linkPolling: false });
          finish(t);
        } else if (CART_FAILED_STATUSES.includes(status)) {
          patch({ linkPolling: false });
        }
      } catch {
        if (watching()) patch({ linkStatusError: 'Unable to verify cart status right now.' });
      } finally {
        pollingRef.current.link = false;
      }
    }, CART_STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [pay.linkPolling, pay.linkCartId]);

  function closeLinkDialog() {
    patch({ linkPolling: false, linkCartId: null, linkStatus: null, linkStatusError: null });
  }

  async function simulatePatientPayment() {
    const cartId = payRef.current.linkCartId;
    if (cartId == null || payRef.current.demoCompleting) return;
    patch({ demoCompleting: true });
    try {
      await api.demoCompletePaymentLink(cartId);
    } catch {
      // The next status poll tells what happened.
    } finally {
      patch({ demoCompleting: false });
    }
  }

  /** Forgets the link after an order. */
  function forgetLink() {
    patch({ linkPolling: false, linkCartId: null, linkStatus: null, linkStatusError: null, demoCompleting: false });
  }

  // Bring the chosen method's panel into view.
  const panelRef = useRef(null);
  useEffect(() => {
    if (pay.payMethod && panelRef.current?.scrollIntoView) {
      panelRef.current.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    }
  }, [pay.payMethod]);

  return {
    pay,
    flags,
    panelRef,
    reset,
    patch,
    chooseMethod,
    setCard,
    submitManual,
    submitSaved,
    sendToReader,
    cancelReader,
    simulateTap,
    sendLink,
    closeLinkDialog,
    simulatePatientPayment,
    forgetLink,
    closeError: () => patch({ errorText: null }),
    setReaderId: (id) => patch({ readerId: id }),
    setSimOutcome: (value) => patch({ simOutcome: value }),
  };
}

function TotalLine({ amount }) {
  return html`<div class="pl-cart-total flex justify-between">
    <span>Total</span><strong data-testid="pellora-payment-total">${priceLabel(amount)}</strong>
  </div>`;
}

function ReaderPanel({ payment, total, demo }) {
  const { pay, flags } = payment;
  const readers = pay.readers || [];
  const reader = readers.find((r) => String(r.id) === String(pay.readerId)) || readers[0] || null;
  const outcomes = flags.readerConfirming ? READER_CONFIRM_OUTCOMES : READER_TAP_OUTCOMES;
  const outcome = outcomes.some((o) => o.value === pay.simOutcome) ? pay.simOutcome : outcomes[0].value;
  const showRecordMessage =
    !pay.readerError && pay.terminal?.message && !pay.readerWaiting && pay.terminal.state !== 'succeeded';
  const waitingText = flags.readerBusy
    ? pay.terminal?.message ||
      (flags.readerConfirming ? 'Ask the customer to confirm on the reader.' : 'Waiting for the card...')
    : null;
  return html`<div class="pld-pay-panel pld-pay-panel--reader" data-testid="pellora-reader-panel">
    ${readers.length > 1
      ? html`<label class="pl-field">
          <span class="pl-field__label">Card reader</span>
          <select
            class="select"
            aria-label="Card reader"
            value=${String(pay.readerId ?? '')}
            disabled=${flags.paymentBusy}
            onChange=${(e) => payment.setReaderId(readers.find((r) => String(r.id) === e.currentTarget.value)?.id)}
          >
            ${readers.map((r) => html`<option value=${String(r.id)}>${readerLabel(r)}</option>`)}
          </select>
        </label>`
      : html`<p class="pld-pay-reader-name">${reader ? readerLabel(reader) : ''}</p>`}
    <${TotalLine} amount=${total} />
    ${waitingText
      ? html`<${Spinner} size=${32} message=${waitingText} />`
      : html`<${Button}
          fullWidth
          loading=${pay.readerSending}
          disabled=${!reader || flags.paymentBusy}
          onClick=${payment.sendToReader}
        >Send to Reader</${Button}>`}
    ${flags.readerBusy
      ? html`<${Button}
          variant="secondary"
          fullWidth
          loading=${pay.readerCancelling}
          onClick=${payment.cancelReader}
        >Cancel Payment</${Button}>`
      : null}
    ${flags.readerBusy && reader?.isSimulated
      ? html`<div class="pld-demo-box">
          <span class="pld-demo-tag">${demo ? 'DEMO ONLY' : 'SIMULATED'}</span>
          <select
            class="select"
            aria-label="Simulated outcome"
            value=${outcome}
            onChange=${(e) => payment.setSimOutcome(e.currentTarget.value)}
          >
            ${outcomes.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
          </select>
          <${Button} variant="secondary" loading=${pay.readerTapping} onClick=${payment.simulateTap}>
            ${flags.readerConfirming ? 'Simulate Confirm' : 'Simulate Tap'}
          </${Button}>
        </div>`
      : null}
    ${pay.readerError
      ? html`<${StatusPill} tone="error" className="pl-block-alert" role="alert">${pay.readerError}</${StatusPill}>`
      : showRecordMessage
        ? html`<${StatusPill} tone="error" className="pl-block-alert">${pay.terminal.message}</${StatusPill}>`
        : null}
  </div>`;
}

function LinkPanel({ payment, total }) {
  const { pay, flags } = payment;
  return html`<div class="pld-pay-panel pld-pay-panel--link" data-testid="pellora-link-panel">
    <p>We'll text a secure checkout link to the patient. They can complete payment on their own device.</p>
    <${TotalLine} amount=${total} />
    <${Button}
      fullWidth
      loading=${pay.linkSending}
      disabled=${!flags.checkoutReady || (flags.paymentBusy && !pay.linkSending) || pay.linkPolling}
      onClick=${payment.sendLink}
    >Send Payment Link</${Button}>
  </div>`;
}

function SavedPanel({ payment, total }) {
  const { pay, flags } = payment;
  return html`<div class="pld-pay-panel pld-pay-panel--saved" data-testid="pellora-saved-panel">
    <p class="pld-pay-saved-card">${savedCardLabel(pay.checkout?.paymentProfile)}</p>
    <${TotalLine} amount=${total} />
    <${Button}
      fullWidth
      loading=${pay.savedSubmitting}
      disabled=${!flags.checkoutReady || (flags.paymentBusy && !pay.savedSubmitting)}
      onClick=${payment.submitSaved}
    >Submit</${Button}>
  </div>`;
}

function ManualPanel({ payment, total }) {
  const { pay, flags } = payment;
  const errors = pay.cardAttempted ? validateCard(pay.card).errors : {};
  return html`<div class="pld-pay-panel pld-pay-panel--manual" data-testid="pellora-manual-panel">
    <${TotalLine} amount=${total} />
    <${CardForm}
      value=${pay.card}
      onChange=${payment.setCard}
      errors=${errors}
      onSubmit=${payment.submitManual}
      isSubmitting=${pay.manualSubmitting}
      submitDisabled=${!flags.checkoutReady || (flags.paymentBusy && !pay.manualSubmitting)}
    />
  </div>`;
}

function readerAvailability(pay) {
  if (pay.readers == null) return 'Checking card reader availability...';
  return pay.readers.length ? 'Take the payment on the card reader in the office.' : 'Not set up for this practice.';
}

/** The "Payment Method" part of the review. */
export function PaymentSection({ payment, total, demo }) {
  const { pay, flags } = payment;
  if (pay.preparing) {
    return html`<section class="pld-payment"><${Spinner} size=${32} message="Preparing checkout..." /></section>`;
  }
  if (pay.prepError) {
    return html`<section class="pld-payment">
      <${StatusPill} tone="error" className="pl-block-alert" role="alert">${pay.prepError}</${StatusPill}>
    </section>`;
  }
  const hasSaved = !!pay.checkout?.paymentProfile;
  const locked = !flags.checkoutReady || flags.paymentBusy;
  const readerDisabled = pay.readers == null || !pay.readers.length || !flags.checkoutReady || flags.paymentBusy;
  // Each option's accessible name starts with its visible title (so speech
  // input finds it) and carries the name assistive technology knows it by.
  const options = [
    { method: 'reader', title: 'Card reader', aria: 'Stripe Tap to Pay', icon: 'nfc', disabled: readerDisabled },
    { method: 'link', title: 'Payment link', aria: 'Send Payment Link', icon: 'link2', disabled: locked },
    ...(hasSaved
      ? [{ method: 'saved', title: 'Saved card', aria: 'Use Saved Payment Method', icon: 'wallet', disabled: locked }]
      : []),
    {
      method: 'manual',
      title: hasSaved ? 'New card' : 'Enter card',
      aria: hasSaved ? 'Enter New Card' : 'Manual Checkout',
      icon: 'credit-card',
      disabled: locked,
    },
  ];
  const hideAvailability = pay.readers?.length && pay.payMethod && pay.payMethod !== 'reader';
  const panels = { reader: ReaderPanel, link: LinkPanel, saved: SavedPanel, manual: ManualPanel };
  const Panel = panels[pay.payMethod];
  return html`<section class="pld-payment">
    <h3 class="pl-cart-step__subtitle">Payment Method</h3>
    <${OptionList} role="group" aria-label="Payment method">
      ${options.map(
        (o) => html`<${CartOption}
          key=${o.method}
          compact
          icon=${glyph(o.icon)}
          title=${o.title}
          aria-label=${`${o.title}: ${o.aria}`}
          selected=${pay.payMethod === o.method}
          disabled=${o.disabled}
          onClick=${() => payment.chooseMethod(o.method)}
        />`,
      )}
    </${OptionList}>
    ${hideAvailability ? null : html`<p class="pld-pay-availability">${readerAvailability(pay)}</p>`}
    <div ref=${payment.panelRef}>
      ${Panel ? html`<${Panel} payment=${payment} total=${total} demo=${demo} />` : null}
    </div>
  </section>`;
}

/** The error dialog and the payment-link waiting dialog. */
export function PaymentDialogs({ payment, demo }) {
  const { pay } = payment;
  const failed = CART_FAILED_STATUSES.includes(pay.linkStatus);
  return html`
    <${Modal} isOpen=${!!pay.errorText} onClose=${payment.closeError} title="Unable to Complete">
      <p role="alert">${pay.errorText}</p>
    </${Modal}>
    <${Modal}
      isOpen=${pay.linkCartId != null}
      onClose=${payment.closeLinkDialog}
      title="Waiting on Patient Confirmation"
    >
      ${failed
        ? html`<${EmptyState}
            icon=${glyph('triangle-alert')}
            title="Order could not be completed"
            description=${`Order status: ${pay.linkStatus}`}
          />`
        : html`<div class="pld-link-wait">
            <${Spinner}
              size=${56}
              message="A text has been sent to the patient's phone with a link and confirmation code to confirm their order."
            />
            ${pay.linkPolling ? html`<p>Waiting for order status: ${pay.linkStatus}</p>` : null}
            ${pay.linkStatusError
              ? html`<${StatusPill} tone="error" className="pl-block-alert">${pay.linkStatusError}</${StatusPill}>`
              : null}
            ${demo
              ? html`<div class="pld-demo-box">
                  <span class="pld-demo-tag">DEMO ONLY</span>
                  <p>In the demo, the patient's phone is simulated. It completes automatically in about 15 seconds, or:</p>
                  <${Button}
                    variant="secondary"
                    loading=${pay.demoCompleting}
                    onClick=${payment.simulatePatientPayment}
                  >Simulate patient payment</${Button}>
                </div>`
              : null}
          </div>`}
    </${Modal}>
  `;
}
