// The guided tour and the Guide as the shipped page lays them out, over loopback in headless
// Chromium: every tour card stays inside the window with its buttons in reach (also with the
// largest text), the sound step says where the sound panel really is, and on the PO-33 the
// Guide and Settings offer the PO-33's own help and no PO-32 tour.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { goTo, launchApp, openFirstScreen, shareBrowserInFile, until } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 240000 };

/** The card and its Next or finish button lie inside the window. */
const inside = (n, g) => {
  assert.ok(g.card.top >= 0 && g.card.bottom <= g.view && g.card.left >= 0 && g.card.right <= g.viewWidth,
    `step ${n}: card ${JSON.stringify(g.card)} in a ${g.viewWidth} x ${g.view} window`);
  assert.ok(g.action.top >= 0 && g.action.bottom <= g.view, `step ${n}: its action at ${g.action.top}–${g.action.bottom}`);
};

/** The card, its Next/finish button and its body as the window shows them now. */
const cardGeometry = (page) => page.evaluate(() => {
  const card = document.querySelector('[data-tour-step]');
  const r = card.getBoundingClientRect();
  const action = [...card.querySelectorAll('button')].find((b) => ['Next', 'Start Making Noise'].includes(b.textContent.trim()));
  const a = action.getBoundingClientRect();
  const body = card.querySelector('[data-tour-body]');
  return {
    card: { top: r.top, bottom: r.bottom, left: r.left, right: r.right }, action: { top: a.top, bottom: a.bottom }, view: innerHeight, viewWidth: innerWidth,
    overflows: body.scrollHeight > body.clientHeight + 1, bodyRole: body.getAttribute('role'), bodyName: body.getAttribute('aria-label'),
    text: body.textContent,
  };
});

/** Where the sound panel sits against the pads: the words the sound step must use. */
const panelWords = (page) => page.evaluate(() => {
  const panel = document.querySelector('[data-tour="sound"]').getBoundingClientRect();
  const pads = document.querySelector('[role="group"][aria-label^="Device pads"]').getBoundingClientRect();
  if (panel.left >= pads.right - 1) return 'on the right of the Studio';
  if (panel.right <= pads.left + 1) return 'on the left of the Studio';
  return panel.top >= pads.bottom - 1 ? null : 'unknown';
});

async function walkTour(page, { check }) {
  await page.evaluate(() => window.dispatchEvent(new Event('po32-show-tour')));
  for (let n = 1; ; n++) {
    const count = page.locator('[data-tour-count]');
    await until(async () => /^Step (\d+) of (\d+)$/.test(await count.textContent().catch(() => '')) && (await count.textContent()).startsWith(`Step ${n} `), `step ${n}`);
    const m = Number((await count.textContent()).split(' of ')[1]);
    // The ring and the card follow the target on the next frames.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The body learns that it scrolls from a resize observer, whose render a busy page may draw
    // a few frames later.
    await until(() => page.evaluate(() => {
      const body = document.querySelector('[data-tour-step] [data-tour-body]');
      return (body.scrollHeight > body.clientHeight + 1) === (body.getAttribute('role') === 'region');
    }), `step ${n}: the body's role to follow whether it scrolls`);
    await check(n, await cardGeometry(page));
    if (n === m) {
      await page.getByRole('button', { name: 'Start Making Noise' }).click();
      return m;
    }
    await page.getByRole('button', { name: 'Next', exact: true }).click();
  }
}

test('the tour: each card inside the window with the largest text, and the sound step where the panel is', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);
    await page.evaluate(() => localStorage.setItem('wrenfield_font_scale', '1.5'));
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor();
    await until(() => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ks-font-scale').trim() === '1.5'), 'the larger text');

    const scrolled = [];
    const steps = await walkTour(page, {
      async check(n, g) {
        if (g.overflows) scrolled.push(n);
        inside(n, g);
        if (g.overflows) assert.equal(g.bodyRole, 'region', `step ${n}: a body that scrolls is a region`);
        if (g.overflows) assert.equal(g.bodyName, (await page.locator('[data-tour-step] h4').textContent()).trim());
        if (n === 4) {
          const words = await panelWords(page);
          assert.ok(words, 'at 1280 px the panel is beside the pads');
          assert.ok(g.text.includes(words), `step 4 says "${words}": ${g.text}`);
          assert.doesNotMatch(g.text, /at the foot/);
        }
      },
    });
    assert.equal(steps, 7);
    assert.ok(scrolled.length > 0, 'with the largest text some step scrolls its body');
    await page.evaluate(() => localStorage.setItem('wrenfield_font_scale', '1'));

    // Narrower, the panel sits under the faceplate: the step says so.
    await page.setViewportSize({ width: 760, height: 900 });
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor();
    await walkTour(page, {
      async check(n, g) {
        inside(n, g);
        if (n !== 4) return;
        assert.equal(await panelWords(page), null, 'at 760 px the panel is under the pads');
        assert.match(g.text, /^The panel (under the faceplate|at the foot of the Studio) shapes the picked sound\./);
        const below = await page.evaluate(() => document.querySelector('[data-tour="sound"]').getBoundingClientRect().top + 160 > innerHeight);
        assert.equal(/Scroll down to its knobs/.test(g.text), below, `scrolling mentioned only when the knobs are out of sight: ${g.text}`);
      },
    });
  } finally {
    await app.close();
  }
});

