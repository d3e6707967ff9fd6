// The app's frame (page frame over the adaptive shell) in the real binary over loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen, shareBrowserInFile } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 180000 };
const PINS = 'kestrine_mobile_tool_pins';

const shellState = (page) => page.evaluate(() => {
  const r = document.querySelector('.fnw-AdaptiveShell-root');
  return {
    size: r.getAttribute('data-size-class'), nav: r.getAttribute('data-nav'), short: r.getAttribute('data-short'),
    navLabel: document.querySelector('nav')?.getAttribute('aria-label') ?? null,
  };
});

async function resize(page, width, height, expectNav) {
  await page.setViewportSize({ width, height });
  await page.waitForFunction((n) => document.querySelector('.fnw-AdaptiveShell-root')?.getAttribute('data-nav') === n, expectNav);
}

const tabIds = (page) => page.locator('nav[data-fnw-app-nav] [data-destination-id]').evaluateAll((els) => els.map((e) => e.getAttribute('data-destination-id')));

test('the frame follows the window: sidebar, rail, tab bar, short rail; the gallery is drawn in it', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);
    const sweep = [
      [1280, 800, { size: 'expanded', nav: 'sidebar', short: 'false' }],
      [700, 800, { size: 'medium', nav: 'rail', short: 'false' }],
      [590, 800, { size: 'compact', nav: 'tabs', short: 'false' }],
      [605, 800, { size: 'compact', nav: 'tabs', short: 'false' }], // hysteresis holds compact
      [900, 420, { size: 'expanded', nav: 'rail', short: 'true' }],
      [1280, 800, { size: 'expanded', nav: 'sidebar', short: 'false' }],
    ];
    for (const [w, h, expected] of sweep) {
      await resize(page, w, h, expected.nav);
      assert.deepEqual(await shellState(page), { ...expected, navLabel: 'Main navigation' }, `${w}x${h}`);
    }
    const slots = await page.evaluate(() => ['root', 'header', 'title', 'actions', 'row', 'nav', 'main', 'navFooter']
      .filter((s) => !document.querySelector(`.fnw-AdaptiveShell-${s}`)));
    assert.deepEqual(slots, []);
    // Destinations by section, the Recycle Bin in the foot, the scroller and its geometry.
    const layout = await page.evaluate(() => ({
      groups: [...document.querySelectorAll('.fnw-AdaptiveShell-navGroup')].map((g) => [g.querySelector('.fnw-AdaptiveShell-sectionLabel')?.textContent ?? null,
        [...g.querySelectorAll('[data-destination-id]')].map((b) => b.getAttribute('data-destination-id'))]),
      foot: [...document.querySelectorAll('[data-foot-destinations] [data-destination-id]')].map((b) => b.getAttribute('data-destination-id')),
      scroller: document.querySelector('main[data-app-scroller]') !== null,
      height: document.documentElement.style.getPropertyValue('--po-shell-main-height'),
      drag: document.querySelector('header[data-drag-region]') !== null,
      actions: [...document.querySelectorAll('header [data-action-id]')].map((b) => b.getAttribute('aria-label')),
    }));
    assert.deepEqual(layout.groups, [['Pinned', ['/studio', '/transfer', '/library']], ['App', ['/settings']]]);
    assert.deepEqual(layout.foot, ['/recycle-bin']);
    assert.equal(layout.scroller, true);
    assert.match(layout.height, /^\d+px$/);
    assert.equal(layout.drag, true);
    // The theme action switches the scheme and names the other one.
    const scheme = () => page.evaluate(() => document.documentElement.getAttribute('data-mantine-color-scheme'));
    const first = await scheme();
    const label = (s) => (s === 'dark' ? 'Switch to light mode' : 'Switch to dark mode');
    assert.deepEqual(layout.actions, ['Show Guide', label(first)]);
    await page.getByRole('button', { name: label(first) }).click();
    await page.waitForFunction((f) => document.documentElement.getAttribute('data-mantine-color-scheme') !== f, first);
    await page.getByRole('button', { name: label(await scheme()) }).waitFor();
    // In the compact class Settings joins the header unless its tab shows; the theme action leaves.
    await resize(page, 400, 800, 'tabs');
    assert.deepEqual(await page.locator('header [data-action-id]').evaluateAll((els) => els.map((b) => b.getAttribute('aria-label'))), ['Settings']);
    await resize(page, 1280, 800, 'sidebar');

    await page.evaluate(() => { history.pushState(null, '', '/kit-gallery'); window.dispatchEvent(new PopStateEvent('popstate')); });
    await page.locator('main[data-app-scroller] [data-testid="kit-gallery"]').waitFor({ state: 'attached' });
    assert.equal(await page.getByTestId('page-title').textContent(), 'Kestrine');
    assert.equal(await page.locator('nav [data-destination-id="/kit-gallery"]').count(), 0);
  } finally {
    await app.close();
  }
});

