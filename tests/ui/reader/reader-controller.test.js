import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { createReaderController } from '../../../ui/js/core/reader-controller.js';
import {
  PRACTICE_ID, START_EPOCH, catalogAnswer, manualClock, scriptedHost, settle, hex32,
} from './support.js';

const USER = { related: { practice: { id: String(PRACTICE_ID) } } };
const MINUTE = 60_000;

/** A controller with a scripted host and a manual clock, signed in and configured. */
async function signedIn({ host = scriptedHost(), fetchCatalog, clock = manualClock(), extra = {} } = {}) {
  const states = [];
  const controller = createReaderController({
    host,
    fetchCatalog: fetchCatalog || (async () => catalogAnswer()),
    environment: 'demo',
    storage: null,
    onChange: (s) => states.push(s),
    now: clock.now,
    schedule: clock.schedule,
    cancel: clock.cancel,
    initialEpoch: START_EPOCH,
    initial: { engineStatus: 'ready', paused: false },
    ...extra,
  });
  const ticket = controller.beginProfile();
  controller.acceptProfile(ticket, USER);
  await settle();
  return { controller, host, clock, states };
}

/** Makes the controller's host report a watching worker under the current epoch. */
function watching(controller) {
  const { epoch } = controller.snapshot;
  assert.equal(controller.dispatch('reader:state', { epoch, status: 'watching', reason: 'none', paused: false }), true);
}

function recommendationPayload(controller, extra = {}) {
  const { epoch, practiceId } = controller.snapshot;
  return { recommendationId: hex32(1), epoch, practiceId, ruleIds: ['macular-amd'], productIds: [9002], ...extra };
}

