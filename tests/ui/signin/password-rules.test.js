import { test } from 'node:test';
import assert from 'node:assert/strict';
import { passwordResetProblem } from '../../../ui/js/views/login.js';

test('a password reset is checked before anything is sent', async (t) => {
  const cases = [
    { name: 'five-digit code', code: '12345', password: 'long enough', confirm: 'long enough', problem: 'Enter the 6-digit code from your email.' },
    { name: 'code with a letter', code: '12345a', password: 'long enough', confirm: 'long enough', problem: 'Enter the 6-digit code from your email.' },
    { name: '7 characters', code: '123456', password: 'x'.repeat(7), confirm: 'x'.repeat(7), problem: 'Password must be 8–128 characters.' },
    { name: '129 characters', code: '123456', password: 'x'.repeat(129), confirm: 'x'.repeat(129), problem: 'Password must be 8–128 characters.' },
    { name: 'mismatch', code: '123456', password: 'x'.repeat(8), confirm: 'y'.repeat(8), problem: "Passwords don't match." },
    { name: '8 characters', code: '123456', password: 'x'.repeat(8), confirm: 'x'.repeat(8), problem: null },
    { name: '128 characters', code: '123456', password: 'x'.repeat(128), confirm: 'x'.repeat(128), problem: null },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(passwordResetProblem(c.code, c.password, c.confirm), c.problem));
  }
});
