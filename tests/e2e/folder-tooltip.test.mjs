// Two small things users met, in the real binary over loopback in headless Chromium: an export
// whose download folder cannot be made says which folder, and a slot's tooltip on the PO-33
// Backups page never draws over the Restore dialog opened while the pointer rests on it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, makeProfile, openFirstScreen, startServer } from './harness.mjs';
import { browser, micFile, openPo33 } from './po33Mic.mjs';

const T = { timeout: 240000 };

let dir;
before(() => { dir = mkdtempSync(join(tmpdir(), 'folder-tooltip-e2e-')); });
after(() => rmSync(dir, { recursive: true, force: true }));

test('an export into a download folder that cannot be made names the folder after the usual text', T, async () => {
  let folder;
  const app = await launchApp({
    beforeStart: (profile) => {
      // The desktop's download folder lies under a plain file, so it can never be made.
      writeFileSync(join(profile.env.HOME, 'notes.txt'), 'a file, not a folder');
      folder = join(profile.env.HOME, 'notes.txt', 'Downloads');
      profile.env.XDG_DOWNLOAD_DIR = folder;
    },
  });
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1300, height: 1000 });
    await openFirstScreen(app);
    await page.evaluate(() => {
      history.pushState(null, '', '/transfer');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.getByTestId('transfer').waitFor();
    await page.getByRole('radio', { name: 'Sound 1', exact: true }).evaluate((el) => el.click());
    await page.getByRole('button', { name: 'Export WAV', exact: true }).click();
    const notice = page.locator('.mantine-Notification-root').filter({ hasText: "I couldn't save the WAV." });
    await notice.waitFor({ timeout: 60000 });
    const text = await notice.textContent();
    const want = `I couldn't save the WAV. Try again, or choose a different folder. I couldn't make the download folder “${folder}”.`;
    assert.ok(text.includes(want), `the notice says: ${text}`);
  } finally {
    await app.close();
  }
});

test('a slot\'s tooltip sits under the Restore dialog opened while the pointer rests on the slot', T, async () => {
  const fx = micFile(dir, 'tip', ['--take-seed', '5']);
  const profile = makeProfile();
  const server = await startServer(profile);
  const { context, page } = await browser(profile, null);
  try {
    await page.setViewportSize({ width: 1280, height: 900 });
    await openPo33(server, page);
    await page.getByTestId('po33-file-input').setInputFiles(fx.raw);
    await page.locator('[data-testid="capture-dialog"][data-phase="done"]').waitFor({ timeout: 90000 });
    await page.locator('[data-action-id="save"]').click();
    await page.getByTestId('capture-dialog').waitFor({ state: 'detached' });
    await page.getByTestId('po33-backup-item').first().click();
    const cell = page.getByRole('listitem', { name: 'Pattern slot 15: empty' });
    await cell.waitFor();
    // The platform draws a title's tip over everything, dialogs included: the slot has none.
    assert.equal(await cell.getAttribute('title'), null);
    await cell.hover();
    const tip = page.getByRole('tooltip').filter({ hasText: 'Pattern slot 15: empty' });
    await tip.waitFor();

    // Restore opened from the keyboard: the pointer stays on the slot.
    await page.getByTestId('po33-restore').focus();
    await page.keyboard.press('Enter');
    const restore = page.getByTestId('po33-restore-dialog');
    await restore.waitFor();
    // Gone, or at least under the dialog: nothing of it shows where the dialog is.
    const over = await page.evaluate(() => {
      const tipEl = [...document.querySelectorAll('[role="tooltip"]')].find((t) => t.textContent === 'Pattern slot 15: empty');
      if (!tipEl || getComputedStyle(tipEl).display === 'none' || getComputedStyle(tipEl).opacity === '0') return false;
      const r = tipEl.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!top && tipEl.contains(top);
    });
    assert.equal(over, false, 'the tooltip draws over the Restore dialog');
    await page.waitForFunction(() => ![...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent === 'Pattern slot 15: empty'));
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
});
