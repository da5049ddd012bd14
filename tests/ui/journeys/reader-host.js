// A scripted desktop host for the mini bar and reader journeys: the host
// functions the shell's start-up script defines, answering the reader calls
// the way the shell does (epochs only grow, a review acknowledges and hands
// the visible recommendation over as "reader:enroll"). Every call is recorded
// in window.__hostCalls.

import { screenshot } from '../support/browser.js';

/** Runs in the page before its modules (passed to openPage as initScript). */
export function scriptedReaderHost({ mode = 'full', environment = 'demo' } = {}) {
  const calls = [];
  window.__hostCalls = calls;
  const dispatch = (type, payload) => window.PelloraDesktop && window.PelloraDesktop.dispatch(type, payload);
  let epoch = 0;
  let reviewSequence = 0;
  let debugOpen = false;
  let visible = null;

  const define = (name, fn) => {
    window[name] = async (...args) => {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      return fn(...args);
    };
  };
  const nothing = () => null;

  define('plHostInfo', () => ({
    version: '1.0.21',
    platform: 'windows',
    config: {
      environment, mode: 'mock', allowLive: false, apiBaseUrl: '', supabaseUrl: '', supabasePublishableKey: '',
      idleTimeoutMinutes: 15, rememberSignIn: false, bridgeEnabled: true, mockLatencyMs: 0,
    },
    reader: {
      status: 'signed_out', reason: 'none', paused: false, presentationHeld: false, engineStatus: 'ready',
      startOnLogin: false, startOnLoginAvailable: true, debugShortcutRegistered: true, reviewShortcutRegistered: true,
    },
    window: { alwaysOnTop: true, mode, compactOnTop: true },
  }));
  define('plHttp', () => { throw new Error('blocked'); });
  define('plSecureGet', () => '');
  define('plSecureSet', nothing);
  define('plSecureDelete', nothing);
  define('plSetAlwaysOnTop', (on) => on === true);
  define('plSetCompactOnTop', (on) => on === true);
  define('plResetWindowPosition', nothing);
  define('plMinimize', nothing);
  define('plOpenExternal', nothing);
  define('plLog', nothing);
  define('plSetMode', (wanted) => wanted);
  define('plFitCompact', nothing);
  define('plStartDrag', nothing);
  define('plEndDrag', nothing);
  define('plHideToTray', nothing);
  define('plActivateWindow', () => true);
  define('plReaderConfigure', (config) => {
    if (!(config && config.epoch > epoch)) return { accepted: false, status: 'unavailable', epoch };
    epoch = config.epoch;
    visible = null;
    return { accepted: true, status: 'starting', epoch };
  });
  define('plReaderRevoke', (next) => {
    if (!(Number.isSafeInteger(next) && next > epoch)) throw new Error('invalid_epoch');
    epoch = next;
    visible = null;
    return { accepted: true, epoch };
  });
  define('plReaderPause', (paused) => ({ paused: paused === true }));
  define('plReaderDismiss', (gesture) => {
    if (!visible || !gesture || gesture.recommendationId !== visible.recommendationId) return { accepted: false };
    visible = null;
    dispatch('reader:acknowledged', gesture);
    return { accepted: true };
  });
  define('plReaderReview', (gesture) => {
    if (!visible || !gesture || gesture.recommendationId !== visible.recommendationId || gesture.epoch !== epoch) {
      return { accepted: false };
    }
    const offer = visible;
    visible = null;
    dispatch('reader:acknowledged', gesture);
    reviewSequence += 1;
    dispatch('reader:enroll', { ...offer, selectionId: reviewSequence });
    dispatch('window:mode', 'full');
    return { accepted: true };
  });
  define('plReaderNewChart', () => ({ accepted: false }));
  define('plReaderSaveTrace', () => ({ saved: true, file: 'reader-trace-20300101-090000.jsonl', records: 1 }));
  define('plSetStartOnLogin', (enabled) => ({ enabled: enabled === true, available: true }));
  define('plToggleReaderDebug', () => {
    debugOpen = !debugOpen;
    dispatch('reader:debug-toggle', { open: debugOpen });
    return null;
  });

  /** What the shell does when a validated cue becomes a card: remember it, then publish it. */
  window.__showRecommendation = (payload) => {
    visible = payload;
    return window.PelloraDesktop.dispatch('reader:recommendation', payload);
  };
  window.__hostEpoch = () => epoch;
}

export const hostCalls = (page, name) =>
  page.evaluate((n) => window.__hostCalls.filter((c) => c.name === n).map((c) => c.args), name);

/** A screenshot of the mini bar alone, at its rendered height. */
export async function barShot(page, name) {
  const box = await page.getByTestId('mini-bar').boundingBox();
  await screenshot(page, name, { fullPage: false, clip: { x: 0, y: 0, width: box.width, height: Math.ceil(box.height) } });
}
