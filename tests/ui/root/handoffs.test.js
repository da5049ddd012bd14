import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageConfig, loginNoticeFor, enrollmentInProgress, patientWorkInProgress, formFromIntake, formFromDraft,
  foundPatientName, lookupFailure, makeBurst, CELEBRATION_PIECES,
} from '../../../ui/js/app/handoffs.js';
import { initialForm } from '../../../ui/js/views/cart-model.js';

test('page configuration and the demo preview idle time', async (t) => {
  const cases = [
    { name: 'defaults', info: {}, where: { desktop: true }, expect: { mode: 'mock', allowLive: false, idleTimeoutMinutes: 0, rememberSignIn: false, mockLatencyMs: 350, demoIdleTimeoutMinutes: 0 } },
    { name: 'host values win', info: { config: { mode: 'live', rememberSignIn: true, idleTimeoutMinutes: 15 } }, where: { desktop: true }, expect: { mode: 'live', rememberSignIn: true, idleTimeoutMinutes: 15, demoIdleTimeoutMinutes: 0 } },
    { name: 'desktop ignores the idle query', info: { config: { mode: 'mock' } }, where: { desktop: true, search: '?idle=2' }, expect: { demoIdleTimeoutMinutes: 0 } },
    { name: 'browser demo takes the idle query', info: { config: { mode: 'mock' } }, where: { desktop: false, search: '?idle=0.5' }, expect: { demoIdleTimeoutMinutes: 0.5 } },
    { name: 'browser demo without idle query', info: { config: { mode: 'mock' } }, where: { desktop: false, search: '' }, expect: { demoIdleTimeoutMinutes: 0 } },
    { name: 'browser demo with a bad idle query', info: { config: { mode: 'mock' } }, where: { desktop: false, search: '?idle=soon' }, expect: { demoIdleTimeoutMinutes: 0 } },
    { name: 'browser live never arms it', info: { config: { mode: 'live' } }, where: { desktop: false, search: '?idle=2' }, expect: { demoIdleTimeoutMinutes: 0 } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const config = pageConfig(c.info, c.where);
      for (const [key, value] of Object.entries(c.expect)) assert.equal(config[key], value, key);
    });
  }
});

test('sign-in notices by reason', async (t) => {
  const cases = [
    ['expired', 'Your session ended. Please sign in again.'],
    ['unauthorized', 'Your session ended. Please sign in again.'],
    ['idle', 'For patient privacy, you were signed out after 15 minutes of inactivity.'],
    ['profile-failed', "We couldn't load your Pellora account. Please sign in again."],
    ['user', null],
  ];
  for (const [reason, text] of cases) {
    await t.test(reason, () => assert.equal(loginNoticeFor(reason, { idleTimeoutMinutes: 15 }), text));
  }
});

test('work in progress', async (t) => {
  const fresh = initialForm();
  const cases = [
    { name: 'fresh form', form: fresh, draft: {}, success: null, enrollment: false, patient: false },
    { name: 'past the phone step', form: { ...fresh, activeStep: 'doctor' }, draft: {}, success: null, enrollment: true, patient: true },
    { name: 'phone typed', form: { ...fresh, patientPhone: '5550100111' }, draft: {}, success: null, enrollment: true, patient: true },
    { name: 'success shown', form: { ...fresh, activeStep: 'review' }, draft: {}, success: { patientName: 'A' }, enrollment: false, patient: true },
    { name: 'bar draft with a name', form: fresh, draft: { digits: '', first: 'Ana' }, success: null, enrollment: false, patient: true },
    { name: 'bar draft with digits', form: fresh, draft: { digits: '555' }, success: null, enrollment: false, patient: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(enrollmentInProgress(c.form, c.success), c.enrollment);
      assert.equal(patientWorkInProgress(c.form, c.draft), c.patient);
    });
  }
});

