// Page start: asks the host for its description, puts the loading screen up
// and only then fetches and runs the application root, so the first screen
// waits for a few small modules rather than for Preact and every view of the
// panel (index.html preloads just those).

import { host } from '../core/host.js';
import { SUPPORT_PHONE, showStartingPage, showFatalScreen } from './start-screens.js';

// The modules of the application root and of the sign-in view it shows next
// (paths from the page's folder), fetched all at once behind the first screen
// rather than import by import.
export const APPLICATION_MODULES = [
  'js/app.js',
  'js/views/html.js',
  'vendor/preact.module.js',
  'vendor/hooks.module.js',
  'vendor/htm.module.js',
  'js/core/events.js',
  'js/api/transport.js',
  'js/core/reader-web-rules.js',
  'js/core/reader-rules-data.js',
  'js/api/request.js',
  'js/api/services.js',
  'js/core/cart-logic.js',
  'js/api/auth.js',
  'js/core/session.js',
  'js/core/bridge.js',
  'js/core/reader-controller.js',
  'js/core/reader-rules.js',
  'js/views/lazy.js',
  'js/views/cart-model.js',
  'js/views/minibar.js',
  'js/views/components.js',
  'js/views/icons-data.js',
  'js/views/reader.js',
  'js/api/demo-accounts.js',
  'js/app/handoffs.js',
  'js/app/chrome.js',
  'js/app/dialogs.js',
  'js/views/login.js',
];

function preloadApplication() {
  for (const href of APPLICATION_MODULES) {
    const link = document.createElement('link');
    link.rel = 'modulepreload';
    link.href = href;
    document.head.append(link);
  }
}

const messageOf = (err) => err?.message ?? String(err);

/** The host's description as `{ info }`, or null once the fatal screen is up instead. */
async function describeHost(root) {
  try {
    return { info: await host.info() };
  } catch (err) {
    showFatalScreen(root, messageOf(err), `If this keeps happening, call ${SUPPORT_PHONE}.`);
    return null;
  }
}

/** A task of its own, through a message so that a hidden page's timer clamping does not delay it. */
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Starts the page in the given element.
 * @param {HTMLElement} root
 */
export async function start(root) {
  const first = await describeHost(root);
  if (!first) return;
  // A window that starts as the mini bar shows nothing of the full panel.
  if (first.info?.window?.mode !== 'compact') {
    showStartingPage(root);
    // Merely starting the fetches below takes the browser a while: the screen goes first.
    await nextTask();
  }
  preloadApplication();

  let app;
  try {
    app = await import('../app.js');
  } catch (err) {
    showFatalScreen(root, messageOf(err), `Close and reopen Pellora. If this keeps happening, call ${SUPPORT_PHONE}.`);
    return;
  }
  // Host events reach the page only once the root is up, so the root starts
  // from a description taken now, not from the one before its modules loaded.
  const current = await describeHost(root);
  if (current) app.mount(root, current.info);
}
