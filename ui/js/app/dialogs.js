// The root's dialogs (help, incoming patient details, inactivity) and the
// celebration layer.

import { html } from '../views/html.js';
import { Modal, ModalButtons, Button } from '../views/components.js';
import { DEMO_PHONES, DEMO_CARDS } from '../api/demo-accounts.js';
import { SUPPORT_PHONE } from './start-screens.js';

const DEMO_PHONE_LABELS = [
  ['existing', 'Existing patient'],
  ['existingWithSampleAndSavedCard', 'Existing patient with a free sample and a saved card'],
  ['otherPractice', 'Patient of another practice'],
  ['newPatient', 'New patient'],
];
const DEMO_CARD_LABELS = [
  ['approved', 'Approved'],
  ['declined', 'Declined'],
  ['insufficientFunds', 'Insufficient funds'],
];

/**
 * @param {{isOpen: boolean, onClose: () => void, demo: boolean, showDemoData: boolean,
 *          version: string, onSimulateBridge?: () => void}} props
 */
export function HelpDialog({ isOpen, onClose, demo, showDemoData, version, onSimulateBridge }) {
  return html`
    <${Modal} isOpen=${isOpen} onClose=${onClose} title="Help">
      <div class="pld-help" data-testid="help-dialog">
        <p><strong>Support:</strong> call <a href=${`tel:${SUPPORT_PHONE.replace(/[^0-9+]/g, '')}`}>${SUPPORT_PHONE}</a></p>
        <p><strong>How checkout works:</strong> Confirm the patient's phone number to find or create their account. Then select their doctor and product, review the order, and choose a payment method to complete checkout.</p>
        <p><strong>Mini bar:</strong> Enter a patient's phone number and press Enroll to open enrollment. Use the Mini bar button to return; your work is kept. The pin controls whether Pellora stays on top.</p>
        <p><strong>Recommendations:</strong> Use New chart for each new patient or chart. Enroll opens the recommended products; Dismiss clears the suggestion. You can pause recommendations in Settings. Hiding or minimizing Pellora keeps recommendations running.</p>
        <p><strong>Window tips:</strong> Settings has window position, startup and always-on-top options. Use the tray icon or taskbar to bring Pellora back.</p>
        ${demo && showDemoData && html`
          <div class="pld-demo-box" data-testid="help-demo-data">
            <span class="pld-demo-tag">DEMO DATA</span>
            <ul>
              ${DEMO_PHONE_LABELS.map(([key, label]) => html`<li>${label}: <span class="pld-mono">${DEMO_PHONES[key]}</span></li>`)}
              ${DEMO_CARD_LABELS.map(([key, label]) => html`<li>${label} card: <span class="pld-mono">${DEMO_CARDS[key]}</span></li>`)}
            </ul>
            <p>Any future expiration date works.</p>
            <${Button} variant="secondary" size="sm" fullWidth onClick=${onSimulateBridge} data-testid="simulate-bridge">
              Simulate EHR bridge (pre-fill a patient)
            <//>
          </div>`}
        <p class="pld-help__version">Pellora Desktop ${version} · ${demo ? 'Demo mode (simulated backend)' : 'Live mode'}</p>
      </div>
    <//>`;
}

/**
 * Asks before incoming patient details replace an enrollment in progress.
 * @param {{details: object|null, paymentBusy: boolean, onKeep: () => void, onApply: () => void}} props
 */
export function PatientDetailsDialog({ details, paymentBusy, onKeep, onApply }) {
  return html`
    <${Modal}
      isOpen=${Boolean(details)}
      onClose=${onKeep}
      title="New patient from the EHR"
      customButtons=${html`<${ModalButtons}
        cancelLabel="Keep current"
        onCancel=${onKeep}
        confirmLabel="Start new enrollment"
        onConfirm=${onApply}
        confirmDisabled=${paymentBusy}
      />`}
    >
      <div data-testid="patient-details-dialog">
        <p>Patient details arrived from <strong>${details?.source?.ehr}</strong> while an enrollment is in progress. Start a new enrollment with those details? The current one will be cleared.</p>
        ${paymentBusy && html`<p class="pld-dialog-warning" role="status"><strong>A payment is being processed.</strong> Wait for it to finish before starting a new enrollment.</p>`}
      </div>
    <//>`;
}

/** The inactivity warning. */
export function IdleDialog({ seconds, onSignOut, onStay }) {
  return html`
    <${Modal}
      isOpen=${seconds !== null && seconds !== undefined}
      onClose=${onStay}
      title="Are you still there?"
      customButtons=${html`<${ModalButtons}
        cancelLabel="Sign out"
        onCancel=${onSignOut}
        confirmLabel="Stay signed in"
        onConfirm=${onStay}
      />`}
    >
      <p data-testid="idle-dialog">For patient privacy, Pellora will sign you out in about ${seconds} seconds because of inactivity.</p>
    <//>`;
}

/** Celebration bursts (see `makeBurst`); purely decorative. */
export function Celebration({ bursts }) {
  if (!bursts.length) return null;
  return html`
    <div class="pld-confetti" aria-hidden="true">
      ${bursts.map((burst) => html`
        <div class="pld-confetti__burst" key=${burst.id}>
          ${burst.pieces.map((p) => html`
            <i
              key=${p.key}
              class="pld-confetti__piece"
              style=${`left:${p.left}%;background:${p.colour};width:${p.width}px;height:${p.height}px;`
                + `animation-delay:${p.delay}ms;--pld-drift:${p.drift}px;--pld-rotate:${p.rotate}deg`}
            ></i>`)}
        </div>`)}
    </div>`;
}