describe('lease and configuration', () => {
  test('a sign-in revokes the old lease at once and configures under a newer epoch', async () => {
    const { controller, host } = await signedIn();
    const revokes = host.callsOf('readerRevoke').map(([e]) => e);
    // beginProfile, then the load's own invalidation: each revokes a new epoch before anything async.
    assert.deepEqual(revokes, [START_EPOCH + 1, START_EPOCH + 2]);
    const [[config]] = host.callsOf('readerConfigure');
    assert.equal(config.epoch, START_EPOCH + 3);
    assert.equal(config.practiceId, PRACTICE_ID);
    assert.equal(config.status, 'ready');
    const s = controller.snapshot;
    assert.equal(s.epoch, START_EPOCH + 3);
    assert.equal(s.fetchStatus, 'ready');
    assert.equal(s.nativeStatus, 'starting');
    assert.ok(Object.isFrozen(s));
  });

  test('a stale profile ticket is ignored', async () => {
    const host = scriptedHost();
    const controller = createReaderController({
      host, fetchCatalog: async () => catalogAnswer(), environment: 'demo', storage: null, initialEpoch: START_EPOCH,
    });
    const first = controller.beginProfile();
    const second = controller.beginProfile();
    assert.equal(controller.isCurrentProfile(first), false);
    controller.acceptProfile(first, USER);
    await settle();
    assert.equal(controller.snapshot.practiceId, null);
    assert.equal(host.callsOf('readerConfigure').length, 0);
    controller.acceptProfile(second, USER);
    await settle();
    assert.equal(controller.snapshot.practiceId, PRACTICE_ID);
    controller.dispose();
  });

  for (const [name, user] of [
    ['no practice', { related: {} }],
    ['zero', { related: { practice: { id: 0 } } }],
    ['leading zero text', { related: { practice: { id: '077' } } }],
    ['fraction', { related: { practice: { id: 7.5 } } }],
    ['beyond the safe range', { related: { practice: { id: '9007199254740992' } } }],
  ]) {
    test(`a staff record with ${name} leaves the reader without a practice`, async () => {
      const host = scriptedHost();
      const controller = createReaderController({
        host, fetchCatalog: async () => catalogAnswer(), environment: 'demo', storage: null, initialEpoch: START_EPOCH,
      });
      controller.acceptProfile(controller.beginProfile(), user);
      await settle();
      assert.equal(controller.snapshot.fetchStatus, 'practice-unavailable');
      assert.equal(controller.snapshot.practiceId, null);
      assert.equal(host.callsOf('readerConfigure').length, 0);
      controller.dispose();
    });
  }

  for (const [name, answer, accepted] of [
    ['accepted under the request epoch', (c) => ({ accepted: true, status: 'starting', epoch: c.epoch }), true],
    ['accepted under another epoch', (c) => ({ accepted: true, status: 'starting', epoch: c.epoch - 1 }), false],
    ['not accepted', (c) => ({ accepted: false, status: 'unavailable', epoch: c.epoch }), false],
    ['a failed call', () => { throw new Error('reader_unavailable'); }, false],
  ]) {
    test(`a configuration answer ${name} ${accepted ? 'counts' : 'counts as refused'}`, async () => {
      const { controller, clock } = await signedIn({ host: scriptedHost({ readerConfigure: answer }) });
      assert.equal(controller.snapshot.nativeStatus, accepted ? 'starting' : 'unavailable');
      // A refusal leaves a retry 5 s out; an acceptance only the lease reload at 30 min.
      assert.equal(clock.pendingDelays()[0], accepted ? 30 * MINUTE : 5_000);
      controller.dispose();
    });
  }

  test('failures back off 5, 10, 20 s up to 60 s and an accepted configuration resets the delay', async () => {
    let refuse = true;
    const host = scriptedHost({
      readerConfigure: (c) => ({ accepted: !refuse, status: 'starting', epoch: c.epoch }),
    });
    const { controller, clock } = await signedIn({ host });
    const waits = [];
    for (let i = 0; i < 6; i += 1) {
      const [delay] = clock.pendingDelays();
      waits.push(delay);
      await clock.advance(delay);
    }
    assert.deepEqual(waits, [5_000, 10_000, 20_000, 40_000, 60_000, 60_000]);
    refuse = false;
    await clock.advance(clock.pendingDelays()[0]);
    assert.equal(controller.snapshot.nativeStatus, 'starting');
    refuse = true;
    await controller.refresh();
    assert.equal(clock.pendingDelays()[0], 5_000);
    controller.dispose();
  });

  test('a failed catalog fetch shows "failed" and retries', async () => {
    let fail = true;
    const { controller, clock, host } = await signedIn({
      fetchCatalog: async () => {
        if (fail) throw new Error('offline');
        return catalogAnswer();
      },
    });
    assert.equal(controller.snapshot.fetchStatus, 'failed');
    assert.equal(host.callsOf('readerConfigure').length, 0);
    fail = false;
    await clock.advance(5_000);
    assert.equal(controller.snapshot.fetchStatus, 'ready');
    assert.equal(host.callsOf('readerConfigure').length, 1);
    controller.dispose();
  });

  test('a catalog without eligible products revokes instead of configuring', async () => {
    const { controller, host } = await signedIn({ fetchCatalog: async () => ({ status: 'success', data: [] }) });
    assert.equal(controller.snapshot.fetchStatus, 'empty');
    assert.equal(host.callsOf('readerConfigure').length, 0);
    assert.equal(host.callsOf('readerRevoke').at(-1)[0], controller.snapshot.epoch);
    controller.dispose();
  });

  test('sign-out during a catalog fetch drops the late answer and sends no configuration', async () => {
    let release;
    const { controller, host } = await signedIn({
      fetchCatalog: () => new Promise((resolve) => { release = resolve; }),
    });
    controller.revoke();
    const epochAfterSignOut = controller.snapshot.epoch;
    release(catalogAnswer());
    await settle();
    assert.equal(host.callsOf('readerConfigure').length, 0);
    assert.equal(controller.snapshot.fetchStatus, 'signed-out');
    assert.equal(controller.snapshot.config, null);
    assert.equal(controller.snapshot.epoch, epochAfterSignOut);
    assert.equal(host.callsOf('readerRevoke').at(-1)[0], epochAfterSignOut);
    controller.dispose();
  });

  test('the catalog lease ends 30 minutes after the fetch with a reload under a new epoch', async () => {
    let fetches = 0;
    const { controller, clock, host } = await signedIn({
      fetchCatalog: async () => { fetches += 1; return catalogAnswer(); },
    });
    watching(controller);
    const before = controller.snapshot.epoch;
    await clock.advance(30 * MINUTE - 1);
    assert.equal(fetches, 1);
    assert.equal(controller.dispatch('reader:recommendation', recommendationPayload(controller)), true);
    await clock.advance(1);
    assert.equal(fetches, 2);
    assert.ok(controller.snapshot.epoch > before + 1);
    assert.equal(host.callsOf('readerConfigure').at(-1)[0].epoch, controller.snapshot.epoch);
    assert.equal(controller.snapshot.recommendation, null);
    controller.dispose();
  });

  test('events are refused once the lease is no longer fresh, even before the reload runs', async () => {
    let release;
    let fetches = 0;
    const { controller, clock } = await signedIn({
      fetchCatalog: () => {
        fetches += 1;
        if (fetches === 1) return Promise.resolve(catalogAnswer());
        return new Promise((resolve) => { release = resolve; });
      },
    });
    watching(controller);
    const stale = recommendationPayload(controller);
    await clock.advance(30 * MINUTE);
    assert.equal(controller.dispatch('reader:recommendation', stale), false);
    release(catalogAnswer());
    await settle();
  });

  test('a published rule update re-configures with the first fetch time and keeps the lease end', async () => {
    const definitions = (variant) => [{
      id: 'macular-amd',
      conditionBucket: 'Macular degeneration',
      productFamilyKeys: ['macular-support'],
      priority: 1,
      clauses: [{ mode: 'phrase', variants: [variant] }],
    }];
    let revision = 1;
    let fetches = 0;
    const clock = manualClock();
    const { controller, host } = await signedIn({
      clock,
      fetchCatalog: async () => { fetches += 1; return catalogAnswer(); },
      extra: {
        environment: 'staging',
        source: 'https://auth.example.test',
        storage: { getItem: () => null, setItem: () => {} },
        fetchMatchingRules: async () => [{ revision, definitions: definitions(`drusen ${revision}`) }],
      },
    });
    const first = host.callsOf('readerConfigure')[0][0];
    assert.equal(first.schemaVersion, 2);
    revision = 2;
    await clock.advance(25 * MINUTE); // the rule poll runs at 10 and 20 minutes
    const configs = host.callsOf('readerConfigure').map(([c]) => c);
    assert.equal(fetches, 1);
    assert.equal(configs.length, 2);
    assert.equal(configs[1].matchingRules.revision, 2);
    assert.equal(configs[1].fetchedAt, first.fetchedAt);
    assert.ok(configs[1].epoch > first.epoch);
    await clock.advance(5 * MINUTE);
    assert.equal(fetches, 2);
    controller.dispose();
  });

  test('dispose revokes and emits nothing afterwards', async () => {
    const { controller, host, states } = await signedIn();
    controller.dispose();
    const count = states.length;
    assert.equal(controller.snapshot.fetchStatus, 'signed-out');
    assert.equal(host.callsOf('readerRevoke').at(-1)[0], controller.snapshot.epoch);
    assert.equal(controller.dispatch('reader:engine', { status: 'ready' }), false);
    await controller.saveTrace();
    assert.equal(states.length, count);
  });
});

