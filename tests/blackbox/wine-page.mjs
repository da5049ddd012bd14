// Helpers shared by the full-stack test and the page-runtime benchmark: waiting, running
// Windows programs in the build's Wine prefix, and attaching Playwright to the browser that
// the debug demo build opens with PELLORA_DEV=1.
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

/** The repository, the build's Wine prefix and the test programs built beside Pellora.exe. */
export function buildPaths(env = process.env) {
  const buildDir = env.PELLORA_BUILD_DIR;
  const wintoolExe = env.PELLORA_WINTOOL || join(buildDir, 'wintool.exe');
  return {
    repo: resolve(dirname(fileURLToPath(import.meta.url)), '..', '..'),
    prefix: env.WINEPREFIX || join(buildDir, 'wineprefix'),
    wintoolExe,
    trustcaExe: join(dirname(wintoolExe), 'trustca.exe'),
    pipetoolExe: join(dirname(wintoolExe), 'pipetool.exe'),
  };
}

/** Where the application's log stands now, for `logSince`. */
export function logMark(file) {
  try {
    const { size, ino } = statSync(file);
    return { size, ino };
  } catch {
    return { size: 0, ino: null };
  }
}

/** The log's lines written since `mark`, across a rotation to "<file>.1" in between. */
export function logSince(file, mark) {
  const read = (f) => {
    try {
      return readFileSync(f);
    } catch {
      return Buffer.alloc(0);
    }
  };
  const rotated = mark.ino !== null && logMark(file).ino !== mark.ino;
  const text = rotated ? Buffer.concat([read(`${file}.1`).subarray(mark.size), read(file)]) : read(file).subarray(mark.size);
  return text.toString('utf8').replace(/\r/g, '').split('\n');
}

/** Processes whose command line names a folder of the given name and whose program is `program`. */
export function processesIn(folderName, program) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    const name = (args[0] || '').split(/[\\/]/).pop();
    if (args.join(' ').includes(folderName) && name === program) found.push(Number(pid));
  }
  return found;
}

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

/** Waits until the program reports its reader worker ready and configured; answers the reader's summary. */
export async function untilReaderConfigured(page, limitMs = 60000) {
  let reader = null;
  return until('the worker ready and configured', async () => {
    ({ reader } = await page.evaluate(() => window.plHostInfo()));
    return reader?.engineStatus === 'ready' && ['waiting', 'watching'].includes(reader?.status) && reader;
  }, limitMs, 500).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(reader)}`);
  });
}

/** A runner of Windows programs through cmake/wine-run.sh; answers their output, trimmed. */
export function wineRunner(wineRun, env = process.env) {
  return (args, extraEnv = {}, timeoutMs = 60000) => execFileSync(wineRun, args, {
    env: { ...env, ...extraEnv },
    timeout: timeoutMs,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  }).replace(/\r/g, '').trim();
}

/** The prefix's Local folder of a build (suffix "-staging" for a staging build), as a Unix path. */
export function localFolder(wine, prefix, suffix = '') {
  const windowsPath = wine(['cmd', '/c', 'echo', '%LOCALAPPDATA%']);
  const unix = execFileSync('winepath', ['-u', windowsPath], { env: { ...process.env, WINEPREFIX: prefix }, encoding: 'utf8' });
  return join(unix.trim(), 'Tallwyn', `Pellora${suffix}`);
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

export const windowClass = 'TallwynPelloraWindow';
export const pageOrigin = 'http://pellora.localhost';
