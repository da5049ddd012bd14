// What the page shows before the application root is running: the full
// panel's loading screen and the fatal screen. Drawn with plain DOM so they
// need no other module; the root then renders over the loading screen and
// takes its elements over unchanged (chrome.js's LoadingScreen is the same).

/** The support line named on the fatal screens and in the help dialog. */
export const SUPPORT_PHONE = '1-800-555-0199';

export const LOGO = 'assets/tallwyn-pellora-logo.png';

/** Classes of the application root's outermost element. */
export const ROOT_CLASS = 'pld-app pellora-root pellora-root--v2';

function element(tag, attributes, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, value);
  el.append(...children);
  return el;
}

/** The full panel as the application root shows it while it loads. */
export function showStartingPage(root) {
  root.replaceChildren(
    element('div', { class: ROOT_CLASS },
      element('div', { class: 'pld-full' },
        element('main', { class: 'pld-loading' },
          element('h1', { class: 'sr-only' }, 'Tallwyn Pellora'),
          element('img', { class: 'pld-loading__logo', src: LOGO, alt: '' }),
          element('p', { role: 'status' }, 'Loading…')))),
  );
}

/** Shown when the page cannot start, in place of anything else in `root`. */
export function showFatalScreen(root, message, advice) {
  root.replaceChildren(
    element('main', { class: 'pld-fatal' },
      element('img', { class: 'pld-fatal__logo', src: LOGO, alt: 'Tallwyn Pellora' }),
      element('div', { class: 'pld-fatal__text', role: 'alert' },
        element('h1', {}, "Pellora can't start"),
        element('p', { class: 'pld-fatal__message' }, message),
        element('p', { class: 'pld-fatal__advice' }, advice))),
  );
}
