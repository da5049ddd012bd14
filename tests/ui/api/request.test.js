import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequest } from '../../../ui/js/api/request.js';

function harness({ status = 200, text = '', token = 'tok-1', reject } = {}) {
  const sent = [];
  const auth = {
    signOuts: 0,
    getAccessToken: async () => token,
    handleUnauthorized() { this.signOuts += 1; },
  };
  const transport = {
    api: async (request) => {
      sent.push(request);
      if (reject) throw reject;
      return { status, text };
    },
  };
  return { sent, auth, ...createRequest(transport, auth) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const envelope = (status, message, data = null) => JSON.stringify({ status, message, data });

test('apiRequest turns answers into results or one error shape, signing out on 401 and 403', async (t) => {
  const cases = [
    { name: 'success envelope', status: 200, text: envelope('success', 'OK', { a: 1 }), result: { status: 'success', message: 'OK', data: { a: 1 } } },
    { name: 'empty body of a success', status: 204, text: '', result: null },
    { name: 'error body "Forbidden" under 200', status: 200, text: envelope('error', ' Forbidden '), errorStatus: 403, signsOut: true },
    { name: 'error body "Forbidden" with the opt-out', status: 200, text: envelope('error', 'Forbidden'), options: { emitForbiddenEvent: false }, errorStatus: 403, signsOut: false },
    { name: 'error body with another message under 200', status: 200, text: envelope('error', 'Nope'), errorStatus: 400, signsOut: false },
    { name: 'authentication required ignores the 403 opt-out', status: 200, text: envelope('error', 'Authentication required'), options: { emitForbiddenEvent: false }, errorStatus: 401, signsOut: true },
    { name: 'unauthorized message', status: 500, text: envelope('error', 'Unauthorized'), errorStatus: 401, signsOut: true },
    { name: 'plain 401', status: 401, text: envelope('error', 'Session gone'), errorStatus: 401, signsOut: true },
    { name: 'plain 403 with the opt-out', status: 403, text: envelope('error', 'Not yours'), options: { emitForbiddenEvent: false }, errorStatus: 403, signsOut: false },
    { name: '422 keeps its status and message', status: 422, text: envelope('error', 'email: invalid'), errorStatus: 422, message: 'email: invalid', signsOut: false },
    { name: '502 with a non-JSON body', status: 502, text: 'Bad gateway', errorStatus: 502, message: 'Bad gateway', signsOut: false },
    { name: '404 without a body', status: 404, text: '', errorStatus: 404, data: null, signsOut: false },
    // Success is 200 to 299; an error body below 400 counts as 400.
    { name: '299 succeeds', status: 299, text: envelope('success', 'OK'), result: { status: 'success', message: 'OK', data: null } },
    { name: '300 fails with its own status', status: 300, text: envelope('success', 'Moved'), errorStatus: 300, signsOut: false },
    { name: '199 fails with its own status', status: 199, text: envelope('success', 'Early'), errorStatus: 199, signsOut: false },
    { name: 'error body under 399', status: 399, text: envelope('error', 'Nope'), errorStatus: 400, signsOut: false },
    { name: 'error body under 400', status: 400, text: envelope('error', 'Nope'), errorStatus: 400, signsOut: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = harness({ status: c.status, text: c.text });
      if (c.errorStatus === undefined) {
        assert.deepEqual(await h.apiRequest('x', c.options), c.result);
      } else {
        const thrown = await h.apiRequest('x', c.options).then(() => assert.fail('should throw'), (e) => e);
        assert.deepEqual(Object.keys(thrown), ['response']);
        assert.equal(thrown.response.status, c.errorStatus);
        if (c.message !== undefined) assert.equal(thrown.response.data.message, c.message);
        if ('data' in c) assert.equal(thrown.response.data, c.data);
      }
      await settle();
      assert.equal(h.auth.signOuts, c.signsOut ? 1 : 0);
    });
  }
});

test('apiRequest sends the token and a JSON content type only when they apply', async () => {
  const withBody = harness({ text: envelope('success', 'OK') });
  await withBody.apiRequest('carts', { method: 'POST', body: { a: 1 }, timeoutMs: 5 });
  assert.deepEqual(withBody.sent[0], {
    method: 'POST', path: 'carts', body: { a: 1 }, timeoutMs: 5,
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' },
  });

  const signedOut = harness({ text: envelope('success', 'OK'), token: null });
  await signedOut.apiRequest('doctors/');
  assert.equal(signedOut.sent[0].method, 'GET');
  assert.deepEqual(signedOut.sent[0].headers, {});
});

test('a transport failure passes through unchanged and signs nobody out', async () => {
  const failure = new Error('host not allowed: example.invalid');
  const h = harness({ reject: failure });
  await assert.rejects(h.apiRequest('doctors/'), (e) => e === failure);
  await settle();
  assert.equal(h.auth.signOuts, 0);
});

test('apiPublic posts without a token and reports statuses instead of throwing', async () => {
  const h = harness({ status: 429, text: JSON.stringify({ status: 'error', message: 'Slow down', retryAfterSeconds: 10 }) });
  const answer = await h.apiPublic('auth/password/recovery/request', { email: 'a@b.example' });
  assert.deepEqual(answer, { status: 429, json: { status: 'error', message: 'Slow down', retryAfterSeconds: 10 } });
  assert.deepEqual(h.sent[0], {
    method: 'POST', path: 'auth/password/recovery/request', headers: { 'Content-Type': 'application/json' }, body: { email: 'a@b.example' },
  });
  await settle();
  assert.equal(h.auth.signOuts, 0);
});
