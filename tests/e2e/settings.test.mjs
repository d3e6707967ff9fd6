// Settings, the export folder and the guided tour, in the real binary over loopback in headless
// Chromium: URL and history rules, the folder chosen through the dialog seam and confirmed once
// per run, and the tour's seven steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { appDataDir, launchApp, openFirstScreen, seedStoreFile, shareBrowserInFile, until } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 180000 };

async function goTo(page, path) {
  await page.evaluate((p) => {
    history.pushState(null, '', p);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);
}

const query = (page) => Object.fromEntries(new URL(page.url()).searchParams);

test('Settings: the URL names the open section, history and "Back to Settings" agree', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 480, height: 800 });
    await openFirstScreen(app);

    // An older `tab` becomes `page`; an alias resolves to its section.
    await goTo(page, '/settings?tab=help');
    await page.getByRole('heading', { name: 'Guides and Resources' }).waitFor();
    await until(() => JSON.stringify(query(page)) === JSON.stringify({ page: 'support' }), 'page=support');

    // A hidden section is not openable: the list, and `page` dropped.
    await goTo(page, '/settings?page=diagnostics');
    await page.getByText('Version 1.4.2').waitFor();
    await until(() => Object.keys(query(page)).length === 0, 'no page');
    assert.equal(await page.locator('[data-stack-row="diagnostics"]').count(), 0);

    // Opened from the list: pushed, and the window's back returns to the list.
    const before = await page.evaluate(() => history.length);
    await page.locator('[data-stack-row="devices"]').click();
    await until(() => query(page).page === 'devices', 'page=devices');
    assert.equal(await page.evaluate(() => history.state?.usr?.settingsPushed), true);
    assert.equal(await page.evaluate(() => history.length), before + 1);
    await page.getByRole('group', { name: 'My Pocket Operators' }).waitFor();
    await page.goBack();
    await until(() => !query(page).page, 'back to the list');
    assert.equal(new URL(page.url()).pathname, '/settings');
    await page.getByText('Version 1.4.2').waitFor();

    // At 700 px the rail offers Settings: choosing it over a pushed section returns to the list.
    await page.setViewportSize({ width: 700, height: 800 });
    await page.locator('[data-stack-row="devices"]').click();
    await until(() => query(page).page === 'devices', 'page=devices again');
    await page.locator('[data-destination-id="/settings"]').first().click();
    await until(() => !query(page).page, 'the list from the rail');
    assert.equal(await page.evaluate(() => history.length), before + 1);
    await page.setViewportSize({ width: 480, height: 800 });

    // Opened directly by URL: "Back to Settings" replaces the entry.
    await page.goto(new URL('/settings?page=about', app.origin).href);
    await page.locator('[data-workspace="ready"]').waitFor();
    await page.getByRole('heading', { name: 'Acknowledgements' }).waitFor();
    const direct = await page.evaluate(() => history.length);
    await page.getByRole('button', { name: 'Back to Settings' }).first().click();
    await until(() => !query(page).page, 'the list');
    assert.equal(await page.evaluate(() => history.length), direct);

    // Appearance: the theme picker moved here, with the palette and the font size.
    await page.locator('[data-stack-row="appearance"]').click();
    await page.locator('[data-fnw-theme-picker]').waitFor();
    await page.getByRole('radiogroup').filter({ has: page.getByRole('radio', { name: 'Larger' }) }).getByText('Larger', { exact: true }).click();
    await until(() => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ks-font-scale').trim() === '1.5'), 'font scale');
    assert.equal(await page.evaluate(() => localStorage.getItem('wrenfield_font_scale')), '1.5');
  } finally {
    await app.close();
  }
});

