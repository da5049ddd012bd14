// Quitting while busy: the debug demo Pellora.exe under Wine with pipe messages arriving and
// plHttp calls in flight while it quits, several times over. The program must end by itself
// with exit code 0 and without a crash, the pipe must stop answering before the program
// logs its end, and the browser must go with it.
//   node shutdown.mjs <debug Pellora.exe> <wine-run.sh>
// Environment: as page-runtime.mjs; PELLORA_SHUTDOWN_ROUNDS (default 3) sets the repetitions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  attach, browserProcesses, buildPaths, localFolder, logMark, logSince, pageOrigin, sleep, startTrustedHTTPSServer, until, windowClass,
  wineRunner,
} from './wine-page.mjs';

const [exe, wineRun] = process.argv.slice(2);
const { repo, prefix, wintoolExe, trustcaExe, pipetoolExe } = buildPaths();
const rounds = Number(process.env.PELLORA_SHUTDOWN_ROUNDS || 3);

const wine = wineRunner(wineRun);
const work = mkdtempSync(join(tmpdir(), 'pellora-shutdown-'));
let server;
let copy;
let profile;
let logFile;
let pipeName;
let messagePath;

before(async () => {
  assert.ok(existsSync(exe), `${exe} is missing; make build produces it`);
  server = await startTrustedHTTPSServer(repo, work, wine, trustcaExe);
  copy = join(work, 'Pellora.exe');
  copyFileSync(exe, copy);
  writeFileSync(join(work, 'config.json'), JSON.stringify({
    mode: 'live', allowLive: true, apiBaseUrl: `${server.base}/v1`, supabaseUrl: `${server.base}/auth`, supabasePublishableKey: 'k',
  }));
  const local = localFolder(wine, prefix);
  profile = join(local, 'WebView2');
  logFile = join(local, 'logs', 'pellora.log');
  pipeName = `\\\\.\\pipe\\Tallwyn.Pellora.Bridge.${wine([pipetoolExe, 'sid'])}`;
  const message = join(work, 'message.json');
  writeFileSync(message, JSON.stringify({ type: 'patient.context', payload: { version: 1, patient: { lastName: 'Quit' } } }));
  messagePath = execFileSync('winepath', ['-w', message], { env: { ...process.env, WINEPREFIX: prefix }, encoding: 'utf8' }).trim();
});

after(() => {
  server?.stop();
  rmSync(work, { recursive: true, force: true });
});

/** Runs a Windows program in the background; resolves with its output when it ends. */
function wineInBackground(args) {
  const child = spawn(wineRun, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  return new Promise((r) => child.on('exit', () => r(out.replace(/\r/g, '').trim())));
}

async function quitWhileBusy(round) {
  const from = logMark(logFile);
  rmSync(join(profile, 'DevToolsActivePort'), { force: true });
  const app = spawn(wineRun, [copy], { env: { ...process.env, PELLORA_DEV: '1' }, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let stderr = '';
  app.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((r) => app.on('exit', (code) => r(code)));
  const { browser, page } = await attach(profile, pageOrigin);
  try {
    await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 60000 });
    // Requests keep the workers busy and the queue full until the end: slow and quick ones.
    await page.evaluate((origin) => {
      for (let i = 0; i < 40; i += 1) {
        const call = () => window.plHttp({ url: `${origin}/stall?ms=${i % 2 ? 20 : 400}`, timeoutMs: 5000 }).then(call, call);
        call();
      }
    }, server.base);
    const flooding = wineInBackground([pipetoolExe, 'flood', pipeName, messagePath, '6000']);
    // The quit comes once the pipe has taken a message and requests have been answered.
    await until('the pipe and the requests to be busy', () => {
      const since = logSince(logFile, from);
      return since.some((l) => / bridge message accepted$/.test(l)) && since.some((l) => / http GET /.test(l));
    }, 30000, 50);
    wine([wintoolExe, 'post', windowClass, String(0x8003)]);
    const code = await Promise.race([exited, sleep(40000).then(() => 'still running')]);
    const flood = await flooding;
    assert.equal(code, 0, `round ${round}: exit code (${stderr.trim()})`);
    assert.doesNotMatch(stderr, /Unhandled exception|Unhandled page fault|page fault on/, `round ${round}: the program crashed`);
    assert.match(flood, /^accepted [1-9]\d* /, `round ${round}: messages were accepted before the quit (${flood})`);
    const lines = logSince(logFile, from);
    const end = lines.findIndex((l) => / INFO {2}exit$/.test(l));
    assert.ok(end >= 0, `round ${round}: the program logged its end`);
    const late = lines.slice(end + 1).filter((l) => / bridge /.test(l));
    assert.deepEqual(late, [], `round ${round}: the pipe answered after the end`);
    await until('the browser to end', () => browserProcesses(profile).length === 0, 15000);
  } finally {
    await browser.close().catch(() => {});
    if (app.exitCode === null) {
      try {
        process.kill(-app.pid, 'SIGKILL');
      } catch {}
    }
  }
}

test('quitting while pipe messages arrive and requests are in flight ends cleanly every time', async () => {
  for (let round = 1; round <= rounds; round += 1) await quitWhileBusy(round);
});
