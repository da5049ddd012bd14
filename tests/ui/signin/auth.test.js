import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAuth, REFRESH_TOKEN_KEY } from '../../../ui/js/api/auth.js';

const T0 = 1_750_000_000_000;

/** A scripted auth service: every call is recorded, answers come from `routes`. */
function fixture({ remember = true, stored = null, routes = {}, apiPublic } = {}) {
  const calls = [];
  const events = [];
  const storeOps = [];
  const storage = new Map(stored ? [[REFRESH_TOKEN_KEY, stored]] : []);
  const clock = { now: T0 };
  const timers = [];
  const transport = {
    async auth(req) {
      calls.push(req);
      const [path, query] = req.path.split('?');
      const route = routes[query ? `${path}:${new URLSearchParams(query).get('grant_type')}` : path];
      if (!route) return { status: 404, text: '' };
      const answer = await route(req);
      return { status: answer.status ?? 200, text: answer.body === undefined ? '' : JSON.stringify(answer.body) };
    },
  };
  const store = {
    async get(key) { storeOps.push(['get', key]); return storage.get(key) ?? null; },
    async set(key, value) { storeOps.push(['set', key, value]); storage.set(key, value); },
    async delete(key) { storeOps.push(['delete', key]); storage.delete(key); },
  };
  const auth = createAuth(transport, { rememberSignIn: remember }, apiPublic ?? (async () => ({ status: 500, json: null })), {
    now: () => clock.now,
    emit: (type, payload) => events.push([type, payload]),
    store,
    setTimeout: (fn, ms) => { const t = { fn, ms }; timers.push(t); return t; },
    clearTimeout: (t) => { const i = timers.indexOf(t); if (i >= 0) timers.splice(i, 1); },
  });
  return { auth, calls, events, storeOps, storage, clock, timers };
}

let serial = 0;
function sessionBody(extra = {}) {
  serial += 1;
  return { access_token: `at-${serial}`, refresh_token: `rt-${serial}`, expires_at: Math.floor(T0 / 1000) + 3600, user: { id: 'u' }, ...extra };
}

const ok = (body) => async () => ({ status: 200, body });
const flush = () => new Promise((r) => setImmediate(r));

test('remembering the sign-in follows rememberSignIn', async (t) => {
  const cases = [
    { name: 'off: nothing written, restore never reads', remember: false, stored: 'rt-old', writes: 0, restored: false, reads: 0 },
    { name: 'on: refresh token written after sign-in', remember: true, stored: null, writes: 1, restored: false, reads: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const f = fixture({ remember: c.remember, stored: c.stored, routes: { 'token:password': ok(sessionBody()) } });
      assert.equal(await f.auth.restore(), c.restored);
      assert.equal(f.storeOps.filter(([op]) => op === 'get').length, c.reads);
      await f.auth.signInWithPassword('staff@example.test', 'secret123');
      assert.equal(f.storeOps.filter(([op]) => op === 'set').length, c.writes);
    });
  }
});

test('restore signs in from a remembered token; a refused token is deleted', async (t) => {
  await t.test('accepted', async () => {
    const f = fixture({ stored: 'rt-good', routes: { 'token:refresh_token': async (req) => (req.body.refresh_token === 'rt-good' ? { body: sessionBody() } : { status: 400, body: { msg: 'Invalid Refresh Token' } }) } });
    assert.equal(await f.auth.restore(), true);
    assert.equal(f.auth.isSignedIn(), true);
    assert.deepEqual(f.events.map(([type]) => type), ['auth:session-changed']);
  });
  await t.test('refused', async () => {
    const f = fixture({ stored: 'rt-stale', routes: { 'token:refresh_token': async () => ({ status: 400, body: { error: 'invalid_grant', msg: 'Invalid Refresh Token' } }) } });
    assert.equal(await f.auth.restore(), false);
    assert.equal(f.auth.isSignedIn(), false);
    assert.equal(f.storage.has(REFRESH_TOKEN_KEY), false);
  });
});

