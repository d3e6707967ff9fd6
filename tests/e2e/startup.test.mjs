// Start-up of the user interface in the real binary over loopback, in headless Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findFiles, invokeFromPage, launchApp, openFirstScreen, readText } from './harness.mjs';

const T = { timeout: 120000 };

test('first launch with an empty profile: splash, then the PO-32 home', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.goto(app.server.url, { waitUntil: 'commit' });
    // The splash is there before the script has done anything.
    await page.locator('.fnw-splash').first().waitFor({ state: 'attached', timeout: 15000 });
    await page.locator('.fnw-splash').waitFor({ state: 'detached', timeout: 30000 });
    await page.locator('[data-workspace="ready"]').waitFor();
    assert.equal(new URL(page.url()).pathname, '/studio');
    assert.equal(await page.getByTestId('page-title').textContent(), 'Studio');
    const state = await page.evaluate(() => ({
      platform: document.documentElement.getAttribute('data-fnw-platform'),
      launched: localStorage.getItem('po-launched'),
      busy: document.getElementById('root').getAttribute('aria-busy'),
      splashCss: !!document.getElementById('fnw-splash-css'),
      inShell: typeof window.__KESTRINE__ === 'object',
    }));
    assert.deepEqual(state, { platform: 'linux', launched: '1', busy: null, splashCss: false, inShell: true });
    // The shell reports the version the page carries.
    const version = await invokeFromPage(page, 'plugin:app|version');
    assert.deepEqual(version, { status: 200, body: '"1.4.2"' });
  } finally {
    await app.close();
  }
});

test('"App starting" reaches session.log', T, async () => {
  const app = await launchApp();
  try {
    await openFirstScreen(app);
    const probe = await invokeFromPage(app.page, 'plugin:log|log', { level: 3, message: 'e2e probe' });
    assert.equal(probe.status, 200, `the log plugin answered ${probe.body}`);
    let text = '';
    for (let i = 0; i < 50 && !text.includes('App starting'); i++) {
      await new Promise((r) => setTimeout(r, 100));
      text = findFiles(app.profile.dir, 'session.log').map(readText).join('\n');
    }
    assert.match(text, /App starting/);
  } finally {
    await app.close();
  }
});

test('"/backup" lands on "/transfer" without a history entry of its own', T, async () => {
  const app = await launchApp();
  try {
    const page = await openFirstScreen(app);
    const before = await page.evaluate(() => {
      const n = history.length;
      history.pushState(null, '', '/backup');
      window.dispatchEvent(new PopStateEvent('popstate'));
      return n;
    });
    await page.waitForURL((u) => u.pathname === '/transfer');
    await page.getByTestId('page-title').filter({ hasText: 'Transfer & Import' }).waitFor();
    assert.equal(await page.evaluate(() => history.length), before + 1);
    await page.goBack();
    await page.waitForURL((u) => u.pathname === '/studio');
    // Typed into the address, and any unknown path, the same rules hold.
    await page.goto(new URL('/backup', app.origin).href);
    await page.waitForURL((u) => u.pathname === '/transfer');
    await page.goto(new URL('/no-such-page', app.origin).href);
    await page.waitForURL((u) => u.pathname === '/studio');
  } finally {
    await app.close();
  }
});

test('a page that throws while rendering shows the crash screen inside the frame', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.route('**/assets/RecycleBin-*.js', (route) => route.fulfill({
      contentType: 'text/javascript',
      body: 'export default function RecycleBin() { throw new Error("injected render failure"); }',
    }));
    await openFirstScreen(app);
    await page.locator('[data-destination-id="/recycle-bin"]').click();
    const crash = page.getByTestId('crash-screen');
    await crash.waitFor();
    assert.match(await crash.textContent(), /This Screen Stopped Working/);
    await page.getByText('Error Details').click();
    assert.match(await crash.textContent(), /Kestrine 1\.4\.2[\s\S]*Page: \/recycle-bin[\s\S]*injected render failure/);
    // Header and navigation stay usable.
    assert.equal(await page.getByTestId('page-title').textContent(), 'Recycle Bin');
    await page.locator('[data-destination-id="/studio"]').click();
    await page.waitForURL((u) => u.pathname === '/studio');
    assert.equal(await crash.count(), 0);
  } finally {
    await app.close();
  }
});

test('a page whose code fails to load shows the crash screen, and Reload reloads the page', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.route('**/assets/RecycleBin-*.js', (route) => route.abort());
    await openFirstScreen(app);
    await page.locator('[data-destination-id="/recycle-bin"]').click();
    await page.getByTestId('crash-screen').waitFor();
    await page.unroute('**/assets/RecycleBin-*.js');
    await Promise.all([
      page.waitForEvent('load'),
      page.getByRole('button', { name: 'Reload' }).click(),
    ]);
    await page.getByTestId('screen-not-ready').waitFor({ timeout: 30000 });
    assert.equal(new URL(page.url()).pathname, '/recycle-bin');
  } finally {
    await app.close();
  }
});
