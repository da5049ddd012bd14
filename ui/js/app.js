// Application root: builds the API layer for the configured mode and renders
// the one component that owns the page's state (sign-in, the enrollment form,
// window mode, reader state and the dialogs). Every end of a session wipes all
// patient data. The page's start (app/start.js) loads it behind the first screen.

import {
  html, render, useState, useEffect, useLayoutEffect, useRef, useCallback,
} from './views/html.js';
import { host, isDesktop } from './core/host.js';
import { on } from './core/events.js';
import { createTransport } from './api/transport.js';
import { createRequest } from './api/request.js';
import { createServices } from './api/services.js';
import { createAuth } from './api/auth.js';
import { createSessionTimer } from './core/session.js';
import { parsePatientContext, formPatchFromContext, demoBridgePayload } from './core/bridge.js';
import { recommendationFormPatch } from './core/cart-logic.js';
import { createReaderController } from './core/reader-controller.js';
import { lazyView } from './views/lazy.js';
import { initialForm } from './views/cart-model.js';
import { MiniBar, MINI_HEIGHT, initialMiniDraft } from './views/minibar.js';
import { ReaderBar, ReaderPanels } from './views/reader.js';
import { StatusPill } from './views/components.js';
import {
  pageConfig, loginNoticeFor, enrollmentInProgress, patientWorkInProgress,
  draftHasWork, freshFormForPhone, formFromIntake, formFromDraft, foundPatientName, lookupFailure,
  makeBurst, CELEBRATION_MS,
} from './app/handoffs.js';
import { SUPPORT_PHONE, ROOT_CLASS, showFatalScreen } from './app/start-screens.js';
import { LoadingScreen, DemoBanner, Header } from './app/chrome.js';
import { HelpDialog, PatientDetailsDialog, IdleDialog, Celebration } from './app/dialogs.js';

// The sign-in screen and the cart flow load after the first screen is up.
const LoginScreen = lazyView(() => import('./views/login.js'), 'LoginScreen');
const CartFlow = lazyView(() => import('./views/cart-flow.js'), 'CartFlow');
const OrderSuccess = lazyView(() => import('./views/cart-flow.js'), 'OrderSuccess');

const EMPTY_CATALOG = Object.freeze({ subcategories: [], practiceId: null });
const BRIDGE_UNUSABLE = 'Patient details from the EHR could not be used. Enter the patient manually.';

/**
 * State whose current value async code can read at once: the ref is updated
 * in the setter, before the next render.
 */
function useLiveState(initial) {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next) => {
    ref.current = typeof next === 'function' ? next(ref.current) : next;
    setValue(ref.current);
  }, []);
  return [value, set, ref];
}

function practiceIdOf(user) {
  const id = user?.related?.practice?.id;
  return id === undefined || id === null || id === '' ? null : String(id);
}

function listFrom(answer) {
  return Array.isArray(answer?.data) ? answer.data : [];
}

