// Helpers shared by the full-stack test and the page-runtime benchmark: waiting, running
// Windows programs in the build's Wine prefix, and attaching Playwright to the browser that
// the debug demo build opens with PELLORA_DEV=1.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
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
