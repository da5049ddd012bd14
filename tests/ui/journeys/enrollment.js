// Steps shared by the enrollment journeys: the whole page signed in (in the
// browser against the demo backend, or under the scripted shell and backend),
// and the moves staff make through the cart flow (shared with the live build's tests).
import { openPage } from '../support/browser.js';
import { backendHostPage } from '../support/backend-host.js';
import { signInWithPassword } from './session.js';

export * from './cart-steps.js';

/**
 * The page signed in through its sign-in screen, with a controllable clock so
 * long waits can be skipped. `withBackend` runs it in live mode under the
 * scripted shell, so the test can steer and inspect the backend.
 */
export async function openSignedIn(t, { browser, server, withBackend = false, path = '/index.html', viewport, beforeSignIn } = {}) {
  const where = withBackend ? backendHostPage({ viewport }) : { path, ...(viewport ? { viewport } : {}) };
  const session = await openPage({ browser, server, ...where });
  t.after(() => session.close());
  const { page } = session;
  await page.clock.install();
  await page.reload();
  if (beforeSignIn) await beforeSignIn(page);
  await signInWithPassword(page);
  return session;
}
