// Words and controls for the chart reader's state: status texts, the
// recommendation bar (inline or as a notice), "New chart", and the reader part
// of the Settings dialog. Holds no state; every action goes back through the
// callbacks the application root wires to the reader controller.

import { html } from './html.js';
import { Icon, Modal } from './components.js';
import { host } from '../core/host.js';
import { readerRecommendationFamilies } from '../core/reader-controller.js';
import { SUPPORT_PHONE } from '../app/start-screens.js';

export { readerRecommendationFamilies };

const UNAVAILABLE_STATUSES = ['unavailable', 'assets_unavailable', 'stopped', 'signed_out', 'catalog_expired', 'empty'];

const REASON_TEXTS = {
  own_app_focus: 'Select the chart window to resume reading',
  covered_window: 'Move covering windows aside to read the chart',
  processing: 'Reading the visible chart…',
  expired_frame: 'Reading took too long. Trying again…',
};

const FEEDBACK_TEXTS = {
  busy: 'Finish the current enrollment or start a new one before using this recommendation.',
  lookup: 'Wait for the patient lookup to finish, then try Enroll again.',
  catalog: 'The recommended products are not available for enrollment right now. You can dismiss this recommendation.',
  retry: 'Enrollment could not be opened. Try Enroll again.',
};

const ENGINE_LABELS = { warming: 'Warming', ready: 'Ready', unavailable: 'Unavailable' };

const nativeUnavailable = (state) => UNAVAILABLE_STATUSES.includes(state.nativeStatus);
const configReady = (state) => Boolean(state.config) && state.config.status === 'ready';

/** The reader's status line. */
export function readerStatus(state) {
  if (state.paused) return 'Screen reader paused';
  const fetch = state.fetchStatus;
  if (fetch === 'signed-out') return 'Sign in to enable recommendations';
  if (fetch === 'profile-loading' || fetch === 'loading') return 'Loading practice rules…';
  if (fetch === 'failed') return 'Practice catalog unavailable';
  if (fetch === 'empty') return 'No eligible catalog products';
  if (state.chartPending) return 'Starting a new chart…';
  if (state.presentationHeld && fetch === 'ready') return 'Dismiss or enroll to resume reading';
  if (nativeUnavailable(state)) return 'Screen reader unavailable';
  if (fetch === 'ready' && REASON_TEXTS[state.nativeReason]) return REASON_TEXTS[state.nativeReason];
  if (state.nativeStatus === 'starting') return 'Screen reader starting…';
  if (state.nativeStatus === 'waiting') return 'Waiting for a visible chart';
  if (fetch === 'ready') return 'Screen reader ready';
  return 'Practice rules unavailable';
}

/** The one-line summary shown when no recommendation is on offer. */
export function readerSummary(state) {
  if (state.paused) return 'Recommendations paused';
  if (state.chartPending) return 'Starting a new chart…';
  const fetch = state.fetchStatus;
  if (fetch === 'failed') return 'Recommendations unavailable — check Settings';
  if (fetch === 'empty') return 'No recommendations configured';
  if (fetch === 'profile-loading' || fetch === 'loading' || state.engineStatus === 'warming') return 'Preparing recommendations…';
  if (fetch === 'ready' && state.engineStatus === 'ready' && !nativeUnavailable(state)) return 'Ready for recommendations';
  return 'Recommendations unavailable — check Settings';
}

export function readerTraceStatus(state) {
  switch (state.traceStatus) {
    case 'saving':
      return 'Saving the reader trace…';
    case 'saved':
      return state.traceFile ? `Saved ${state.traceFile} in the logs folder` : '';
    case 'busy':
      return 'A save is already in progress';
    case 'failed':
      return 'Could not save the reader trace';
    default:
      return '';
  }
}

export function readerRuleLabel(rule) {
  if (!rule) return '';
  // Its broad definition also matches generic diabetic text, so the label claims no retinopathy finding.
  if (rule.id === 'diabetes-no-retinopathy') return 'Diabetes';
  return rule.label;
}

function gestureOf(recommendation) {
  if (!recommendation || typeof recommendation.recommendationId !== 'string') return null;
  return Object.freeze({
    recommendationId: recommendation.recommendationId,
    epoch: recommendation.epoch,
    practiceId: recommendation.practiceId,
  });
}

export const readerDismissGesture = gestureOf;
export const readerReviewGesture = gestureOf;

const usable = (control) => Boolean(control) && control.isConnected && !control.disabled;

function openPicker(control) {
  if (typeof control.showPicker !== 'function') return;
  try {
    control.showPicker();
  } catch {
    // Not every control offers a picker, and it needs the user activation.
  }
}

/**
 * Brings the window forward before the family selector is used, then focuses
 * the selector and opens its list.
 */