test('access token refresh timing', async (t) => {
  const nowS = Math.floor(T0 / 1000);
  const cases = [
    { name: 'well before expiry: no refresh', expires: { expires_at: nowS + 120 }, refreshes: 0 },
    { name: 'inside the 60 s margin: one refresh for two concurrent callers', expires: { expires_at: nowS + 30 }, refreshes: 1 },
    { name: 'exactly 60 s left: refreshed', expires: { expires_at: nowS + 60 }, refreshes: 1 },
    { name: '60.001 s left: kept', expires: { expires_at: nowS + 60 }, advanceS: -0.001, refreshes: 0 },
    { name: 'no expires_at nor expires_in: lasts 3600 s (59 s left)', expires: { expires_at: undefined }, advanceS: 3600 - 59, refreshes: 1 },
    { name: 'no expires_at nor expires_in: lasts 3600 s (61 s left)', expires: { expires_at: undefined }, advanceS: 3600 - 61, refreshes: 0 },
    { name: 'expires_in only', expires: { expires_at: undefined, expires_in: 100 }, advanceS: 45, refreshes: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let refreshes = 0;
      const fresh = sessionBody();
      const f = fixture({
        routes: {
          'token:password': ok(sessionBody(c.expires)),
          'token:refresh_token': async () => { refreshes += 1; return { body: fresh }; },
        },
      });
      const first = await f.auth.signInWithPassword('a@example.test', 'password1');
      f.clock.now += (c.advanceS ?? 0) * 1000;
      const [a, b] = await Promise.all([f.auth.getAccessToken(), f.auth.getAccessToken()]);
      assert.equal(refreshes, c.refreshes);
      const expected = c.refreshes ? fresh.access_token : first.access_token;
      assert.equal(a, expected);
      assert.equal(b, expected);
    });
  }
});

test('a failed refresh ends the session as expired without the hooks', async () => {
  const nowS = Math.floor(T0 / 1000);
  const f = fixture({
    routes: {
      'token:password': ok(sessionBody({ expires_at: nowS + 10 })),
      'token:refresh_token': async () => ({ status: 400, body: { msg: 'Invalid Refresh Token' } }),
      logout: async () => ({ status: 204 }),
    },
  });
  let hookRan = false;
  f.auth.registerBeforeSignOut(() => { hookRan = true; });
  await f.auth.signInWithPassword('a@example.test', 'password1');
  assert.equal(await f.auth.getAccessToken(), null);
  assert.equal(f.auth.isSignedIn(), false);
  assert.equal(hookRan, false);
  assert.deepEqual(f.events.slice(1), [['auth:revoking', { reason: 'expired' }], ['auth:signed-out', { reason: 'expired' }]]);
});

test('a sign-in answer that arrives after sign-out is refused', async () => {
  let release;
  const f = fixture({ routes: { 'token:password': () => new Promise((r) => { release = () => r({ body: sessionBody() }); }) } });
  const pending = f.auth.signInWithPassword('a@example.test', 'password1');
  await flush();
  await f.auth.signOut();
  release();
  await assert.rejects(pending, { message: 'Session ended.' });
  assert.equal(f.auth.isSignedIn(), false);
  assert.equal(f.events.some(([type]) => type === 'auth:session-changed'), false);
});

test('answers without an access token fail with the operation\'s text', async (t) => {
  const cases = [
    { name: 'verify', call: (a) => a.verifyOtp('+15550000000', '123456'), route: 'verify', message: 'Verification failed.' },
    { name: 'password', call: (a) => a.signInWithPassword('a@example.test', 'x'), route: 'token:password', message: 'Sign-in failed.' },
    { name: 'service error text', call: (a) => a.signInWithPassword('a@example.test', 'x'), route: 'token:password', status: 400, body: { error: 'invalid_grant', msg: 'Invalid login credentials' }, message: 'Invalid login credentials' },
    { name: 'service error without text', call: (a) => a.requestOtp('+15550000000'), route: 'otp', status: 500, body: undefined, message: 'Request failed.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const f = fixture({ routes: { [c.route]: async () => ({ status: c.status ?? 200, body: 'body' in c ? c.body : {} }) } });
      await assert.rejects(c.call(f.auth), { message: c.message });
      assert.equal(f.auth.isSignedIn(), false);
    });
  }
});

test('sign-out order: revoking first, hooks within 3000 ms, token deleted, signed-out, logout', async () => {
  const f = fixture({ routes: { 'token:password': ok(sessionBody()), logout: async () => ({ status: 204 }) } });
  await f.auth.signInWithPassword('a@example.test', 'password1');
  const seen = [];
  f.auth.registerBeforeSignOut(async () => { seen.push(`hook token ${await f.auth.getAccessToken()}`); });
  f.auth.registerBeforeSignOut(() => new Promise(() => {})); // never settles
  const done = f.auth.signOut();
  assert.deepEqual(f.events.at(-1), ['auth:revoking', { reason: 'user' }]);
  await flush();
  assert.equal(f.auth.isSignedIn(), true, 'session kept while hooks run');
  assert.equal(f.timers.length, 1);
  assert.equal(f.timers[0].ms, 3000);
  f.timers[0].fn();
  await done;
  assert.match(seen[0], /^hook token at-/);
  assert.equal(f.auth.isSignedIn(), false);
  assert.deepEqual(f.storeOps.at(-1), ['delete', REFRESH_TOKEN_KEY]);
  assert.deepEqual(f.events.at(-1), ['auth:signed-out', { reason: 'user' }]);
  await flush();
  const logout = f.calls.at(-1);
  assert.equal(logout.path, 'logout');
  assert.match(logout.headers.Authorization, /^Bearer at-/);
});

