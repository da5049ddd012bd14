// Staff sign-in screen: a text-message code or e-mail and password, and the
// password recovery panel.

import { html, useState, useEffect, useRef } from './html.js';
import { Button, TextField, mask } from './components.js';
import { formatLoginPhone, toE164 } from '../core/cart-logic.js';
import { DEMO_CREDENTIALS } from '../api/demo-accounts.js';

export const PASSWORD_MIN = 8;
export const PASSWORD_MAX = 128;
export const DEFAULT_RETRY_SECONDS = 30;
const CODE_LENGTH = 6;

const TABS = ['phone', 'email'];
const TAB_LABELS = { phone: 'Phone', email: 'Email' };

/** Focuses the field with that id once it is on screen. */
function useFocusOnMount(id) {
  useEffect(() => {
    if (id) document.getElementById(id)?.focus({ preventScroll: true });
  }, [id]);
}

const digitsOnly = (value, max) => String(value ?? '').replace(/\D/g, '').slice(0, max);
const codeDigits = (value) => digitsOnly(value, CODE_LENGTH);

/**
 * What stops a password reset before it is sent, or null.
 * @param {string} code @param {string} password @param {string} confirm
 */
export function passwordResetProblem(code, password, confirm) {
  if (!/^\d{6}$/.test(code)) return 'Enter the 6-digit code from your email.';
  if (password.length < PASSWORD_MIN || password.length > PASSWORD_MAX) {
    return `Password must be ${PASSWORD_MIN}–${PASSWORD_MAX} characters.`;
  }
  if (password !== confirm) return "Passwords don't match.";
  return null;
}

