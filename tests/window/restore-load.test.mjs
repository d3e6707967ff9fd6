// A PO-33 restore in the window, heard at the sound server's monitor. It plays on the program's
// own stream, which holds a buffer on the sound server: a program held still for longer than
// that buffer leaves a gap the PO-33 would hear, and the dialog says the restore was
// interrupted; held for less (and the page held for longer: it only steers the stream), the
// restore plays whole and ends as it always did. A stall of the sound server itself, played on a
// device at a real clock, is a gap the stream never sees run dry; every one the device heard is
// told all the same.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { killAll, sleep, startWindow } from './harness.mjs';
import { NATIVE_BUFFER_MS, playStalled, stallSoundServer, startPipeDevice } from './nativeOutput.mjs';
import { RATE, openRestore, playRestore } from './restoreWindow.mjs';

let dir;
let win;
let span;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'kestrine-window-restore-'));
  win = await startWindow();
  ({ span } = await openRestore(win, dir));
});

after(async () => {
  await win?.close();
  killAll();
  rmSync(dir, { recursive: true, force: true });
});

const restore = (during) => playRestore(win, during);

test('a restore during which the program could not run for longer than its buffer says it was interrupted, and the monitor heard the gap', { timeout: 180000 }, async () => {
  const played = await playStalled(win, restore, { programMs: NATIVE_BUFFER_MS + 1500 });
  assert.equal(played.state, 'interrupted', `the restore ended ${played.state}; the monitor heard ${played.gaps} gap(s)`);
  assert.ok(played.gaps >= 1, 'the monitor heard no gap');
  assert.equal(await win.exec(() => document.querySelector('[data-testid="po33-restore-interrupted"]')?.textContent), 'The sound was interrupted while restoring, so the PO\u201133 may not hold the whole backup. Play it again.');
  assert.equal(await win.exists('po33-check-offer'), false);
});

test('the program held still for less than its buffer, and the page for longer, the restore plays whole and ends finished', { timeout: 180000 }, async () => {
  // The page only steers the stream: its stall is no gap.
  const played = await playStalled(win, restore, { programMs: 500, pageMs: 1500 });
  assert.equal(played.gaps, 0, `the monitor heard ${played.gaps} gap(s)`);
  assert.ok(Math.abs(played.span - span) < RATE / 20, `the monitor heard ${played.span} frames of sound; the backup has ${span}`);
  assert.equal(played.state, 'finished', 'a whole restore was called interrupted');
  await win.find('po33-restore-finished');
  await win.find('po33-check-offer');
});

test('the sound server stopped mid-restore: every gap the device heard is told', { timeout: 240000 }, async () => {
  const device = await startPipeDevice(win);
  try {
    // How long the server stops, and at least what the device hears (its sink holds about 186 ms).
    for (const { stopMs, minGapS } of [{ stopMs: 300, minGapS: 0.05 }, { stopMs: 1000, minGapS: 0.75 }]) {
      const heard = device.record();
      const played = await restore(async () => {
        await sleep(3000);
        await stallSoundServer(win, stopMs);
      });
      const { gapS, gaps } = await heard.stopHeard();
      const where = gaps.map((g) => `${((g.frames / 44100) * 1000).toFixed(1)} ms at ${g.atS.toFixed(2)} s`).join(', ');
      const what = `server stopped ${stopMs} ms, the device heard a gap of ${(gapS * 1000).toFixed(1)} ms (${where || 'none'})`;
      console.log(`# ${what}; the restore ended ${played.state}`);
      assert.ok(gapS >= minGapS, what);
      assert.equal(played.state, 'interrupted', `${what}; the restore ended ${played.state}`);
      await win.find('po33-restore-interrupted');
      assert.equal(await win.exists('po33-check-offer'), false, what);
    }
  } finally {
    device.close();
  }
});
