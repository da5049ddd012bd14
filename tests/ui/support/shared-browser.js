// One static server and one Chromium for all tests of a file: registers the
// hooks that start them before the first test and close them after the last.
import { after, before } from 'node:test';
import { launchBrowser, startStaticServer } from './browser.js';

/** @returns {{ browser: import('playwright-core').Browser, server: Awaited<ReturnType<typeof startStaticServer>> }} filled once the hooks ran */
export function sharedBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startStaticServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}
