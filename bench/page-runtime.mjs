// Page runtime figures: start to the page's first module, stage by stage from the debug
// build's "startup:" log lines, next to a bare browser loading the same files; host-call round trips next to a Runtime.evaluate echo on the same browser; and
// how soon the browser is gone after the program is killed.
//   node bench/page-runtime.mjs <debug Pellora.exe> [runs] [base Pellora.exe]
// A base program (another debug build of the same folder, copied aside) is started in turn
// with this one, and the bare browser in turn with both, so that a busy machine weighs on
// all alike.
// Needs DISPLAY (bench/page-runtime.sh provides one) and the build's Wine prefix.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { attach as attachAt, browserProcesses, localFolder, logMark, logSince, sleep, until as untilEvery, wineRunner } from '../tests/blackbox/wine-page.mjs';
import { startStaticServer } from '../tests/ui/support/browser.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const exe = resolve(process.argv[2] ?? join(repo, 'build', 'win-debug', 'Pellora.exe'));
const runs = Number(process.argv[3] ?? 5);
const baseExe = process.argv[4] ? resolve(process.argv[4]) : null;
const calls = 1000;
const wineRun = join(repo, 'cmake', 'wine-run.sh');
const buildDir = process.env.PELLORA_BUILD_DIR ?? dirname(exe);
const env = { ...process.env, PELLORA_BUILD_DIR: buildDir };
const prefix = process.env.WINEPREFIX ?? join(buildDir, 'wineprefix');
const wintool = join(buildDir, 'wintool.exe');
const windowClass = 'TallwynPelloraWindow';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
const ms = (x) => `${x.toFixed(1)} ms`;

const wine = wineRunner(wineRun, env);
// The benchmark polls every 20 ms so that its start-up figures are not rounded to the poll.
const until = (what, check, limitMs = 90000) => untilEvery(what, check, limitMs, 20);
const attach = (profile, origin) => attachAt(profile, origin, 90000, 20);

// When the page's first module ran: its module graph is complete once the last script
// has arrived, and the first module runs right then.
async function firstModuleAt(page) {
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 90000 });
  return page.evaluate(() => {
    const scripts = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.js'));
    return performance.timeOrigin + Math.max(...scripts.map((e) => e.responseEnd));
  });
}

const local = localFolder(wine, prefix);
const profile = join(local, 'WebView2');
const logFile = join(local, 'logs', 'pellora.log');

// The stages the program logged since `offset` ("startup: <stage> at HH:MM:SS.mmm UTC"),
// as wall-clock times near `near`.
function loggedStages(offset, near) {
  const text = logSince(logFile, offset).join('\n');
  const day = Math.floor(near / 86400000) * 86400000;
  const stages = [];
  for (const m of text.matchAll(/startup: (.+?) at (\d\d):(\d\d):(\d\d)\.(\d\d\d) UTC/g)) {
    let at = day + ((Number(m[2]) * 60 + Number(m[3])) * 60 + Number(m[4])) * 1000 + Number(m[5]);
    if (at < near - 43200000) at += 86400000;
    stages.push([m[1], at]);
  }
  return stages;
}

async function startPellora(program = exe) {
  rmSync(join(profile, 'DevToolsActivePort'), { force: true });
  const logOffset = logMark(logFile);
  const started = Date.now();
  const app = spawn(wineRun, [program], { env: { ...env, PELLORA_DEV: '1' }, stdio: 'ignore' });
  const exited = new Promise((r) => app.on('exit', r));
  const { browser, page } = await attach(profile, 'http://pellora.localhost');
  return { app, exited, browser, page, started, logOffset };
}

async function quitPellora({ app, exited, browser }) {
  await browser.close().catch(() => {});
  wine([wintool, 'post', windowClass, String(0x8003)]);
  await Promise.race([exited, sleep(30000).then(() => app.kill('SIGKILL'))]);
  await until('the browser to end', () => browserProcesses(profile).length === 0, 30000);
}