test('the scroller\'s published geometry follows window resizes', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);
    // What the page published against what the scroller measures now.
    const geometry = () => page.evaluate(() => {
      const main = document.querySelector('main[data-app-scroller]');
      const css = (n) => document.documentElement.style.getPropertyValue(n);
      const bottom = Math.max(0, Math.round(window.innerHeight - main.getBoundingClientRect().bottom));
      return { published: [css('--po-shell-main-height'), css('--po-shell-bottom')], measured: [`${main.clientHeight}px`, `${bottom}px`] };
    });
    const seen = [];
    for (const [w, h, nav] of [[1280, 640, 'sidebar'], [500, 800, 'tabs'], [520, 700, 'tabs'], [1280, 800, 'sidebar']]) {
      await resize(page, w, h, nav);
      await page.waitForFunction(() => {
        const main = document.querySelector('main[data-app-scroller]');
        return document.documentElement.style.getPropertyValue('--po-shell-main-height') === `${main.clientHeight}px`;
      });
      const g = await geometry();
      assert.deepEqual(g.published, g.measured, `${w}x${h}`);
      seen.push(g.published[1]);
    }
    // The tab bar sits below the scroller in the narrow window.
    assert.notEqual(seen[1], '0px');
    assert.equal(seen[3], '0px');
  } finally {
    await app.close();
  }
});

test('"Collapse Sidebar" survives a reload', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);
    const collapse = page.getByRole('button', { name: 'Collapse Sidebar' });
    assert.equal(await collapse.getAttribute('aria-expanded'), 'true');
    await collapse.click();
    await page.waitForFunction(() => document.querySelector('.fnw-AdaptiveShell-root').getAttribute('data-nav') === 'rail');
    assert.equal(await page.evaluate(() => localStorage.getItem('kestrine_sidebar')), 'collapsed');
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor();
    assert.equal((await shellState(page)).nav, 'rail');
    const expand = page.getByRole('button', { name: 'Expand Sidebar' });
    assert.equal(await expand.getAttribute('aria-expanded'), 'false');
    await expand.click();
    await page.waitForFunction(() => document.querySelector('.fnw-AdaptiveShell-root').getAttribute('data-nav') === 'sidebar');
    assert.equal(await page.evaluate(() => localStorage.getItem('kestrine_sidebar')), 'expanded');
  } finally {
    await app.close();
  }
});

