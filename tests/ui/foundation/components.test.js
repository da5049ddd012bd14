// Shared components in Chromium: the gallery page under tests/ui/fixtures, plus
// single components rendered into a scratch element of that page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';

const shared = sharedBrowser();

function gallery(query = '', viewport = { width: 440, height: 900 }) {
  return openPage({ ...shared, path: `/__fixtures/components.html${query}`, viewport, waitForRoot: true });
}

test('the gallery renders in both window modes without errors or policy violations', async () => {
  for (const [mode, viewport] of [['full', { width: 440, height: 900 }], ['compact', { width: 440, height: 104 }]]) {
    const session = await gallery(`?window=${mode}`, viewport);
    try {
      await session.page.evaluate(() => document.fonts.ready);
      assert.equal(await session.page.evaluate(() => document.fonts.check('14px "Inter Variable"')), true);
      assert.equal(await session.page.getAttribute('html', 'data-window'), mode);
      await screenshot(session.page, `components-${mode}`, { fullPage: false });
      assert.deepEqual(session.problems(), []);
    } finally {
      await session.close();
    }
  }
});

test('a masked field drops a rejected character without a re-render', async () => {
  const session = await gallery();
  const { page } = session;
  try {
    const phone = page.locator('#fixture-phone');
    await phone.click();
    const renders = () => page.evaluate(() => window.__fixture.renders.phone);

    await phone.pressSequentially('555');
    assert.equal(await phone.inputValue(), '555');
    const settled = await renders();
    for (const key of ['a', '-', ' ']) {
      await phone.press(key);
      assert.equal(await phone.inputValue(), '555', `after ${JSON.stringify(key)}`);
    }
    assert.equal(await renders(), settled, 'the view state did not change, so nothing re-rendered');

    await phone.pressSequentially('1234567');
    assert.equal(await phone.inputValue(), '555-123-4567');
    const full = await renders();
    await phone.press('8');
    assert.equal(await phone.inputValue(), '555-123-4567');
    assert.equal(await renders(), full);
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
});

test('a dialog keeps focus inside, closes on Escape and gives focus back', async () => {
  const session = await gallery();
  const { page } = session;
  try {
    await page.click('#open-dialog');
    const dialog = page.getByRole('dialog', { name: 'Start a new enrollment?' });
    await dialog.waitFor();
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el?.getAttribute('role') || el?.id || el?.textContent?.trim();
      });
    assert.equal(await focused(), 'dialog');

    const forward = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      forward.push(await focused());
    }
    // The hidden and the disabled buttons are skipped; the cycle wraps.
    assert.deepEqual(forward, ['dialog-input', 'Cancel', 'Start new', 'dialog-input']);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'Start new');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.textContent('#dialog-closes'), '1');
    assert.equal(await focused(), 'open-dialog');
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
});

const street = '#address-demo input[placeholder="123 Main St"]';
const calls = (page, kind) =>
  page.evaluate((k) => window.__fixture.addressCalls.filter((c) => c[0] === k), kind);
const address = (page) => page.evaluate(() => window.__fixture.address);