// A bare browser: the same program and flags, loading the same files from a loopback server.
async function bareBrowserStart(server) {
  const dir = mkdtempSync(join(tmpdir(), 'pellora-bench-'));
  const args = ['--no-first-run', '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-gpu', '--test-type', '--log-level=3', '--password-store=basic', `--user-data-dir=${dir}`,
    '--remote-debugging-port=0', `--app=${server.origin}/index.html`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const started = Date.now();
  const proc = spawn('/usr/lib/chromium/chromium', args, { stdio: 'ignore' });
  try {
    const { browser, page } = await attach(dir, server.origin);
    const at = await firstModuleAt(page);
    await browser.close().catch(() => {});
    return at - started;
  } finally {
    proc.kill('SIGKILL');
    await sleep(300);
    rmSync(dir, { recursive: true, force: true });
  }
}

async function roundTrips(page) {
  const host = await page.evaluate(async (n) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      await window.plHostInfo();
      times.push(performance.now() - t);
    }
    return times;
  }, calls);
  const cdp = await page.context().newCDPSession(page);
  const echo = [];
  for (let i = 0; i < calls; i++) {
    const t = performance.now();
    await cdp.send('Runtime.evaluate', { expression: '1', returnByValue: true });
    echo.push(performance.now() - t);
  }
  await cdp.detach();
  return { host, echo };
}

// One program's starts: the first module's time and each logged stage, in ms since the spawn.
function programFigures(label, program) {
  return { label, program, starts: [], stages: new Map() };
}

async function timeStart(figures) {
  const run = await startPellora(figures.program);
  const firstModule = (await firstModuleAt(run.page)) - run.started;
  figures.starts.push(firstModule);
  for (const [stage, at] of [...loggedStages(run.logOffset, run.started), ['first module', run.started + firstModule]]) {
    if (!figures.stages.has(stage)) figures.stages.set(stage, []);
    figures.stages.get(stage).push(at - run.started);
  }
  return run;
}

function printStages(figures, bare) {
  console.log(`start to first module, ${figures.label} under Wine, by stage (medians; ms since the process was spawned)`);
  let previous = 0;
  for (const [stage, times] of figures.stages) {
    const at = median(times);
    console.log(`  ${stage.padEnd(32)} at ${at.toFixed(0).padStart(6)} ms   step ${(at - previous).toFixed(0).padStart(6)} ms`);
    previous = at;
  }
  const shell = median(figures.starts);
  console.log(`  start to first module: median ${ms(shell)}   bare browser: median ${ms(bare)}   ` +
    `ratio ${(shell / bare).toFixed(2)} x (goal <= 1.2 x)`);
}

// Wine's server stays up for the whole run, as it does between the starts of one session:
// otherwise whichever start follows the bare browser's pays for starting the server too.
const wineKeeper = spawn(wineRun, ['cmd', '/k'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
await sleep(3000);

const programs = [programFigures('Pellora.exe', exe)];
if (baseExe) programs.unshift(programFigures(`base ${baseExe}`, baseExe));
const bareStarts = [];
let trips;
const server = await startStaticServer({ csp: null });
try {
  for (let i = 0; i < runs; i++) {
    for (const figures of programs) {
      const run = await timeStart(figures);
      if (i === 0 && figures.program === exe) trips = await roundTrips(run.page);
      await quitPellora(run);
    }
    bareStarts.push(await bareBrowserStart(server));
  }
} finally {
  await server.close();
}

// Killing the program outright: the pipe's end closes and the browser follows.
const victim = await startPellora();
await victim.browser.close().catch(() => {});
const before = browserProcesses(profile).length;
process.kill(victim.app.pid, 'SIGKILL');
const killedAt = Date.now();
await until('the browser to end after the kill', () => browserProcesses(profile).length === 0, 30000);
const gone = Date.now() - killedAt;

console.log(`page runtime (${runs} starts each, ${calls} calls)`);
for (const figures of programs) printStages(figures, median(bareStarts));
console.log(`host call round trip    plHostInfo: median ${ms(median(trips.host))}, p95 ${ms(p95(trips.host))}   ` +
  `Runtime.evaluate echo: median ${ms(median(trips.echo))}, p95 ${ms(p95(trips.echo))}`);
console.log(`browser gone after kill -9 of the Wine process: ${gone} ms (${before} browser processes before; limit 2000 ms: ${gone <= 2000 ? 'met' : 'MISSED'})`);
wineKeeper.stdin.end();
