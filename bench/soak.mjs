// Soak of the staging test build's live program (reader-live/Pellora.exe, which supervises
// the real reader worker) under Wine, signed in against the local backend stand-in. Under
// load for the whole run: a page call every 100 ms (plHostInfo, plHttp, plSecureGet in
// turn), a patient-context delivery on the pipe every second, the worker killed every
// minute (the host relaunches it), the chart in front switched every 10 s. After a warm-up
// of two and a half minutes, and then every minute, it reads the program's handles, private
// bytes, threads and GDI/USER objects (wintool process) and the browser's memory (the RSS
// of its Linux processes); it prints the first and last readings with a verdict per count,
// the log's error and warning lines, and what is left running once the program has ended.
//   node bench/soak.mjs <minutes>
// Environment (bench/soak.sh sets it): PELLORA_BUILD_DIR, PELLORA_LIVE_API_URL,
// PELLORA_LIVE_AUTH_URL, PELLORA_LIVE_KEY, DISPLAY.
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  attach, browserProcesses, buildPaths, localFolder, logMark, logSince, processesIn, sleep, until, untilReaderConfigured, wineRunner,
} from '../tests/blackbox/wine-page.mjs';
import { expectSignedIn, signInWithCode } from '../tests/ui/journeys/session.js';
import { startLiveBackend } from '../tests/live/live-backend-run.mjs';

const minutes = Number(process.argv[2]);
if (!(minutes >= 1)) {
  console.error('usage: node bench/soak.mjs <minutes, at least 1>');
  process.exit(2);
}
const CALL_EVERY_MS = 100;
const DELIVERY_EVERY_MS = 1000;
const KILL_EVERY_MS = 60000;
const CHART_EVERY_MS = 10000;
// Two worker kills and fifteen chart switches before the first reading; every reading
// then falls 30 s after a kill, when the relaunched worker is at work again.
const WARMUP_MS = 150000;
const READING_EVERY_MS = 60000;
const FLAT = 0.05;

const { repo, prefix, wintoolExe, trustcaExe, pipetoolExe } = buildPaths();
const build = process.env.PELLORA_BUILD_DIR;
const wineRun = join(repo, 'cmake', 'wine-run.sh');
const chartExe = join(build, 'chart_standin.exe');
const windowClass = 'TallwynPelloraWindow-staging';
const chartClass = 'PelloraChartStandIn';
const pageOrigin = 'http://pellora.localhost';
const chartArea = ['980', '120', '1880', '920'];
const chartFiles = readdirSync(join(repo, 'tests', 'charts')).filter((f) => f.endsWith('.chart')).sort();
const WM_CLOSE = 0x10;

const wine = wineRunner(wineRun);
/** The same as `wine`, without holding up the page calls meanwhile. */
const wineAsync = (args, timeoutMs = 60000) => new Promise((resolve, reject) => {
  execFile(wineRun, args, { timeout: timeoutMs, encoding: 'utf8' }, (error, stdout) => {
    if (error) reject(error);
    else resolve(stdout.replace(/\r/g, '').trim());
  });
});
const windowsPath = (path) => wine(['winepath', '-w', path]);

const work = mkdtempSync(join(tmpdir(), 'pellora-soak-'));
const copy = join(work, 'Pellora.exe');
const processesOf = (program) => processesIn(basename(work), program);
const groups = [];  // process groups this run started

function startDetached(args, options = {}) {
  const child = spawn(wineRun, args, { stdio: 'ignore', detached: true, ...options });
  groups.push(child.pid);
  child.exited = new Promise((r) => child.on('exit', (code, signal) => r(signal ?? code)));
  return child;
}

function killGroup(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
}

// ---- what is measured ----

function statusValue(pid, key) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

