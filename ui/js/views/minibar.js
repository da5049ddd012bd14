// The compact bar the window starts in: a header row and an action row for
// patient intake, plus the reader's recommendations. It never takes the focus
// from the health-record program by itself: every action first asks the shell
// to activate the window, and the bar reports its own height so the shell can
// size the window around it.

import { html, useState, useEffect, useLayoutEffect, useRef, useCallback } from './html.js';
import { Icon, StatusPill, mask } from './components.js';
import { ReaderBar, readerRecommendationFamilies } from './reader.js';
import { formatPhone, phoneDigits, isValidPhone, isValidName, isValidEmail } from '../core/cart-logic.js';
import { DEMO_PHONES } from '../api/demo-accounts.js';

export const MINI_HEIGHT = 92;

/** Elements that never start a drag. */
const INTERACTIVE = 'button, input, a, select, textarea, label, [role=button], .pld-fl';
const NEW_PATIENT_STEPS = ['details', 'products'];
const GRIP_DOTS = [[2, 2], [8, 2], [2, 8], [8, 8], [2, 14], [8, 14]];
const ATTENTION_MS = 2600;
const LOOKUP_FAILED = "Couldn't look up that patient. Try again.";

const DEMO_EXISTING = phoneDigits(DEMO_PHONES.existing);
const DEMO_NEW = phoneDigits(DEMO_PHONES.newPatient);

export function initialMiniDraft() {
  return {
    digits: '',
    stage: 'phone',
    result: null,
    doctorId: '',
    first: '',
    last: '',
    email: '',
    tried: false,
  };
}

const alwaysActive = async () => true;

function canFocus(control) {
  return Boolean(control) && control.isConnected && !control.disabled;
}

/**
 * Activates the window, then focuses the control (and opens its picker when
 * asked). The intent record learns whether the activation was accepted, as
 * long as it still belongs to the same recommendation context.
 */
export async function activateMiniBarControl(control, activate, openPicker = false, intent = null) {
  if (!canFocus(control)) return false;
  const token = intent ? intent.context : undefined;
  let accepted = false;
  try {
    accepted = (await (activate || alwaysActive)()) === true;
  } catch {
    accepted = false;
  }
  if (intent && intent.context === token) intent.acknowledged = accepted;
  if (!accepted || !canFocus(control)) return false;
  control.focus({ preventScroll: true });
  if (openPicker && typeof control.showPicker === 'function') {
    try {
      control.showPicker();
    } catch {
      // The picker needs a user activation the browser may no longer count.
    }
  }
  return true;
}

