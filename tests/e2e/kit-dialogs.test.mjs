// The kit's dialogs, menus, toasts, stage and stack navigation in the test-build gallery,
// over loopback in headless Chromium.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen, until } from './harness.mjs';

const T = { timeout: 120000 };
let app;
let page;

async function openGallery({ width = 1200, height = 800 } = {}) {
  await page.setViewportSize({ width, height });
  await page.evaluate(() => { history.pushState(null, '', '/kit-gallery'); window.dispatchEvent(new PopStateEvent('popstate')); });
  await page.getByTestId('kit-confirm').waitFor();
}

/** Leaves the gallery and comes back, so each test starts from fresh fixtures. */
async function freshGallery(size) {
  await page.evaluate(() => { history.pushState(null, '', '/settings'); window.dispatchEvent(new PopStateEvent('popstate')); });
  await page.getByTestId('kit-confirm').waitFor({ state: 'detached' });
  await openGallery(size);
}

before(async () => {
  app = await launchApp();
  page = await openFirstScreen(app);
  await openGallery();
});

after(async () => {
  await app?.close();
});

test('a destructive confirmation focuses Cancel, never the destructive button', T, async () => {
  await freshGallery();
  const result = page.getByTestId('kit-confirm-result');
  await page.getByRole('button', { name: 'Delete Kick 01' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete Permanently?' });
  await dialog.waitFor();
  await dialog.getByText('Delete Kick 01 for good? This can’t be undone.').waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
  const confirm = dialog.getByRole('button', { name: 'Delete', exact: true });
  assert.equal(await confirm.getAttribute('data-fnw-destructive'), '');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await result.textContent(), 'cancelled');

  await page.getByRole('button', { name: 'Delete Kick 01' }).click();
  await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await result.textContent(), 'confirmed');
});

test('on a phone the confirmation is a bottom sheet that still focuses Cancel', T, async () => {
  await freshGallery({ width: 390, height: 800 });
  await page.getByRole('button', { name: 'Delete Kick 01' }).click();
  const dialog = page.getByRole('dialog', { name: 'Delete Permanently?' });
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('data-presentation'), 'bottom');
  assert.equal(await dialog.getAttribute('data-detent'), 'full');
  await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('kit-confirm-result').textContent(), 'cancelled');
});

test('the menu is a searchable sheet on a phone', T, async () => {
  await freshGallery({ width: 390, height: 800 });
  await page.getByTestId('kit-menu').getByRole('button', { name: 'Gallery Actions' }).click();
  const menu = page.getByRole('menu', { name: 'Gallery Actions' });
  await menu.waitFor();
  assert.equal(await menu.locator('[data-sheet-item]').count(), 4);
  const search = page.getByRole('searchbox', { name: 'Search Gallery Actions' });
  await search.fill('zz');
  await page.getByText('Nothing matches “zz”.').waitFor();
  await page.getByText('Check the spelling, or clear the search to see all 4.').waitFor();
  await page.getByRole('button', { name: 'Clear Search' }).first().click();
  await page.waitForFunction(() => document.querySelectorAll('[data-sheet-item]').length === 4);
  assert.equal(await search.evaluate((el) => el === document.activeElement), true);
  await search.fill('dup');
  await page.waitForFunction(() => document.querySelectorAll('[data-sheet-item]').length === 1);
  await page.getByRole('status').filter({ hasText: '1 match' }).waitFor({ state: 'attached' });
  await menu.getByRole('menuitem', { name: 'Duplicate' }).click();
  await menu.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelector('[data-testid="kit-menu-result"]')?.textContent === 'duplicate');
});

