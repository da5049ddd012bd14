// One recommendation from a chart to the card, the whole way: the staging test build under
// Wine, signed in against the local backend stand-in, configures the stand-in worker from the
// page; with the chart stand-in in front, the worker reports a cue whose source bounds are
// the chart's client area. The host holds the card (the worker hears "presentation" true),
// the page shows the recommendation in a bar fitted to it, every button of the card inside
// the window, and the chart keeps the foreground; a click on Enroll in the window, which
// leaves the chart in front, hands the recommendation over.
//   node reader-card.test.mjs <staging test Pellora.exe> <wine-run.sh>
// Environment: PELLORA_BUILD_DIR (with reader-bundle/reader and the test tools),
// PELLORA_WINTOOL, DISPLAY, PELLORA_LIVE_API_URL, PELLORA_LIVE_AUTH_URL, PELLORA_LIVE_KEY.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { attach, buildPaths, localFolder, sleep, until, wineRunner } from '../blackbox/wine-page.mjs';
import { expectSignedIn, signInWithCode } from '../ui/journeys/session.js';
import { startLiveBackend } from './live-backend-run.mjs';

const [exe, wineRun] = process.argv.slice(2);
const { repo, prefix, wintoolExe, trustcaExe, pipetoolExe } = buildPaths();
const chartExe = join(dirname(wintoolExe), 'chart_standin.exe');
const windowClass = 'TallwynPelloraWindow-staging';
const chartClass = 'PelloraChartStandIn';
const pageOrigin = 'http://pellora.localhost';
// The chart on the right half of the 1920x1080 screen.
const chartArea = { left: 980, top: 120, right: 1880, bottom: 920 };

const wine = wineRunner(wineRun);
const work = mkdtempSync(join(tmpdir(), 'pellora-card-'));
const copy = join(work, 'Pellora.exe');
let live;
let chart;
let app;
let browser;

/** The program started through pipetool, which serves its stand-in worker's control pipe. */
function startProgram() {
  const child = spawn(wineRun, [pipetoolExe, 'reader-control', copy], {
    env: { ...process.env, PELLORA_DEV: '1' },
    stdio: ['pipe', 'pipe', 'ignore'],
    detached: true,
  });
  const lines = [];
  const waiters = new Set();
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line.replace(/\r$/, ''));
    for (const wake of waiters) wake();
  });
  return {
    child,
    exited: new Promise((r) => child.on('exit', (code, signal) => r(signal ?? code))),
    /** The first line from the worker (after `from`) that `pick` answers a value for. */
    async next(what, pick, limitMs = 30000, from = 0) {
      const end = Date.now() + limitMs;
      for (;;) {
        for (const line of lines.slice(from)) {
          const value = pick(line);
          if (value) return value;
        }
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}; the worker's lines: ${lines.map(readable).join('\n')}`);
        await new Promise((wake) => {
          waiters.add(wake);
          setTimeout(wake, 200);
        }).finally(() => waiters.clear());
      }
    },
    get seen() {
      return lines.length;
    },
    order(text) {
      child.stdin.write(`${text}\n`);
    },
  };
}

const readable = (line) => (line.startsWith('stdin ') ? `stdin ${Buffer.from(line.slice(6), 'hex')}` : line.slice(0, 200));

/** The command the worker read on its standard input, when the line is one of that type. */
function command(type) {
  return (line) => {
    if (!line.startsWith('stdin ')) return null;
    const parsed = JSON.parse(Buffer.from(line.slice(6), 'hex').toString('utf8'));
    return parsed.type === type ? parsed : null;
  };
}

const foreground = () => wine([wintoolExe, 'foreground']);
function rectOf(cls) {
  const [left, top, right, bottom] = wine([wintoolExe, 'rect', cls]).split(' ').map(Number);
  return { left, top, right, bottom };
}
const covers = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

before(async () => {
  live = await startLiveBackend({ repo, work, wine, trustcaExe });
  copyFileSync(exe, copy);
  cpSync(join(process.env.PELLORA_BUILD_DIR, 'reader-bundle', 'reader'), join(work, 'reader'), { recursive: true });
  writeFileSync(join(work, 'config.json'), JSON.stringify({ startCompact: false }));  // the window opens in full
  const local = localFolder(wine, prefix, '-staging');
  rmSync(join(local, 'WebView2', 'DevToolsActivePort'), { force: true });
  rmSync(join(local, 'secure', 'auth_refreshToken.bin'), { force: true });  // start signed out
  const { left, top, right, bottom } = chartArea;
  chart = spawn(wineRun, [chartExe, String(left), String(top), String(right), String(bottom)], { stdio: 'ignore', detached: true });
  wine([wintoolExe, 'wait-window', chartClass, '20000']);
  app = startProgram();
  ({ browser } = await attach(join(local, 'WebView2'), pageOrigin));
  wine([wintoolExe, 'post', windowClass, String(0x8004)]);  // brought forward, as a second start would
});