/** One reading: the program's counts as wintool takes them, and the browser's memory. */
async function readOnce(exeWindowsPath, profile) {
  const counts = {};
  for (const line of (await wineAsync([wintoolExe, 'process', exeWindowsPath])).split('\n')) {
    const [name, value, how] = line.split(' ');
    counts[name] = { value: Number(value), how };
  }
  const browser = browserProcesses(profile);
  counts.browserRss = { value: browser.reduce((sum, pid) => sum + statusValue(pid, 'VmRSS'), 0), how: `${browser.length} processes` };
  const [program] = processesOf('Pellora.exe');
  counts.programRss = { value: program ? statusValue(program, 'VmRSS') : 0, how: 'Linux VmRSS of the Wine process' };
  return counts;
}

/** The median of five readings a second apart, so that a request in flight does not count. */
async function reading(exeWindowsPath, profile) {
  const samples = [];
  for (let i = 0; i < 5; ++i) {
    samples.push(await readOnce(exeWindowsPath, profile));
    if (i < 4) await sleep(1000);
  }
  const out = {};
  for (const name of Object.keys(samples[0])) {
    const values = samples.map((s) => s[name]?.value ?? 0).sort((a, b) => a - b);
    out[name] = { value: values[2], how: samples[0][name].how };
  }
  return out;
}

const COUNTS = [
  ['handles', 'handles'],
  ['private', 'private bytes'],
  ['threads', 'threads'],
  ['gdi', 'GDI objects'],
  ['user', 'USER objects'],
  ['browserRss', 'browser RSS'],
];
const isBytes = (name) => name === 'private' || name.endsWith('Rss');
const shown = (name, value) => (isBytes(name) ? `${(value / 1048576).toFixed(1)} MiB` : String(value));

// ---- the log ----

/** Collects the log's lines as they are written, across rotations (polled every 2 s). */
function followLog(file) {
  const lines = [];
  let mark = logMark(file);
  const poll = () => {
    const now = logMark(file);
    const fresh = logSince(file, mark);
    if (fresh.length && fresh.at(-1) === '') fresh.pop();
    lines.push(...fresh);
    mark = now;
  };
  const timer = setInterval(poll, 2000);
  return { lines, stop: () => { clearInterval(timer); poll(); } };
}

// The log lines that a killed worker explains: its output ends, and the host says so.
const CAUSED_BY_KILLS = [/READER_STDOUT_ENDED/];
// A staging build logs the reader's notable events at level warn, as diagnostics.
const READER_DIAGNOSTIC = /^reader lifecycle reason=READER_\w+$/;