test('on the PO-33 the Guide lists its own topics and Settings offers no PO-32 tour', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(app.server.url, { waitUntil: 'commit' });
    await page.evaluate(() => {
      localStorage.setItem('po_po33_support', 'true');
      localStorage.setItem('po_my_devices', '["po32","po33"]');
      localStorage.setItem('po_active_device', 'po33');
      localStorage.setItem('help-sidebar-opened', 'true');
    });
    await page.goto(new URL('/po33', app.origin).href);
    await page.locator('[data-workspace="ready"]').waitFor();
    const topics = () => page.locator('.fnw-GuidePanel .fnw-Guide-topic summary').allTextContents();
    const po33 = ['Back Up a PO-33', 'What a Backup Holds', 'Save Samples as WAV', 'Restore a PO-33'];
    await page.locator('.fnw-GuidePanel .fnw-Guide-topic').first().waitFor();
    assert.deepEqual(await topics(), po33);

    await goTo(page, '/settings?page=support');
    await page.getByRole('button', { name: 'Documentation' }).first().waitFor();
    assert.equal(await page.getByRole('button', { name: 'Show Me Around' }).count(), 0);
    assert.deepEqual(await topics(), po33);

    // The PO-32 chosen: its topics first, the PO-33's after them, and its tour offered.
    await page.getByRole('radiogroup', { name: 'Device' }).getByText('PO-32', { exact: true }).click();
    await page.waitForURL((u) => u.pathname === '/studio');
    await until(async () => (await topics())[0] === 'Send and Receive Mode', 'the PO-32 topics');
    const all = await topics();
    assert.deepEqual([all.length, all.slice(-4)], [18, po33]);
    await goTo(page, '/settings?page=support');
    await page.getByRole('button', { name: 'Show Me Around' }).waitFor();
  } finally {
    await app.close();
  }
});

/** The ring drawn around the page's element for the step, as the tour grows it (4 px, 7 px from the edges). */
const ringsTarget = (page, selector) => page.evaluate((sel) => {
  const target = document.querySelector(sel);
  const ring = document.querySelector('[data-tour-ring]');
  if (!target || !ring) return null;
  const t = target.getBoundingClientRect();
  const r = ring.getBoundingClientRect();
  const want = {
    left: Math.max(7, t.left - 4), top: Math.max(7, t.top - 4),
    right: Math.min(innerWidth - 7, t.right + 4), bottom: Math.min(innerHeight - 7, t.bottom + 4),
  };
  const near = (a, b) => Math.abs(a - b) <= 1;
  return near(r.left, want.left) && near(r.top, want.top) && near(r.right, want.right) && near(r.bottom, want.bottom);
}, selector);

test('steps 6 and 7 ring the Transfer page\'s send section and the Library\'s header once their pages are shown', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);
    await page.evaluate(() => window.dispatchEvent(new Event('po32-show-tour')));
    const count = page.locator('[data-tour-count]');
    const reach = async (n) => {
      for (;;) {
        const text = await count.textContent().catch(() => '');
        if (text.startsWith(`Step ${n} `)) return;
        await page.getByRole('button', { name: 'Next', exact: true }).click();
        await until(async () => (await count.textContent().catch(() => '')) !== text, `the step after "${text}"`);
      }
    };
    for (const [n, path, selector, title] of [
      [6, '/transfer', '[data-tour="send"]', 'To the Device and Back'],
      [7, '/library', '[data-tour="library"]', 'Save Your Work'],
    ]) {
      await reach(n);
      assert.equal((await page.locator('[data-tour-step] h4').textContent()).trim(), title);
      await page.waitForURL((u) => u.pathname === path);
      // The page's element exists once the page is drawn; the ring follows it from then on.
      await page.locator(selector).waitFor({ timeout: 30000 });
      await until(() => ringsTarget(page, selector), `step ${n}'s ring around ${selector}`, 30000);
    }
  } finally {
    await app.close();
  }
});