function App({ api, auth, config, info }) {
  const demo = config.mode === 'mock';
  const environment = config.environment;
  const version = info?.version ?? '';
  const startCompact = info?.window?.mode === 'compact';

  const [status, setStatus, statusRef] = useLiveState('loading');
  const [user, setUser, userRef] = useLiveState(null);
  const [loginNotice, setLoginNotice] = useState({ text: null, serial: 0 });
  const [form, setFormState, formRef] = useLiveState(initialForm);
  const [success, setSuccess, successRef] = useLiveState(null);
  const [doctors, setDoctors, doctorsRef] = useLiveState([]);
  const [catalog, setCatalog, catalogRef] = useLiveState(EMPTY_CATALOG);
  const [alwaysOnTop, setAlwaysOnTop, alwaysOnTopRef] = useLiveState(
    typeof info?.window?.alwaysOnTop === 'boolean' ? info.window.alwaysOnTop : true,
  );
  const [mode, setMode, modeRef] = useLiveState(startCompact ? 'compact' : 'full');
  const [miniDraft, setMiniDraft, miniDraftRef] = useLiveState(initialMiniDraft);
  const [pendingBridge, setPendingBridge, pendingBridgeRef] = useLiveState(null);
  const [bridgeError, setBridgeError] = useState(null);
  const [flowKey, setFlowKey] = useState(0);
  const [paymentBusy, setPaymentBusy, paymentBusyRef] = useLiveState(false);
  const [idleWarn, setIdleWarn] = useState(null);
  const [attention, setAttention] = useState(startCompact ? 1 : 0);
  const [helpOpen, setHelpOpen] = useState(false);
  const [bursts, setBursts] = useState([]);
  const [barHeight, setBarHeight, barHeightRef] = useLiveState(MINI_HEIGHT);
  const [readerState, setReaderState, readerStateRef] = useLiveState(null);
  const [settingsShown, setSettingsShown] = useState(false);

  // Guards for asynchronous work; see invalidate().
  const guards = useRef({
    lifecycle: 0,
    sessionEnding: false,
    profileLoad: null,
    catalogRequests: new Map(),
    catalogCounter: 0,
    doctorsLoaded: false,
    reservation: null,
    modeCounter: 0,
    topCounter: 0,
    settingsCounter: 0,
    settingsFromBar: false,
    signInFromBar: false,
    burstId: 0,
  }).current;

  const readerRef = useRef(null);
  if (!readerRef.current) {
    readerRef.current = createReaderController({
      host,
      environment,
      source: config.supabaseUrl,
      fetchMatchingRules: config.mode === 'live' ? () => api.getMatchingRules() : undefined,
      fetchCatalog: (practiceId) => api.getProductCatalog(practiceId),
      onChange: (state) => setReaderState(state),
      initial: info?.reader,
    });
    readerStateRef.current = readerRef.current.snapshot;
  }
  const reader = readerRef.current;
  const currentReaderState = readerState ?? readerStateRef.current;

  const setForm = useCallback((patch) => {
    setFormState((current) => ({ ...current, ...(typeof patch === 'function' ? patch(current) : patch) }));
  }, []);
  const resetForm = useCallback(() => setFormState(initialForm()), []);

  // ---- window mode -------------------------------------------------------

  const switchMode = useCallback(async (wanted) => {
    guards.modeCounter += 1;
    const request = guards.modeCounter;
    try {
      const applied = await host.setMode(wanted);
      if ((applied === 'compact' || applied === 'full') && request === guards.modeCounter) {
        setMode(applied);
        return applied;
      }
    } catch (err) {
      host.log('warn', `window mode change failed: ${err?.message ?? err}`);
    }
    return null;
  }, []);

  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-window', mode);
  }, [mode]);

  useEffect(() => {
    if (mode !== 'compact') return undefined;
    const scale = () => window.devicePixelRatio || 1;
    const report = () => host.fitCompact(scale(), barHeight);
    let query = null;
    const onResolution = () => {
      report();
      watch();
    };
    function watch() {
      query?.removeEventListener('change', onResolution);
      query = window.matchMedia(`(resolution: ${scale()}dppx)`);
      query.addEventListener('change', onResolution);
    }
    report();
    watch();
    return () => query?.removeEventListener('change', onResolution);
  }, [mode, barHeight]);

  const toggleTop = useCallback(async () => {
    guards.topCounter += 1;
    const request = guards.topCounter;
    const next = !alwaysOnTopRef.current;
    setAlwaysOnTop(next);
    try {
      const answer = await host.setAlwaysOnTop(next);
      if (request === guards.topCounter && typeof answer === 'boolean') setAlwaysOnTop(answer);
    } catch {
      // the setting stays as flipped; the shell logs its own failure
    }
  }, []);

  // ---- session -----------------------------------------------------------

  const signedInNow = () => statusRef.current === 'authenticated' && auth.isSignedIn();
  const stale = (lifecycle) => lifecycle !== guards.lifecycle || guards.sessionEnding || !auth.isSignedIn();

  const invalidate = useCallback(() => {
    guards.sessionEnding = true;
    guards.reservation = null;
    setMiniDraft(initialMiniDraft());
    guards.lifecycle += 1;
    guards.profileLoad = null;
    guards.catalogRequests.clear();
    guards.catalogCounter += 1;
    reader.revoke();
    setCatalog(EMPTY_CATALOG);
  }, []);

  const wipePatientData = useCallback(() => {
    guards.reservation = null;
    reader.cancelPendingAction();
    setMiniDraft(initialMiniDraft());
    setFormState(initialForm());
    setSuccess(null);
    setPendingBridge(null);
    setBridgeError(null);
    setFlowKey((k) => k + 1);
  }, []);

  const loadProfile = useCallback(() => {
    if (guards.profileLoad) return guards.profileLoad;
    guards.sessionEnding = false;
    guards.lifecycle += 1;
    const lifecycle = guards.lifecycle;
    const ticket = reader.beginProfile();
    const load = (async () => {
      try {
        const answer = await api.getCurrentUser();
        const profile = answer?.data?.user ?? null;
        if (lifecycle !== guards.lifecycle || !auth.isSignedIn() || !reader.isCurrentProfile(ticket)) return;
        reader.acceptProfile(ticket, profile);
        setUser(profile);
        setLoginNotice((n) => ({ text: null, serial: n.serial }));
        setStatus('authenticated');
      } catch {
        if (lifecycle === guards.lifecycle) await auth.signOut('profile-failed');
      } finally {
        if (guards.profileLoad === load) guards.profileLoad = null;
      }
    })();
    guards.profileLoad = load;
    return load;
  }, []);

  useEffect(() => {
    const offChanged = on('auth:session-changed', (payload) => {
      if (payload?.signedIn && statusRef.current !== 'authenticated') loadProfile();
    });
    const offRevoking = on('auth:revoking', () => invalidate());
    const offSignedOut = on('auth:signed-out', (payload) => {
      invalidate();
      wipePatientData();
      setUser(null);
      setDoctors([]);
      guards.doctorsLoaded = false;
      setIdleWarn(null);
      setLoginNotice((n) => ({ text: loginNoticeFor(payload?.reason, config), serial: n.serial + 1 }));
      setStatus('unauthenticated');
    });
    const offHook = auth.registerBeforeSignOut(() => invalidate());

    const lifecycleAtMount = guards.lifecycle;
    auth.restore().then((restored) => {
      if (restored) {
        loadProfile();
      } else if (lifecycleAtMount === guards.lifecycle && statusRef.current === 'loading') {
        setStatus('unauthenticated');
      }
    });
    return () => {
      offChanged();
      offRevoking();
      offSignedOut();
      offHook();
      reader.dispose();
    };
  }, []);

  useEffect(() => {
    if (status !== 'authenticated') return undefined;
    const timer = createSessionTimer(config, {
      onWarn: (seconds) => setIdleWarn(seconds),
      onActive: () => setIdleWarn(null),
      onTimeout: () => { auth.signOut('idle'); },
    });
    return () => timer.stop();
  }, [status]);

  // A sign-in started from the bar returns to the bar once signed in.
  useEffect(() => {
    if (status === 'authenticated' && guards.signInFromBar) {
      guards.signInFromBar = false;
      switchMode('compact');
    } else if (status === 'unauthenticated' && modeRef.current === 'full') {
      guards.signInFromBar = false;
    }
  }, [status]);

  // ---- doctors and catalog ----------------------------------------------

  const hydrateDoctors = useCallback(async () => {
    if (guards.doctorsLoaded) return true;
    const lifecycle = guards.lifecycle;
    try {
      const answer = await api.listDoctors();
      if (lifecycle === guards.lifecycle && !guards.sessionEnding) {
        setDoctors(listFrom(answer));
        guards.doctorsLoaded = true;
      }
      return true;
    } catch {
      return false;
    }
  }, []);

  const fetchProductCatalog = useCallback((practiceId, force = false) => {
    const practice = practiceId ?? practiceIdOf(userRef.current);
    if (practice === null || practice === undefined || practice === '' || guards.sessionEnding) return Promise.resolve();
    const key = String(practice);
    if (!force && catalogRef.current.practiceId === key) return Promise.resolve();
    const sharedKey = `${guards.lifecycle}:${key}`;
    const inFlight = guards.catalogRequests.get(sharedKey);
    if (inFlight) return inFlight;
    guards.catalogCounter += 1;
    const request = guards.catalogCounter;
    const lifecycle = guards.lifecycle;
    const load = api.getProductCatalog(practice)
      .then((answer) => {
        if (request === guards.catalogCounter && lifecycle === guards.lifecycle && auth.isSignedIn()) {
          setCatalog({ subcategories: listFrom(answer), practiceId: key });
        }
      })
      .catch(() => {})
      .finally(() => {
        if (guards.catalogRequests.get(sharedKey) === load) guards.catalogRequests.delete(sharedKey);
      });
    guards.catalogRequests.set(sharedKey, load);
    return load;
  }, []);

  // ---- patient details from outside --------------------------------------

  const applyBridge = useCallback((context) => {
    guards.reservation = null;
    reader.cancelPendingAction();
    setSuccess(null);
    setMiniDraft(initialMiniDraft());
    setFormState(formPatchFromContext(context, initialForm(), catalogRef.current.subcategories));
    setFlowKey((k) => k + 1);
    setPendingBridge(null);
  }, []);

  const receiveBridge = useCallback((payload) => {
    const parsed = parsePatientContext(payload);
    if (!parsed.ok) {
      host.log('warn', `bridge payload rejected: ${parsed.error}`);
      setBridgeError(BRIDGE_UNUSABLE);
      return { accepted: false, error: parsed.error };
    }
    if (statusRef.current !== 'authenticated') return { accepted: false, error: 'Not signed in.' };
    const busy = patientWorkInProgress(formRef.current, miniDraftRef.current) && !successRef.current;
    if (busy || readerStateRef.current?.actionPending) {
      setPendingBridge(parsed.context);
    } else {
      applyBridge(parsed.context);
    }
    return { accepted: true };
  }, []);

  // ---- hand-offs from the bar and the reader ----------------------------

  const formBusy = () => enrollmentInProgress(formRef.current, successRef.current);
  const handoffBlocked = () => paymentBusyRef.current
    || Boolean(readerStateRef.current?.handoffPending)
    || (auth.isSignedIn() && formBusy());

  const startFlowWith = (nextForm) => {
    setFormState(nextForm);
    setMiniDraft(initialMiniDraft());
    setSuccess(null);
    setBridgeError(null);
    setFlowKey((k) => k + 1);
    switchMode('full');
  };

  const lookupFromBar = useCallback(async (digits) => {
    const lifecycle = guards.lifecycle;
    try {
      const answer = await api.findCustomerByPhone(digits);
      if (stale(lifecycle)) return null;
      const customer = answer?.data ?? null;
      return customer ? { state: 'found', name: foundPatientName(customer) } : { state: 'not-found' };
    } catch (err) {
      if (stale(lifecycle)) return null;
      return lookupFailure(err);
    }
  }, []);

  const enrollFromBar = useCallback((digits) => {
    if (handoffBlocked()) return switchMode('full');
    return startFlowWith(freshFormForPhone(digits));
  }, []);

  const intakeFromBar = useCallback((intake) => {
    if (handoffBlocked()) return switchMode('full');
    return startFlowWith(formFromIntake(intake));
  }, []);

  const draftFromBar = useCallback((draft) => {
    if (handoffBlocked()) return switchMode('full');
    return startFlowWith(formFromDraft(draft));
  }, []);

  const openFromBar = useCallback(() => {
    if (statusRef.current !== 'authenticated') guards.signInFromBar = true;
    return switchMode('full');
  }, []);

  const reviewFromRecommendation = useCallback(async (gesture) => {
    const prepare = (recommendation, family) => {
      if (!signedInNow() || guards.sessionEnding) return false;
      if (paymentBusyRef.current || formBusy()) {
        reader.rejectEnrollment('busy');
        switchMode('full');
        return false;
      }
      if (miniDraftRef.current?.stage === 'looking') {
        reader.rejectEnrollment('lookup');
        return false;
      }
      const loaded = catalogRef.current;
      const patch = loaded.practiceId !== null && String(loaded.practiceId) === String(recommendation.practiceId)
        ? recommendationFormPatch(recommendation, family, loaded.subcategories)
        : null;
      if (!patch) {
        reader.rejectEnrollment('catalog');
        return false;
      }
      guards.reservation = {
        recommendationId: recommendation.recommendationId,
        epoch: recommendation.epoch,
        familyKey: recommendation.familyKey,
        lifecycle: guards.lifecycle,
        form: formFromDraft(miniDraftRef.current, patch),
      };
      return true;
    };
    const accepted = await reader.review(gesture, prepare);
    const reservation = guards.reservation;
    guards.reservation = null;
    const enrollment = reader.snapshot.enrollment;
    if (
      accepted && reservation && !guards.sessionEnding && auth.isSignedIn()
      && reservation.lifecycle === guards.lifecycle
      && enrollment
      && enrollment.recommendationId === reservation.recommendationId
      && enrollment.epoch === reservation.epoch
      && enrollment.familyKey === reservation.familyKey
    ) {
      startFlowWith(reservation.form);
    }
  }, []);

  // ---- settings (the reader's settings dialog) ---------------------------

  const settingsToggled = useCallback(async (open) => {
    guards.settingsCounter += 1;
    const request = guards.settingsCounter;
    if (open) {
      guards.settingsFromBar = modeRef.current === 'compact';
      const applied = await switchMode('full');
      if (request !== guards.settingsCounter) return;
      if (applied === 'full' && reader.snapshot.debugOpen) setSettingsShown(true);
      else reader.toggleDebug();
      return;
    }
    setSettingsShown(false);
    if (!guards.settingsFromBar) return;
    guards.settingsFromBar = false;
    const applied = await switchMode('compact');
    if (applied === 'compact' && request === guards.settingsCounter) {
      requestAnimationFrame(() => document.querySelector('[data-testid="mini-settings"]')?.focus());
    }
  }, []);

  // ---- host events -------------------------------------------------------

  const dispatch = useCallback((type, payload) => {
    if (typeof type === 'string' && type.startsWith('reader:')) {
      const accepted = reader.dispatch(type, payload) === true;
      if (accepted && type === 'reader:debug-toggle') settingsToggled(payload.open === true);
      return { accepted };
    }
    switch (type) {
      case 'bridge:patient-context':
        return receiveBridge(payload);
      case 'window:always-on-top':
      case 'window:compact-on-top':
        // The shell's word is newer than any answer still in flight.
        guards.topCounter += 1;
        setAlwaysOnTop(Boolean(payload));
        return { accepted: true };
      case 'window:mode':
        guards.modeCounter += 1;
        setMode(payload === 'compact' ? 'compact' : 'full');
        return { accepted: true };
      case 'window:attention':
        setAttention((a) => a + 1);
        return { accepted: true };
      default:
        return { accepted: false, error: `Unknown event ${type}` };
    }
  }, []);

  useLayoutEffect(() => {
    window.PelloraDesktop = { version, dispatch };
    const openHelp = () => setHelpOpen(true);
    window.addEventListener('pld:help', openHelp);
    return () => window.removeEventListener('pld:help', openHelp);
  }, []);

  // ---- celebration -------------------------------------------------------

  const celebrate = useCallback(() => {
    guards.burstId += 1;
    const burst = makeBurst(guards.burstId);
    setBursts((list) => [...list, burst]);
    setTimeout(() => setBursts((list) => list.filter((b) => b !== burst)), CELEBRATION_MS);
  }, []);

  // While staff sign in, fetch the cart flow they will need next.
  useEffect(() => {
    if (status !== 'unauthenticated') return undefined;
    const timer = setTimeout(() => CartFlow.preload().catch(() => {}), 0);
    return () => clearTimeout(timer);
  }, [status]);

  // ---- screens -----------------------------------------------------------

  const signedIn = status === 'authenticated';
  const handoffPending = Boolean(currentReaderState?.handoffPending);
  const readerView = currentReaderState ? { ...currentReaderState, chartBlocked: paymentBusy } : null;
  const inProgress = enrollmentInProgress(form, success);

  const menuItems = [
    { label: 'Settings', onSelect: () => reader.toggleDebug() },
    { label: 'Switch to mini bar', onSelect: () => switchMode('compact') },
    isDesktop && { label: 'Hide in tray', onSelect: () => host.hideToTray() },
    {
      label: 'Start a new enrollment',
      onSelect: wipePatientData,
      disabled: paymentBusy || handoffPending,
      title: paymentBusy || handoffPending ? 'Finish the payment in progress first' : undefined,
    },
    'divider',
    { label: 'Sign out', onSelect: () => auth.signOut('user') },
  ].filter(Boolean);

  const header = html`<${Header}
    signedIn=${signedIn}
    demo=${demo}
    environment=${environment}
    onMiniBar=${() => switchMode('compact')}
    menuItems=${signedIn ? menuItems : null}
  />`;

  const help = html`<${HelpDialog}
    isOpen=${helpOpen}
    onClose=${() => setHelpOpen(false)}
    demo=${demo}
    showDemoData=${signedIn}
    version=${version}
    onSimulateBridge=${() => {
      setHelpOpen(false);
      setBridgeError(null);
      receiveBridge(demoBridgePayload());
    }}
  />`;

  const cartContext = {
    api,
    doctors,
    hydrateDoctors,
    productCatalog: catalog.subcategories,
    fetchProductCatalog,
    registerBeforeSignOut: auth.registerBeforeSignOut,
    setPaymentBusy,
  };

  let panel;
  if (status === 'loading') {
    panel = html`<${LoadingScreen} />`;
  } else if (!signedIn) {
    panel = html`
      <${LoginScreen}
        key=${loginNotice.serial}
        auth=${auth}
        demo=${demo}
        notice=${loginNotice.text}
        header=${html`${header}${demo && html`<${DemoBanner} />`}`}
      />
      ${help}`;
  } else {
    panel = html`
      ${header}
      ${demo && html`<${DemoBanner} />`}
      <main class="pld-work" data-testid="pellora-scroll-region">
        ${bridgeError && html`<${StatusPill} tone="error" className="pld-bridge-error">${bridgeError}<//>`}
        ${readerView && html`<${ReaderBar}
          state=${readerView}
          onReview=${reviewFromRecommendation}
          onDismiss=${(g) => reader.dismiss(g)}
          onPause=${() => reader.pause(!reader.snapshot.paused)}
          onDebug=${() => reader.toggleDebug()}
          onFamilyChange=${(key) => reader.chooseFamily(key)}
          onNewChart=${() => reader.newChart()}
        />`}
        <div class="pld-work__body" inert=${handoffPending}>
          ${success
            ? html`<${OrderSuccess} details=${success} onClose=${() => setSuccess(null)} />`
            : html`<${CartFlow}
                key=${flowKey}
                visible=${mode === 'full' && !handoffPending}
                ctx=${cartContext}
                user=${user}
                form=${form}
                setForm=${setForm}
                resetForm=${resetForm}
                onOrderComplete=${(details) => setSuccess(details ?? {})}
                celebrate=${celebrate}
                demo=${demo}
              />`}
        </div>
      </main>
      ${help}
      <${PatientDetailsDialog}
        details=${pendingBridge}
        paymentBusy=${paymentBusy}
        onKeep=${() => setPendingBridge(null)}
        onApply=${() => pendingBridgeRef.current && applyBridge(pendingBridgeRef.current)}
      />
      <${IdleDialog}
        seconds=${idleWarn}
        onSignOut=${() => auth.signOut('user')}
        onStay=${() => setIdleWarn(null)}
      />
      <${Celebration} bursts=${bursts} />`;
  }

  return html`
    <div class=${ROOT_CLASS}>
      ${mode === 'compact' && html`<${MiniBar}
        status=${status}
        inProgress=${inProgress}
        paymentBusy=${paymentBusy}
        idleWarn=${idleWarn}
        demo=${demo}
        environment=${environment}
        pinned=${alwaysOnTop}
        attention=${attention}
        doctors=${doctors}
        loadDoctors=${hydrateDoctors}
        lookup=${lookupFromBar}
        onIntakeDone=${intakeFromBar}
        onEnroll=${enrollFromBar}
        onDraftOpen=${draftFromBar}
        onOpen=${openFromBar}
        onStay=${() => setIdleWarn(null)}
        onTogglePin=${toggleTop}
        onHide=${() => host.hideToTray()}
        onDrag=${() => host.startDrag()}
        onDragEnd=${() => {
          host.endDrag();
          host.fitCompact(window.devicePixelRatio || 1, barHeightRef.current);
        }}
        onHeight=${setBarHeight}
        onActivate=${() => host.activateWindow()}
        reader=${readerView}
        onReaderReview=${reviewFromRecommendation}
        onReaderDismiss=${(g) => reader.dismiss(g)}
        onReaderPause=${() => reader.pause(!reader.snapshot.paused)}
        onReaderDebug=${signedIn ? () => reader.toggleDebug() : undefined}
        onReaderFamily=${(key) => reader.chooseFamily(key)}
        onReaderNewChart=${() => reader.newChart()}
        draftState=${miniDraft}
        onDraftChange=${setMiniDraft}
      />`}
      <div class="pld-full" hidden=${mode === 'compact'} aria-hidden=${mode === 'compact' ? 'true' : undefined}>
        ${panel}
      </div>
      ${readerView && html`<${ReaderPanels}
        state=${{ ...readerView, debugOpen: readerView.debugOpen && settingsShown }}
        traceAvailable=${environment === 'staging'}
        onCloseDebug=${() => reader.toggleDebug()}
        onRefresh=${() => reader.refresh()}
        onPause=${() => reader.pause(!reader.snapshot.paused)}
        onStartup=${(enabled) => reader.startup(enabled)}
        onSaveTrace=${() => reader.saveTrace()}
        onNewChart=${paymentBusy ? undefined : () => reader.newChart()}
        desktop=${isDesktop}
        alwaysOnTop=${alwaysOnTop}
        onToggleTop=${toggleTop}
        onResetWindow=${() => host.resetWindowPosition()}
        version=${version}
      />`}
    </div>`;
}

/**
 * Builds the API layer for the host's configuration and renders the
 * application root in the given element, over the loading screen the page's
 * start may have put there.
 * @param {HTMLElement} root
 * @param {object} info  the host description
 */
export function mount(root, info) {
  const config = pageConfig(info, { desktop: isDesktop, search: window.location.search });

  let transport;
  try {
    transport = createTransport(config);
  } catch (err) {
    showFatalScreen(root, err?.message ?? String(err), `Contact your administrator or call ${SUPPORT_PHONE}.`);
    return;
  }
  // The auth module and the request layer reach each other only through
  // functions, so the request layer can be made after the auth module.
  let request = null;
  const auth = createAuth(transport, config, (path, body) => request.apiPublic(path, body));
  request = createRequest(transport, auth);
  const api = createServices(request.apiRequest, transport);

  document.documentElement.setAttribute('data-mode', config.mode);
  render(html`<${App} api=${api} auth=${auth} config=${config} info=${info} />`, root);
}
