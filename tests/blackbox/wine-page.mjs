// Helpers shared by the full-stack test and the page-runtime benchmark: waiting, running
// Windows programs in the build's Wine prefix, and attaching Playwright to the browser that
// the debug demo build opens with PELLORA_DEV=1.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls check every stepMs until it gives a truthy value, which it returns. */
export async function until(what, check, limitMs = 60000, stepMs = 200) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

/** A runner of Windows programs through cmake/wine-run.sh; answers their output, trimmed. */
export function wineRunner(wineRun, env = process.env) {
  return (args, extraEnv = {}) => execFileSync(wineRun, args, {
    env: { ...env, ...extraEnv },
    timeout: 60000,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  }).replace(/\r/g, '').trim();
}

/** The prefix's Local folder of the demo build, as a Unix path. */
export function localFolder(wine, prefix) {
  const windowsPath = wine(['cmd', '/c', 'echo', '%LOCALAPPDATA%']);
  const unix = execFileSync('winepath', ['-u', windowsPath], { env: { ...process.env, WINEPREFIX: prefix }, encoding: 'utf8' });
  return join(unix.trim(), 'Tallwyn', 'Pellora');
}

/** The browser processes that run on the given profile folder. */
export function browserProcesses(profile) {
  try {
    return execFileSync('pgrep', ['-f', '--', `--user-data-dir=${profile}`], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

function devtoolsPort(profile) {
  try {
    return readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0] || null;
  } catch {
    return null;
  }
}

/** Playwright attached to the browser of the profile, and its page of the origin. */
export async function attach(profile, origin, limitMs = 60000, stepMs = 200) {
  const port = await until('the DevTools port', () => devtoolsPort(profile), limitMs, stepMs);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until('the page', () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(origin)),
    limitMs, stepMs);
  return { browser, page };
}

/**
 * The local HTTPS server of the client's own tests, with a throw-away certificate authority
 * that the prefix trusts until stop() is called. Answers { base, stop }.
 */
export async function startTrustedHTTPSServer(repo, work, wine, trustcaExe) {
  const https = join(repo, 'tests', 'https');
  execFileSync('bash', [join(https, 'make-ca.sh'), work], { stdio: 'ignore', timeout: 60000 });
  const file = (name) => join(work, name);
  const server = spawn('node', [join(https, 'server.js'), '--ip-cert', file('ip.pem'), '--ip-key', file('ip.key'), '--cert',
    file('server.pem'), '--key', file('server.key'), '--untrusted-cert', file('untrusted.pem'), '--untrusted-key',
    file('untrusted.key'), '--ready', file('ready.json')], { stdio: 'ignore' });
  const ready = await until('the HTTPS server', () => {
    try {
      return JSON.parse(readFileSync(file('ready.json'), 'utf8'));
    } catch {
      return null;
    }
  }, 20000);
  wine([trustcaExe, 'add', file('ca.der')]);
  return {
    base: `https://127.0.0.1:${ready.port}`,
    stop() {
      try {
        wine([trustcaExe, 'remove', file('ca.der')]);
      } finally {
        server.kill();
      }
    },
  };
}

/** The build's Wine prefix and test tools, from PELLORA_BUILD_DIR (and WINEPREFIX, PELLORA_WINTOOL). */
export function buildTools(env = process.env) {
  const buildDir = env.PELLORA_BUILD_DIR;
  const wintoolExe = env.PELLORA_WINTOOL || join(buildDir, 'wintool.exe');
  return {
    prefix: env.WINEPREFIX || join(buildDir, 'wineprefix'),
    wintoolExe,
    trustcaExe: join(dirname(wintoolExe), 'trustca.exe'),
    pipetoolExe: join(dirname(wintoolExe), 'pipetool.exe'),
  };
}

export const windowClass = 'TallwynPelloraWindow';
export const pageOrigin = 'http://pellora.localhost';
