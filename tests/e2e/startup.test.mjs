// Start-up of the user interface in the real binary over loopback, in headless Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findFiles, invokeFromPage, launchApp, openFirstScreen, readText, shareBrowserInFile, until } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 120000 };

test('first launch with an empty profile: splash, then the PO-32 home under the welcome dialog', T, async () => {
  // The full browser with a profile on disk: only it fetches the web manifest.
  const app = await launchApp({ firstRun: 'fresh', fullBrowser: true });
  try {
    const { page, context } = app;
    // The splash is there before the script has done anything. Watched from inside the page:
    // on a busy machine the driver's own polling may first look once the splash has gone.
    await context.addInitScript(() => {
      const seen = () => {
        const splash = document.querySelector('.fnw-splash');
        if (splash && window.__splashBeforeScript === undefined) {
          window.__splashBeforeScript = !document.getElementById('root')?.hasChildNodes();
        }
      };
      new MutationObserver(seen).observe(document, { childList: true, subtree: true });
    });
    // The browser fetches the web manifest on its own, and only with the session's cookie
    // does the served page let it through.
    let manifest = null;
    page.on('response', (r) => {
      if (new URL(r.url()).pathname === '/manifest.json') manifest = r.status();
    });
    await page.goto(app.server.url, { waitUntil: 'commit' });
    // At commit the document may not hold the splash yet, and "gone" would hold at once.
    await page.waitForFunction(() => window.__splashBeforeScript !== undefined, null, { timeout: 60000 });
    await page.locator('.fnw-splash').waitFor({ state: 'detached', timeout: 60000 });
    assert.equal(await page.evaluate(() => window.__splashBeforeScript), true, 'the splash was drawn before the page rendered');
    await page.locator('[data-workspace="ready"]').waitFor();
    assert.equal(new URL(page.url()).pathname, '/studio');
    assert.equal(await page.getByTestId('page-title').textContent(), 'Studio');
    await page.getByRole('dialog', { name: 'Welcome to Kestrine' }).waitFor();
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
    await until(() => manifest !== null, 'the manifest fetched', 30000);
    assert.equal(manifest, 200);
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

test('the start redirect to the device home adds a history entry: Back returns to "/", which leads home again', T, async () => {
  const app = await launchApp();
  try {
    const page = await openFirstScreen(app);
    assert.equal(new URL(page.url()).pathname, '/studio');
    const entries = await page.evaluate(() => history.length);
    // The entry before the redirect is the start address itself, not the blank tab.
    await page.goBack();
    await page.waitForURL((u) => u.pathname === '/studio');
    await page.getByTestId('studio').waitFor();
    assert.equal(await page.evaluate(() => history.length), entries);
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
    // The crash screen stays only until the Studio's code has loaded.
    await crash.waitFor({ state: 'detached', timeout: 10000 });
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
    await page.locator('.fnw-RecycleBinList').waitFor({ timeout: 30000 });
    assert.equal(new URL(page.url()).pathname, '/recycle-bin');
  } finally {
    await app.close();
  }
});

test('before the first screen the page reads only what that screen needs, each once; the rest follows it', T, async () => {
  const app = await launchApp();
  try {
    const { page, context } = app;
    await context.addInitScript(() => {
      const calls = [];
      window.__startCalls = calls;
      const plain = window.fetch;
      window.fetch = function (input, init) {
        const url = String(input?.url ?? input);
        if (url.includes('/ipc/')) {
          calls.push({
            command: decodeURIComponent(url.split('/ipc/')[1]),
            args: typeof init?.body === 'string' ? init.body : '',
            shown: !!document.querySelector('.fnw-splash--leaving') || !document.querySelector('.fnw-splash'),
          });
        }
        return plain.apply(this, arguments);
      };
    });
    await openFirstScreen(app);
    // The work that waited for the first screen has run: the Recycle Bin's start-up reads the journal.
    await page.waitForFunction(() => window.__startCalls.some((c) => c.command === 'plugin:fenwright-library|journal_list'),
      undefined, { timeout: 30000 });
    const calls = await page.evaluate(() => window.__startCalls);
    const before = calls.filter((c) => !c.shown);
    const writes = /\|(log|set|save)$/;
    const reads = before.filter((c) => !writes.test(c.command)).map((c) => `${c.command} ${c.args}`);
    assert.deepEqual(reads.filter((r, i) => reads.indexOf(r) !== i), [], 'a start-up read made twice before the first screen');
    const late = ['plugin:fenwright-library|journal_list', 'plugin:fenwright-library|recycle_list', 'plugin:fs|read_dir', 'po32_synth_hit',
      'credential_load', 'plugin:store|load {"path":"review.dat"'];
    assert.deepEqual(reads.filter((r) => late.some((l) => r.startsWith(l))), [], 'read before the first screen that it does not show');
    assert.equal(calls.filter((c) => c.command === 'plugin:fenwright-library|journal_list').length, 1);
  } finally {
    await app.close();
  }
});
