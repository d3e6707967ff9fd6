// Transfers from the served page heard by a stand-in device: Chromium plays to a private sound
// server whose output is a pipe read at a real clock (tests/support/pipeDevice.mjs), so a stall
// of the sound server leaves the gap a device would hear. A PO-33 restore with the sound server
// stopped for 1 s, and a PO-32 kit send with it stopped for 0.3 s, must say they were
// interrupted whenever the device heard a gap of 20 ms or more.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, HEADLESS_SHELL, goToRoute, makeProfile, startServer } from './harness.mjs';
import { micFile, openPo33, po33Page } from './po33Mic.mjs';
import { killGroup, startPulse } from '../window/harness.mjs';
import { HEARD_GAP_S, NEAR_THE_LINE_S, stallSoundServer, startPipeDevice } from '../window/nativeOutput.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');
const T = { timeout: 300000 };
const RATE = 44100;
let dir;
before(() => { dir = mkdtempSync(join(tmpdir(), 'transfer-device-e2e-')); });
after(() => rmSync(dir, { recursive: true, force: true }));

/** The served page in a Chromium whose sound goes to a stand-in device; `close()` ends all of it. */
async function served() {
  const profile = makeProfile();
  const pulse = await startPulse(profile, process.env);
  const win = { profile, pulse, env: { ...process.env, PULSE_SERVER: pulse.server } };
  const device = await startPipeDevice(win);
  const server = await startServer(profile);
  // Playwright mutes Chromium's sound unless told not to.
  const context = await chromium.launchPersistentContext(join(profile.dir, 'chromium'), {
    executablePath: HEADLESS_SHELL, headless: true, ignoreDefaultArgs: ['--mute-audio'],
    args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
    env: win.env,
  });
  const page = await po33Page(context);
  return {
    win, device, server, page,
    async close() {
      await context.close().catch(() => {});
      await server.stop().catch(() => {});
      device.close();
      killGroup(pulse.pid);
      profile.cleanup();
    },
  };
}

/** The longest gap (ms) the device played inside the sound it heard. */
async function gapHeard(recording) {
  const { gaps } = await recording.stopHeard();
  return (Math.max(0, ...gaps.map((g) => g.frames)) / RATE) * 1000;
}

test('served transfers with the sound server stopped: the device heard a gap, and the page said so', T, async (t) => {
  const fx = micFile(dir, 'device', [], { bytes: 20000 });
  const s = await served();
  try {
    await openPo33(s.server, s.page);
    await s.page.getByTestId('po33-file-input').setInputFiles(fx.raw);
    await s.page.locator('[data-testid="capture-dialog"][data-phase="done"]').waitFor({ timeout: 90000 });
    await s.page.locator('[data-action-id="save"]').click();
    await s.page.getByTestId('po33-backup-item').first().click();

    await t.test('a PO-33 restore with the sound server stopped 1 s says it was interrupted', async () => {
      await s.page.getByTestId('po33-restore').click();
      await s.page.getByTestId('po33-play-backup').click();
      await new Promise((r) => setTimeout(r, 700));
      const recording = s.device.record();
      await s.page.getByTestId('po33-erase-and-restore').click();
      // The stop falls inside what the device hears: the output holds about a second.
      await s.page.locator('[data-testid="po33-restore-time"]', { hasText: /^Playing 0:0[3-4] / }).waitFor({ timeout: 30000 });
      await stallSoundServer(s.win, 1000);
      await s.page.locator('[data-testid="po33-restore-dialog"]:not([data-state="playing"]):not([data-state="loading"])').waitFor({ timeout: 60000 });
      const gap = await gapHeard(recording);
      console.log(`# restore: the device heard a gap of ${gap.toFixed(0)} ms`);
      assert.ok(gap >= HEARD_GAP_S * 1000, `the stop left no gap at the device (${gap.toFixed(0)} ms)`);
      assert.equal(await s.page.getByTestId('po33-restore-dialog').getAttribute('data-state'), 'interrupted');
      await s.page.getByRole('button', { name: 'Close', exact: true }).last().click();
    });

    await t.test('a PO-32 kit send with the sound server stopped 0.3 s says Transfer Interrupted', async () => {
      await goToRoute(s.page, '/transfer');
      await s.page.getByRole('radio', { name: 'Kit', exact: true }).evaluate((el) => el.click());
      await s.page.getByRole('button', { name: 'Send to PO-32', exact: true }).click();
      const dialog = s.page.getByTestId('send-dialog');
      await s.page.waitForFunction(() => !document.querySelector('[data-testid="send-dialog"]')?.closest('[role="dialog"]')?.querySelector('button[data-loading]'));
      const recording = s.device.record();
      await s.page.getByRole('button', { name: 'Play Transfer', exact: true }).click();
      await s.page.getByTestId('send-header-what').filter({ hasText: /^Sent 0:0[2-4]$/ }).waitFor({ timeout: 30000 });
      await stallSoundServer(s.win, 300);
      await dialog.and(s.page.locator(':not([data-phase="sending"])')).waitFor({ timeout: 60000 });
      const gap = await gapHeard(recording);
      console.log(`# send: the device heard a gap of ${gap.toFixed(0)} ms`);
      // The device's reader and the page's clock agree to a few ms: a gap that close to the line may go either way.
      if (Math.abs(gap - HEARD_GAP_S * 1000) <= NEAR_THE_LINE_S * 1000) return;
      if (gap >= HEARD_GAP_S * 1000) {
        assert.equal(await dialog.getAttribute('data-phase'), 'interrupted');
        await s.page.getByRole('heading', { name: 'Transfer Interrupted' }).waitFor();
      } else {
        assert.equal(await dialog.getAttribute('data-phase'), 'done');
      }
    });
  } finally {
    await s.close();
  }
});