test('a toast rises above the page bar and holds when it cannot', T, async () => {
  await freshGallery({ width: 1200, height: 800 });
  const bar = page.getByRole('group', { name: 'Page Actions' });
  await bar.waitFor();
  assert.equal(await bar.getAttribute('data-toast-clear'), '');
  await page.getByRole('button', { name: 'Save Gallery' }).dblclick();
  assert.equal(await page.getByTestId('kit-bar-count').textContent(), '1', 'a double click runs the action once');

  await page.getByRole('button', { name: 'Show Sticky Toast' }).click();
  const first = page.locator('.fnw-toasts .mantine-Notification-root').filter({ hasText: /Gallery toast/ }).first();
  await first.waitFor();
  await page.waitForFunction(() => {
    const bar = document.querySelector('[data-toast-clear]').getBoundingClientRect();
    const note = document.querySelector('.fnw-toasts .mantine-Notification-root').getBoundingClientRect();
    return Math.abs(bar.top - 12 - note.bottom) <= 1.5;
  }, null, { timeout: 5000 });
  assert.match(await page.evaluate(() => document.documentElement.style.getPropertyValue('--fnw-toast-lift')), /^\d+px$/);

  // Three toasts in a low window would have to rise over the header: they are held.
  await page.getByRole('button', { name: 'Show Sticky Toast' }).click();
  await page.getByRole('button', { name: 'Show Toast' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.fnw-toasts .mantine-Notification-root').length >= 2);
  await page.setViewportSize({ width: 1200, height: 260 });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-fnw-toast-place') === 'hold', null, { timeout: 5000 });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.fnw-toasts[data-position="bottom-right"]')).visibility), 'hidden');
  const timed = page.locator('.fnw-toasts .mantine-Notification-root').filter({ hasText: 'This one closes by itself.' });
  await page.waitForTimeout(5000);
  assert.equal(await timed.count(), 1, 'a held toast does not time out');

  await page.setViewportSize({ width: 1200, height: 800 });
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-fnw-toast-place'), null, { timeout: 5000 });
  await timed.waitFor({ state: 'visible' });
  await timed.waitFor({ state: 'detached', timeout: 8000 });
  for (const close of await page.locator('.fnw-toasts .mantine-Notification-closeButton').all()) await close.click().catch(() => {});
});

test('the stage fits its plate and lets go of held pads when the window loses focus', T, async () => {
  await freshGallery({ width: 1200, height: 800 });
  const released = page.getByTestId('kit-stage-released');
  await page.getByRole('button', { name: 'Open Stage' }).click();
  const stage = page.getByRole('dialog', { name: 'Gallery Stage' });
  await stage.waitFor();
  // The stage fits again each time it is measured, and a busy page may first measure the
  // area before the dialog has its full size: take the fit once it has held for half a second.
  let shown = '';
  let since = 0;
  await until(async () => {
    const text = await page.getByTestId('kit-stage-fit').textContent();
    if (text !== shown) [shown, since] = [text, Date.now()];
    return shown.startsWith('{') && Date.now() - since >= 500;
  }, 'the stage to settle on its fit');
  const fit = JSON.parse(shown);
  assert.ok(fit.scale > 1 && fit.scale <= 2, `scale ${fit.scale}`);
  assert.equal(fit.scale, fit.fitted);
  const plate = await page.getByTestId('kit-stage-plate').boundingBox();
  assert.ok(Math.abs(plate.width - 600 * fit.scale) < 1 && Math.abs(plate.height - 400 * fit.scale) < 1);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');

  const before = Number(await released.textContent());
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.waitForFunction((n) => Number(document.querySelector('[data-testid="kit-stage-released"]').textContent) === n + 1, before);
  await page.keyboard.press('Escape');
  await stage.waitFor({ state: 'detached' });
  assert.ok(Number(await released.textContent()) >= before + 2, 'closing releases too');
});

test('settings push a page on a phone and Escape goes back to its row', T, async () => {
  await freshGallery({ width: 390, height: 800 });
  const settings = page.getByTestId('kit-settings');
  const nav = settings.getByRole('navigation', { name: 'Gallery Settings' });
  await nav.waitFor();
  await settings.locator('[data-stack-row="beta"]').click();
  const title = settings.getByRole('heading', { name: 'Beta', level: 2 });
  await title.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Beta' && document.activeElement.tagName === 'H2');
  await settings.getByRole('button', { name: 'Back to Gallery Settings' }).waitFor();
  assert.equal(await settings.locator('[data-layout]').first().getAttribute('data-layout'), 'stack');
  await page.keyboard.press('Escape');
  await nav.waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-stack-row') === 'beta');
});

test('the card focuses its last action and goes back on Escape', T, async () => {
  await freshGallery({ width: 1200, height: 800 });
  await page.getByRole('button', { name: 'Open Card' }).click();
  const card = page.getByRole('dialog', { name: 'Gallery Card' });
  await card.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Start');
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'detached' });
});