function doctorIdOf(value) {
  if (value === '' || value === null || value === undefined) return null;
  const n = Number(value);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

function intakeOf(draft) {
  return {
    digits: draft.digits,
    doctorId: doctorIdOf(draft.doctorId),
    firstName: draft.first.trim(),
    lastName: draft.last.trim(),
    email: draft.email.trim(),
  };
}

const typedAnything = (draft) => Boolean(draft.digits || draft.first || draft.last || draft.email || draft.doctorId);

function Grip() {
  return html`
    <span class="pld-mini__grip" title="Drag to move" aria-hidden="true">
      <svg width="7" height="11" viewBox="0 0 10 16" fill="currentColor">
        ${GRIP_DOTS.map(([cx, cy]) => html`<circle cx=${cx} cy=${cy} r="1.5" />`)}
      </svg>
    </span>
  `;
}

function EnvironmentPills({ demo, environment }) {
  return html`
    ${demo && html`<${StatusPill} tone="info" className="pld-pill pld-pill--demo">Demo<//>`}
    ${environment === 'staging' && html`<${StatusPill} tone="info" className="pld-pill pld-pill--demo">STAGING<//>`}
    ${environment === 'production' && html`<${StatusPill} tone="info" className="pld-pill pld-pill--env">Production<//>`}
  `;
}

/** A floating-label field: the label rests inside and moves up on focus or value. */
function FloatField({ id, testid, label, invalid, icon, children, fieldRef, onFieldPointerDown, onFieldClick, className = '' }) {
  return html`
    <div
      class=${['pld-fl', invalid ? 'pld-fl--invalid' : '', icon ? 'pld-fl--icon' : '', className].filter(Boolean).join(' ')}
      ref=${fieldRef}
      onPointerDown=${onFieldPointerDown}
      onClick=${onFieldClick}
      data-field=${testid}
    >
      ${icon && html`<${Icon} name=${icon} size=${14} className="pld-fl__icon" />`}
      ${children}
      <label class="pld-fl__label" for=${id}>${label}</label>
    </div>
  `;
}

/**
 * @param {object} props see the application root for how each is wired
 */
export function MiniBar(props) {
  const {
    status, inProgress = false, paymentBusy = false, idleWarn = null, demo = false, environment = '',
    pinned = false, attention = 0, doctors = [], loadDoctors, lookup,
    onIntakeDone, onEnroll, onDraftOpen, onOpen, onStay, onTogglePin, onHide, onDrag, onDragEnd, onHeight,
    onActivate, reader = null, onReaderReview, onReaderDismiss, onReaderPause, onReaderDebug, onReaderFamily,
    onReaderNewChart, draftState, onDraftChange,
  } = props;

  // --- draft: owned by the root when it passes one, else kept here ---
  const [localDraft, setLocalDraft] = useState(initialMiniDraft);
  const owned = draftState !== undefined && typeof onDraftChange === 'function';
  const draft = owned ? draftState : localDraft;
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const writeDraft = useCallback((next) => {
    draftRef.current = next;
    if (owned) onDraftChange(next);
    else setLocalDraft(next);
  }, [owned, onDraftChange]);
  const writeDraftRef = useRef(writeDraft);
  writeDraftRef.current = writeDraft;
  const update = (patch) => writeDraft({ ...draftRef.current, ...patch });

  const seqRef = useRef(0);
  const barRef = useRef(null);
  const rowsRef = useRef(null);
  const readerRef = useRef(null);
  const fieldRefs = { phone: useRef(null), first: useRef(null), last: useRef(null), email: useRef(null), doctor: useRef(null) };
  const [, setTick] = useState(0);
  const rerender = () => setTick((n) => n + 1);

  const activate = typeof onActivate === 'function' ? onActivate : alwaysActive;
  const activateRef = useRef(activate);
  activateRef.current = activate;

  // --- manual intent, re-armed for each new recommendation ---
  const intentRef = useRef({ acknowledged: false, edited: false, context: '' });
  const recommendation = reader && reader.recommendation ? reader.recommendation : null;
  const recommendationId = recommendation ? recommendation.recommendationId : '';
  if (recommendationId && recommendationId !== intentRef.current.context) {
    intentRef.current = { acknowledged: false, edited: false, context: recommendationId };
  }

  const ready = status === 'authenticated' && !inProgress && !paymentBusy && (idleWarn === null || idleWarn === undefined);
  const stage = draft.stage;
  const intent = intentRef.current;
  const editingHere = intent.context === recommendationId && (intent.acknowledged || intent.edited);
  const notification = Boolean(recommendation) && ready && stage === 'phone' && !draft.digits && !draft.doctorId && !editingHere;

  /** Runs an action only once the shell confirmed the window is active. */
  const guarded = (fn) => async (...args) => {
    let ok = false;
    try {
      ok = (await activateRef.current()) === true;
    } catch {
      ok = false;
    }
    if (ok) fn(...args);
  };

  // --- lookups and stage changes ---

  function reset() {
    seqRef.current += 1;
    writeDraft(initialMiniDraft());
  }

  async function enroll(digitsArg) {
    const digits = digitsArg !== undefined ? digitsArg : draftRef.current.digits;
    if (!digits) {
      if (onEnroll) onEnroll('');
      return;
    }
    if (!isValidPhone(digits) || typeof lookup !== 'function') return;
    const seq = ++seqRef.current;
    update({ digits, stage: 'looking' });
    let result;
    try {
      result = await lookup(digits);
    } catch {
      result = { state: 'error', message: LOOKUP_FAILED };
    }
    if (seq !== seqRef.current) return;
    if (!result) {
      // An abandoned lookup leaves the number for another try.
      if (draftRef.current.stage === 'looking') update({ stage: 'phone', result: null });
      return;
    }
    const next = result.state === 'found' ? 'found' : result.state === 'not-found' ? 'details' : 'error';
    update({ result, tried: false, stage: next });
  }

  function back() {
    seqRef.current += 1;
    update({ tried: false, result: null, stage: 'phone' });
  }

  function continueEnrollment() {
    const digits = draftRef.current.digits;
    reset();
    if (onEnroll) onEnroll(digits);
  }

  function next() {
    const d = { ...draftRef.current, tried: true };
    writeDraft(d);
    const checks = [
      ['first', isValidName(d.first)],
      ['last', isValidName(d.last)],
      ['email', isValidEmail(d.email.trim())],
      ['doctor', doctorIdOf(d.doctorId) !== null],
    ];
    const invalid = checks.find(([, ok]) => !ok);
    if (invalid) {
      const control = fieldRefs[invalid[0]].current;
      if (control) control.focus({ preventScroll: true });
      return;
    }
    const intake = intakeOf(d);
    reset();
    if (onIntakeDone) onIntakeDone(intake);
  }

  function open() {
    const d = draftRef.current;
    if (!ready) {
      if (onOpen) onOpen();
      return;
    }
    if (d.stage === 'details') {
      const intake = intakeOf(d);
      reset();
      if (onIntakeDone) onIntakeDone(intake);
      return;
    }
    if (d.stage === 'found' || (d.stage === 'phone' && isValidPhone(d.digits))) {
      continueEnrollment();
      return;
    }
    if (typedAnything(d) && typeof onDraftOpen === 'function') {
      const partial = intakeOf(d);
      reset();
      onDraftOpen(partial);
      return;
    }
    if (onOpen) onOpen();
  }

  /** The action of the row that is showing, for Enter in a field. */
  function rowAction() {
    if (status === 'loading') return null;
    if (status !== 'authenticated') return onOpen;
    if (idleWarn !== null && idleWarn !== undefined) return onStay;
    if (paymentBusy || inProgress) return onOpen;
    switch (stage) {
      case 'found':
        return continueEnrollment;
      case 'error':
        return back;
      case 'details':
        return next;
      case 'phone':
        return () => enroll();
      default:
        return null;
    }
  }

  // Keys are watched on the window: while a lookup runs the row holds no
  // field, and Escape must still go back.
  function onKeyDown(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.closest('.pellora-modal-root')) return;
    if (event.key === 'Enter') {
      const inBar = target && barRef.current && barRef.current.contains(target);
      if (event.repeat || !inBar || !(target instanceof HTMLInputElement || target instanceof HTMLSelectElement)) return;
      event.preventDefault();
      const action = rowAction();
      if (action) guarded(action)();
    } else if (event.key === 'Escape' && draftRef.current.stage !== 'phone') {
      event.preventDefault();
      guarded(back)();
    }
  }
  const keyHandlerRef = useRef(onKeyDown);
  keyHandlerRef.current = onKeyDown;
  useEffect(() => {
    const listener = (event) => keyHandlerRef.current(event);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, []);

  // --- field activation ---

  function fieldPointerDown(event) {
    if (event.button !== 0 || event.target.closest('button')) return;
    const control = event.currentTarget.querySelector('input, select');
    const first = !intentRef.current.acknowledged;
    if (first) event.preventDefault();
    const picker = first && control instanceof HTMLSelectElement;
    activateMiniBarControl(control, activateRef.current, picker, intentRef.current).then(rerender);
  }

  function fieldClick(event) {
    if (event.target.closest('button') || intentRef.current.acknowledged) return;
    event.preventDefault();
    if (event.detail === 0) {
      const control = event.currentTarget.querySelector('input, select');
      activateMiniBarControl(control, activateRef.current, false, intentRef.current).then(rerender);
    }
  }

  function markEdited() {
    if (!intentRef.current.edited) {
      intentRef.current.edited = true;
      rerender();
    }
  }

  // --- lifecycle: sign-out wipes, unmount abandons a running lookup ---

  useEffect(() => {
    if (status !== 'authenticated') {
      const d = draftRef.current;
      if (typedAnything(d) || d.stage !== 'phone' || d.result || d.tried) reset();
      else seqRef.current += 1;
    }
  }, [status]);

  useEffect(() => () => {
    seqRef.current += 1;
    const d = draftRef.current;
    if (d.stage === 'looking') writeDraftRef.current({ ...d, stage: 'phone', result: null });
  }, []);

  // --- focus and doctors ---

  const focusFirstField = () => {
    const rows = rowsRef.current;
    if (!rows) return;
    const target = rows.querySelector('input:not([disabled]), select:not([disabled])')
      || rows.querySelector('[data-mini-primary]:not([disabled])');
    if (target) target.focus({ preventScroll: true });
  };

  useEffect(() => {
    if (!ready) return undefined;
    const frame = requestAnimationFrame(focusFirstField);
    return () => cancelAnimationFrame(frame);
  }, [stage, ready]);

  useEffect(() => {
    if (stage === 'details' && typeof loadDoctors === 'function') {
      Promise.resolve().then(() => loadDoctors()).catch(() => {});
    }
  }, [stage]);

  useEffect(() => {
    if (stage === 'details' && Array.isArray(doctors) && doctors.length === 1 && !draftRef.current.doctorId) {
      update({ doctorId: String(doctors[0].id) });
    }
  }, [stage, doctors]);

  // --- attention glow ---

  const [glowing, setGlowing] = useState(false);
  const lastAttention = useRef(attention);
  useEffect(() => {
    if (attention === lastAttention.current) return undefined;
    const raised = attention > lastAttention.current;
    lastAttention.current = attention;
    if (!raised) return undefined;
    setGlowing(true);
    focusFirstField();
    const timer = setTimeout(() => setGlowing(false), ATTENTION_MS);
    return () => clearTimeout(timer);
  }, [attention]);

  // --- height ---

  const families = recommendation && reader ? readerRecommendationFamilies(reader.config, recommendation) : [];
  const layoutKey = JSON.stringify([
    recommendationId,
    stage,
    notification,
    reader ? reader.actionError : '',
    reader ? [reader.chartActive, reader.chartPending, reader.chartFailed] : [],
    families.map((f) => [f.productFamilyKey, f.catalogLabel]),
  ]);
  const [fittedKey, setFittedKey] = useState(null);
  const layoutKeyRef = useRef(layoutKey);
  layoutKeyRef.current = layoutKey;
  const onHeightRef = useRef(onHeight);
  onHeightRef.current = onHeight;
  const restoreFocusRef = useRef(null);
  const sizing = fittedKey !== layoutKey;

  const measure = useCallback(() => {
    const bar = barRef.current;
    if (!bar) return;
    const height = Math.max(MINI_HEIGHT, Math.ceil(bar.getBoundingClientRect().height));
    if (typeof onHeightRef.current === 'function') onHeightRef.current(height);
    const fits = window.innerHeight + 0.5 >= height;
    const key = layoutKeyRef.current;
    setFittedKey((prev) => (fits ? key : prev === key ? null : prev));
  }, []);

  useLayoutEffect(() => {
    const area = readerRef.current;
    const active = document.activeElement;
    if (area && active && area.contains(active)) restoreFocusRef.current = active;
    measure();
  }, [layoutKey, measure]);

  useEffect(() => {
    const bar = barRef.current;
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure()) : null;
    if (observer && bar) observer.observe(bar);
    window.addEventListener('resize', measure);
    return () => {
      if (observer) observer.disconnect();
      window.removeEventListener('resize', measure);
      if (typeof onHeightRef.current === 'function') onHeightRef.current(MINI_HEIGHT);
    };
  }, [measure]);

  useEffect(() => {
    if (sizing) return;
    const control = restoreFocusRef.current;
    restoreFocusRef.current = null;
    if (!control || !control.isConnected || !document.hasFocus()) return;
    const now = document.activeElement;
    if (now === null || now === document.body) control.focus({ preventScroll: true });
  }, [sizing]);

  // --- dragging by the body of the bar ---

  const draggingRef = useRef(false);
  const onDragEndRef = useRef(onDragEnd);
  onDragEndRef.current = onDragEnd;
  const endDrag = useCallback(() => {
    if (!draggingRef.current) return;
    draggingRef.current = false;
    if (typeof onDragEndRef.current === 'function') onDragEndRef.current();
  }, []);

  function barPointerDown(event) {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.closest(INTERACTIVE)) return;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a convenience; the shell follows the cursor itself.
    }
    draggingRef.current = true;
    if (typeof onDrag === 'function') onDrag();
  }

  useEffect(() => {
    window.addEventListener('blur', endDrag);
    return () => {
      window.removeEventListener('blur', endDrag);
      endDrag();
    };
  }, [endDrag]);

  // --- rendering ---

  const digits = draft.digits;
  const phoneInvalid = Boolean(digits) && !isValidPhone(digits);
  const signedIn = status === 'authenticated';
  let title;
  let titleAlert = false;
  if (status === 'loading') title = 'Starting…';
  else if (!signedIn) title = 'Signed out';
  else if (idleWarn !== null && idleWarn !== undefined) {
    title = `Signing out in ${idleWarn}s`;
    titleAlert = true;
  } else if (paymentBusy) title = 'Payment processing…';
  else if (inProgress) title = 'Enrollment in progress';
  else if (notification) title = 'Recommendation';
  else if (stage === 'looking') title = 'Looking up patient…';
  else if (stage === 'found') title = 'Patient found';
  else if (stage === 'error') title = "Can't use this number";
  else if (stage === 'details') title = 'New patient';
  else title = 'Enroll a patient';

  const button = (label, action, extra = {}) => html`
    <button
      type="button"
      class=${`pld-mini__action ${extra.className || ''}`}
      data-testid=${extra.testid}
      data-mini-primary=${extra.primary ? '' : undefined}
      title=${extra.title}
      disabled=${extra.disabled}
      onClick=${guarded(action)}
    >${label}</button>
  `;
  const backButton = html`
    <button type="button" class="pld-mini__icon pld-mini__back" data-testid="mini-back" title="Back (Esc)" aria-label="Back" onClick=${guarded(back)}>
      <${Icon} name="chevron-left" size=${16} />
    </button>
  `;
  const hint = (text, extra = '') => html`<span class=${`pld-mini__hint ${extra}`}>${text}</span>`;

  function phoneRow() {
    const enrollTitle = phoneInvalid
      ? 'Enter a 10-digit phone number (xxx-xxx-xxxx)'
      : digits ? 'Look up this patient' : 'Start a new enrollment';
    return html`
      <div class="pld-mini__row">
        <${FloatField}
          id="pld-mini-phone"
          testid="mini-phone"
          label="Patient phone"
          icon="phone"
          invalid=${phoneInvalid}
          className="pld-mini__phone"
          onFieldPointerDown=${fieldPointerDown}
          onFieldClick=${fieldClick}
        >
          <input
            id="pld-mini-phone"
            ref=${fieldRefs.phone}
            data-testid="mini-phone"
            class="pld-fl__input"
            type="tel"
            inputmode="tel"
            autocomplete="off"
            placeholder=" "
            aria-invalid=${phoneInvalid ? 'true' : 'false'}
            value=${formatPhone(digits)}
            onInput=${(event) => {
              markEdited();
              update({ digits: phoneDigits(mask(event, formatPhone)) });
            }}
          />
          ${demo && !digits && html`
            <span class="pld-fl__demo">
              <button type="button" class="pld-fl__demo-button" data-testid="mini-demo-existing"
                title=${`Existing patient: ${formatPhone(DEMO_EXISTING)}`}
                onClick=${guarded(() => enroll(DEMO_EXISTING))}>Existing</button>
              <button type="button" class="pld-fl__demo-button" data-testid="mini-demo-new"
                title=${`New patient: ${formatPhone(DEMO_NEW)}`}
                onClick=${guarded(() => enroll(DEMO_NEW))}>New</button>
            </span>
          `}
          <button type="button" class="pld-fl__clear" data-testid="mini-clear" title="Clear the phone number"
            aria-label="Clear the phone number" disabled=${!digits}
            onClick=${guarded(() => {
              markEdited();
              update({ digits: '' });
              if (fieldRefs.phone.current) fieldRefs.phone.current.focus({ preventScroll: true });
            })}>
            <${Icon} name="x" size=${14} />
          </button>
        <//>
        ${button('Enroll', () => enroll(), { testid: 'mini-enroll', title: enrollTitle, disabled: phoneInvalid, className: 'pld-mini__action--primary' })}
      </div>
    `;
  }

  function detailsRows() {
    const tried = draft.tried;
    const firstBad = tried && !isValidName(draft.first);
    const lastBad = tried && !isValidName(draft.last);
    const emailBad = tried && !isValidEmail(draft.email.trim());
    const doctorBad = tried && doctorIdOf(draft.doctorId) === null;
    const list = Array.isArray(doctors) ? doctors : [];
    const field = (key, id, label, extra) => html`
      <${FloatField} id=${id} testid=${`mini-${key}`} label=${label} invalid=${extra.invalid}
        onFieldPointerDown=${fieldPointerDown} onFieldClick=${fieldClick} className=${extra.className || ''}>
        <input
          id=${id}
          ref=${fieldRefs[key]}
          data-testid=${`mini-${key}`}
          class="pld-fl__input"
          type=${extra.type || 'text'}
          autocomplete="off"
          placeholder=" "
          maxlength=${extra.max}
          aria-invalid=${extra.invalid ? 'true' : 'false'}
          value=${draft[key]}
          onInput=${(event) => {
            markEdited();
            update({ [key]: event.currentTarget.value });
          }}
        />
      <//>
    `;
    return html`
      <div class="pld-mini__row">
        ${backButton}
        ${field('first', 'pld-mini-first', 'First name', { max: 50, invalid: firstBad })}
        ${field('last', 'pld-mini-last', 'Last name', { max: 50, invalid: lastBad })}
      </div>
      <div class="pld-mini__row">
        ${field('email', 'pld-mini-email', 'Email', { type: 'email', max: 254, invalid: emailBad, className: 'pld-mini__wide' })}
      </div>
      <div class="pld-mini__row">
        <${FloatField} id="pld-mini-doctor" testid="mini-doctor" label="Doctor today" invalid=${doctorBad}
          onFieldPointerDown=${fieldPointerDown} onFieldClick=${fieldClick} className="pld-fl--select pld-mini__wide">
          <select
            id="pld-mini-doctor"
            ref=${fieldRefs.doctor}
            data-testid="mini-doctor"
            class="pld-fl__input"
            disabled=${list.length === 0}
            aria-invalid=${doctorBad ? 'true' : 'false'}
            value=${draft.doctorId}
            onChange=${(event) => {
              markEdited();
              update({ doctorId: event.currentTarget.value });
            }}
          >
            ${list.length === 0
              ? html`<option value="">Loading doctors…</option>`
              : html`
                <option value="" disabled>Choose a doctor</option>
                ${list.map((doctor) => html`
                  <option value=${String(doctor.id)}>${(doctor.attributes && doctor.attributes.fullName) || String(doctor.id)}</option>
                `)}
              `}
          </select>
          <${Icon} name="chevron-down" size=${14} className="pld-fl__chevron" />
        <//>
        ${button('Next', next, { testid: 'mini-next', title: 'Next: choose the product (opens the full panel)', className: 'pld-mini__action--primary', primary: true })}
      </div>
    `;
  }

  function actionRows() {
    if (status === 'loading') return html`<div class="pld-mini__row">${hint('Connecting to Pellora')}</div>`;
    if (!signedIn) {
      return html`<div class="pld-mini__row">${hint('Sign in to start enrolling patients')}${button('Sign in', () => onOpen && onOpen(), { primary: true, className: 'pld-mini__action--primary' })}</div>`;
    }
    if (idleWarn !== null && idleWarn !== undefined) {
      return html`<div class="pld-mini__row">${hint('Still here? Your work is kept.')}${button('Stay signed in', () => onStay && onStay(), { primary: true, className: 'pld-mini__action--primary' })}</div>`;
    }
    if (paymentBusy) {
      return html`<div class="pld-mini__row">${hint('Open the panel to follow the payment')}${button('Open', () => onOpen && onOpen(), { primary: true })}</div>`;
    }
    if (inProgress) {
      return html`<div class="pld-mini__row">${hint('Pick up where you left off')}${button('Open', () => onOpen && onOpen(), { primary: true })}</div>`;
    }
    switch (stage) {
      case 'looking':
        return html`<div class="pld-mini__row">${hint(formatPhone(digits))}${button('Enroll', () => {}, { testid: 'mini-enroll', disabled: true, className: 'pld-mini__action--primary' })}</div>`;
      case 'found': {
        const name = draft.result && draft.result.name ? draft.result.name : '';
        return html`
          <div class="pld-mini__row">
            ${backButton}
            <span class="pld-mini__patient" data-testid="mini-patient">
              <strong>${name}</strong> <span>${formatPhone(digits)}</span>
            </span>
            ${button('Continue', continueEnrollment, { testid: 'mini-continue', primary: true, className: 'pld-mini__action--primary' })}
          </div>
        `;
      }
      case 'error':
        return html`
          <div class="pld-mini__row">
            ${backButton}
            ${hint(draft.result && draft.result.message ? draft.result.message : LOOKUP_FAILED, 'pld-mini__hint--error')}
            ${button('Try again', back, { primary: true })}
          </div>
        `;
      case 'details':
        return detailsRows();
      default:
        return phoneRow();
    }
  }

  const showReader = Boolean(reader) && signedIn;
  const classes = [
    'pld-mini',
    glowing ? 'pld-mini--attention' : '',
    notification ? 'pld-mini--notice' : '',
    stage === 'details' && ready ? 'pld-mini--details' : '',
  ].filter(Boolean).join(' ');

  return html`
    <main class=${classes} data-testid="mini-bar" aria-label="Mini bar" ref=${barRef} onPointerDown=${barPointerDown}
      onPointerUp=${endDrag} onPointerCancel=${endDrag} onLostPointerCapture=${endDrag}>
      <div class="pld-mini__head">
        <${Grip} />
        <span class="pld-mini__wordmark" data-testid="mini-wordmark">Tallwyn <span class="pld-mini__wordmark-last">Pellora</span></span>
        <${EnvironmentPills} demo=${demo} environment=${environment} />
        <h1 class=${`pld-mini__title ${titleAlert ? 'pld-mini__title--warn' : ''}`}>
          <span data-testid="mini-title" role=${titleAlert ? 'alert' : undefined}>${title}</span>
          ${ready && stage === 'details' && !notification && html`
            <span class="pld-mini__steps" aria-hidden="true">
              ${NEW_PATIENT_STEPS.map((step, i) => html`<span class=${`pld-mini__step ${i === 0 ? 'pld-mini__step--current' : ''}`} data-step=${step}></span>`)}
            </span>
          `}
        </h1>
        <span class="pld-mini__controls">
          ${signedIn && typeof onReaderDebug === 'function' && html`
            <button type="button" class="pld-mini__icon" data-testid="mini-settings" title="Settings" aria-label="Settings"
              onClick=${guarded(() => onReaderDebug())}>
              <${Icon} name="gear" />
            </button>
          `}
          <button type="button" class=${`pld-mini__icon ${pinned ? 'pld-mini__icon--pressed' : ''}`} data-testid="mini-pin"
            title=${pinned ? 'Keep on top: on' : 'Keep on top: off'} aria-label=${pinned ? 'Keep on top: on' : 'Keep on top: off'}
            aria-pressed=${pinned ? 'true' : 'false'} onClick=${guarded(() => onTogglePin && onTogglePin())}>
            <${Icon} name=${pinned ? 'pin' : 'pin-off'} size=${14} />
          </button>
          <button type="button" class="pld-mini__pill-button" data-testid="mini-expand"
            title="Open the full panel (keeps what you typed)" aria-label="Open full panel" onClick=${guarded(open)}>
            <${Icon} name="maximize-2" size=${12} /> Open
          </button>
          <button type="button" class="pld-mini__icon" data-testid="mini-hide" title="Hide in tray" aria-label="Hide in tray"
            onClick=${guarded(() => onHide && onHide())}>
            <${Icon} name="minus" size=${14} />
          </button>
        </span>
      </div>
      ${!notification && html`
        <div class="pld-mini__rows" ref=${rowsRef} inert=${reader && reader.handoffPending ? true : undefined}>
          ${actionRows()}
        </div>
      `}
      ${showReader && html`
        <div
          class=${`pld-mini__reader ${sizing ? 'pld-mini__reader--sizing' : ''}`}
          ref=${readerRef}
          aria-hidden=${sizing ? 'true' : undefined}
          inert=${sizing ? true : undefined}
        >
          <${ReaderBar}
            state=${reader}
            presentation=${notification ? 'notification' : 'inline'}
            onReview=${onReaderReview}
            onDismiss=${onReaderDismiss}
            onPause=${onReaderPause}
            onDebug=${onReaderDebug}
            onFamilyChange=${onReaderFamily}
            onNewChart=${onReaderNewChart}
          />
        </div>
      `}
    </main>
  `;
}