describe('host events', () => {
  // Each case builds a payload from the live state; every one must be refused and change nothing.
  const refused = [
    ['a state of an older epoch', 'reader:state', (s) => ({ epoch: s.epoch - 1, status: 'watching' })],
    ['a state with an unknown status', 'reader:state', (s) => ({ epoch: s.epoch, status: 'reading' })],
    ['a recommendation of an older epoch', 'reader:recommendation', (s, rec) => ({ ...rec, epoch: s.epoch - 1 })],
    ['a recommendation for another practice', 'reader:recommendation', (s, rec) => ({ ...rec, practiceId: 78 })],
    ['a recommendation id in upper case', 'reader:recommendation', (s, rec) => ({ ...rec, recommendationId: 'A'.repeat(32) })],
    ['a recommendation with a chart serial outside a chart', 'reader:recommendation', (s, rec) => ({ ...rec, chartSerial: 4 })],
    ['a recommendation naming a rule the catalog does not enable', 'reader:recommendation', (s, rec) => ({ ...rec, ruleIds: ['blepharitis'] })],
    ['a recommendation offering a product no rule makes eligible', 'reader:recommendation', (s, rec) => ({ ...rec, productIds: [9005] })],
    ['a recommendation repeating a rule', 'reader:recommendation', (s, rec) => ({ ...rec, ruleIds: ['macular-amd', 'macular-amd'] })],
    ['an enrollment nobody asked for', 'reader:enroll', (s, rec) => ({ ...rec, selectionId: 1 })],
    ['a cue expiring more than 8 s ahead', 'reader:cue', (s, rec, now) => ({ ...rec, expiresAt: now + 8_001, contextId: 'ctx-1' })],
    ['a cue that already expired', 'reader:cue', (s, rec, now) => ({ ...rec, expiresAt: now, contextId: 'ctx-1' })],
    ['a cue with a bad context id', 'reader:cue', (s, rec, now) => ({ ...rec, expiresAt: now + 1_000, contextId: 'a b' })],
    ['a chart that is active without a pending request', 'reader:chart', (s) => ({ epoch: s.epoch, practiceId: s.practiceId, serial: 1, active: true, pending: false, failed: false })],
    ['a chart that failed while pending', 'reader:chart', (s) => ({ epoch: s.epoch, practiceId: s.practiceId, serial: 1, active: false, pending: true, failed: true })],
    ['a holding flag of an older epoch', 'reader:holding', (s) => ({ epoch: s.epoch - 1, held: true })],
    ['an engine status outside the list', 'reader:engine', () => ({ status: 'warm' })],
    ['a review event', 'reader:review', () => ({})],
    ['an unknown reader event', 'reader:unknown', () => ({})],
  ];
  for (const [name, type, make] of refused) {
    test(`refuses ${name}`, async () => {
      const { controller, clock } = await signedIn();
      watching(controller);
      const before = controller.snapshot;
      const payload = make(before, recommendationPayload(controller), clock.now());
      assert.equal(controller.dispatch(type, payload), false);
      assert.equal(controller.snapshot, before);
      controller.dispose();
    });
  }

  test('a cue is kept until it expires', async () => {
    const { controller, clock } = await signedIn();
    watching(controller);
    const cue = { ...recommendationPayload(controller), expiresAt: clock.now() + 8_000, contextId: 'chart:1' };
    delete cue.recommendationId;
    assert.equal(controller.dispatch('reader:cue', cue), true);
    assert.deepEqual(controller.snapshot.cue.productIds, [9002]);
    await clock.advance(7_999);
    assert.notEqual(controller.snapshot.cue, null);
    await clock.advance(1);
    assert.equal(controller.snapshot.cue, null);
    controller.dispose();
  });

  test('a state without a reading status clears the cue and the reason; a paused state keeps no reason', async () => {
    const { controller, clock } = await signedIn();
    const { epoch } = controller.snapshot;
    controller.dispatch('reader:state', { epoch, status: 'watching', reason: 'covered_window' });
    assert.equal(controller.snapshot.nativeReason, 'covered_window');
    controller.dispatch('reader:cue', { ...recommendationPayload(controller), expiresAt: clock.now() + 1_000, contextId: 'c' });
    assert.notEqual(controller.snapshot.cue, null);
    controller.dispatch('reader:state', { epoch, status: 'empty', reason: 'covered_window' });
    assert.equal(controller.snapshot.nativeReason, 'none');
    assert.equal(controller.snapshot.cue, null);
    controller.dispatch('reader:state', { epoch, status: 'watching', reason: 'processing', paused: true });
    assert.equal(controller.snapshot.paused, true);
    assert.equal(controller.snapshot.nativeReason, 'none');
    controller.dispose();
  });

  test('inside an active chart, recommendations carry its serial and only a newer serial ends it', async () => {
    const { controller } = await signedIn();
    watching(controller);
    const chart = controller.newChart();
    await settle();
    const { epoch, practiceId } = controller.snapshot;
    assert.equal(controller.dispatch('reader:chart', { epoch, practiceId, serial: 1, active: false, pending: true, failed: false }), true);
    assert.equal(controller.dispatch('reader:chart', { epoch, practiceId, serial: 1, active: true, pending: false, failed: false }), true);
    assert.equal(await chart, true);
    assert.equal(controller.dispatch('reader:recommendation', recommendationPayload(controller)), false);
    assert.equal(controller.dispatch('reader:recommendation', recommendationPayload(controller, { chartSerial: 1 })), true);
    assert.equal(controller.snapshot.recommendation.chartSerial, 1);
    // Once active, the same serial can no longer end the chart: only a pending request may repeat it.
    const before = controller.snapshot;
    assert.equal(controller.dispatch('reader:chart', { epoch, practiceId, serial: 1, active: false, pending: false, failed: true }), false);
    assert.equal(controller.snapshot, before);
    assert.equal(controller.dispatch('reader:chart', { epoch, practiceId, serial: 2, active: false, pending: false, failed: true }), true);
    assert.equal(controller.snapshot.chartFailed, true);
    controller.dispose();
  });
});