function grouped(lines, level) {
  const counts = new Map();
  for (const line of lines) {
    const m = line.match(/^\S+ (\w+)\s+(.*)$/);
    if (!m || m[1] !== level) continue;
    const text = m[2].replace(/\d+(\.\d+)?\s?ms\b/g, 'N ms');
    counts.set(text, (counts.get(text) ?? 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1]);
}

// ---- the load ----

/** One page call of the three in turn: plHostInfo, plHttp (the matching definitions), plSecureGet. */
function pageCall([which, config]) {
  if (which === 0) return window.plHostInfo();
  if (which === 1) {
    return window.plHttp({
      url: `${config.supabaseUrl}/rest/v1/pellora_matching_config?select=revision,definitions&id=eq.1&limit=2`,
      method: 'GET',
      headers: { apikey: config.supabasePublishableKey },
      body: null,
      timeoutMs: 10000,
    });
  }
  return window.plSecureGet('auth.refreshToken');
}

function pageCalls(page, stats) {
  let stopped = false;
  const done = (async () => {
    let config = null;
    for (let i = 0, next = Date.now(); !stopped; ++i) {
      const which = config ? i % 3 : 0;
      const started = Date.now();
      try {
        const value = await page.evaluate(pageCall, [which, config]);
        if (which === 0) {
          config = value.config;
          stats.lastInfo = { at: Date.now(), reader: value.reader };
        }
        if (which === 1 && value.status !== 200) throw new Error(`plHttp answered ${value.status}`);
        stats.calls.push(Date.now() - started);
      } catch (error) {
        stats.failed.push(`${new Date().toISOString()} call ${which}: ${String(error.message).split('\n')[0]}`);
      }
      next += CALL_EVERY_MS;
      await sleep(Math.max(0, next - Date.now()));
    }
  })();
  return { stop: () => { stopped = true; return done; } };
}

/** Every second a patient-context message on the pipe, for the whole run. */
function startDeliveries(totalMs) {
  const sid = wine([pipetoolExe, 'sid']);
  const message = join(work, 'patient-context.json');
  writeFileSync(message, JSON.stringify({
    type: 'patient.context',
    payload: { version: 1, source: { ehr: 'soak', method: 'pipe' }, patient: { firstName: 'Ada', lastName: 'Quill' } },
  }));
  const child = spawn(wineRun, [pipetoolExe, 'every', `\\\\.\\pipe\\Tallwyn.Pellora.Bridge-staging.${sid}`, windowsPath(message),
    String(DELIVERY_EVERY_MS), String(totalMs)], { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  groups.push(child.pid);
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  const exited = new Promise((r) => child.on('exit', () => r(output.replace(/\r/g, '').trim())));
  return { child, exited };
}

async function openChart(file) {
  const child = startDetached([chartExe, ...chartArea, join(repo, 'tests', 'charts', file)]);
  await wineAsync([wintoolExe, 'wait-window', chartClass, '20000'], 30000);
  return child;
}

async function closeChart(child) {
  await wineAsync([wintoolExe, 'post', chartClass, String(WM_CLOSE)]).catch(() => {});
  const how = await Promise.race([child.exited, sleep(5000).then(() => 'still running')]);
  if (how === 'still running') killGroup(child);
}

/** Kills the worker and waits for the host to report a relaunched worker ready. */
async function killWorker(stats) {
  const before = processesOf('Pellora.Reader.exe');
  if (before.length === 0) {
    stats.kills.push({ at: Date.now(), missing: true });
    return;
  }
  for (const pid of before) process.kill(pid, 'SIGKILL');
  const kill = { at: Date.now() };
  stats.kills.push(kill);
  let sawDown = false;
  await until('the worker relaunched and ready', () => {
    const fresh = processesOf('Pellora.Reader.exe').filter((pid) => !before.includes(pid));
    if (fresh.length && !kill.newProcessMs) kill.newProcessMs = Date.now() - kill.at;
    const info = stats.lastInfo;
    if (info && info.at > kill.at && info.reader?.engineStatus !== 'ready') sawDown = true;
    if (fresh.length && sawDown && info?.at > kill.at && info.reader?.engineStatus === 'ready') {
      kill.readyMs = Date.now() - kill.at;
      return true;
    }
    return false;
  }, KILL_EVERY_MS - 5000, 250).catch(() => {});
}

// ---- the run ----

function percent(start, end) {
  return start === 0 ? (end === 0 ? 0 : Infinity) : (end - start) / start;
}

function verdictOf(change) {
  if (Math.abs(change) <= FLAT) return 'flat';
  return change > 0 ? 'GREW' : 'fell';
}

const quantile = (xs, q) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))] : NaN);

/** The processes of this run still there: the program's folder, its browser, this build's Wine prefix. */
function leftRunning(profile) {
  const found = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let environ;
    let cmdline;
    try {
      environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim();
    } catch {
      continue;
    }
    if (environ.includes(`WINEPREFIX=${prefix}`) || cmdline.includes(basename(work))) found.set(Number(pid), cmdline);
  }
  for (const pid of browserProcesses(profile)) found.set(Number(pid), 'browser');
  return found;
}