test('Edit Shortcuts: texts, announcements, focus, Save writes the pins and the tabs follow', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 400, height: 800 });
    await openFirstScreen(app);
    assert.deepEqual(await tabIds(page), ['/studio', '/transfer', '/library']);
    const allTools = page.getByRole('button', { name: 'All Tools' });
    await allTools.click();
    const drawer = page.getByRole('dialog', { name: 'All Tools' });
    await drawer.waitFor();
    assert.ok(await drawer.getByRole('button', { name: 'Guide' }).isVisible());
    await drawer.getByRole('button', { name: 'Edit Shortcuts' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit Shortcuts' });
    await editor.waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Close');
    assert.match(await editor.textContent(), /Choose exactly three shortcuts\. Remove one to make room for another tool\. All Tools always stays in the navigation\./);
    // Settings can't be pinned: listed without a Pin button.
    assert.equal(await editor.locator('[data-destination-id="/settings"]').count(), 1);
    assert.equal(await editor.getByRole('button', { name: 'Pin Settings' }).count(), 0);
    const save = editor.getByRole('button', { name: 'Save' });
    assert.equal(await save.isEnabled(), true);
    const live = page.locator('[data-all-tools-live]');

    await editor.getByRole('button', { name: 'Remove Transfer & Import' }).click();
    await page.waitForFunction(() => document.querySelector('[data-all-tools-live]')?.textContent === 'Transfer & Import removed. Choose another tool before saving.');
    assert.equal(await save.isEnabled(), false);
    assert.match(await editor.textContent(), /Pin 1 more shortcut to save\./);
    // Focus moved to the row that took its place.
    await page.waitForFunction(() => document.activeElement?.closest('[data-pin-row]')?.getAttribute('data-pin-row') === '/library');
    // The kit's footer row: Save stays focusable, described by its reason, and does nothing.
    assert.equal(await editor.getByRole('group', { name: 'Shortcut Actions' }).getAttribute('data-placement'), 'footer');
    assert.equal(await save.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby'))?.textContent), 'Pin 1 more shortcut to save.');
    await save.click({ force: true });
    assert.equal(await live.textContent(), 'Transfer & Import removed. Choose another tool before saving.');

    await editor.getByRole('button', { name: 'Pin Transfer & Import' }).click();
    assert.equal(await live.textContent(), 'Transfer & Import added.');
    await editor.getByRole('button', { name: 'Move Transfer & Import up' }).click();
    assert.equal(await live.textContent(), 'Transfer & Import moved to position 2 of 3.');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Move Transfer & Import up');
    await editor.getByRole('button', { name: 'Move Studio down' }).click();
    assert.equal(await live.textContent(), 'Studio moved to position 2 of 3.');
    await save.click();
    assert.equal(await live.textContent(), 'Shortcuts saved.');
    await page.waitForFunction(() => document.activeElement?.textContent === 'Edit Shortcuts');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), PINS), '{"version":1,"pinnedIds":["/transfer","/studio","/library"]}');
    assert.deepEqual(await tabIds(page), ['/transfer', '/studio', '/library']);

    // Reset Defaults then Save brings the defaults back.
    await drawer.getByRole('button', { name: 'Edit Shortcuts' }).click();
    await editor.getByRole('button', { name: 'Reset Defaults' }).click();
    assert.equal(await live.textContent(), 'Default shortcuts selected. Save to apply.');
    await editor.getByRole('button', { name: 'Save' }).click();
    assert.deepEqual(await tabIds(page), ['/studio', '/transfer', '/library']);
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'All Tools');

    // Choosing a row navigates; the active destination outside the tabs marks "All Tools".
    await allTools.click();
    await drawer.locator('[data-destination-id="/settings"]').click();
    await page.waitForURL((u) => u.pathname === '/settings');
    await page.waitForFunction(() => document.querySelector('[data-all-tools]')?.getAttribute('aria-current') === 'page');
  } finally {
    await app.close();
  }
});

