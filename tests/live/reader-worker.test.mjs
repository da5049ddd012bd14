// The real reader worker the whole way: the staging test build's second program
// (reader-live/Pellora.exe, which trusts the worker's own bundle) under Wine, signed in
// against the local backend stand-in. Charts of the chart program come to the front in
// turn; nothing orders a cue. A chart whose only mentions are negated shows no card; a chart
// whose program paints all of it (read by text recognition alone) shows the card, which
// staff dismiss; a chart with nonexudative AMD in its problem list shows the card beside it,
// and the chart keeps the foreground.
//   node reader-worker.test.mjs <staging test Pellora.exe> <wine-run.sh>
// Environment: PELLORA_BUILD_DIR (with reader-live/), PELLORA_WINTOOL, PELLORA_SOURCE_DIR, DISPLAY.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { attach, processesIn, buildPaths, localFolder, sleep, until, untilReaderConfigured, wineRunner } from '../blackbox/wine-page.mjs';
import { expectSignedIn, signInWithCode } from '../ui/journeys/session.js';
import { startLiveBackend } from './live-backend-run.mjs';

const [, wineRun] = process.argv.slice(2);
const { repo, prefix, wintoolExe, trustcaExe } = buildPaths();
const liveFolder = join(process.env.PELLORA_BUILD_DIR, 'reader-live');
const chartExe = join(dirname(wintoolExe), 'chart_standin.exe');
const windowClass = 'TallwynPelloraWindow-staging';
const chartClass = 'PelloraChartStandIn';
const pageOrigin = 'http://pellora.localhost';
const chartArea = { left: 980, top: 120, right: 1880, bottom: 920 };

const wine = wineRunner(wineRun);
const work = mkdtempSync(join(tmpdir(), 'pellora-worker-'));
const copy = join(work, 'Pellora.exe');
let live;
let app;
let browser;
const charts = [];

/** Processes of this test's folder whose command line names the given program. */
const processesOf = (program) => processesIn(basename(work), program);

/** The chart program showing one chart file; it takes the foreground when it opens. */
async function openChart(file) {
  const { left, top, right, bottom } = chartArea;
  const child = spawn(wineRun, [chartExe, String(left), String(top), String(right), String(bottom), join(repo, 'tests', 'charts', file)],
    { stdio: 'ignore', detached: true });
  charts.push(child);
  await until(`the chart ${file} in front`, () => wine([wintoolExe, 'foreground']) === chartClass, 20000, 200);
  return child;
}

function closeChart(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
}

const covers = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
function rectOf(cls) {
  const [left, top, right, bottom] = wine([wintoolExe, 'rect', cls]).split(' ').map(Number);
  return { left, top, right, bottom };
}

before(async () => {
  live = await startLiveBackend({ repo, work, wine, trustcaExe });
  copyFileSync(join(liveFolder, 'Pellora.exe'), copy);
  cpSync(join(liveFolder, 'reader'), join(work, 'reader'), { recursive: true });
  writeFileSync(join(work, 'config.json'), JSON.stringify({ startCompact: false }));
  const local = localFolder(wine, prefix, '-staging');
  rmSync(join(local, 'WebView2', 'DevToolsActivePort'), { force: true });
  rmSync(join(local, 'secure', 'auth_refreshToken.bin'), { force: true });
  const child = spawn(wineRun, [copy], { env: { ...process.env, PELLORA_DEV: '1' }, stdio: 'ignore', detached: true });
  app = { child, exited: new Promise((r) => child.on('exit', (code, signal) => r(signal ?? code))) };
  ({ browser } = await attach(join(local, 'WebView2'), pageOrigin));
  wine([wintoolExe, 'post', windowClass, String(0x8004)]);
});

after(async () => {
  await browser?.close().catch(() => {});
  for (const child of [app?.child, ...charts]) {
    if (child && child.exitCode === null && child.signalCode === null) closeChart(child);
  }
  for (const pid of [...processesOf('Pellora.Reader.exe'), ...processesOf('Pellora.exe')]) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await live?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('the worker reads the chart in front: negated mentions show no card, a painted or an exposed matching chart shows it', async () => {
  const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(pageOrigin));
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 60000 });
  await signInWithCode(page);
  await expectSignedIn(page);
  await untilReaderConfigured(page);
  assert.equal(processesOf('Pellora.Reader.exe').length, 1, 'the real worker runs');

  const negated = await openChart('negated.chart');
  await until('the worker watching the negated chart', async () => (await page.evaluate(() => window.plHostInfo())).reader?.status === 'watching', 15000, 250);
  await sleep(5000);  // longer than a reading and a cue's way to the card
  assert.equal(await page.getByText('Recommendation available').count(), 0, 'no card for negated mentions');
  closeChart(negated);

  const painted = await openChart('painted-amd.chart');
  await page.getByText('Recommendation available').first().waitFor({ timeout: 30000 });
  assert.match(await page.locator('body').innerText(), /Macular Support/, 'the card of a chart read by text recognition alone');
  assert.equal(wine([wintoolExe, 'foreground']), chartClass, 'the painted chart keeps the foreground');
  await page.getByTestId('reader-dismiss').first().click();
  await until('the painted chart\'s card dismissed', async () => (await page.getByText('Recommendation available').count()) === 0, 10000, 250);
  closeChart(painted);

  await openChart('amd.chart');
  await page.getByText('Recommendation available').first().waitFor({ timeout: 20000 });
  const chartFrame = rectOf(chartClass);
  let card;
  await until('the card clear of the chart', () => {
    card = rectOf(windowClass);
    return !covers(card, chartFrame) && card.left >= 0 && card.top >= 0 && card.right <= 1920 && card.bottom <= 1080;
  }, 10000, 250).catch((e) => {
    throw new Error(`${e.message}: card ${JSON.stringify(card)}, chart frame ${JSON.stringify(chartFrame)}`);
  });
  assert.equal(wine([wintoolExe, 'foreground']), chartClass, 'the chart keeps the foreground');
  // Nonexudative AMD is a macular rule: the practice's macular product is the suggestion.
  assert.match(await page.locator('body').innerText(), /Macular Support/, 'the card offers the product of the chart\'s condition');

  const shots = join(repo, 'build', 'screenshots');
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-window', 'root', join(shots, 'reader-worker-live.png')], { timeout: 20000 });

  await browser.close().catch(() => {});
  browser = null;
  wine([wintoolExe, 'post', windowClass, String(0x8003)]);
  const code = await Promise.race([app.exited, sleep(30000).then(() => 'still running')]);
  assert.equal(code, 0, 'the program ends cleanly');
  await until('the worker gone with the program', () => processesOf('Pellora.Reader.exe').length === 0, 5000, 100);
});