async function main() {
  const totalMs = WARMUP_MS + minutes * 60000;
  const liveFolder = join(build, 'reader-live');
  copyFileSync(join(liveFolder, 'Pellora.exe'), copy);
  cpSync(join(liveFolder, 'reader'), join(work, 'reader'), { recursive: true });
  writeFileSync(join(work, 'config.json'), JSON.stringify({ startCompact: false, bridgeEnabled: true }));
  const live = await startLiveBackend({ repo, work, wine, trustcaExe });
  const local = localFolder(wine, prefix, '-staging');
  const profile = join(local, 'WebView2');
  rmSync(join(profile, 'DevToolsActivePort'), { force: true });
  rmSync(join(local, 'secure', 'auth_refreshToken.bin'), { force: true });
  const log = followLog(join(local, 'logs', 'pellora.log'));
  const exeWindowsPath = windowsPath(copy);

  let chartIndex = 0;
  let chart = await openChart(chartFiles[chartIndex]);
  const app = startDetached([copy], { env: { ...process.env, PELLORA_DEV: '1' } });
  const { browser, page } = await attach(profile, pageOrigin);
  wine([wintoolExe, 'post', windowClass, String(0x8004)]);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 60000 });
  await signInWithCode(page);
  await expectSignedIn(page);
  await untilReaderConfigured(page, 90000);
  await page.evaluate(() => {
    const counts = (window.__soakEvents = {});
    const dispatch = window.PelloraDesktop.dispatch;
    window.PelloraDesktop.dispatch = (type, payload) => {
      counts[type] = (counts[type] ?? 0) + 1;
      return dispatch(type, payload);
    };
  });

  const t0 = Date.now();
  const stats = { calls: [], failed: [], kills: [], lastInfo: null, switches: 0 };
  console.log(`soak: ${minutes} min after a warm-up of ${WARMUP_MS / 1000} s; ${exeWindowsPath} with its real worker; charts ${chartFiles.join(', ')}`);
  const calls = pageCalls(page, stats);
  const deliveries = startDeliveries(totalMs - 2000);
  let ending = false;
  const chartLoop = (async () => {
    for (let k = 1; !ending; ++k) {
      await sleep(Math.max(0, t0 + k * CHART_EVERY_MS - Date.now()));
      if (ending) break;
      await closeChart(chart);
      chartIndex = (chartIndex + 1) % chartFiles.length;
      chart = await openChart(chartFiles[chartIndex]).catch((e) => {
        stats.failed.push(`chart ${chartFiles[chartIndex]}: ${e.message}`);
        return chart;
      });
      stats.switches++;
    }
  })();
  const killLoop = (async () => {
    for (let k = 1; !ending; ++k) {
      await sleep(Math.max(0, t0 + k * KILL_EVERY_MS - Date.now()));
      if (ending) break;
      await killWorker(stats);
    }
  })();

  const readings = [];
  const header = `${'min'.padStart(5)}  ${COUNTS.map(([, label]) => label.padStart(14)).join('')}`;
  for (let k = 0; k <= minutes; ++k) {
    await sleep(Math.max(0, t0 + WARMUP_MS + k * READING_EVERY_MS - Date.now()));
    const r = await reading(exeWindowsPath, profile);
    readings.push(r);
    if (k === 0) {
      console.log(`how each count is taken: ${COUNTS.map(([name, label]) => `${label}: ${r[name].how}`).join('; ')}`);
      console.log(header);
    }
    console.log(`${String(k).padStart(5)}  ${COUNTS.map(([name]) => shown(name, r[name].value).padStart(14)).join('')}`);
  }
  ending = true;
  await calls.stop();
  await Promise.all([chartLoop, killLoop]);
  const events = await page.evaluate(() => window.__soakEvents).catch(() => ({}));
  const delivered = await Promise.race([deliveries.exited, sleep(15000).then(() => 'no count (the sender was stopped)')]);
  killGroup(deliveries.child);

  await browser.close().catch(() => {});
  wine([wintoolExe, 'post', windowClass, String(0x8003)]);
  const exitCode = await Promise.race([app.exited, sleep(30000).then(() => 'still running after 30 s')]);
  await closeChart(chart);
  log.stop();
  await live.stop();
  let left = new Map();
  await until('nothing left running', () => (left = leftRunning(profile)).size === 0, 30000, 500).catch(() => {});

  // ---- the report ----
  const [first, last] = [readings[0], readings.at(-1)];
  console.log('');
  console.log(`figures (median of 5 readings a second apart), after warm-up and ${minutes} min later:`);
  let grew = 0;
  for (const [name, label] of [...COUNTS, ['programRss', 'program RSS']]) {
    const change = percent(first[name].value, last[name].value);
    const verdict = name === 'programRss' ? '(for reference)' : verdictOf(change);
    if (verdict === 'GREW') grew++;
    const trend = readings.map((r) => r[name].value);
    console.log(`  ${`${label} (${first[name].how})`.padEnd(54)} ${shown(name, first[name].value).padStart(11)} -> ${shown(name, last[name].value).padStart(11)}  ${`${(100 * change).toFixed(1)}%`.padStart(7)}  ${verdict}  (min ${shown(name, Math.min(...trend))}, max ${shown(name, Math.max(...trend))})`);
  }
  const kills = stats.kills.filter((k) => !k.missing);
  const relaunched = kills.filter((k) => k.readyMs);
  console.log('');
  console.log(`load: ${stats.calls.length} page calls answered (median ${quantile(stats.calls, 0.5)} ms, p95 ${quantile(stats.calls, 0.95)} ms, max ${Math.max(...stats.calls)} ms), ${stats.failed.length} failed`);
  for (const line of stats.failed.slice(0, 10)) console.log(`  ${line}`);
  console.log(`  patient-context deliveries: ${delivered}`);
  console.log(`  worker kills: ${kills.length} (${stats.kills.length - kills.length} found no worker); relaunched and ready again: ${relaunched.length}, kill to new worker median ${quantile(kills.map((k) => k.newProcessMs).filter(Boolean), 0.5)} ms, to ready median ${quantile(relaunched.map((k) => k.readyMs), 0.5)} ms, max ${Math.max(...relaunched.map((k) => k.readyMs))} ms`);
  console.log(`  chart switches: ${stats.switches}; page events: ${Object.entries(events ?? {}).map(([t, n]) => `${t} ${n}`).join(', ')}`);
  const errors = grouped(log.lines, 'ERROR');
  const warnings = grouped(log.lines, 'WARN');
  const onPurpose = (text) => CAUSED_BY_KILLS.some((p) => p.test(text));
  const unexplained = errors.filter(([text]) => !onPurpose(text));
  const tag = (text) => (onPurpose(text) ? '   (the worker kills)' : READER_DIAGNOSTIC.test(text) ? '   (reader diagnostic)' : '');
  console.log('');
  console.log(`log: ${log.lines.length} lines during the run; error lines: ${errors.reduce((n, [, c]) => n + c, 0)}`);
  for (const [text, n] of errors) console.log(`  ERROR ×${n}  ${text}${tag(text)}`);
  console.log(`  warning lines: ${warnings.reduce((n, [, c]) => n + c, 0)}`);
  for (const [text, n] of warnings) console.log(`  WARN  ×${n}  ${text}${tag(text)}`);
  console.log('');
  console.log(`program exit: ${exitCode}; left running afterwards: ${left.size === 0 ? 'nothing' : ''}`);
  for (const [pid, cmdline] of left) console.log(`  ${pid} ${cmdline.slice(0, 160)}`);

  const notFlat = COUNTS.filter(([name]) => verdictOf(percent(first[name].value, last[name].value)) !== 'flat').map(([, label]) => label);
  const goals = [
    [`every count flat within ${100 * FLAT}%${notFlat.length ? ` (not flat: ${notFlat.join(', ')}; grown: ${grew})` : ''}`, notFlat.length === 0],
    ['no error line the run did not cause on purpose', unexplained.length === 0],
    ['every killed worker relaunched', kills.length > 0 && relaunched.length === kills.length],
    ['the program ended with 0 and nothing is left running', exitCode === 0 && left.size === 0],
  ];
  console.log('');
  for (const [goal, met] of goals) console.log(`${met ? 'met    ' : 'NOT MET'}  ${goal}`);
  // What the run started and left: the program's folder and its browser (Wine's own
  // processes end with its server).
  for (const pid of [...processesOf('Pellora.Reader.exe'), ...processesOf('Pellora.exe'), ...browserProcesses(profile)]) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {}
  }
  return goals.every(([, met]) => met) ? 0 : 1;
}

let status = 1;
try {
  status = await main();
} catch (error) {
  console.error(`soak failed: ${error.stack ?? error}`);
} finally {
  for (const pgid of groups) {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {}
  }
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