test('stored pins: garbage or throwing storage gives the defaults; PO-33 keeps its own key', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 400, height: 800 });
    await openFirstScreen(app);
    await page.evaluate((k) => localStorage.setItem(k, '{"version":1,"pinnedIds":["/library","/nowhere",7]}'), PINS);
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor();
    // A stale id is dropped and the slot filled from the defaults.
    assert.deepEqual(await tabIds(page), ['/library', '/studio', '/transfer']);
    await page.evaluate((k) => localStorage.setItem(k, '{garbage'), PINS);
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor();
    assert.deepEqual(await tabIds(page), ['/studio', '/transfer', '/library']);

    await page.addInitScript((k) => {
      const get = Storage.prototype.getItem;
      const set = Storage.prototype.setItem;
      Storage.prototype.getItem = function (key) { if (key === k) throw new Error('denied'); return get.call(this, key); };
      Storage.prototype.setItem = function (key, v) { if (key === k) throw new Error('denied'); return set.call(this, key, v); };
    }, PINS);
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor();
    assert.deepEqual(await tabIds(page), ['/studio', '/transfer', '/library']);
    await page.getByRole('button', { name: 'All Tools' }).click();
    await page.getByRole('button', { name: 'Edit Shortcuts' }).click();
    await page.getByRole('button', { name: 'Move Studio down' }).click();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    assert.deepEqual(await tabIds(page), ['/transfer', '/studio', '/library']);
    assert.equal(app.consoleLines.filter((l) => l.startsWith('pageerror')).length, 0);
  } finally {
    await app.close();
  }

  const po33 = await launchApp();
  try {
    const { page } = po33;
    await page.setViewportSize({ width: 400, height: 800 });
    await openFirstScreen(po33);
    await page.evaluate(() => {
      localStorage.setItem('po_po33_support', 'true');
      localStorage.setItem('po_my_devices', '["po33"]');
      localStorage.setItem('po_active_device', 'po33');
      localStorage.setItem('kestrine_mobile_tool_pins_po33', '{"version":1,"pinnedIds":["/po33-samples"]}');
    });
    await page.goto(new URL('/po33', po33.origin).href);
    await page.locator('[data-workspace="ready"]').waitFor();
    assert.deepEqual(await tabIds(page), ['/po33-samples', '/po33']);
    await page.getByRole('button', { name: 'All Tools' }).click();
    await page.getByRole('button', { name: 'Edit Shortcuts' }).click();
    assert.match(await page.getByRole('dialog', { name: 'Edit Shortcuts' }).textContent(), /Choose exactly two shortcuts\./);
    await page.getByRole('button', { name: 'Move PO-33 Backups up' }).click();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('kestrine_mobile_tool_pins_po33')), '{"version":1,"pinnedIds":["/po33","/po33-samples"]}');
    assert.equal(await page.evaluate(() => localStorage.getItem('kestrine_mobile_tool_pins')), null);
  } finally {
    await po33.close();
  }
});

test('guide: help sidebar when wide, else a sheet with its own history entry, Back and focus return', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1180, height: 800 });
    await openFirstScreen(app);
    await page.getByRole('button', { name: 'Show Guide' }).click();
    await page.locator('.fnw-AdaptiveShell-inspector section[data-help-exempt]').waitFor();
    assert.equal(await page.locator('.fnw-AdaptiveShell-inspector h2').textContent(), 'Guide');
    assert.equal(await page.evaluate(() => localStorage.getItem('help-sidebar-opened')), 'true');
    await page.getByRole('button', { name: 'Hide Guide' }).click();
    await page.locator('.fnw-AdaptiveShell-inspector').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('help-sidebar-opened')), 'false');

    await resize(page, 1179, 800, 'sidebar');
    const open = page.getByRole('button', { name: 'Open Guide' });
    const before = await page.evaluate(() => history.length);
    await open.click();
    const sheet = page.getByRole('dialog', { name: 'Guide' });
    await sheet.waitFor();
    assert.deepEqual(await page.evaluate(() => [history.length, history.state?.usr, location.pathname]), [before + 1, { poGuide: true }, '/studio']);
    await sheet.getByRole('button', { name: 'Close' }).click();
    await sheet.waitFor({ state: 'detached' });
    await page.waitForFunction(() => !history.state?.usr?.poGuide);
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Open Guide');

    // Browser Back closes it too; the sheet gives way when the window grows wide enough.
    await open.click();
    await sheet.waitFor();
    await page.goBack();
    await sheet.waitFor({ state: 'detached' });
    await open.click();
    await sheet.waitFor();
    await page.setViewportSize({ width: 1280, height: 800 });
    await sheet.waitFor({ state: 'detached' });
    await page.waitForFunction(() => !history.state?.usr?.poGuide);

    // From All Tools in a narrow window.
    await resize(page, 400, 800, 'tabs');
    await page.getByRole('button', { name: 'All Tools' }).click();
    await page.getByRole('dialog', { name: 'All Tools' }).getByRole('button', { name: 'Guide' }).click();
    await sheet.waitFor();
    assert.deepEqual(await page.evaluate(() => history.state?.usr), { poGuide: true, poGuideFromAllTools: true });
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'All Tools');
  } finally {
    await app.close();
  }
});
