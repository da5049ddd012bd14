#!/usr/bin/env node
// Page start-up in Chromium with the unbundled modules: the median time from
// navigation to the root's first render over 20 cold loads, how many bytes
// of ui/ the page fetches at start (until the network is idle), and how many
// of those arrived before the first render.
//
//   node bench/page-load.js [--runs N]

import { startStaticServer, launchBrowser } from '../tests/ui/support/browser.js';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 20;

// Runs before the page's own scripts: notes when #root first gets content.
function watchFirstRender() {
  const mark = () => {
    const root = document.getElementById('root');
    if (root && root.childElementCount > 0 && window.__firstRender === undefined) {
      window.__firstRender = performance.now();
      observer.disconnect();
    }
  };
  const observer = new MutationObserver(mark);
  observer.observe(document, { childList: true, subtree: true });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function loadOnce(browser, server) {
  const context = await browser.newContext({ viewport: { width: 440, height: 760 } });
  try {
    await context.addInitScript(watchFirstRender);
    const page = await context.newPage();
    server.resetCounters();
    await page.goto(`${server.origin}/index.html`);
    await page.waitForFunction(() => window.__firstRender !== undefined, null, { timeout: 30000 });
    const firstRender = await page.evaluate(() => window.__firstRender);
    await page.waitForLoadState('networkidle');
    const beforeRender = await page.evaluate((until) => {
      const done = performance.getEntriesByType('resource').filter((e) => e.responseEnd <= until);
      const navigation = performance.getEntriesByType('navigation')[0];
      return {
        requests: done.length + 1,
        bytes: done.reduce((sum, e) => sum + e.encodedBodySize, navigation?.encodedBodySize ?? 0),
      };
    }, firstRender);
    return { firstRender, bytes: server.served.bytes, requests: server.served.requests, beforeRender };
  } finally {
    await context.close();
  }
}

async function main() {
  const server = await startStaticServer();
  const browser = await launchBrowser();
  try {
    await loadOnce(browser, server); // warm the browser process itself, not counted
    const results = [];
    for (let i = 0; i < RUNS; i++) results.push(await loadOnce(browser, server));
    const times = results.map((r) => r.firstRender);
    const last = results[results.length - 1];
    console.log(`page-load: ${RUNS} cold loads of index.html (unbundled modules, no HTTP cache)`);
    console.log(`  navigation -> first root render: median ${median(times).toFixed(1)} ms ` +
      `(min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)})`);
    console.log(`  ui/ loaded at start: ${last.bytes} bytes in ${last.requests} requests ` +
      `(${(last.bytes / 1024).toFixed(1)} KiB)`);
    console.log(`  of those, before the first render: ${last.beforeRender.bytes} bytes in ${last.beforeRender.requests} requests ` +
      `(${(last.beforeRender.bytes / 1024).toFixed(1)} KiB)`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