/** A wait in whole seconds (rounded up) that ticks every second; 0 when none runs. */
function useCountdown() {
  const [deadline, setDeadline] = useState(0);
  const [left, setLeft] = useState(0);
  useEffect(() => {
    if (!deadline) return undefined;
    const tick = () => {
      const seconds = Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
      setLeft(seconds);
      if (seconds === 0) setDeadline(0);
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [deadline]);
  return [left, (seconds) => setDeadline(Date.now() + seconds * 1000)];
}

function Alerts({ error, notice }) {
  return html`
    <div class="auth-messages">
      <p class="auth-error" role="alert">${error || ''}</p>
      <p class="auth-notice" role="status">${notice || ''}</p>
    </div>`;
}

function DemoSignInBox() {
  return html`
    <div class="pld-demo-box pld-demo-box--login" data-testid="demo-sign-in">
      <span class="pld-demo-tag">DEMO SIGN-IN</span>
      <dl>
        <dt>Phone</dt>
        <dd><span data-testid="demo-phone">${DEMO_CREDENTIALS.phone}</span> · code <span data-testid="demo-otp">${DEMO_CREDENTIALS.otp}</span></dd>
        <dt>Email</dt>
        <dd><span data-testid="demo-email">${DEMO_CREDENTIALS.email}</span> · password <span data-testid="demo-password">${DEMO_CREDENTIALS.password}</span></dd>
      </dl>
    </div>`;
}

function MethodTabs({ method, onChange }) {
  const refs = { phone: useRef(null), email: useRef(null) };
  const choose = (next) => {
    onChange(next);
    refs[next].current?.focus();
  };
  const onKeyDown = (event) => {
    const i = TABS.indexOf(method);
    const moves = {
      ArrowLeft: TABS[(i + TABS.length - 1) % TABS.length],
      ArrowRight: TABS[(i + 1) % TABS.length],
      Home: TABS[0],
      End: TABS[TABS.length - 1],
    };
    const next = moves[event.key];
    if (!next) return;
    event.preventDefault();
    choose(next);
  };
  return html`
    <div class="auth-tabs" role="tablist" aria-label="Sign-in method" onKeyDown=${onKeyDown}>
      ${TABS.map((tab) => html`
        <button
          type="button"
          role="tab"
          id=${`auth-tab-${tab}`}
          ref=${refs[tab]}
          class=${`auth-tab${tab === method ? ' is-active' : ''}`}
          aria-selected=${tab === method ? 'true' : 'false'}
          aria-controls="auth-tabpanel"
          tabIndex=${tab === method ? 0 : -1}
          onClick=${() => choose(tab)}
        >${TAB_LABELS[tab]}</button>`)}
    </div>`;
}

function PhoneSignIn({ auth, busy, setBusy, setError }) {
  const [phone, setPhone] = useState('');
  const [stage, setStage] = useState('phone');
  const [code, setCode] = useState('');

  const sendCode = async (event) => {
    event.preventDefault();
    if (busy || !phone) return;
    setBusy(true);
    setError('');
    try {
      await auth.requestOtp(toE164(phone));
      setStage('code');
    } catch (err) {
      setError(err?.message || 'Request failed.');
    } finally {
      setBusy(false);
    }
  };

  const verify = async (event) => {
    event.preventDefault();
    if (busy || code.length !== CODE_LENGTH) return;
    setBusy(true);
    setError('');
    try {
      await auth.verifyOtp(toE164(phone), code);
      // Stays busy: the page root replaces this screen once the staff record is in.
    } catch (err) {
      setError(err?.message || 'Verification failed.');
      setBusy(false);
    }
  };

  useFocusOnMount(stage === 'code' ? 'pld-login-code' : null);

  if (stage === 'code') {
    return html`
      <form class="auth-form" onSubmit=${verify} noValidate>
        <p class="auth-hint">Enter the 6-digit code sent to ${formatLoginPhone(phone)}</p>
        <${TextField}
          id="pld-login-code"
          label="Verification code"
          value=${code}
          placeholder="000000"
          inputmode="numeric"
          maxLength=${CODE_LENGTH}
          autocomplete="one-time-code"
          onInput=${(e) => setCode(mask(e, codeDigits))}
        />
        <${Button} type="submit" fullWidth loading=${busy} disabled=${code.length !== CODE_LENGTH}>
          ${busy ? 'Verifying…' : 'Verify'}
        <//>
        <${Button}
          type="button"
          variant="ghost"
          fullWidth
          disabled=${busy}
          onClick=${() => { setStage('phone'); setCode(''); setError(''); }}
        >Use a different number<//>
      </form>`;
  }

  return html`
    <form class="auth-form" onSubmit=${sendCode} noValidate>
      <${TextField}
        id="pld-login-phone"
        label="Mobile number"
        type="tel"
        inputmode="tel"
        value=${phone}
        placeholder="555-000-0000"
        onInput=${(e) => setPhone(mask(e, formatLoginPhone))}
      />
      <${Button} type="submit" fullWidth loading=${busy} disabled=${!phone}>
        ${busy ? 'Sending…' : 'Send Code'}
      <//>
    </form>`;
}

function EmailSignIn({ auth, busy, setBusy, setError, email, setEmail, onForgot }) {
  const [password, setPassword] = useState('');
  const ready = email.trim() !== '' && password !== '';

  const signIn = async (event) => {
    event.preventDefault();
    if (busy || !ready) return;
    setBusy(true);
    setError('');
    try {
      await auth.signInWithPassword(email.trim(), password);
    } catch (err) {
      setError(err?.message || 'Sign-in failed.');
      setBusy(false);
    }
  };

  return html`
    <form class="auth-form" onSubmit=${signIn} noValidate>
      <${TextField}
        id="pld-login-email"
        label="Email address"
        type="email"
        value=${email}
        onInput=${(e) => setEmail(e.currentTarget.value)}
      />
      <${TextField}
        id="pld-login-password"
        label="Password"
        type="password"
        value=${password}
        onInput=${(e) => setPassword(e.currentTarget.value)}
      />
      <button type="button" class="auth-link" disabled=${busy} onClick=${onForgot}>Forgot password?</button>
      <${Button} type="submit" fullWidth loading=${busy} disabled=${!ready}>
        ${busy ? 'Signing in…' : 'Sign In'}
      <//>
    </form>`;
}

/**
 * Password reset through the two public recovery endpoints.
 * @param {{auth: object, email: string, onCancel: () => void, onComplete: (email: string) => void}} props
 */
export function PasswordRecovery({ auth, email, onCancel, onComplete }) {
  const [stage, setStage] = useState('address');
  const [address, setAddress] = useState(email || '');
  const [challengeId, setChallengeId] = useState(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [wait, startWait] = useCountdown();

  const fail = (err) => {
    setError(err?.message || 'Something went wrong. Please try again.');
    if (err?.reason === 'rate_limited') startWait(err.retryAfterSeconds || DEFAULT_RETRY_SECONDS);
    if (err?.reason === 'expired_code') setCode('');
  };

  const sendCode = async (event) => {
    event?.preventDefault();
    const addr = address.trim();
    if (busy || wait > 0 || !addr) return;
    setBusy(true);
    setError('');
    try {
      const result = await auth.requestPasswordRecovery(addr);
      setChallengeId(result.challengeId);
      setStage('reset');
      setNotice(`If ${addr} is linked to an eligible account, we've sent a 6-digit code to that address.`);
    } catch (err) {
      fail(err);
    } finally {
      setBusy(false);
    }
  };

  const update = async (event) => {
    event.preventDefault();
    if (busy) return;
    const problem = passwordResetProblem(code, password, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError('');
    try {
      await auth.completePasswordRecovery(challengeId, code, password);
      onComplete(address.trim());
    } catch (err) {
      fail(err);
      setBusy(false);
    }
  };

  useFocusOnMount(stage === 'address' ? 'pld-recovery-email' : 'pld-recovery-code');

  const back = html`
    <${Button} type="button" variant="ghost" fullWidth disabled=${busy} onClick=${onCancel}>Back to sign in<//>`;

  if (stage === 'address') {
    const label = busy ? 'Sending…' : wait > 0 ? `Send Code (${wait}s)` : 'Send Code';
    return html`
      <div class="auth-recovery">
        <${Alerts} error=${error} notice=${notice} />
        <form class="auth-form" onSubmit=${sendCode} noValidate>
          <p class="auth-hint">Enter your email and we'll send a code to reset your password.</p>
          <${TextField}
            id="pld-recovery-email"
            label="Email address"
            type="email"
            value=${address}
              onInput=${(e) => setAddress(e.currentTarget.value)}
          />
          <${Button} type="submit" fullWidth loading=${busy} disabled=${!address.trim() || wait > 0}>${label}<//>
          ${back}
        </form>
      </div>`;
  }

  const ready = code.length === CODE_LENGTH && password !== '' && confirm !== '';
  return html`
    <div class="auth-recovery">
      <${Alerts} error=${error} notice=${notice} />
      <form class="auth-form" onSubmit=${update} noValidate>
        <${TextField}
          id="pld-recovery-code"
          label="Verification code"
          value=${code}
          inputmode="numeric"
          maxLength=${CODE_LENGTH}
          autocomplete="one-time-code"
          onInput=${(e) => setCode(mask(e, codeDigits))}
        />
        <${TextField}
          id="pld-recovery-password"
          label="New password"
          type="password"
          maxLength=${PASSWORD_MAX}
          placeholder="8–128 characters"
          value=${password}
          onInput=${(e) => setPassword(e.currentTarget.value)}
        />
        <${TextField}
          id="pld-recovery-confirm"
          label="Confirm new password"
          type="password"
          maxLength=${PASSWORD_MAX}
          value=${confirm}
          onInput=${(e) => setConfirm(e.currentTarget.value)}
        />
        <${Button} type="submit" fullWidth loading=${busy} disabled=${!ready}>${busy ? 'Updating…' : 'Update Password'}<//>
        <${Button} type="button" variant="secondary" fullWidth disabled=${busy || wait > 0} onClick=${() => sendCode()}>
          ${wait > 0 ? `Resend code (${wait}s)` : 'Resend code'}
        <//>
        ${back}
      </form>
    </div>`;
}

/**
 * The sign-in screen. The page root gives it a new key for every new notice.
 * @param {{auth: object, header?: *, demo?: boolean, notice?: string|null}} props
 */
export function LoginScreen({ auth, header, demo = false, notice = null }) {
  const [method, setMethod] = useState('phone');
  const [error, setError] = useState('');
  const [info, setInfo] = useState(notice || '');
  const [busy, setBusy] = useState(false);
  const [email, setEmail] = useState('');
  const [recovering, setRecovering] = useState(false);
  const [formKey, setFormKey] = useState(0);

  const switchMethod = (next) => {
    if (busy) return;
    setMethod(next);
    setError('');
    setInfo('');
    setRecovering(false);
  };

  const recoveryDone = (address) => {
    setRecovering(false);
    setMethod('email');
    setEmail(address);
    setFormKey((k) => k + 1); // empties the password field
    setError('');
    setInfo('Password updated. Sign in with your new password.');
  };

  const signInError = (text) => {
    setError(text);
    if (text) setInfo('');
  };

  let body;
  if (method === 'email' && recovering) {
    body = html`<${PasswordRecovery}
      auth=${auth}
      email=${email}
      onCancel=${() => { setRecovering(false); setError(''); setInfo(''); }}
      onComplete=${recoveryDone}
    />`;
  } else if (method === 'email') {
    body = html`<${EmailSignIn}
      key=${formKey}
      auth=${auth}
      busy=${busy}
      setBusy=${setBusy}
      setError=${signInError}
      email=${email}
      setEmail=${setEmail}
      onForgot=${() => { setRecovering(true); setError(''); setInfo(''); }}
    />`;
  } else {
    body = html`<${PhoneSignIn} auth=${auth} busy=${busy} setBusy=${setBusy} setError=${signInError} />`;
  }

  return html`
    <div class="auth-screen pld-login" data-testid="login-screen">
      ${header}
      <main class="auth-card">
        ${!recovering && html`<${Alerts} error=${error} notice=${info} />`}
        <${MethodTabs} method=${method} onChange=${switchMethod} />
        <div id="auth-tabpanel" class="auth-tabpanel" role="tabpanel" aria-labelledby=${`auth-tab-${method}`}>${body}</div>
        ${demo && html`<${DemoSignInBox} />`}
      </main>
    </div>`;
}
