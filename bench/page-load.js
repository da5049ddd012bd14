#!/usr/bin/env node
// Page start-up in Chromium with the unbundled modules, over N cold loads:
// the median time from navigation to the root's first render, to the first
// paint with content (the browser's first-contentful-paint) and to the
// sign-in screen, how many bytes of ui/ the page fetches at start (until the
// network is idle), and how many of those arrived before the first render.
//
//   node bench/page-load.js [--runs N] [--base DIR] [--waterfall]
//
// --base DIR   also loads the page from another ui/ folder (for example
//              `git archive main ui | tar -x -C /tmp/base` gives /tmp/base/ui),
//              alternating the two load by load so that a busy machine weighs
//              on both alike, and prints both.
// --waterfall  prints, for the last load, when each file before the first
//              render was requested and when it arrived.

import { startStaticServer, launchBrowser } from '../tests/ui/support/browser.js';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}

const RUNS = Number(option('--runs', 20));
const BASE_DIR = option('--base', null);
const WATERFALL = process.argv.includes('--waterfall');

// Runs before the page's own scripts: notes when #root first gets content
// and when the sign-in screen appears.
function watchFirstRender() {
  const mark = () => {
    const root = document.getElementById('root');
    if (root && root.childElementCount > 0 && window.__firstRender === undefined) {
      window.__firstRender = performance.now();
    }
    if (window.__signIn === undefined && document.querySelector('[data-testid="login-screen"]')) {
      window.__signIn = performance.now();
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
    await page.waitForFunction(() => window.__signIn !== undefined, null, { timeout: 30000 });
    const { firstRender, signIn } = await page.evaluate(() => ({ firstRender: window.__firstRender, signIn: window.__signIn }));
    await page.waitForLoadState('networkidle');
    const firstPaint = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN);
    const beforeRender = await page.evaluate((until) => {
      const done = performance.getEntriesByType('resource').filter((e) => e.responseEnd <= until);
      const navigation = performance.getEntriesByType('navigation')[0];
      return {
        requests: done.length + 1,
        bytes: done.reduce((sum, e) => sum + e.encodedBodySize, navigation?.encodedBodySize ?? 0),
        html: navigation?.responseEnd ?? 0,
        files: done.map((e) => ({
          path: new URL(e.name).pathname, start: e.startTime, end: e.responseEnd, bytes: e.encodedBodySize,
        })),
      };
    }, firstRender);
    return { firstRender, signIn, firstPaint, bytes: server.served.bytes, requests: server.served.requests, beforeRender };
  } finally {
    await context.close();
  }
}

function report(label, results) {
  const first = results.map((r) => r.firstRender);
  const signIn = results.map((r) => r.signIn);
  const firstPaint = results.map((r) => r.firstPaint);
  // Without the time the browser takes to give the page its process and its document.
  const ownPart = results.map((r) => r.firstRender - r.beforeRender.html);
  const last = results[results.length - 1];
  const range = (values) => `(min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`;
  console.log(`${label}:`);
  console.log(`  navigation -> first root render: median ${median(first).toFixed(1)} ms ${range(first)}`);
  console.log(`  navigation -> first paint with content: median ${median(firstPaint).toFixed(1)} ms ${range(firstPaint)}`);
  console.log(`  navigation -> sign-in screen:    median ${median(signIn).toFixed(1)} ms ${range(signIn)}`);
  console.log(`  document arrived -> first root render: median ${median(ownPart).toFixed(1)} ms ${range(ownPart)}`);
  console.log(`  ui/ loaded at start: ${last.bytes} bytes in ${last.requests} requests ` +
    `(${(last.bytes / 1024).toFixed(1)} KiB)`);
  console.log(`  of those, before the first render: ${last.beforeRender.bytes} bytes in ${last.beforeRender.requests} requests ` +
    `(${(last.beforeRender.bytes / 1024).toFixed(1)} KiB)`);
  if (WATERFALL) {
    console.log(`  last load: index.html arrived at ${last.beforeRender.html.toFixed(0)} ms, first render at ${last.firstRender.toFixed(0)} ms`);
    for (const f of last.beforeRender.files) {
      console.log(`    ${f.start.toFixed(0).padStart(5)} -> ${f.end.toFixed(0).padStart(5)} ms  ${String(f.bytes).padStart(6)} B  ${f.path}`);
    }
  }
}

async function main() {
  const builds = [{ label: 'ui/', server: await startStaticServer(), results: [] }];
  if (BASE_DIR) builds.unshift({ label: `base ${BASE_DIR}`, server: await startStaticServer({ mounts: { '/': BASE_DIR } }), results: [] });
  const browser = await launchBrowser();
  try {
    for (const build of builds) await loadOnce(browser, build.server); // warm the browser process itself, not counted
    for (let i = 0; i < RUNS; i++) {
      for (const build of builds) build.results.push(await loadOnce(browser, build.server));
    }
    console.log(`page-load: ${RUNS} cold loads of index.html per build (unbundled modules, no HTTP cache)`);
    for (const build of builds) report(build.label, build.results);
  } finally {
    await browser.close();
    for (const build of builds) await build.server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
