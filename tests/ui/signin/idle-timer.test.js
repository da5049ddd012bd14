import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createIdleTimer, createSessionTimer } from '../../../ui/js/core/session.js';

/** A clock whose timers run only when the test advances it. */
function fakeEnv() {
  let now = 0;
  let timers = [];
  const target = new EventTarget();
  return {
    target,
    now: () => now,
    setTimeout: (fn, ms) => { const t = { fn, at: now + ms }; timers.push(t); return t; },
    clearTimeout: (t) => { timers = timers.filter((x) => x !== t); },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
      }
      now = until;
    },
    pending: () => timers.length,
  };
}

function recorder(env) {
  const log = [];
  return {
    log,
    callbacks: {
      onWarn: (s) => log.push(`warn ${s} @${env.now()}`),
      onTimeout: () => log.push(`timeout @${env.now()}`),
      onActive: () => log.push(`active @${env.now()}`),
    },
  };
}

test('minutes that are not a positive number give an inert timer', async (t) => {
  for (const minutes of [0, -1, Number.NaN, Infinity, '5', undefined]) {
    await t.test(String(minutes), () => {
      const env = fakeEnv();
      const timer = createIdleTimer(minutes, {}, env);
      assert.equal(env.pending(), 0);
      timer.touch();
      timer.stop();
    });
  }
});

test('warning lead and time-out follow the duration', async (t) => {
  const cases = [
    { minutes: 1, log: ['warn 30 @30000', 'timeout @60000'] },
    { minutes: 5, log: ['warn 60 @240000', 'timeout @300000'] },
    { minutes: 0.01, log: ['warn 2 @1500', 'timeout @3000'] }, // at least 0.05 minutes
    { minutes: 0.05, log: ['warn 2 @1500', 'timeout @3000'] },
    { minutes: 0.06, log: ['warn 2 @1800', 'timeout @3600'] },
    // The lead is half the duration, at most a minute.
    { minutes: 2, log: ['warn 60 @60000', 'timeout @120000'] },
    { minutes: 1.9, log: ['warn 57 @57000', 'timeout @114000'] },
    { minutes: 2.1, log: ['warn 60 @66000', 'timeout @126000'] },
  ];
  for (const c of cases) {
    await t.test(`${c.minutes} min`, () => {
      const env = fakeEnv();
      const r = recorder(env);
      createIdleTimer(c.minutes, r.callbacks, env);
      env.advance(10 * 60000);
      assert.deepEqual(r.log, c.log);
    });
  }
});

test('activity re-arms at most once a second, at once while warned', async (t) => {
  const cases = [
    {
      name: 'activity re-arms',
      steps: [[20000, 'pointerdown'], [40000, null]],
      log: ['warn 30 @50000'],
    },
    {
      name: 'activity inside the second after a handled one is ignored',
      steps: [[29500, 'keydown'], [500, 'pointermove'], [30000, null]],
      log: ['warn 30 @59500'],
    },
    {
      name: 'activity exactly a second after a handled one is ignored',
      steps: [[29000, 'keydown'], [1000, 'pointermove'], [31000, null]],
      log: ['warn 30 @59000'],
    },
    {
      name: 'activity just over a second after a handled one re-arms',
      steps: [[29000, 'keydown'], [1001, 'pointermove'], [31000, null]],
      log: ['warn 30 @60001'],
    },
    {
      name: 'activity while warned calls onActive and re-arms',
      steps: [[30000, null], [100, 'wheel'], [50000, null]],
      log: ['warn 30 @30000', 'active @30100', 'warn 30 @60100'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const env = fakeEnv();
      const r = recorder(env);
      createIdleTimer(1, r.callbacks, env);
      for (const [ms, type] of c.steps) {
        env.advance(ms);
        if (type) env.target.dispatchEvent(new Event(type));
      }
      assert.deepEqual(r.log, c.log);
    });
  }
});

test('stop clears the timers and ignores later activity', () => {
  const env = fakeEnv();
  const r = recorder(env);
  const timer = createIdleTimer(1, r.callbacks, env);
  timer.stop();
  env.target.dispatchEvent(new Event('keydown'));
  env.advance(120000);
  assert.deepEqual(r.log, []);
  assert.equal(env.pending(), 0);
});

test('the session timer runs only for the demo preview', async (t) => {
  const cases = [
    { config: { mode: 'mock', demoIdleTimeoutMinutes: 1, idleTimeoutMinutes: 15 }, armed: true },
    { config: { mode: 'mock', demoIdleTimeoutMinutes: 0, idleTimeoutMinutes: 15 }, armed: false },
    { config: { mode: 'live', demoIdleTimeoutMinutes: 1, idleTimeoutMinutes: 15 }, armed: false },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.config), () => {
      const env = fakeEnv();
      createSessionTimer(c.config, {}, env);
      assert.equal(env.pending() > 0, c.armed);
    });
  }
});
