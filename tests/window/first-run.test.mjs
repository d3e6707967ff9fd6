// In the real window: a first run in a fresh profile to the Studio, then a setting made in
// Settings and the first run itself still in force after the window is closed and started again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { By, appDataDir, startWindow, storeFile, until, xpathLiteral } from './harness.mjs';

const AGREE = 'I have read and agree to the Terms of Service and Privacy Policy';
const UNDERSTAND = "I understand this is unofficial software, and I'll back up my Pocket Operator first.";
const PICKER = 'Which Pocket Operators Do You Have?';

const PO35_TILE = '[aria-label="My Pocket Operators"] .ks-device-tile[data-family="po35"]';
const label = (win, text) => win.driver.findElement(By.xpath(`//label[normalize-space(.)=${xpathLiteral(text)}]`));
const path = (win) => win.exec(() => location.pathname);
const theme = (win) => win.exec(() => ({
  classes: [...document.body.classList].filter((c) => c.startsWith('theme-')),
  stored: localStorage.getItem('kestrine_theme'),
}));

test('first run to the Studio; its answers and the theme kept across a relaunch', { timeout: 180000 }, async (t) => {
  const win = await startWindow({ firstRun: 'fresh' });
  t.after(() => win.close());

  await t.test('the welcome and the device picker lead to the Studio', async () => {
    await win.waitText('Welcome to Kestrine', 30000);
    const proceed = await win.button('Continue with Kestrine');
    assert.equal(await proceed.getAttribute('aria-disabled'), 'true');
    // A link goes to the system's browser (the opener stand-in); the window stays on the app.
    await win.clickButton('Terms of Service');
    await until(() => win.openerLog().length === 1, 10000, 'the opener');
    assert.deepEqual(win.openerLog(), ['https://fenwright.com/terms']);
    assert.match(await win.exec(() => location.href), /^kestrine-app:\/\/localhost\//);
    await (await label(win, AGREE)).click();
    await (await label(win, UNDERSTAND)).click();
    await until(async () => (await proceed.getAttribute('aria-disabled')) !== 'true', 5000, 'Continue to be enabled');
    await proceed.click();
    await win.waitText(PICKER);
    const ack = await until(() => storeFile(win, 'first-run.dat'), 10000, 'first-run.dat');
    assert.equal(ack.po_first_run_ack.version, 1);
    await (await win.driver.findElement(By.css('.ks-device-tile[data-family="po32"]'))).click();
    await win.clickButton('Continue');
    await win.find('studio', 20000);
    await until(async () => (await path(win)) === '/studio', 5000, 'the Studio route');
    const devices = await until(() => {
      const d = storeFile(win, 'devices.dat');
      return d && d.po_device_picker_done === 'true' ? d : null;
    }, 10000, 'devices.dat');
    assert.equal(devices.po_my_devices, '["po32"]');
  });

  await t.test('a theme and an export folder picked in Settings, and the first run, survive closing and starting the window', async () => {
    await win.go('/settings');
    await win.clickButton('Change Theme');
    await win.clickButton('Select Oxide theme');
    await until(async () => (await theme(win)).stored === 'oxide', 5000, 'the theme stored');
    // The folder comes through the native dialog, answered by the stand-in.
    const exports = join(win.profile.dir, 'exports');
    mkdirSync(exports);
    await win.go('/settings?page=studio');
    const card = By.css('[data-settings-part="export-folder"]');
    await win.waitText('Downloads');
    win.answerDialog(exports);
    await (await win.driver.findElement(card)).findElement(By.xpath('.//button[normalize-space(.)="Choose Folder"]')).click();
    await win.waitText(exports);
    await until(() => storeFile(win, 'export-folder.dat')?.exportFolder === exports, 5000, 'the folder stored');

    await win.relaunch();
    await win.find('studio', 20000);
    assert.deepEqual(await theme(win), { classes: ['theme-oxide'], stored: 'oxide' });
    // The page's web storage is kept in the app's own data folder.
    assert.ok(existsSync(join(appDataDir(win.profile), 'EBWebView', 'localstorage')), 'web storage under the app data folder');
    await win.go('/settings?page=studio');
    await win.waitText(exports);
    await win.waitText("After a restart, I'll ask you to confirm this folder on your first export.");
    // Nothing of the first run is asked again.
    await new Promise((r) => setTimeout(r, 700));
    assert.equal((await win.driver.findElements(By.css('[role="dialog"]'))).length, 0);
  });

  await t.test('a device ticked just before a reload, or unticked just before the window closes, stays so, in devices.dat too', async () => {
    await win.go('/settings?page=devices');
    await win.waitText('PO-35 Speak');
    // The tick and the reload in one task: the page goes before its file write can end.
    await win.exec((tile) => {
      window.beforeReload = true;
      document.querySelector(tile).click();
      location.reload();
    }, PO35_TILE);
    await until(() => win.exec(() => !window.beforeReload && !!document.querySelector('[data-workspace="ready"]')).catch(() => false),
      20000, 'the reloaded page');
    await until(() => storeFile(win, 'devices.dat')?.po_my_devices === '["po32","po35"]', 10000, 'the tick in devices.dat')
      .catch(async (e) => {
        const page = await win.exec(() => [localStorage.getItem('po_my_devices'), localStorage.getItem('kestrine_unsaved:devices.dat')]);
        throw new Error(`${e.message}: web storage holds ${page[0]} (unsaved: ${page[1]}), devices.dat ${JSON.stringify(storeFile(win, 'devices.dat'))}`);
      });
    assert.equal(await win.exec(() => localStorage.getItem('po_my_devices')), '["po32","po35"]');

    // Unticked and the window closed at once: the untick is in the file by the time the program
    // has ended (web storage is not flushed when it ends that fast), and the next start keeps it.
    await win.closeWindow({ clickFirst: PO35_TILE });
    assert.equal(storeFile(win, 'devices.dat')?.po_my_devices, '["po32"]');
    await win.startAgain();
    await win.find('studio', 20000);
    assert.equal(await win.exec(() => localStorage.getItem('po_my_devices')), '["po32"]');
    await until(() => storeFile(win, 'devices.dat')?.po_my_devices === '["po32"]', 10000, 'the untick in devices.dat');
  });

  await t.test('a page that never answers does not hold the window open', async () => {
    await win.exec(() => { window.__KESTRINE__.beforeClose = () => new Promise(() => {}); });
    // Asked twice: the second request joins the first wait. The program ends once the wait runs out.
    await win.closeWindow({ twice: true });
  });
});
