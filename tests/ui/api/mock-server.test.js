import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMockServer, DEMO_CREDENTIALS, DEMO_PHONES } from '../../../ui/js/api/mock-server.js';

const auth = (server, path, body) => server.handleSync({ service: 'auth', method: 'post', path, body });

test('sign-in service routes', () => {
  const server = createMockServer({ latencyMs: 0, now: () => Date.UTC(2030, 0, 1) });
  const cases = [
    { path: 'otp', body: { phone: '+1' + DEMO_CREDENTIALS.phone.replace(/-/g, '') }, status: 200, json: {} },
    { path: 'otp', body: { phone: '+15550100100' }, status: 400, json: { error: 'invalid_request', msg: `Phone number not recognized for this demo. Use ${DEMO_CREDENTIALS.phone}.` } },
    { path: 'verify', body: { type: 'sms', phone: DEMO_CREDENTIALS.phone, token: '000000' }, status: 400, json: { error: 'invalid_grant', msg: 'Token has expired or is invalid' } },
    { path: 'verify', body: { type: 'sms', phone: '+15550100100', token: DEMO_CREDENTIALS.otp }, status: 400, json: { error: 'invalid_grant', msg: 'Token has expired or is invalid' } },
    { path: 'token?grant_type=password', body: { email: DEMO_CREDENTIALS.email, password: 'wrong' }, status: 400, json: { error: 'invalid_grant', msg: 'Invalid login credentials' } },
    { path: 'token?grant_type=refresh_token', body: { refresh_token: 'nope' }, status: 400, json: { error: 'invalid_grant', msg: 'Invalid Refresh Token' } },
    { path: 'logout', body: {}, status: 204, json: null },
    { path: 'signup', body: {}, status: 404, json: { error: 'not_found', msg: 'Unknown auth route signup' } },
  ];
  for (const c of cases) assert.deepEqual(auth(server, c.path, c.body), { status: c.status, json: c.json }, c.path);

  const verified = auth(server, 'verify', { type: 'sms', phone: '+1' + DEMO_CREDENTIALS.phone.replace(/-/g, ''), token: DEMO_CREDENTIALS.otp });
  assert.equal(verified.status, 200);
  assert.equal(verified.json.expires_at, Date.UTC(2030, 0, 1) / 1000 + 3600);
  assert.equal(verified.json.user.app_metadata.practice_id, '77');
});

test('a refresh token works once and retires the old access token', () => {
  const server = createMockServer({ latencyMs: 0 });
  const me = (token, headerName = 'Authorization') => server.handleSync({
    service: 'api', method: 'GET', path: 'auth/me', headers: { [headerName]: `Bearer ${token}` },
  }).status;
  const first = auth(server, 'token?grant_type=password', { email: ` ${DEMO_CREDENTIALS.email.toUpperCase()} `, password: DEMO_CREDENTIALS.password }).json;
  assert.equal(me(first.access_token, 'authorization'), 200);

  const second = auth(server, 'token?grant_type=refresh_token', { refresh_token: first.refresh_token });
  assert.equal(second.status, 200);
  assert.equal(me(first.access_token), 401);
  assert.equal(me(second.json.access_token), 200);
  assert.equal(auth(server, 'token?grant_type=refresh_token', { refresh_token: first.refresh_token }).status, 400);
});

test('public API routes: password recovery and status', () => {
  const server = createMockServer({ latencyMs: 0 });
  const api = (path, body) => server.handleSync({ service: 'api', method: 'POST', path, body });
  const request = api('auth/password/recovery/request', { email: DEMO_CREDENTIALS.email });
  const challenge = request.json.data.challenge;
  assert.match(challenge.id, /^chl_[0-9a-z]{8}$/);
  const cases = [
    { body: { challengeId: 'chl_unknown', code: DEMO_CREDENTIALS.otp }, status: 410, message: 'That code has expired. Request a new code to continue.' },
    { body: { challengeId: challenge.id, code: '111111' }, status: 401, message: 'Invalid code' },
    { body: { challengeId: challenge.id, code: DEMO_CREDENTIALS.otp, newPassword: 'brand-new-pw' }, status: 200, message: 'OK' },
  ];
  for (const c of cases) {
    const answer = api('auth/password/recovery/complete', c.body);
    assert.deepEqual([answer.status, answer.json.message], [c.status, c.message]);
  }
  assert.deepEqual(server.handleSync({ service: 'api', path: '/status/' }).json.data, { status: 'ok', environment: 'demo' });
  assert.equal(server.handleSync({ service: 'api', path: 'doctors' }).status, 401);
});