test('a slow token write cannot land after the sign-out delete', async () => {
  const f = fixture({ routes: { 'token:password': ok(sessionBody()) } });
  const storage = f.storage;
  let releaseWrite;
  const writes = [];
  // Replace the store's set with a slow one by wrapping the fixture's map.
  const slow = createAuth(
    { auth: async () => ({ status: 200, text: JSON.stringify(sessionBody()) }) },
    { rememberSignIn: true },
    async () => ({ status: 500, json: null }),
    {
      emit: () => {},
      store: {
        get: async () => null,
        set: (k, v) => new Promise((r) => { releaseWrite = () => { writes.push('set'); storage.set(k, v); r(); }; }),
        delete: async (k) => { writes.push('delete'); storage.delete(k); },
      },
    },
  );
  const signingIn = slow.signInWithPassword('a@example.test', 'password1');
  await flush();
  const signingOut = slow.signOut();
  releaseWrite();
  await signingOut;
  await assert.rejects(signingIn, { message: 'Session ended.' });
  assert.deepEqual(writes, ['set', 'delete']);
  assert.equal(storage.has(REFRESH_TOKEN_KEY), false);
});

test('handleUnauthorized ends a session without hooks and does nothing when signed out', async () => {
  const f = fixture({ routes: { 'token:password': ok(sessionBody()), logout: async () => ({ status: 204 }) } });
  await f.auth.handleUnauthorized();
  assert.deepEqual(f.events, []);
  await f.auth.signInWithPassword('a@example.test', 'password1');
  let hookRan = false;
  f.auth.registerBeforeSignOut(() => { hookRan = true; });
  await f.auth.handleUnauthorized();
  assert.equal(hookRan, false);
  assert.deepEqual(f.events.slice(1).map(([type, p]) => `${type}:${p.reason}`), ['auth:revoking:unauthorized', 'auth:signed-out:unauthorized']);
});

test('password recovery answers map to reasons and texts', async (t) => {
  const cases = [
    { step: 'request', status: 200, json: { data: { challenge: { id: 'chl_1', attributes: { expiresAt: 'T' } } } }, result: { challengeId: 'chl_1', expiresAt: 'T' } },
    { step: 'request', status: 200, json: { data: { challenge: { id: 'chl_2' } } }, result: { challengeId: 'chl_2', expiresAt: null } },
    { step: 'request', status: 200, json: { data: {} }, reason: 'unavailable', message: 'Something went wrong. Please try again.' },
    { step: 'request', status: 429, json: { retryAfterSeconds: 10 }, reason: 'rate_limited', message: 'Too many attempts. Please wait a moment and try again.', retry: 10 },
    { step: 'request', status: 503, json: null, reason: 'unavailable', message: 'Password recovery is temporarily unavailable. Please try again.' },
    { step: 'request', status: 422, json: { message: 'email: invalid' }, reason: 'invalid_request', message: 'email: invalid' },
    { step: 'request', status: 400, json: { message: '  ' }, reason: 'invalid_request', message: 'Please check your entries and try again.' },
    { step: 'request', status: 500, json: null, reason: 'unavailable', message: 'Something went wrong. Please try again.' },
    { step: 'complete', status: 200, json: { data: { updated: true } }, result: true },
    { step: 'complete', status: 401, json: null, reason: 'invalid_code', message: "That code isn't valid. Check the code and try again." },
    { step: 'complete', status: 410, json: null, reason: 'expired_code', message: 'That code has expired. Request a new code to continue.' },
    { step: 'complete', status: 503, json: null, reason: 'unavailable', message: "We couldn't finish updating your password. Please try again." },
    { step: 'complete', status: 429, json: {}, reason: 'rate_limited', message: 'Too many attempts. Please wait a moment and try again.', retry: undefined },
  ];
  for (const c of cases) {
    await t.test(`${c.step} ${c.status}`, async () => {
      const sent = [];
      const f = fixture({ apiPublic: async (path, body) => { sent.push([path, body]); return { status: c.status, json: c.json }; } });
      const run = c.step === 'request'
        ? f.auth.requestPasswordRecovery('a@example.test')
        : f.auth.completePasswordRecovery('chl_1', '123456', 'new-password');
      if ('result' in c) {
        assert.deepEqual(await run, c.result);
      } else {
        const err = await run.then(() => assert.fail('should fail'), (e) => e);
        assert.equal(err.reason, c.reason);
        assert.equal(err.message, c.message);
        if ('retry' in c) assert.equal(err.retryAfterSeconds, c.retry);
      }
      assert.equal(sent[0][0], `auth/password/recovery/${c.step}`);
    });
  }
});