export async function activateRecommendationSelector(control) {
  try {
    if (!usable(control)) return false;
    const active = await host.activateWindow();
    if (active !== true || !usable(control)) return false;
    control.focus({ preventScroll: true });
    openPicker(control);
    return true;
  } catch {
    return false;
  }
}

/**
 * Click handlers for buttons that act on the primary pointer-down (the window
 * may not be active yet, so no click would follow) and on keyboard clicks.
 */
function pressHandlers(act) {
  return {
    onPointerDown: (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      if (!event.currentTarget.disabled) act();
    },
    onClick: (event) => {
      if (event.detail === 0 && !event.currentTarget.disabled) act();
    },
  };
}

export function ReaderChartControls({ state, onNewChart }) {
  if (typeof onNewChart !== 'function') return null;
  if (!configReady(state) && !state.chartActive && !state.chartPending && !state.chartFailed) return null;
  const disabled = !configReady(state) || state.paused || state.engineStatus !== 'ready' || nativeUnavailable(state)
    || state.actionPending || state.handoffPending || state.chartPending || state.chartBlocked === true;
  const status = state.chartPending ? 'Starting chart…' : state.chartActive ? 'Chart session active' : '';
  return html`
    <div class="pld-reader-chart" role="group" aria-label="Chart recommendations">
      <button
        type="button"
        class="button pl-button--secondary pl-button--sm pld-reader-chart__button"
        data-testid="reader-new-chart"
        title="Start recommendation history for a new chart. Enrollment details stay unchanged."
        disabled=${disabled}
        onClick=${(event) => {
          if (!event.currentTarget.disabled) onNewChart();
        }}
      >
        <${Icon} name="rotate-ccw" size=${16} />
        <span>New chart</span>
      </button>
      <span class="pld-reader-chart__status" aria-live="polite">${status}</span>
      ${state.chartFailed && html`
        <p class="pld-reader-chart__note">Chart session ended. Start New chart again when the reader is ready.</p>
      `}
    </div>
  `;
}

function FamilyChoice({ families, shown, onFamilyChange, disabled }) {
  if (families.length > 1) {
    const activate = async (event) => {
      const control = event.currentTarget;
      event.preventDefault();
      await activateRecommendationSelector(control);
    };
    return html`
      <select
        class="pld-reader-family select"
        aria-label="Recommended product family"
        value=${shown.productFamilyKey}
        disabled=${disabled}
        onPointerDown=${(event) => {
          if (event.button === 0) activate(event);
        }}
        onClick=${(event) => {
          if (event.detail === 0) activate(event);
        }}
        onChange=${(event) => onFamilyChange && onFamilyChange(event.currentTarget.value)}
      >
        ${families.map((family) => html`
          <option value=${family.productFamilyKey}>${family.catalogLabel || family.productFamilyKey}</option>
        `)}
      </select>
    `;
  }
  if (!shown) return html`<span class="pld-reader-family pld-reader-family--none">—</span>`;
  return html`<span class="pld-reader-family">${shown.catalogLabel || shown.productFamilyKey}</span>`;
}

function Feedback({ error }) {
  const text = FEEDBACK_TEXTS[error];
  if (!text) return null;
  return html`<p class="pld-reader-feedback" role="alert">${text}</p>`;
}

function RecommendationActions({ state, family, onReview, onDismiss }) {
  const gesture = readerReviewGesture(state.recommendation);
  const busy = state.actionPending || state.chartPending;
  const enroll = () => onReview && gesture && family && onReview({ ...gesture, familyKey: family.productFamilyKey });
  const dismiss = () => onDismiss && gesture && onDismiss(readerDismissGesture(state.recommendation));
  return html`
    <div class="pld-reader-actions">
      <button
        type="button"
        class="button pl-button--primary pl-button--sm pld-reader-enroll"
        data-testid="reader-enroll"
        disabled=${!family || busy}
        ...${pressHandlers(enroll)}
      >Enroll</button>
      <button
        type="button"
        class="button pl-button--secondary pl-button--sm pld-reader-dismiss"
        data-testid="reader-dismiss"
        disabled=${busy}
        ...${pressHandlers(dismiss)}
      >Dismiss</button>
    </div>
  `;
}