test('unknown routes name themselves; reset restores the seed patients and drops carts', () => {
  const server = createMockServer({ latencyMs: 0 });
  const { access_token: token } = server.issueSession({ email: DEMO_CREDENTIALS.email });
  const call = (method, path, body) => server.handleSync({ service: 'api', method, path, body, headers: { Authorization: `Bearer ${token}` } });

  assert.deepEqual(call('GET', 'widgets/7?x=1').json, { status: 'error', message: 'Route not implemented in demo backend: GET widgets/7', data: null });
  assert.deepEqual(server.handleSync({ service: 'matching-rules', path: 'other' }), { status: 404, json: { error: 'not_found' } });

  const created = call('POST', 'customers', { data: { customer: { attributes: { firstName: 'Ida', lastName: 'Marsh', phoneNumber: DEMO_PHONES.newPatient }, related: { doctor: { id: '501' } } } } });
  assert.equal(created.status, 200);
  const cart = call('POST', 'carts', { data: { cart: { attributes: {}, related: { purchaser: { id: '4101' } } } } }).json.data.cart;
  server.reset();
  assert.equal(call('POST', 'customers/phone-lookup', { data: { phoneNumber: DEMO_PHONES.newPatient } }).status, 404);
  assert.equal(call('GET', `carts/${cart.id}`).status, 404);
  const again = call('POST', 'customers', { data: { customer: { attributes: { phoneNumber: DEMO_PHONES.newPatient }, related: { doctor: { id: '501' } } } } });
  assert.equal(again.json.data.customer.id, '4201', 'counters survive a reset');
});

test('answers are copies: changing one does not change the backend', () => {
  const server = createMockServer({ latencyMs: 0 });
  const { access_token: token } = server.issueSession({ phone: DEMO_CREDENTIALS.phone });
  const me = () => server.handleSync({ service: 'api', path: 'auth/me', headers: { Authorization: `Bearer ${token}` } }).json.data.user;
  me().attributes.role = 'admin';
  assert.equal(me().attributes.role, 'staff');
});

test('handle waits the latency before answering', async () => {
  const server = createMockServer({ latencyMs: 30 });
  const started = Date.now();
  const answer = await server.handle({ service: 'api', path: 'status' });
  assert.equal(answer.status, 200);
  assert.ok(Date.now() - started >= 25);
});

test('changes that would corrupt records are refused', () => {
  const server = createMockServer({ latencyMs: 0 });
  const { access_token: token } = server.issueSession({ email: DEMO_CREDENTIALS.email });
  const call = (method, path, body) => server.handleSync({ service: 'api', method, path, body, headers: { Authorization: `Bearer ${token}` } });
  const patchPatient = (attributes) => call('PATCH', 'customers/4101', { data: { customer: { attributes } } });
  const emptyAddress = { firstName: '', lastName: '', addressLine1: '', city: '', stateCode: '', postalCode: '', countryCode: 'US' };

  const cart = call('POST', 'carts', { data: { cart: { attributes: {}, related: { purchaser: { id: 4101 } } } } }).json.data.cart;
  call('POST', `carts/${cart.id}/items`, { data: { item: { attributes: {}, related: { product: { id: '9002' } } } } });
  call('POST', `carts/${cart.id}/checkout/initialize`);
  call('POST', `carts/${cart.id}/checkout/submit-raw`, { payment: { cardNumber: '4242424242424242', expMonth: '01', expYear: '2035' } });

  const cases = [
    { name: 'a telephone another patient has', answer: patchPatient({ phoneNumber: DEMO_PHONES.existingWithSampleAndSavedCard }), status: 409 },
    { name: 'a telephone of another practice', answer: patchPatient({ phoneNumber: DEMO_PHONES.otherPractice }), status: 409 },
    { name: 'a telephone that is not ten digits', answer: patchPatient({ phoneNumber: '555' }), status: 400 },
    { name: 'a new purchaser for a checked-out cart', answer: call('PATCH', `carts/${cart.id}`, { data: { cart: { related: { purchaser: { id: 4102 } } } } }), status: 409 },
    { name: 'an empty form address keeps the stored one', answer: patchPatient({ shippingAddress: emptyAddress }), status: 200 },
  ];
  for (const c of cases) assert.equal(c.answer.status, c.status, c.name);
  const patient = call('GET', 'customers/4101').json.data.customer;
  assert.equal(patient.attributes.phone, DEMO_PHONES.existing.replace(/-/g, ''));
  assert.equal(patient.attributes.shippingAddress.addressLine1, '100 Main St');
  assert.equal(call('GET', `carts/${cart.id}`).json.data.cart.related.purchaser.id, '4101');
});