describe('staff actions', () => {
  async function offering(hostOverrides) {
    const ctx = await signedIn({ host: scriptedHost(hostOverrides) });
    watching(ctx.controller);
    assert.equal(ctx.controller.dispatch('reader:recommendation', recommendationPayload(ctx.controller)), true);
    const { recommendationId, epoch, practiceId } = ctx.controller.snapshot.recommendation;
    return { ...ctx, gesture: { recommendationId, epoch, practiceId } };
  }

  test('dismiss clears the recommendation when the host accepts and keeps it when the call fails', async () => {
    for (const [answer, cleared] of [[() => ({ accepted: true }), true], [() => { throw new Error('reader_unavailable'); }, false]]) {
      const { controller, gesture } = await offering({ readerDismiss: answer });
      const result = await controller.dismiss(gesture);
      assert.equal(result, cleared);
      assert.equal(controller.snapshot.recommendation === null, cleared);
      assert.equal(controller.snapshot.actionPending, false);
      controller.dispose();
    }
  });

  test('enroll hands the recommendation over once the host delivers the enrollment', async () => {
    let controllerRef;
    let selection = 0;
    const host = {
      readerReview: (g) => {
        // The host publishes these while the review call runs.
        controllerRef.dispatch('reader:acknowledged', g);
        selection += 1;
        controllerRef.dispatch('reader:enroll', { ...g, ruleIds: ['macular-amd'], productIds: [9002], selectionId: selection });
        return { accepted: true };
      },
    };
    const { controller, gesture } = await offering(host);
    controllerRef = controller;
    const prepared = [];
    const result = await controller.review({ ...gesture, familyKey: 'macular-support' }, (rec, family) => {
      prepared.push([rec.familyKey, family.subcategoryId]);
      assert.equal(controller.snapshot.handoffPending, true);
      return true;
    });
    assert.equal(result, true);
    assert.equal(prepared.length, 1);
    assert.equal(prepared[0][0], 'macular-support');
    assert.equal(String(prepared[0][1]), '301');
    const s = controller.snapshot;
    assert.equal(s.recommendation, null);
    assert.equal(s.enrollment.selectionId, 1);
    assert.equal(s.enrollment.familyKey, 'macular-support');
    assert.equal(s.actionPending, false);
    assert.equal(s.handoffPending, false);
    controller.dispose();
  });

  test('an enrollment whose selection id is not above the last one is refused', async () => {
    let controllerRef;
    let accepted = [];
    const { controller, gesture } = await offering({
      readerReview: (g) => {
        accepted.push(controllerRef.dispatch('reader:enroll', { ...g, ruleIds: ['macular-amd'], productIds: [9002], selectionId: 3 }));
        return { accepted: true };
      },
    });
    controllerRef = controller;
    assert.equal(await controller.review(gesture, () => true), true);
    controller.dispatch('reader:recommendation', recommendationPayload(controller, { recommendationId: hex32(2) }));
    const again = { ...gesture, recommendationId: hex32(2) };
    assert.equal(await controller.review(again, () => true), false);
    assert.deepEqual(accepted, [true, false]);
    controller.dispose();
  });

  test('a second enroll while the first is pending does nothing', async () => {
    let answer;
    const { controller, gesture, host } = await offering({
      readerReview: () => new Promise((resolve) => { answer = resolve; }),
    });
    const first = controller.review(gesture, () => true);
    await settle();
    assert.equal(await controller.review(gesture, () => true), false);
    assert.equal(await controller.dismiss(gesture), false);
    assert.equal(host.callsOf('readerReview').length, 1);
    answer({ accepted: false });
    assert.equal(await first, false);
    assert.equal(controller.snapshot.actionError, 'retry');
    controller.dispose();
  });

  for (const [name, prepare, error] of [
    ['a refusal with a reason', (c) => () => { c.rejectEnrollment('busy'); return false; }, 'busy'],
    ['an exception', () => () => { throw new Error('no catalog'); }, 'catalog'],
  ]) {
    test(`a preparation that ends in ${name} never calls the host`, async () => {
      const { controller, gesture, host } = await offering();
      assert.equal(await controller.review(gesture, prepare(controller)), false);
      assert.equal(controller.snapshot.actionError, error);
      assert.equal(controller.snapshot.actionPending, false);
      assert.equal(host.callsOf('readerReview').length, 0);
      controller.dispose();
    });
  }

  test('a cancelled enroll ignores the late hand-off', async () => {
    let controllerRef;
    const { controller, gesture } = await offering({
      readerReview: (g) => {
        controllerRef.cancelPendingAction();
        controllerRef.dispatch('reader:enroll', { ...g, ruleIds: ['macular-amd'], productIds: [9002], selectionId: 1 });
        return { accepted: true };
      },
    });
    controllerRef = controller;
    assert.equal(await controller.review(gesture, () => true), false);
    assert.equal(controller.snapshot.enrollment, null);
    controller.dispose();
  });

  test('new chart fails after 12 s without a receipt, revokes the lease and reloads', async () => {
    const { controller, clock, host } = await signedIn();
    watching(controller);
    const epoch = controller.snapshot.epoch;
    const chart = controller.newChart();
    await settle();
    assert.deepEqual(host.callsOf('readerNewChart')[0][0], { epoch, practiceId: PRACTICE_ID });
    assert.equal(controller.snapshot.chartPending, true);
    await clock.advance(12_000);
    assert.equal(await chart, false);
    assert.equal(controller.snapshot.chartFailed, true);
    assert.equal(controller.snapshot.fetchStatus, 'failed');
    assert.ok(host.callsOf('readerRevoke').at(-1)[0] > epoch);
    await clock.advance(5_000);
    assert.equal(controller.snapshot.fetchStatus, 'ready');
    controller.dispose();
  });

  test('new chart is refused at once while paused, and pausing ends a running attempt', async () => {
    const { controller, host } = await signedIn();
    watching(controller);
    const running = controller.newChart();
    await controller.pause(true);
    assert.equal(await running, false);
    assert.equal(controller.snapshot.chartPending, false);
    assert.equal(await controller.newChart(), false);
    assert.deepEqual(host.callsOf('readerPause'), [[true]]);
    controller.dispose();
  });

  for (const [name, answer, status, file] of [
    ['a saved file', () => ({ saved: true, file: 'reader-trace-20300304-090000-1.jsonl' }), 'saved', 'reader-trace-20300304-090000-1.jsonl'],
    ['a file outside the trace pattern', () => ({ saved: true, file: '..\\reader-trace-20300304-090000.jsonl' }), 'failed', ''],
    ['a busy recorder', () => { throw new Error('trace_save_busy'); }, 'busy', ''],
    ['any other failure', () => { throw new Error('trace_write_failed'); }, 'failed', ''],
  ]) {
    test(`saving the trace with ${name} ends "${status}"`, async () => {
      const { controller } = await signedIn({ host: scriptedHost({ readerSaveTrace: answer }) });
      const saving = controller.saveTrace();
      assert.equal(controller.snapshot.traceStatus, 'saving');
      assert.equal(await controller.saveTrace(), false);
      await saving;
      assert.equal(controller.snapshot.traceStatus, status);
      assert.equal(controller.snapshot.traceFile, file);
      controller.dispose();
    });
  }
});