export function ReaderBar({
  state, onReview, onDismiss, onPause, onDebug, onFamilyChange, onNewChart, presentation = 'inline',
}) {
  if (!state) return null;
  const recommendation = state.recommendation;
  if (!recommendation) {
    const summary = readerSummary(state);
    return html`
      <div class="pld-reader-bar pld-reader-bar--idle">
        <span class="pld-reader-status" data-testid="reader-status" role="status">${summary}</span>
        ${state.paused && typeof onPause === 'function' && html`
          <button type="button" class="pld-reader-link" onClick=${() => onPause(false)}>Resume</button>
        `}
        ${!state.paused && summary.includes('check Settings') && typeof onDebug === 'function' && html`
          <button type="button" class="pld-reader-link" onClick=${() => onDebug()}>Settings</button>
        `}
      </div>
    `;
  }
  const families = readerRecommendationFamilies(state.config, recommendation);
  const shown = families.find((f) => f.productFamilyKey === state.selectedFamilyKey) || families[0] || null;
  const busy = state.actionPending || state.chartPending;
  const choice = html`<${FamilyChoice}
    families=${families}
    shown=${shown}
    onFamilyChange=${onFamilyChange}
    disabled=${busy}
  />`;
  const actions = html`<${RecommendationActions} state=${state} family=${shown} onReview=${onReview} onDismiss=${onDismiss} />`;
  if (presentation === 'notification') {
    return html`
      <section class="pld-reader-notice" role="region" aria-label="Recommendation" data-testid="reader-notice">
        <div class="pld-reader-notice__head">
          <${Icon} name="info" size=${16} className="pld-reader-notice__icon" />
          <strong class="pld-reader-notice__title" role="heading" aria-level="2"><span role="status" data-testid="reader-status">Recommendation available</span></strong>
        </div>
        <div class="pld-reader-notice__offer">
          <span class="pld-reader-notice__label">Recommended products</span>
          ${choice}
        </div>
        ${actions}
        <${ReaderChartControls} state=${state} onNewChart=${onNewChart} />
        <${Feedback} error=${state.actionError} />
      </section>
    `;
  }
  return html`
    <div class="pld-reader-bar pld-reader-bar--offer">
      <span class="pld-reader-status" data-testid="reader-status" role="status">Recommendation available</span>
      <div class="pld-reader-bar__offer">
        <span class="pld-reader-bar__label">Recommended products</span>
        ${choice}
      </div>
      ${actions}
      <${ReaderChartControls} state=${state} onNewChart=${onNewChart} />
      <${Feedback} error=${state.actionError} />
    </div>
  `;
}

function clauseLines(clause) {
  switch (clause && clause.mode) {
    case 'icd_exact':
    case 'icd_prefix':
      return `ICD: ${clause.code}`;
    case 'phrase':
      return `Any phrase: ${(clause.variants || []).join(' · ')}`;
    case 'all_terms':
      return `All terms: ${(clause.terms || []).join(' + ')}`;
    case 'any_terms':
      return `Any term: ${(clause.terms || []).join(' · ')}`;
    default:
      return '';
  }
}

function familyLine(family) {
  const label = family.catalogLabel || family.productFamilyKey;
  const detail = family.eligible
    ? (family.eligibleProducts || []).map((p) => `${p.title} (#${p.id})`).join(' · ')
    : String(family.reason || '').replace(/_/g, ' ');
  return html`<li><strong>${label}</strong>: ${detail}</li>`;
}

function RuleList({ config }) {
  if (!config) {
    return html`<p class="pld-settings-hint">Sign in and load a current practice catalog to see expected conditions and keywords.</p>`;
  }
  const rules = Array.isArray(config.rules) ? config.rules : [];
  const effective = Array.isArray(config.effectiveRules) ? config.effectiveRules : [];
  return html`
    <div class="pld-reader-rules">
      <p>${effective.length} of ${rules.length} rules enabled · ${config.ruleVersion}</p>
      ${rules.map((rule) => html`
        <details class="pld-reader-rule" key=${rule.id}>
          <summary>${readerRuleLabel(rule)} · ${rule.eligible ? 'Enabled' : 'No eligible products'}</summary>
          <ul>
            ${(rule.clauses || []).map((clause) => html`<li>${clauseLines(clause)}</li>`)}
          </ul>
          <ul>
            ${(rule.families || []).map(familyLine)}
          </ul>
        </details>
      `)}
    </div>
  `;
}

function formatFetchTime(fetchedAt) {
  const t = Date.parse(fetchedAt);
  return Number.isFinite(t) ? new Date(t).toLocaleString() : '';
}

function returnFocusTarget() {
  return document.querySelector('[data-testid="mini-settings"]')
    || document.querySelector('[data-testid="panel-settings"]')
    || document.querySelector('[aria-label="Panel settings"]');
}

