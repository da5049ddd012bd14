// The demo backend's fictitious accounts, phones and cards. The screens that
// show them to staff import this small module, so the demo backend itself
// loads only when the first demo request is made.

export const DEMO_CREDENTIALS = Object.freeze({
  phone: '555-010-0199',
  otp: '246810',
  email: 'staff@demo-practice.example',
  password: 'Demo2468!',
});

export const DEMO_PHONES = Object.freeze({
  existing: '555-010-0111',
  existingWithSampleAndSavedCard: '555-010-0122',
  otherPractice: '555-010-0133',
  newPatient: '555-010-0144',
});

export const DEMO_CARDS = Object.freeze({
  approved: '4242 4242 4242 4242',
  declined: '4000 0000 0000 0002',
  insufficientFunds: '4000 0000 0000 9995',
});
