// Shared browser harness for page tests: serves ui/ from a local static server
// and drives Debian's Chromium through playwright-core. Nothing is downloaded.
import { createServer } from 'node:http';
import { readFile, stat, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const UI_DIR = join(REPO_ROOT, 'ui');
export const FIXTURES_DIR = join(REPO_ROOT, 'tests', 'ui', 'fixtures');
export const SCREENSHOT_DIR = join(REPO_ROOT, 'build', 'screenshots');
export const CHROMIUM_PATH = '/usr/bin/chromium';

/** The policy index.html declares in its meta element; the server sends the same as a header. */
export const PAGE_CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; " +
  "connect-src 'self'; font-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'";

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.txt': 'text/plain; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
};

/** Maps a URL path onto a file below one of the mounts, or null when it would leave them. */
function resolveFile(mounts, urlPath) {
  let path;
  try {
    path = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (path.includes('\0')) return null;
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  for (const prefix of prefixes) {
    if (!path.startsWith(prefix)) continue;
    const base = resolve(mounts[prefix]);
    const rel = path.slice(prefix.length) || 'index.html';
    const file = resolve(base, '.' + sep + rel);
    if (file !== base && !file.startsWith(base + sep)) return null;
    return file;
  }
  return null;
}

/**
 * Starts a static server on 127.0.0.1 with an OS-chosen port.
 * `mounts` maps URL prefixes (ending in '/') to folders; '/' serves ui/ and
 * '/__fixtures/' serves tests/ui/fixtures, so a fixture page imports the real
 * modules with '../js/...'.
 * @param {{mounts?: Record<string, string>, csp?: string|null}} [options]
 */
export async function startStaticServer(options = {}) {
  const mounts = { '/': UI_DIR, '/__fixtures/': FIXTURES_DIR, ...(options.mounts || {}) };
  const csp = options.csp === undefined ? PAGE_CSP : options.csp;
  const served = { requests: 0, bytes: 0, files: [] };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = resolveFile(mounts, url.pathname);
    const fail = (status, text) => {
      res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end(text);
    };
    if (req.method !== 'GET' && req.method !== 'HEAD') return fail(405, 'method not allowed');
    if (!file) return fail(403, 'forbidden');
    try {
      const info = await stat(file);
      if (!info.isFile()) return fail(404, 'not found');
      const body = await readFile(file);
      const headers = {
        'Content-Type': CONTENT_TYPES[extname(file).toLowerCase()] || 'application/octet-stream',
        'Content-Length': body.length,
        'Cache-Control': 'no-store',
        'X-Content-Type-Options': 'nosniff',
      };
      if (csp && extname(file) === '.html') headers['Content-Security-Policy'] = csp;
      res.writeHead(200, headers);
      served.requests += 1;
      served.bytes += body.length;
      served.files.push(url.pathname);
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      fail(404, 'not found');
    }
  });
  await new Promise((ok, ko) => {
    server.once('error', ko);
    server.listen(0, '127.0.0.1', ok);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    served,
    resetCounters() {
      served.requests = 0;
      served.bytes = 0;
      served.files = [];
    },
    close: () => new Promise((ok) => {
      server.closeAllConnections?.();
      server.close(() => ok());
    }),
  };
}

/** Waits for the Chromium binary, which may still be arriving from the package manager. */
async function waitForChromium(timeoutMs = 120000) {
  const until = Date.now() + timeoutMs;
  while (!existsSync(CHROMIUM_PATH)) {
    if (Date.now() > until) throw new Error(`${CHROMIUM_PATH} not found; install the Debian package chromium`);
    await new Promise((r) => setTimeout(r, 1000));
  }
}

/** Launches Debian's Chromium headless. */
export async function launchBrowser() {
  await waitForChromium();
  const args = [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-dev-shm-usage',
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args });
}

// Runs in the page before any of its scripts, on every navigation.
function watchPolicyViolations() {
  document.addEventListener('securitypolicyviolation', (e) => {
    // eslint-disable-next-line no-undef
    window.__plReportViolation?.({
      directive: e.violatedDirective || e.effectiveDirective,
      blocked: e.blockedURI,
      source: e.sourceFile,
      line: e.lineNumber,
    });
  });
}

/**
 * Opens a page of the static server in a fresh browser context and records
 * console errors, uncaught page errors and CSP violations.
 *
 * @param {object} [options]
 * @param {string} [options.path]  URL path below the server, default '/index.html' (may carry a query)
 * @param {string|Function|{path: string}} [options.initScript]  runs before the page's own scripts
 * @param {any} [options.initArg]  argument for a function initScript
 * @param {{width: number, height: number}} [options.viewport]
 * @param {Record<string,string>} [options.mounts]  extra static mounts
 * @param {boolean} [options.waitForRoot]  wait until #root has content (default false)
 * @param {import('playwright-core').Browser} [options.browser]  reuse a running browser
 * @param {Awaited<ReturnType<typeof startStaticServer>>} [options.server]  reuse a running server
 */
export async function openPage(options = {}) {
  const ownServer = !options.server;
  const ownBrowser = !options.browser;
  const server = options.server || (await startStaticServer({ mounts: options.mounts }));
  let browser = options.browser;
  let context;
  try {
    browser = browser || (await launchBrowser());
    context = await browser.newContext({ viewport: options.viewport || { width: 440, height: 760 } });
  } catch (err) {
    if (ownBrowser) await browser?.close().catch(() => {});
    if (ownServer) await server.close();
    throw err;
  }
  const page = await context.newPage();
  const consoleErrors = [];
  const pageErrors = [];
  const cspViolations = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => pageErrors.push(String(err && err.stack ? err.stack : err)));
  await page.exposeFunction('__plReportViolation', (v) => cspViolations.push(v));
  await page.addInitScript(watchPolicyViolations);
  if (options.initScript) await page.addInitScript(options.initScript, options.initArg);

  const url = server.origin + (options.path || '/index.html');
  const close = async () => {
    await context.close().catch(() => {});
    if (ownBrowser) await browser.close().catch(() => {});
    if (ownServer) await server.close();
  };
  try {
    await page.goto(url, { waitUntil: 'load' });
    if (options.waitForRoot) {
      await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, {
        timeout: 10000,
      });
    }
  } catch (err) {
    await close();
    throw err;
  }
  return {
    page,
    context,
    browser,
    server,
    url,
    consoleErrors,
    pageErrors,
    cspViolations,
    /** Every problem recorded so far, one line each; empty when the page ran clean. */
    problems() {
      return [
        ...consoleErrors.map((t) => `console: ${t}`),
        ...pageErrors.map((t) => `page error: ${t}`),
        ...cspViolations.map((v) => `csp: ${v.directive} blocked ${v.blocked} (${v.source}:${v.line})`),
      ];
    },
    close,
  };
}

/** Writes build/screenshots/<name>.png and returns its path. */
export async function screenshot(page, name, options = {}) {
  await mkdir(SCREENSHOT_DIR, { recursive: true });
  const path = join(SCREENSHOT_DIR, `${name}.png`);
  await page.screenshot({ path, fullPage: options.fullPage ?? true, ...options });
  return path;
}