test('"My Pocket Operators": unticking the active PO-33 moves the view to the Studio', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    // In web storage before the launch page's first script: written after it, the choice could
    // land once that page had chosen the Studio to start on and before it rendered; the active
    // device then followed the Studio to PO-32, and unticking the PO-33 rightly stayed put.
    await app.context.addInitScript(() => {
      const choice = { po_po33_support: 'true', po_my_devices: '["po32","po33","po35"]', po_active_device: 'po33' };
      for (const [key, value] of Object.entries(choice)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    });
    await page.goto(app.server.url, { waitUntil: 'commit' });
    await page.goto(new URL('/settings?page=devices', app.origin).href);
    await page.locator('[data-workspace="ready"]').waitFor();
    const list = page.getByRole('group', { name: 'My Pocket Operators' });
    await list.waitFor();
    // Unticking the PO-35 keeps the active device: only the list changes.
    await list.getByRole('checkbox', { name: 'PO-35 Speak' }).click();
    await until(() => page.evaluate(() => localStorage.getItem('po_my_devices') === '["po32","po33"]'), 'po35 unticked');
    // The second tick is clicked once the list shows the first, as a user would see it.
    await until(async () => !(await list.getByRole('checkbox', { name: 'PO-35 Speak' }).isChecked()), 'PO-35 shown unticked');
    // On a slowed page, as on a busy machine: the stored choice re-renders its readers as the view
    // moves; nothing may keep the view on Settings or bring it back there.
    const cdp = await app.context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 8 });
    await list.getByRole('checkbox', { name: 'PO-33 K.O!' }).click();
    const where = () => page.evaluate(() => ({ url: location.pathname, devices: localStorage.getItem('po_my_devices'), active: localStorage.getItem('po_active_device') }));
    const moved = page.waitForURL((u) => u.pathname === '/studio', { timeout: 10000 })
      // The frames after the move, still slowed: where a late re-render would move the view back.
      .then(() => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
    await moved.catch(async (e) => {
      throw new Error(`unticking the active PO-33 left the view at ${JSON.stringify(await where())}: ${e.message}`);
    });
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await page.getByTestId('studio').waitFor();
    assert.deepEqual(await where(), { url: '/studio', devices: '["po32"]', active: 'po32' });
  } finally {
    await app.close();
  }
});