test('forms handed over from the mini bar', async (t) => {
  const cases = [
    {
      name: 'intake with valid names, e-mail and doctor opens the product steps',
      make: () => formFromIntake({ digits: '5550100144', doctorId: 502, firstName: ' Ana ', lastName: 'Ng', email: ' ana@example.com ' }),
      expect: { activeStep: 'products', selectedDoctorId: 502, pendingPhoneAdvance: false, addressFirst: true, patientPhone: '5550100144' },
      registration: { phone: '5550100144', emailAddress: 'ana@example.com', first: 'Ana', last: 'Ng' },
    },
    {
      name: 'intake without a doctor opens the doctor step',
      make: () => formFromIntake({ digits: '5550100144', doctorId: null, firstName: 'Ana', lastName: 'Ng', email: 'ana@example.com' }),
      expect: { activeStep: 'doctor', selectedDoctorId: null },
    },
    {
      name: 'intake with a bad e-mail opens the patient step',
      make: () => formFromIntake({ digits: '5550100144', doctorId: 501, firstName: 'Ana', lastName: 'Ng', email: 'ana@' }),
      expect: { activeStep: 'patient' },
    },
    {
      name: 'draft with names stays at the phone step, address first',
      make: () => formFromDraft({ digits: '5550100144', first: 'Ana', last: '', email: '', doctorId: '503' }),
      expect: { activeStep: 'phone', pendingPhoneAdvance: false, addressFirst: true, selectedDoctorId: 503 },
    },
    {
      name: 'draft with a doctor that is no whole number',
      make: () => formFromDraft({ digits: '5550100111', first: '', last: '', email: '', doctorId: '1.5' }),
      expect: { selectedDoctorId: null, addressFirst: false, pendingPhoneAdvance: false },
    },
    {
      name: 'draft with a recommendation patch keeps the patch but not its step',
      make: () => formFromDraft({ digits: '', first: '', last: '', email: '', doctorId: '' }, { activeStep: 'product', selectedSubcategoryId: '301', pendingPhoneAdvance: true }),
      expect: { activeStep: 'phone', selectedSubcategoryId: '301', pendingPhoneAdvance: false, patientPhone: '' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const form = c.make();
      for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(form[key], value, key);
      if (c.registration) {
        const r = form.registrationFormValues;
        assert.equal(r.phone, c.registration.phone);
        assert.equal(r.emailAddress, c.registration.emailAddress);
        assert.equal(r.shippingAddress.firstName, c.registration.first);
        assert.equal(r.shippingAddress.lastName, c.registration.last);
        assert.deepEqual(r.billingAddress, r.shippingAddress);
        assert.notEqual(r.billingAddress, r.shippingAddress);
      }
    });
  }
});

test('mini bar look-up outcomes', async (t) => {
  const failure = (status, message) => ({ response: { status, data: message === undefined ? null : { status: 'error', message } } });
  const cases = [
    { name: '404', err: failure(404, 'Customer not found'), expect: { state: 'not-found' } },
    { name: '409 without message', err: failure(409), expect: { state: 'error', message: 'This patient belongs to another practice.' } },
    { name: '409 with message', err: failure(409, 'Other practice.'), expect: { state: 'error', message: 'Other practice.' } },
    { name: '403 blank message', err: failure(403, '  '), expect: { state: 'error', message: "You can't look up patients for this practice." } },
    { name: '400', err: failure(400), expect: { state: 'error', message: 'Please enter a valid phone number.' } },
    { name: '500 ignores the server text', err: failure(500, 'boom'), expect: { state: 'error', message: "Couldn't look up that patient. Try again." } },
    { name: 'transport failure', err: new Error('host unreachable'), expect: { state: 'error', message: "Couldn't look up that patient. Try again." } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.deepEqual(lookupFailure(c.err), c.expect));
  }
  const names = [
    [{ attributes: { fullName: ' Ana Ng ' } }, 'Ana Ng'],
    [{ attributes: { fullName: '', firstName: 'Ana', lastName: ' Ng' } }, 'Ana Ng'],
    [{ attributes: {} }, 'Existing patient'],
  ];
  for (const [customer, name] of names) {
    await t.test(`name ${name}`, () => assert.equal(foundPatientName(customer), name));
  }
});

test('a celebration burst stays inside its ranges', () => {
  for (const random of [() => 0, () => 0.999999, Math.random]) {
    const burst = makeBurst(1, random);
    assert.equal(burst.pieces.length, CELEBRATION_PIECES);
    for (const p of burst.pieces) {
      assert.ok(p.left >= 20 && p.left <= 80);
      assert.ok(p.delay >= 0 && p.delay < 250);
      assert.ok(p.drift >= -190 && p.drift <= 190);
      assert.ok(p.rotate >= 0 && p.rotate <= 720);
      assert.ok(p.width >= 8 && p.width <= 18);
      assert.ok(p.height >= 6 && p.height <= 16);
      assert.match(p.colour, /^#[0-9A-F]{6}$/);
    }
    assert.equal(new Set(burst.pieces.map((p) => p.colour)).size <= 7, true);
  }
});
