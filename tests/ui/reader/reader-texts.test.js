import { test } from 'node:test';
import assert from 'node:assert/strict';

import { readerStatus, readerSummary, readerTraceStatus, readerRuleLabel } from '../../../ui/js/views/reader.js';

const READY = {
  paused: false, fetchStatus: 'ready', chartPending: false, presentationHeld: false,
  nativeStatus: 'watching', nativeReason: 'none', engineStatus: 'ready', traceStatus: 'idle', traceFile: '',
};

test('the status line: the first matching condition wins', () => {
  const cases = [
    [{ paused: true, fetchStatus: 'failed', chartPending: true }, 'Screen reader paused'],
    [{ fetchStatus: 'signed-out' }, 'Sign in to enable recommendations'],
    [{ fetchStatus: 'profile-loading' }, 'Loading practice rules…'],
    [{ fetchStatus: 'loading', presentationHeld: true }, 'Loading practice rules…'],
    [{ fetchStatus: 'failed', chartPending: true }, 'Practice catalog unavailable'],
    [{ fetchStatus: 'empty' }, 'No eligible catalog products'],
    [{ chartPending: true, presentationHeld: true }, 'Starting a new chart…'],
    [{ presentationHeld: true, nativeStatus: 'unavailable' }, 'Dismiss or enroll to resume reading'],
    // A held card only speaks while the catalog is ready.
    [{ presentationHeld: true, fetchStatus: 'practice-unavailable', nativeStatus: 'starting' }, 'Screen reader starting…'],
    [{ nativeStatus: 'catalog_expired', nativeReason: 'processing' }, 'Screen reader unavailable'],
    [{ nativeReason: 'own_app_focus' }, 'Select the chart window to resume reading'],
    [{ nativeReason: 'covered_window' }, 'Move covering windows aside to read the chart'],
    [{ nativeReason: 'processing' }, 'Reading the visible chart…'],
    [{ nativeReason: 'expired_frame' }, 'Reading took too long. Trying again…'],
    [{ nativeStatus: 'starting' }, 'Screen reader starting…'],
    [{ nativeStatus: 'waiting' }, 'Waiting for a visible chart'],
    [{}, 'Screen reader ready'],
    [{ fetchStatus: 'unavailable', nativeStatus: 'idle' }, 'Practice rules unavailable'],
  ];
  for (const [patch, text] of cases) assert.equal(readerStatus({ ...READY, ...patch }), text, JSON.stringify(patch));
});

test('the summary: paused first, ready only with a ready engine and a usable reader', () => {
  const cases = [
    [{ paused: true, chartPending: true, fetchStatus: 'failed' }, 'Recommendations paused'],
    [{ chartPending: true, fetchStatus: 'failed' }, 'Starting a new chart…'],
    [{ fetchStatus: 'failed' }, 'Recommendations unavailable — check Settings'],
    [{ fetchStatus: 'empty' }, 'No recommendations configured'],
    [{ fetchStatus: 'loading' }, 'Preparing recommendations…'],
    [{ engineStatus: 'warming' }, 'Preparing recommendations…'],
    [{}, 'Ready for recommendations'],
    [{ nativeStatus: 'assets_unavailable' }, 'Recommendations unavailable — check Settings'],
    [{ engineStatus: 'unavailable' }, 'Recommendations unavailable — check Settings'],
  ];
  for (const [patch, text] of cases) assert.equal(readerSummary({ ...READY, ...patch }), text, JSON.stringify(patch));
});

test('trace and rule labels', () => {
  const cases = [
    [{ traceStatus: 'saving' }, 'Saving the reader trace…'],
    [{ traceStatus: 'saved', traceFile: 'reader-trace-20300101-090000.jsonl' }, 'Saved reader-trace-20300101-090000.jsonl in the logs folder'],
    [{ traceStatus: 'busy' }, 'A save is already in progress'],
    [{ traceStatus: 'failed' }, 'Could not save the reader trace'],
    [{ traceStatus: 'idle' }, ''],
  ];
  for (const [patch, text] of cases) assert.equal(readerTraceStatus({ ...READY, ...patch }), text);
  assert.equal(readerRuleLabel({ id: 'diabetes-no-retinopathy', label: 'Diabetes without retinopathy' }), 'Diabetes');
  assert.equal(readerRuleLabel({ id: 'blepharitis', label: 'Blepharitis' }), 'Blepharitis');
});
