// Page entry: keeps browser behaviour that makes no sense in a desktop panel
// away from the user, then starts the page.
import { start } from './app/start.js';

const EDITABLE_INPUT_TYPES = new Set(['', 'text', 'email', 'tel', 'password', 'search', 'number']);

/**
 * True when the element is (or lies inside) a text field the user can edit,
 * the only place where the runtime's cut/copy/paste menu is useful.
 * @param {EventTarget | null} target
 */
function isEditableTextField(target) {
  const el = target instanceof Element ? target.closest('textarea, input') : null;
  if (!el) return false;
  if (el.disabled || el.readOnly) return false;
  if (el.tagName === 'TEXTAREA') return true;
  const type = (el.getAttribute('type') ?? '').trim().toLowerCase();
  return EDITABLE_INPUT_TYPES.has(type);
}

function blockFileDrops(event) {
  event.preventDefault();
}

function limitContextMenu(event) {
  // Elsewhere the default menu offers reload and back, which would lose the screen.
  if (!isEditableTextField(event.target)) event.preventDefault();
}

window.addEventListener('dragover', blockFileDrops);
window.addEventListener('drop', blockFileDrops);
window.addEventListener('contextmenu', limitContextMenu);

start(document.getElementById('root'));