export function ReaderPanels({
  state, traceAvailable = false, onCloseDebug, onRefresh, onPause, onStartup, onSaveTrace, onNewChart,
  desktop = false, alwaysOnTop = false, onToggleTop, onResetWindow, version,
}) {
  if (!state) return null;
  const summary = readerSummary(state).replace(' — check Settings', '');
  const snapshot = state.config && state.config.matchingRules ? state.config.matchingRules : null;
  const noPractice = state.practiceId === null || state.practiceId === undefined;
  const fetchTime = state.config && state.config.fetchedAt ? formatFetchTime(state.config.fetchedAt) : '';
  return html`
    <${Modal} isOpen=${state.debugOpen} onClose=${onCloseDebug} title="Settings" returnFocus=${returnFocusTarget}>
      <div class="pld-settings" data-testid="reader-debug">
        <section class="pld-settings-section">
          <h3>Screen recommendations</h3>
          <p data-testid="reader-summary">${summary}</p>
          <p class="pld-settings-hint">Keep the chart you want to read visible. You can hide or minimize Pellora while recommendations run.</p>
          <div class="pld-settings-row">
            <button type="button" class="button pl-button--secondary pl-button--sm" onClick=${() => onPause && onPause(!state.paused)}>
              ${state.paused ? 'Resume recommendations' : 'Pause recommendations'}
            </button>
            ${!state.paused && summary.includes('unavailable') && html`
              <button type="button" class="button pl-button--secondary pl-button--sm" disabled=${noPractice} onClick=${() => onRefresh && onRefresh()}>
                Retry recommendations
              </button>
            `}
          </div>
          <p class="pld-settings-hint">Choose <strong>New chart</strong> for each new patient or chart. Your enrollment details stay unchanged.</p>
        </section>
        <section class="pld-settings-section">
          <h3>Window and startup</h3>
          ${desktop && html`
            <label class="pld-settings-check">
              <input type="checkbox" checked=${alwaysOnTop} onChange=${() => onToggleTop && onToggleTop()} />
              Always on top
            </label>
          `}
          <label class="pld-settings-check">
            <input
              type="checkbox"
              checked=${state.startOnLogin}
              disabled=${!state.startOnLoginAvailable}
              onChange=${(event) => onStartup && onStartup(event.currentTarget.checked)}
            />
            Start Pellora in the tray when I sign in to Windows
          </label>
          ${desktop
            ? html`<button type="button" class="button pl-button--secondary pl-button--sm" onClick=${() => onResetWindow && onResetWindow()}>Reset window position</button>`
            : html`<p class="pld-settings-hint">Window and startup preferences are available in the installed Windows app.</p>`}
        </section>
        <details class="pld-settings-advanced" data-testid="reader-advanced">
          <summary>Advanced · diagnostics and practice rules</summary>
          <p><strong>${snapshot
            ? 'Rules published through Pellora Admin, enabled by your practice’s downloaded catalog.'
            : "Rules bundled with this app, enabled by your practice's downloaded catalog."}</strong></p>
          ${snapshot && html`<p>Published rules revision ${snapshot.revision} · checks for updates every 10 minutes.</p>`}
          <p>${readerStatus(state)} · Practice ${noPractice ? 'not loaded' : state.practiceId}</p>
          <p data-testid="reader-engine-status">OCR engine: ${ENGINE_LABELS[state.engineStatus] || 'Unavailable'}</p>
          <p>Catalog: ${state.fetchStatus}${fetchTime ? ` · ${fetchTime}` : ''}</p>
          <${ReaderChartControls} state=${state} onNewChart=${onNewChart} />
          <p class="pld-settings-hint">New chart affects recommendations only. It suppresses repeat conditions while you scroll. Use New chart for each new patient or chart; enrollment details stay unchanged. This history stays in memory.</p>
          <p>Recommendation shortcut: Ctrl+Shift+R · ${state.reviewShortcutRegistered
            ? 'registered; show the recommendation card'
            : 'unavailable; use Enroll on the recommendation bar'}</p>
          <p>Settings shortcut: Ctrl+Shift+> (US keyboard) · ${state.debugShortcutRegistered
            ? 'registered'
            : 'unavailable; use Settings in the app'}</p>
          <div class="pld-settings-row">
            <button type="button" class="button pl-button--secondary pl-button--sm" disabled=${noPractice} onClick=${() => onRefresh && onRefresh()}>Refresh catalog</button>
            ${traceAvailable && html`
              <button
                type="button"
                class="button pl-button--secondary pl-button--sm"
                data-testid="reader-trace-save"
                disabled=${state.traceStatus === 'saving'}
                onClick=${() => onSaveTrace && onSaveTrace()}
              >Save reader trace</button>
            `}
          </div>
          ${traceAvailable && readerTraceStatus(state) && html`
            <p data-testid="reader-trace-status" role="status">${readerTraceStatus(state)}</p>
          `}
          <${RuleList} config=${state.config} />
        </details>
        <p class="pld-settings-hint">Support: ${SUPPORT_PHONE}${version ? ` · Pellora ${version}` : ''}</p>
      </div>
    <//>
  `;
}
