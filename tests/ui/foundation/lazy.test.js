// Views loaded when first shown, in Chromium: a lazy view draws its component
// however its module's arrival falls against the view's own first drawing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/browser.js';
import { sharedBrowser } from '../support/shared-browser.js';

const shared = sharedBrowser();

// Draws a lazy view into a scratch element with its module arriving (or failing) `when`.
async function drawLazyView(page, when) {
  return page.evaluate(async (arrival) => {
    const { html, render } = await import('/js/views/html.js');
    const { lazyView } = await import('/js/views/lazy.js');
    let settle;
    const loaded = new Promise((resolve, reject) => { settle = { resolve, reject }; });
    const module = { Shown: ({ text }) => html`<p class="shown">${text}</p>` };
    const View = lazyView(() => loaded, 'Shown');
    const box = document.createElement('div');
    document.body.append(box);

    View.preload().catch(() => {});
    if (arrival === 'before drawing') {
      settle.resolve(module);
      await loaded;
    }
    render(html`<${View} text="hello" />`, box);
    // The view's effect waits for a frame; this arrival comes before it.
    if (arrival === 'between drawing and effect') {
      settle.resolve(module);
      await loaded;
    }
    if (arrival === 'later') setTimeout(() => settle.resolve(module), 60);
    if (arrival === 'never (fails)') settle.reject(new Error('offline'));
    await new Promise((resolve) => setTimeout(resolve, 250));
    const drawn = box.innerHTML;
    box.remove();
    return drawn;
  }, when);
}

test('a lazy view shows its component whenever the module arrives, and a notice when it cannot load', async (t) => {
  const session = await openPage({ ...shared, path: '/__fixtures/components.html', waitForRoot: true });
  t.after(session.close);
  const shown = '<p class="shown">hello</p>';
  const cases = [
    ['before drawing', shown],
    ['between drawing and effect', shown],
    ['later', shown],
    ['never (fails)', '<p class="pld-load-failed" role="alert">This part of Pellora could not be loaded. Close and reopen Pellora.</p>'],
  ];
  for (const [when, expected] of cases) {
    await t.test(when, async () => assert.equal(await drawLazyView(session.page, when), expected));
  }
});
