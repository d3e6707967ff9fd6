// A PO-33 restore in the served page, heard through an init script that keeps every stereo
// buffer the page starts: a clean restore says it finished and plays the backup's recording
// sample for sample, which decodes back to the backup byte for byte; a restore during which
// the page's renderer was held still for 1 s says it was interrupted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeProfile, startServer } from './harness.mjs';
import { browser, decodeTakeFromPage, micFile, openPo33 } from './po33Mic.mjs';
import { holdStill, renderers } from './stall.mjs';

const T = { timeout: 300000 };
let dir;
before(() => { dir = mkdtempSync(join(tmpdir(), 'po33-restore-e2e-')); });
after(() => rmSync(dir, { recursive: true, force: true }));

/** Keeps the channels of every two-channel buffer a source starts (the restore's). */
function keepStereoStarts() {
  const played = [];
  window.__restorePlayed = played;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    const b = this.buffer;
    if (b && b.numberOfChannels === 2) played.push({ rate: b.sampleRate, channels: [0, 1].map((c) => Array.from(b.getChannelData(c))) });
    return start.apply(this, args);
  };
}

const restoreDialog = (page) => page.getByTestId('po33-restore-dialog');
const stateOf = (page) => restoreDialog(page).getAttribute('data-state');

/** Opens the restore of the selected backup and presses through the erase confirm. */
async function startRestore(page) {
  await page.getByTestId('po33-restore').click();
  await page.getByTestId('po33-play-backup').click();
  await new Promise((r) => setTimeout(r, 700));
  await page.getByTestId('po33-erase-and-restore').click();
  await page.locator('[data-testid="po33-restore-dialog"][data-state="playing"]').waitFor({ timeout: 30000 });
}

/** Waits until the restore is no longer loading or playing; answers its state. */
async function restoreEnd(page) {
  await page.locator('[data-testid="po33-restore-dialog"]:not([data-state="playing"]):not([data-state="loading"])').waitFor({ timeout: 60000 });
  return stateOf(page);
}

/** The played channels as a 32-bit float stereo WAV, with the header of the file they came from. */
function floatWav(header, channels) {
  const frames = channels[0].length;
  const data = Buffer.alloc(frames * 8);
  for (let i = 0; i < frames; i++) {
    data.writeFloatLE(channels[0][i], i * 8);
    data.writeFloatLE(channels[1][i], i * 8 + 4);
  }
  const head = Buffer.from(header);
  head.writeUInt32LE(head.length - 8 + data.length, 4);
  head.writeUInt32LE(data.length, head.length - 4);
  return Buffer.concat([head, data]);
}

test('a served restore: played whole it says finished and decodes byte for byte; the renderer held still 1 s says interrupted', T, async (t) => {
  const fx = micFile(dir, 'restore', [], { bytes: 20000 });
  const profile = makeProfile();
  const server = await startServer(profile);
  const { context, page } = await browser(profile, null);
  try {
    await context.addInitScript(`(${keepStereoStarts.toString()})();`);
    await openPo33(server, page);
    await page.getByTestId('po33-file-input').setInputFiles(fx.raw);
    await page.locator('[data-testid="capture-dialog"][data-phase="done"]').waitFor({ timeout: 90000 });
    await page.locator('[data-action-id="save"]').click();
    const item = page.getByTestId('po33-backup-item');
    await item.first().waitFor();
    await item.first().click();

    await t.test('played whole: finished, and what played is the recording, which decodes to the backup', async () => {
      // A restore the page found interrupted on a machine too busy to play it says so and is
      // played again (at most three times), and said.
      for (let attempt = 1; ; attempt++) {
        await startRestore(page);
        const state = await restoreEnd(page);
        if (state === 'finished') break;
        assert.equal(state, 'interrupted');
        assert.ok(attempt < 3, 'the restore was interrupted three times in a row');
        console.log(`# restore ${attempt}: the page said the restore was interrupted; played again`);
        await page.getByRole('button', { name: 'Close', exact: true }).last().click();
      }
      await page.getByTestId('po33-restore-finished').waitFor();
      await page.getByTestId('po33-check-offer').waitFor();
      const played = await page.evaluate(() => window.__restorePlayed.at(-1));
      assert.ok(played, 'the restore played on the page\'s transfer output');
      const sent = floatWav(fx.gen.subarray(0, fx.gen.length - fx.frames * 8), played.channels);
      assert.equal(played.rate, 44100);
      assert.deepEqual(sent, fx.gen, 'the samples played are the recording\'s');
      const decoded = await decodeTakeFromPage(page, sent);
      assert.equal(decoded.status, 200, decoded.error);
      assert.deepEqual(decoded.rawBody, fx.body);
      await page.getByRole('button', { name: 'Not Now', exact: true }).click();
      await restoreDialog(page).waitFor({ state: 'detached' });
    });

    await t.test('the renderer held still for 1 s while it played: interrupted, with no offer to check', async () => {
      if (await restoreDialog(page).isVisible()) {
        await page.getByRole('button', { name: 'Close', exact: true }).last().click();
        await restoreDialog(page).waitFor({ state: 'detached' });
      }
      await startRestore(page);
      // The stop falls inside the sound: a second of it has played, and seconds more follow.
      await page.locator('[data-testid="po33-restore-time"]', { hasText: /^Playing 0:0[1-3] / }).waitFor({ timeout: 30000 });
      await holdStill(renderers(profile), 1000);
      assert.equal(await restoreEnd(page), 'interrupted');
      assert.equal(await page.getByTestId('po33-restore-interrupted').textContent(),
        'The sound was interrupted while restoring, so the PO\u201133 may not hold the whole backup. Play it again.');
      assert.equal(await page.getByTestId('po33-check-offer').count(), 0);
    });
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
});