test('address lookup waits for four characters and applies a chosen suggestion once', async () => {
  const session = await gallery();
  const { page } = session;
  try {
    await page.click(street);
    await page.keyboard.type('123');
    await page.waitForTimeout(600);
    assert.deepEqual(await calls(page, 'autocomplete'), [], 'three characters never look up');

    await page.keyboard.type(' Ma', { delay: 40 });
    const list = page.locator('#address-demo [role="listbox"]');
    await list.waitFor();
    const lookups = await calls(page, 'autocomplete');
    assert.equal(lookups.length, 1, 'typing within the wait gives one lookup');
    assert.equal(lookups[0][1], '123 Ma');
    const token = lookups[0][2];
    assert.match(token, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    await page.locator('#address-demo [role="option"]').first().dispatchEvent('mousedown');
    await page.waitForFunction(() => window.__fixture.address.city === 'Austin');
    assert.deepEqual(await address(page), {
      firstName: '', lastName: '', street: '123 Main St', street2: 'Suite 4', city: 'Austin', state: 'TX', zip: '78701',
    });
    assert.deepEqual(await calls(page, 'details'), [['details', 'place-1', token]]);
    assert.equal(await page.inputValue(street), '123 Main St');
    assert.equal(await list.count(), 0);

    await page.waitForTimeout(600);
    assert.equal((await calls(page, 'autocomplete')).length, 1, 'applying an address does not look up again');

    // Editing the street again starts a fresh lookup with a new session token.
    await page.click(street);
    await page.keyboard.type(' W');
    await list.waitFor();
    const again = await calls(page, 'autocomplete');
    assert.equal(again.length, 2);
    assert.equal(again[1][1], '123 Main St W');
    assert.notEqual(again[1][2], token);

    // Leaving the field closes the list.
    await page.keyboard.press('Tab');
    await list.waitFor({ state: 'detached', timeout: 1000 });
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
});

test('address lookup failures and fallbacks', async () => {
  const cases = [
    {
      mode: 'details-fail',
      option: 0,
      geocode: '123 Main St, Austin, TX',
      expect: { street: '123 Main St', city: 'Austin', state: 'TX', zip: '78701' },
    },
    { mode: 'details-fail', option: 1, geocode: '123 Mainland Ave, Dallas, TX', expect: { street: '123 Main St' } },
    {
      mode: 'nothing',
      option: 0,
      geocode: '123 Main St, Austin, TX',
      message: 'Unable to apply that address. Please continue entering it manually.',
      expect: { street: '1234 Main', city: '' },
    },
  ];
  for (const c of cases) {
    const session = await gallery(`?address=${c.mode}`);
    const { page } = session;
    try {
      await page.click(street);
      await page.keyboard.type('1234 Main');
      await page.locator('#address-demo [role="option"]').nth(c.option).dispatchEvent('mousedown');
      await page.waitForFunction((n) => window.__fixture.addressCalls.filter((x) => x[0] === 'geocode').length === n, 1);
      assert.deepEqual((await calls(page, 'geocode')).map((x) => x[1]), [c.geocode], c.mode);
      if (c.message) {
        await page.getByText(c.message).waitFor();
      } else {
        await page.waitForFunction(() => window.__fixture.address.city !== '');
      }
      const applied = await address(page);
      for (const [key, value] of Object.entries(c.expect)) assert.equal(applied[key], value, `${c.mode} ${key}`);
    } finally {
      await session.close();
    }
  }

  const session = await gallery('?address=lookup-fail');
  try {
    await session.page.click(street);
    await session.page.keyboard.type('1234 Main');
    await session.page.getByText('Unable to load address suggestions right now.').waitFor();
    assert.equal(await session.page.locator('#address-demo [role="option"]').count(), 0);
  } finally {
    await session.close();
  }
});

test('the summary card folds its rows once there are more than two', async () => {
  const session = await gallery();
  const { page } = session;
  try {
    assert.equal(await page.locator('#summary-two details').count(), 0);
    const rowTexts = (sel) => page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(await rowTexts('#summary-two .pl-summary__row'), ['Patient: Ann Lee', 'Doctor: Dr. Jane Smith, OD']);

    const folded = page.locator('#summary-three details');
    assert.equal(await folded.count(), 1);
    assert.equal(await folded.getAttribute('open'), null);
    assert.deepEqual(await rowTexts('#summary-three summary'), ['Enrollment details Ann Lee']);
    assert.equal(await page.locator('#summary-three .pl-summary__patient').innerText(), 'Ann Lee');
    await page.click('#summary-three summary');
    assert.equal(await page.locator('#summary-three .pl-summary__row').count(), 3);
    assert.deepEqual(
      await page.locator('#summary-three .pl-summary__edit').evaluateAll((els) => els.map((e) => e.title)),
      ['Edit patient', 'Change product'],
    );
  } finally {
    await session.close();
  }
});

test('small components render as their properties say', async () => {
  const session = await gallery();
  try {
    const results = await session.page.evaluate(async () => {
      const { html, render } = await import('/js/views/html.js');
      const c = await import('/js/views/components.js');
      const scratch = document.createElement('div');
      document.body.append(scratch);
      const show = (vnode) => {
        render(null, scratch);
        render(vnode, scratch);
        return scratch;
      };
      const out = {};
      out.unknownIcon = show(html`<${c.Icon} name="no-such-icon" />`).innerHTML;
      const icon = show(html`<${c.Icon} name="check" size=${18} className="extra" />`).querySelector('svg');
      out.icon = [icon.getAttribute('class'), icon.getAttribute('width'), icon.getAttribute('viewBox'), icon.getAttribute('aria-hidden'), icon.children.length > 0];
      const gear = show(html`<${c.Icon} name="gear" size=${40} />`).querySelector('svg');
      out.gear = [gear.getAttribute('width'), gear.getAttribute('viewBox')];
      out.noActions = show(html`<${c.StepActions} onBack=${() => {}} onNext=${() => {}} />`).innerHTML;
      const actions = show(html`<${c.StepActions} nextLabel="Next" showClearCart />`).querySelector('.pl-cart-step-actions');
      out.actions = [actions.style.getPropertyValue('--pl-cart-step-actions-banner-url'), actions.querySelector('[title="Clear cart and start over"]')?.textContent.trim()];
      const pill = (tone, className, icon) =>
        show(html`<${c.StatusPill} tone=${tone} className=${className} icon=${icon}>x</${c.StatusPill}>`).querySelector('svg')?.getAttribute('class') ?? null;
      out.pills = [
        pill('error', 'pl-info-box'),
        pill('error', 'my-pl-info-box'),
        pill('error', undefined),
        pill('success', 'pl-status-panel wide'),
        pill('warning', 'pl-block-alert'),
        pill('info', 'pl-cart-step-status'),
        pill('info', undefined, 'gift'),
      ];
      const busy = show(html`<${c.Button} loading variant="secondary">Pay</${c.Button}>`).querySelector('button');
      out.loading = [busy.disabled, busy.getAttribute('aria-busy'), busy.className, [...busy.children].map((e) => e.getAttribute('class'))];
      let toggled = null;
      const toggle = show(html`<${c.ToggleRow} label="Billing same as shipping" checked=${true} onChange=${(v) => { toggled = v; }} />`).querySelector('[role="switch"]');
      toggle.click();
      out.toggle = [toggle.getAttribute('aria-checked'), toggle.textContent.trim(), toggled];
      const field = show(html`<${c.TextField} label="Email" error="Please enter a valid email address." />`);
      const input = field.querySelector('input');
      out.field = [input.getAttribute('aria-invalid'), input.getAttribute('autocomplete'), input.className, document.getElementById(input.getAttribute('aria-describedby'))?.textContent.trim(), field.querySelector('label').htmlFor === input.id];
      out.lone = show(html`<${c.ModalButtons} confirmLabel="OK" />`).querySelectorAll('.pl-button--full').length;
      out.slide = [show(html`<${c.StepSlide} show=${false}>x</${c.StepSlide}>`).innerHTML, show(html`<${c.StepSlide} show direction=${-1}>x</${c.StepSlide}>`).firstElementChild.className];
      render(null, scratch);
      scratch.remove();
      return out;
    });
    assert.equal(results.unknownIcon, '');
    assert.deepEqual(results.icon, ['lucide lucide-check extra', '18', '0 0 24 24', 'true', true]);
    assert.deepEqual(results.gear, ['16', '0 0 16 16']);
    assert.equal(results.noActions, '');
    assert.match(results.actions[0], /^url\("http:\/\/127\.0\.0\.1:\d+\/assets\/tallwyn-pellora-footer-bg\.png"\)$/);
    assert.equal(results.actions[1], 'Clear');
    assert.deepEqual(results.pills, [
      'lucide lucide-triangle-alert pl-status-pill__glyph',
      null,
      null,
      'lucide lucide-check pl-status-pill__glyph',
      'lucide lucide-triangle-alert pl-status-pill__glyph',
      'lucide lucide-info pl-status-pill__glyph',
      'lucide lucide-gift pl-status-pill__glyph',
    ]);
    assert.deepEqual(results.loading, [
      true,
      'true',
      'button pl-button--secondary pl-button--md pl-button--loading',
      ['lucide lucide-loader-circle pl-button__spinner animate-spin', 'pl-button__label'],
    ]);
    assert.deepEqual(results.toggle, ['true', 'On', false]);
    assert.deepEqual(results.field, ['true', 'off', 'text-input error', 'Please enter a valid email address.', true]);
    assert.equal(results.lone, 1);
    assert.deepEqual(results.slide, ['', 'pld-step-slide pld-step-slide--back']);
    assert.deepEqual(session.problems(), []);
  } finally {
    await session.close();
  }
});
