import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createTransport } from '../../../ui/js/api/transport.js';
import { MATCHING_RULE_MAX_CHARS } from '../../../ui/js/core/reader-web-rules.js';

const live = {
  mode: 'live',
  allowLive: true,
  apiBaseUrl: 'https://api.example.test//',
  supabaseUrl: 'https://auth.example.test/',
  supabasePublishableKey: 'pk_test_1',
};

function recordingHttp(answer = { status: 200, body: '{}' }) {
  const calls = [];
  const http = async (request) => {
    calls.push(request);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { calls, http };
}

test('createTransport refuses live mode that is not allowed or not configured', () => {
  const cases = [
    { config: { ...live, allowLive: false }, message: 'Live mode is disabled in this build. Set allowLive in config after approval.' },
    { config: { ...live, apiBaseUrl: '' }, message: 'Live mode requires apiBaseUrl, supabaseUrl and supabasePublishableKey in config.json.' },
    { config: { ...live, supabaseUrl: undefined }, message: 'Live mode requires apiBaseUrl, supabaseUrl and supabasePublishableKey in config.json.' },
    { config: { ...live, supabasePublishableKey: '' }, message: 'Live mode requires apiBaseUrl, supabaseUrl and supabasePublishableKey in config.json.' },
  ];
  for (const { config, message } of cases) {
    assert.throws(() => createTransport(config, { http: async () => ({}) }), { message });
  }
  assert.equal(createTransport({ mode: 'anything' }).mode, 'mock');
});

test('live requests go through the host client with the right URL, headers, body and time limit', async () => {
  const { calls, http } = recordingHttp({ status: 201, body: '{"ok":true}' });
  const transport = createTransport(live, { http });
  const cases = [
    {
      send: () => transport.api({ method: 'POST', path: 'carts', headers: { Authorization: 'Bearer t' }, body: { a: 1 } }),
      expected: { url: 'https://api.example.test/desktop/carts', method: 'POST', headers: { Authorization: 'Bearer t' }, body: '{"a":1}', timeoutMs: 30000 },
    },
    {
      send: () => transport.api({ path: 'doctors/', headers: {}, timeoutMs: 1234 }),
      expected: { url: 'https://api.example.test/desktop/doctors/', method: 'GET', headers: {}, body: null, timeoutMs: 1234 },
    },
    {
      send: () => transport.auth({ method: 'POST', path: 'token?grant_type=password', headers: { 'Content-Type': 'application/json' }, body: { email: 'e' } }),
      expected: {
        url: 'https://auth.example.test/auth/v1/token?grant_type=password', method: 'POST',
        headers: { apikey: 'pk_test_1', 'Content-Type': 'application/json' }, body: '{"email":"e"}', timeoutMs: 30000,
      },
    },
    {
      send: () => transport.matchingRules(),
      expected: {
        url: 'https://auth.example.test/rest/v1/pellora_matching_config?select=revision,definitions&id=eq.1&limit=2',
        method: 'GET', headers: { apikey: 'pk_test_1' }, body: null, timeoutMs: 8000,
      },
    },
  ];
  for (const { send, expected } of cases) {
    calls.length = 0;
    assert.deepEqual(await send(), { status: 201, text: '{"ok":true}' });
    assert.deepEqual(calls, [expected]);
  }
});

test('live answers: a missing body reads as empty, host failures pass through, oversized rule answers are refused', async () => {
  const empty = createTransport(live, recordingHttp({ status: 204 }));
  assert.deepEqual(await empty.api({ path: 'x' }), { status: 204, text: '' });

  const refusal = new Error('host_not_allowed');
  await assert.rejects(createTransport(live, recordingHttp(refusal)).api({ path: 'x' }), (e) => e === refusal);

  for (const body of [undefined, 'x'.repeat(MATCHING_RULE_MAX_CHARS + 1)]) {
    await assert.rejects(createTransport(live, recordingHttp({ status: 200, body })).matchingRules(), {
      message: 'Matching configuration response unavailable.',
    });
  }
  const atLimit = 'x'.repeat(MATCHING_RULE_MAX_CHARS);
  assert.equal((await createTransport(live, recordingHttp({ status: 200, body: atLimit })).matchingRules()).text, atLimit);
});

test('mock requests are answered by the demo backend inside the page', async () => {
  const transport = createTransport({ mode: 'mock', mockLatencyMs: 0 });
  assert.equal(transport.mode, 'mock');
  const status = await transport.api({ method: 'get', path: '/status' });
  assert.deepEqual({ status: status.status, json: JSON.parse(status.text) }, {
    status: 200, json: { status: 'success', message: 'OK', data: { status: 'ok', environment: 'demo' } },
  });
  assert.deepEqual(await transport.auth({ method: 'POST', path: 'logout', headers: {}, body: {} }), { status: 204, text: '' });
  const rules = await transport.matchingRules();
  assert.equal(rules.status, 200);
  assert.equal(JSON.parse(rules.text)[0].revision, 1);
});
