// The reader worker as the program supervises it, from the outside: the staging test build
// (which carries the test bundle's manifest digest) started under Wine with the stand-in
// bundle beside it. The page hands over a configuration, plHostInfo reports the worker
// watching, and however the program ends (WM_APP+3, or its Wine process killed) no
// stand-in process stays behind.
//   node reader-supervision.test.mjs <staging test Pellora.exe> <wine-run.sh>
// Environment: PELLORA_BUILD_DIR (with reader-bundle/reader), PELLORA_WINTOOL, DISPLAY.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { attach, processesIn, browserProcesses, buildPaths, localFolder, sleep, until, wineRunner } from '../blackbox/wine-page.mjs';

const [exe, wineRun] = process.argv.slice(2);
const { prefix, wintoolExe } = buildPaths();
const windowClass = 'TallwynPelloraWindow-staging';
const pageOrigin = 'http://pellora.localhost';

const wine = wineRunner(wineRun);
const work = mkdtempSync(join(tmpdir(), 'pellora-reader-'));
const copy = join(work, 'Pellora.exe');
let profile;

/** Processes of this test's folder whose command line names the given program. */
const processesOf = (program) => processesIn(basename(work), program);
const standins = () => processesOf('Pellora.Reader.exe');

function startProgram() {
  rmSync(join(profile, 'DevToolsActivePort'), { force: true });
  const child = spawn(wineRun, [copy], { env: { ...process.env, PELLORA_DEV: '1' }, stdio: 'ignore', detached: true });
  return { child, exited: new Promise((r) => child.on('exit', (code, signal) => r(signal ?? code))) };
}

before(() => {
  copyFileSync(exe, copy);
  cpSync(join(process.env.PELLORA_BUILD_DIR, 'reader-bundle', 'reader'), join(work, 'reader'), { recursive: true });
  profile = join(localFolder(wine, prefix, '-staging'), 'WebView2');
});

after(() => {
  for (const pid of [...standins(), ...processesOf('Pellora.exe')]) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  rmSync(work, { recursive: true, force: true });
});

test('a configured worker is reported by plHostInfo, and quitting leaves no worker behind', async () => {
  const app = startProgram();
  const { browser, page } = await attach(profile, pageOrigin);
  try {
    await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 60000 });
    // An epoch above any the page's own controller uses (it counts up from milliseconds × 1,000).
    const epoch = Date.now() * 1000 + 1e9;
    const answer = await page.evaluate((e) => window.plReaderConfigure({
      schemaVersion: 1,
      ruleVersion: 'extension-available-0.9.4',
      status: 'ready',
      practiceId: 77,
      epoch: e,
      fetchedAt: new Date(Date.now() - 1000).toISOString(),
      effectiveRules: [{ id: 'blepharitis', eligibleProductIds: [11, 12] }],
    }), epoch);
    assert.equal(answer.accepted, true, JSON.stringify(answer));
    assert.equal(answer.epoch, epoch);
    const reader = await until('the worker watching', async () => {
      const info = await page.evaluate(() => window.plHostInfo());
      return info.reader.status === 'watching' ? info.reader : null;
    }, 60000, 250);
    assert.equal(reader.engineStatus, 'ready');
    assert.equal(reader.paused, false);
    assert.equal(standins().length, 1, 'one stand-in worker runs');
  } finally {
    await browser.close().catch(() => {});
  }
  wine([wintoolExe, 'post', windowClass, String(0x8003)]);
  const code = await Promise.race([app.exited, sleep(30000).then(() => 'still running')]);
  assert.equal(code, 0, 'WM_APP+3 ends the program with exit code 0');
  await until('no stand-in worker', () => standins().length === 0, 5000, 100).catch(() => {});
  assert.deepEqual(standins(), [], 'no stand-in worker outlives the program');
  await until('the browser to end', () => browserProcesses(profile).length === 0, 15000);
});

test('killing the program\'s Wine process ends its worker within two seconds', async () => {
  const app = startProgram();
  try {
    // A staging build keeps a worker running whether or not a configuration is held.
    await until('the stand-in worker', () => standins().length === 1, 60000, 200);
    const [program] = processesOf('Pellora.exe');
    assert.ok(program, 'the program\'s Wine process');
    process.kill(program, 'SIGKILL');
    const killedAt = Date.now();
    await until('the worker to end', () => standins().length === 0, 2000, 50).catch(() => {});
    assert.deepEqual(standins(), [], `no stand-in worker ${Date.now() - killedAt} ms after the kill`);
  } finally {
    if (app.child.exitCode === null) {
      try {
        process.kill(-app.child.pid, 'SIGKILL');
      } catch {}
    }
  }
  await until('the browser to end', () => browserProcesses(profile).length === 0, 15000);
});