after(async () => {
  await browser?.close().catch(() => {});
  for (const child of [app?.child, chart]) {
    if (child && child.exitCode === null && child.signalCode === null) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }
  }
  await live?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('a cue for the chart in front holds the card, the page shows it and the chart keeps the foreground', async () => {
  await app.next('the stand-in worker', (line) => line.startsWith('hello '));
  app.order('behave');
  await app.next('the worker to start behaving', (line) => line === 'ok behave');

  const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(pageOrigin));
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 60000 });
  await signInWithCode(page);
  await expectSignedIn(page);
  const configure = await app.next('the page\'s configuration', command('configure'), 30000);
  const { epoch, config } = configure;
  assert.ok(config.effectiveRules.length > 0, 'the signed-in practice has rules');

  wine([wintoolExe, 'post', chartClass, String(0x8001)]);
  await until('the chart in front', () => foreground() === chartClass, 10000, 200);
  assert.equal(wine([wintoolExe, 'client-rect', chartClass]), `${chartArea.left} ${chartArea.top} ${chartArea.right} ${chartArea.bottom}`);
  // The full panel, docked over the chart's right side, makes way for the chart in front
  // before the worker has read the chart (a cue that came first would show the card in the
  // panel's place).
  const chartFrame = rectOf(chartClass);
  await until('the panel making way for the chart', () => !covers(rectOf(windowClass), chartFrame), 10000, 200);

  const from = app.seen;
  const cue = {
    schemaVersion: 1,
    type: 'cue',
    epoch,
    practiceId: config.practiceId,
    ruleIds: [config.effectiveRules[0].id],
    expiresAt: Date.now() + 7000,  // within the longest lifetime a cue may claim
    contextId: 'chart-1',
    sourceBounds: chartArea,
  };
  app.order(`out ${Buffer.from(`${JSON.stringify(cue)}\n`).toString('hex')}`);
  const presentation = await app.next('"presentation" to the worker', command('presentation'), 15000, from);
  assert.equal(presentation.held, true, JSON.stringify(presentation));

  await page.getByText('Recommendation available').first().waitFor({ timeout: 15000 });
  const info = await page.evaluate(() => window.plHostInfo());
  assert.equal(info.reader.status, 'watching', JSON.stringify(info.reader));
  // The card settles beside the chart, on the screen, without covering it.
  let card;
  await until('the card clear of the chart', () => {
    card = rectOf(windowClass);
    return !covers(card, chartFrame) && card.left >= 0 && card.top >= 0 && card.right <= 1920 && card.bottom <= 1080;
  }, 10000, 250).catch((e) => {
    const visible = wine([wintoolExe, 'visible', windowClass]);
    throw new Error(`${e.message}: card ${JSON.stringify(card)} (visible ${visible}), chart frame ${JSON.stringify(chartFrame)}, foreground ${foreground()}`);
  });
  // Settled: the window has kept its place and size for a second and the page shows the card.
  let settled = JSON.stringify(rectOf(windowClass));
  await until('the card settled', async () => {
    await sleep(1000);
    const now = JSON.stringify(rectOf(windowClass));
    const shown = await page.evaluate(() => document.querySelector('[data-testid="reader-notice"]') !== null
      && document.querySelector('.pld-mini__reader--sizing') === null);
    const still = now === settled;
    settled = now;
    return still && shown;
  }, 15000, 0);
  assert.equal(foreground(), chartClass, 'the chart keeps the foreground');
  card = rectOf(windowClass);
  assert.ok(!covers(card, chartFrame), `the settled card ${JSON.stringify(card)} covers the chart ${JSON.stringify(chartFrame)}`);

  const shots = join(repo, 'build', 'screenshots');
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-window', 'root', join(shots, 'reader-card-live.png')], { timeout: 20000 });

  // Every button of the card lies inside the window's client area, as the page sees it and
  // on the screen.
  const [left, top, right, bottom] = wine([wintoolExe, 'client-rect', windowClass]).split(' ').map(Number);
  const view = await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
  assert.deepEqual(view, { width: right - left, height: bottom - top }, 'the page fills the client area');
  const bar = page.getByTestId('mini-bar');
  const buttons = await bar.getByTestId('reader-notice').getByRole('button').all();
  assert.ok(buttons.length >= 2, 'the card has its Enroll and Dismiss buttons');
  for (const button of buttons) {
    const name = (await button.innerText()).trim();
    const box = await button.boundingBox();
    assert.ok(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height,
      `"${name}" at ${JSON.stringify(box)} lies outside the ${view.width} x ${view.height} client area`);
  }

  // Enroll, clicked in the window where it is drawn: pressing it leaves the chart in front.
  const enroll = await bar.getByTestId('reader-enroll').boundingBox();
  const [x, y] = [enroll.x + enroll.width / 2, enroll.y + enroll.height / 2];
  const beforeEnroll = app.seen;
  await page.mouse.move(x, y);
  await page.mouse.down();
  assert.equal(foreground(), chartClass, 'pressing Enroll took the foreground from the chart');
  await page.mouse.up();
  const release = await app.next('the hold released by the enrollment', command('presentation'), 15000, beforeEnroll);
  assert.equal(release.held, false, JSON.stringify(release));
  await page.waitForFunction(() => document.documentElement.dataset.window === 'full', null, { timeout: 15000 });
  assert.equal(await page.getByTestId('reader-enroll').count(), 0, 'the card stays after the enrollment');

  await browser.close().catch(() => {});
  browser = null;
  wine([wintoolExe, 'post', windowClass, String(0x8003)]);
  const code = await Promise.race([app.exited, sleep(30000).then(() => 'still running')]);
  assert.equal(code, 0, 'the program ends cleanly');
});
