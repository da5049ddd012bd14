// Rules the application root applies when work is handed between the mini
// bar, the full panel, the reader and incoming patient details. Pure, so the
// decisions can be checked without a browser.

import { emptyAddress, intakeStep, httpStatusOf } from '../core/cart-logic.js';
import { initialForm, formForNewPhone } from '../views/cart-model.js';

const PAGE_DEFAULTS = Object.freeze({
  mode: 'mock',
  allowLive: false,
  idleTimeoutMinutes: 0,
  rememberSignIn: false,
  mockLatencyMs: 350,
});

/**
 * The page configuration: defaults overlaid by the host's `config`. Only a
 * browser preview of the demo arms the inactivity sign-out, from its "idle"
 * query value.
 * @param {object} info   the host description
 * @param {{desktop: boolean, search?: string}} where
 */
export function pageConfig(info, { desktop, search = '' }) {
  const fromHost = info && typeof info.config === 'object' && info.config !== null ? info.config : {};
  const config = { ...PAGE_DEFAULTS, ...fromHost };
  let demoIdleTimeoutMinutes = 0;
  if (!desktop && config.mode === 'mock') {
    const idle = new URLSearchParams(search).get('idle');
    const minutes = idle === null || idle.trim() === '' ? 0 : Number(idle);
    demoIdleTimeoutMinutes = Number.isFinite(minutes) && minutes > 0 ? minutes : 0;
  }
  return { ...config, demoIdleTimeoutMinutes };
}

/** The sign-in screen's notice after a session ended for `reason`, or null. */
export function loginNoticeFor(reason, config) {
  switch (reason) {
    case 'expired':
    case 'unauthorized':
      return 'Your session ended. Please sign in again.';
    case 'idle':
      return `For patient privacy, you were signed out after ${config?.idleTimeoutMinutes} minutes of inactivity.`;
    case 'profile-failed':
      return "We couldn't load your Pellora account. Please sign in again.";
    default:
      return null;
  }
}

/** An enrollment is open in the panel: no success shown, and past the phone step or with a phone. */
export function enrollmentInProgress(form, success) {
  return !success && Boolean(form) && (form.activeStep !== 'phone' || Boolean(form.patientPhone));
}

/** The mini bar's draft holds something typed. */
export function draftHasWork(draft) {
  return Boolean(draft) && Boolean(draft.digits || draft.first || draft.last || draft.email);
}

/** Work in progress for incoming patient details: the form or the bar's draft holds something. */
export function patientWorkInProgress(form, draft) {
  const formBusy = Boolean(form) && (form.activeStep !== 'phone' || Boolean(form.patientPhone));
  return formBusy || draftHasWork(draft);
}

/** A fresh form, prepared for a new phone number when digits are given. */
export function freshFormForPhone(digits) {
  const fresh = initialForm();
  return digits ? { ...fresh, ...formForNewPhone(digits, fresh) } : fresh;
}

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

function registrationFor(digits, first, last, email) {
  const shipping = { ...emptyAddress(), firstName: first, lastName: last };
  return { phone: digits, emailAddress: email, shippingAddress: shipping, billingAddress: { ...shipping } };
}

function positiveWholeNumber(value) {
  const n = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

/**
 * A new patient's intake from the mini bar: the panel opens on the step the
 * intake has reached.
 * @param {{digits: string, doctorId: *, firstName: string, lastName: string, email: string}} intake
 */
export function formFromIntake(intake) {
  const digits = text(intake?.digits);
  const first = text(intake?.firstName);
  const last = text(intake?.lastName);
  const email = text(intake?.email);
  const doctorId = intake?.doctorId ?? null;
  return {
    ...freshFormForPhone(digits),
    pendingPhoneAdvance: false,
    selectedDoctorId: doctorId,
    registrationFormValues: registrationFor(digits, first, last, email),
    billingSameAsShipping: true,
    addressFirst: true,
    activeStep: intakeStep({ firstName: first, lastName: last, email, doctorId: doctorId ?? '' }),
  };
}

/**
 * The form made from the mini bar's partial draft, optionally with a patch
 * (a reader recommendation); always at the phone step for staff to confirm.
 * Accepts the draft's own field names or those of an intake.
 */
export function formFromDraft(draft, patch = null) {
  const digits = text(draft?.digits);
  const first = text(draft?.first ?? draft?.firstName);
  const last = text(draft?.last ?? draft?.lastName);
  const email = text(draft?.email);
  const doctorId = positiveWholeNumber(draft?.doctorId);
  const form = {
    ...freshFormForPhone(digits),
    registrationFormValues: registrationFor(digits, first, last, email),
    billingSameAsShipping: true,
  };
  if (doctorId !== null) form.selectedDoctorId = doctorId;
  if (first || last || email) form.addressFirst = true;
  return { ...form, ...(patch || {}), activeStep: 'phone', pendingPhoneAdvance: false };
}

/** The name the mini bar shows for a found patient. */
export function foundPatientName(customer) {
  const a = customer?.attributes ?? {};
  const full = typeof a.fullName === 'string' ? a.fullName.trim() : '';
  if (full) return full;
  const joined = [a.firstName, a.lastName].filter((p) => typeof p === 'string' && p.trim()).map((p) => p.trim()).join(' ');
  return joined || 'Existing patient';
}

function serverMessage(err) {
  const message = err?.response?.data?.message;
  return typeof message === 'string' && message.trim() ? message.trim() : null;
}

/** What the mini bar shows for a failed look-up. */
export function lookupFailure(err) {
  const status = httpStatusOf(err);
  const message = serverMessage(err);
  if (status === 404) return { state: 'not-found' };
  if (status === 409) return { state: 'error', message: message ?? 'This patient belongs to another practice.' };
  if (status === 403) return { state: 'error', message: message ?? "You can't look up patients for this practice." };
  if (status === 400) return { state: 'error', message: message ?? 'Please enter a valid phone number.' };
  return { state: 'error', message: "Couldn't look up that patient. Try again." };
}

const CONFETTI_COLOURS = ['#2563EB', '#F59E0B', '#10B981', '#EF4444', '#8B5CF6', '#EC4899', '#14B8A6'];
export const CELEBRATION_PIECES = 70;
export const CELEBRATION_MS = 3500;

/** One burst of celebration pieces. */
export function makeBurst(id, random = Math.random) {
  const between = (lo, hi) => lo + random() * (hi - lo);
  return {
    id,
    pieces: Array.from({ length: CELEBRATION_PIECES }, (_, i) => ({
      key: i,
      left: between(20, 80),
      colour: CONFETTI_COLOURS[Math.floor(random() * CONFETTI_COLOURS.length) % CONFETTI_COLOURS.length],
      delay: Math.min(249, Math.floor(random() * 250)),
      drift: between(-190, 190),
      rotate: random() * 720,
      width: between(8, 18),
      height: between(6, 16),
    })),
  };
}
