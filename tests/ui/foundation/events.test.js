import { test } from 'node:test';
import assert from 'node:assert/strict';
import { on, emit } from '../../../ui/js/core/events.js';

test('emit calls handlers of the type in the order they were added, with the payload', () => {
  const calls = [];
  const offA = on('t:order', (p) => calls.push(['a', p]));
  const offB = on('t:order', (p) => calls.push(['b', p]));
  const offOther = on('t:other', (p) => calls.push(['other', p]));
  emit('t:order', { n: 1 });
  assert.deepEqual(calls, [['a', { n: 1 }], ['b', { n: 1 }]]);
  offA();
  offB();
  offOther();
});

test('a handler removed with the returned function is no longer called', () => {
  const calls = [];
  const off = on('t:remove', () => calls.push('removed'));
  const offKept = on('t:remove', () => calls.push('kept'));
  off();
  off(); // removing twice is harmless
  emit('t:remove');
  assert.deepEqual(calls, ['kept']);
  offKept();
  emit('t:remove');
  assert.deepEqual(calls, ['kept']);
});

test('a throwing handler is reported and the others still run', (t) => {
  const reported = [];
  t.mock.method(console, 'error', (...args) => reported.push(args));
  const calls = [];
  const offs = [
    on('auth:signed-out', () => calls.push(1)),
    on('auth:signed-out', () => {
      throw new Error('boom');
    }),
    on('auth:signed-out', () => calls.push(3)),
  ];
  emit('auth:signed-out', null);
  assert.deepEqual(calls, [1, 3]);
  assert.equal(reported.length, 1);
  assert.equal(reported[0][0], '[events] handler for "auth:signed-out" failed');
  offs.forEach((off) => off());
});

test('a handler that removes itself during emit does not skip the next one', () => {
  const calls = [];
  const offFirst = on('t:self', () => {
    calls.push('first');
    offFirst();
  });
  const offSecond = on('t:self', () => calls.push('second'));
  emit('t:self');
  emit('t:self');
  assert.deepEqual(calls, ['first', 'second', 'second']);
  offSecond();
});
