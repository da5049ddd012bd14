// The full panel's frame pieces: header with its settings menu, demo banner,
// and the loading screen (which start-screens.js draws before Preact is there).

import { html, useState, useRef, useEffect } from '../views/html.js';
import { Icon, StatusPill } from '../views/components.js';
import { SUPPORT_PHONE, LOGO } from './start-screens.js';

export function LoadingScreen() {
  return html`
    <main class="pld-loading">
      <h1 class="sr-only">Tallwyn Pellora</h1>
      <img class="pld-loading__logo" src=${LOGO} alt="" />
      <p role="status">Loading…</p>
    </main>`;
}

export function DemoBanner() {
  return html`
    <aside class="pld-demo-banner" aria-label="Demo mode">
      <span class="pld-demo-tag">DEMO</span>
      <span>Simulated data — no real patients, orders or payments.</span>
    </aside>`;
}

function EnvironmentPills({ demo, environment }) {
  return html`
    ${demo && html`<${StatusPill} tone="info" className="pld-pill pld-pill--demo">Demo<//>`}
    ${environment === 'staging' && html`<${StatusPill} tone="warning" className="pld-pill pld-pill--staging">STAGING<//>`}
    ${environment === 'production' && html`<${StatusPill} tone="info" className="pld-pill pld-pill--env">Production<//>`}`;
}

/**
 * The settings menu of the signed-in header.
 * @param {{items: Array<{label: string, onSelect: () => void, disabled?: boolean, title?: string} | 'divider'>}} props
 */
export function SettingsMenu({ items }) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const triggerRef = useRef(null);
  const menuRef = useRef(null);
  const itemRefs = useRef([]);
  const entries = items.filter((item) => item !== 'divider');
  const enabled = entries.map((item, i) => (item.disabled ? -1 : i)).filter((i) => i >= 0);

  // Whether the menu is open as of the last key, ahead of the render that shows it: an
  // item's focus still pending from the opening render must not run once it has closed
  // (Preact runs it just before the closing render, which then removes the focused item).
  const openNow = useRef(false);

  const close = (returnFocus) => {
    openNow.current = false;
    setOpen(false);
    setActive(-1);
    if (returnFocus) triggerRef.current?.focus();
  };

  useEffect(() => {
    if (!open) return undefined;
    const onPointerDown = (event) => {
      if (!menuRef.current?.contains(event.target) && !triggerRef.current?.contains(event.target)) close(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  useEffect(() => {
    if (open && openNow.current && active >= 0) itemRefs.current[active]?.focus();
  }, [open, active]);

  const step = (from, direction) => {
    if (enabled.length === 0) return -1;
    const at = enabled.indexOf(from);
    if (at < 0) return direction > 0 ? enabled[0] : enabled[enabled.length - 1];
    return enabled[(at + direction + enabled.length) % enabled.length];
  };

  const openAt = (index) => {
    openNow.current = true;
    setOpen(true);
    setActive(index);
  };

  const onTriggerKey = (event) => {
    // The menu can be open while the focus has not reached it yet.
    if (event.key === 'Escape' && open) {
      event.preventDefault();
      close(true);
      return;
    }
    const first = enabled[0] ?? -1;
    const last = enabled[enabled.length - 1] ?? -1;
    const moves = { ArrowDown: first, Home: first, ArrowUp: last, End: last };
    if (!(event.key in moves)) return;
    event.preventDefault();
    openAt(moves[event.key]);
  };

  const onMenuKey = (event) => {
    const moves = {
      ArrowDown: () => step(active, 1),
      ArrowUp: () => step(active, -1),
      Home: () => enabled[0] ?? -1,
      End: () => enabled[enabled.length - 1] ?? -1,
    };
    if (event.key === 'Escape') {
      event.preventDefault();
      close(true);
    } else if (event.key === 'Tab') {
      close(false);
    } else if (moves[event.key]) {
      event.preventDefault();
      setActive(moves[event.key]());
    }
  };

  const choose = (item) => {
    if (item.disabled) return;
    close(false);
    item.onSelect();
  };

  let index = -1;
  return html`
    <div class="pld-menu">
      <button
        type="button"
        ref=${triggerRef}
        class="pld-icon-button pld-menu__trigger"
        aria-label="Panel settings"
        title="Panel settings"
        aria-haspopup="menu"
        aria-expanded=${open ? 'true' : 'false'}
        data-testid="panel-settings"
        onClick=${() => (open ? close(false) : openAt(-1))}
        onKeyDown=${onTriggerKey}
      ><${Icon} name="gear" /></button>
      ${open && html`
        <div
          ref=${menuRef}
          class="panelGearMenu pld-menu__list"
          role="menu"
          aria-label="Panel settings"
          style="position:absolute;top:42px;right:12px"
          onKeyDown=${onMenuKey}
        >
          ${items.map((item) => {
            if (item === 'divider') return html`<div class="pld-menu__divider" role="separator"></div>`;
            index += 1;
            const i = index;
            return html`
              <button
                type="button"
                role="menuitem"
                class="pld-menu__item"
                ref=${(el) => { itemRefs.current[i] = el; }}
                tabIndex=${i === active ? 0 : -1}
                disabled=${item.disabled}
                aria-disabled=${item.disabled ? 'true' : undefined}
                title=${item.title}
                onClick=${() => choose(item)}
              >${item.label}</button>`;
          })}
        </div>`}
    </div>`;
}

/**
 * The full panel's header.
 * @param {{signedIn: boolean, demo: boolean, environment: string, onMiniBar: () => void, menuItems?: Array}} props
 */
export function Header({ signedIn, demo, environment, onMiniBar, menuItems }) {
  const openHelp = () => window.dispatchEvent(new Event('pld:help'));
  return html`
    <header class="pld-head">
      <div class="pld-head__row">
        <span class="pld-head__brand">Tallwyn <span class="pld-head__brand-name">Pellora</span></span>
        <${EnvironmentPills} demo=${demo} environment=${environment} />
        <h1 class="pld-head__title">${signedIn ? 'Patient enrollment' : 'Sign in'}</h1>
        <div class="pld-head__actions">
          <button
            type="button"
            class="pld-icon-button"
            aria-label="Help"
            title="Help and support"
            data-testid="help-button"
            onClick=${openHelp}
          ><${Icon} name="headset" size=${18} /></button>
          <button
            type="button"
            class="pld-pill-button"
            title="Switch to mini bar"
            data-testid="to-mini-bar"
            onClick=${onMiniBar}
          >Mini bar</button>
          ${signedIn && menuItems && html`<${SettingsMenu} items=${menuItems} />`}
        </div>
      </div>
      <div class="pld-head__support">Support: call ${SUPPORT_PHONE}</div>
    </header>`;
}