test('export folder: chosen, confirmed once after a restart, a cancel writes nothing, reset to Downloads', T, async () => {
  const base = join('/tmp', `kestrine-export-${process.pid}-${Date.now()}`);
  const queue = `${base}.queue`;
  const exports = join(base, 'exports');
  mkdirSync(exports, { recursive: true });
  writeFileSync(queue, '');
  const app = await launchApp({ env: { KESTRINE_TEST_DIALOG_QUEUE: queue } });
  try {
    // An unreadable file is recreated empty, without a copy.
    seedStoreFile(app.profile, 'export-folder.dat', {});
    writeFileSync(join(appDataDir(app.profile), 'export-folder.dat'), '{ not json');
    const downloads = join(app.profile.env.HOME, 'Downloads');
    const { page } = app;
    await openFirstScreen(app);
    const save = (name) => page.evaluate(async (n) => {
      await new Promise((r) => { const t = () => (window.__kestrineExport ? r() : setTimeout(t, 20)); t(); });
      return window.__kestrineExport.saveExportFile(new Blob(['kit']), n);
    }, name);

    await goTo(page, '/settings?page=studio');
    const card = page.locator('[data-settings-part="export-folder"]');
    await card.getByText('Downloads', { exact: true }).waitFor();
    writeFileSync(queue, `${JSON.stringify(exports)}\n`);
    await card.getByRole('button', { name: 'Choose Folder' }).click();
    await card.getByText(exports, { exact: true }).waitFor();
    await card.getByText("After a restart, I'll ask you to confirm this folder on your first export.").waitFor();
    const stored = () => {
      try {
        return JSON.parse(readFileSync(join(appDataDir(app.profile), 'export-folder.dat'), 'utf8'));
      } catch {
        return null;
      }
    };
    await until(() => stored()?.exportFolder === exports, 'the folder on disk');
    assert.deepEqual(stored(), { __schemaVersion: 1, exportFolder: exports });
    assert.deepEqual(readdirSync(appDataDir(app.profile)).filter((n) => n.includes('.corrupt-')), []);

    // Confirmed in this run: no question, and never over an existing file.
    assert.equal(await save('kit.wav'), join(exports, 'kit.wav'));
    assert.equal(await save('kit.wav'), join(exports, 'kit (2).wav'));
    await assert.rejects(save('../kit.wav'), /can't be used as a file name/);

    // After a restart the first export asks once; a cancel writes nothing.
    await app.restart();
    await openFirstScreen(app);
    writeFileSync(queue, 'null\n');
    assert.equal(await save('after.wav'), 'cancelled');
    assert.equal(existsSync(join(exports, 'after.wav')), false);
    writeFileSync(queue, `${JSON.stringify(exports)}\n`);
    assert.equal(await save('after.wav'), join(exports, 'after.wav'));
    // Asked once: the queue is empty now and a second export does not need it.
    assert.equal(await save('again.wav'), join(exports, 'again.wav'));

    // "Use Downloads": exports go to Downloads without a question.
    await goTo(page, '/settings?page=studio');
    await card.getByRole('button', { name: 'Use Downloads' }).click();
    await card.getByText('Downloads', { exact: true }).waitFor();
    await until(() => stored()?.exportFolder === '', 'reset on disk');
    assert.equal(await card.getByRole('button', { name: 'Use Downloads' }).getAttribute('aria-disabled'), 'true');
    assert.equal(await save('dl.wav'), join(downloads, 'dl.wav'));
    assert.equal(readFileSync(join(downloads, 'dl.wav'), 'utf8'), 'kit');
  } finally {
    await app.close();
  }
});

test('the tour from Settings: seven steps on their pages, then back, then the home', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);
    await goTo(page, '/settings?page=devices');
    await page.getByRole('group', { name: 'My Pocket Operators' }).waitFor();
    const entries = await page.evaluate(() => history.length);

    await page.evaluate(() => window.dispatchEvent(new Event('po32-show-tour')));
    const paths = [];
    for (let n = 1; n <= 7; n++) {
      await page.getByText(`Step ${n} of 7`).waitFor();
      paths.push(new URL(page.url()).pathname);
      if (n < 7) await page.getByRole('button', { name: 'Next', exact: true }).click();
    }
    assert.deepEqual(paths, ['/studio', '/studio', '/studio', '/studio', '/studio', '/transfer', '/library']);
    assert.equal(await page.getByRole('button', { name: 'Skip Tour' }).count(), 0, 'no Skip on the last step');
    assert.equal(await page.evaluate(() => history.length), entries, 'each step replaced the entry');
    await page.getByRole('button', { name: 'Start Making Noise' }).click();
    await page.waitForURL((u) => u.pathname === '/studio');
    assert.equal(await page.evaluate(() => localStorage.getItem('po32-tour-done')), 'true');
    await page.goBack();
    await page.waitForURL((u) => u.pathname === '/settings' && u.searchParams.get('page') === 'devices');

    // Skipped: back where it started, the focus on the button it had.
    const row = page.getByRole('checkbox', { name: 'PO-32 Tonic' });
    await row.focus();
    await page.evaluate(() => window.dispatchEvent(new Event('po32-show-tour')));
    await page.getByText('Step 1 of 7').waitFor();
    await page.getByRole('button', { name: 'Next', exact: true }).click();
    await page.getByRole('button', { name: 'Skip Tour' }).click();
    await page.waitForURL((u) => u.pathname === '/settings');
    await until(() => page.evaluate(() => document.activeElement?.getAttribute('aria-labelledby') && document.activeElement.textContent.includes('PO-32 Tonic')), 'focus back');
  } finally {
    await app.close();
  }
});
