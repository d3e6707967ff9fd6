// Live capture in the real window (WebKitGTK under Xvfb, driven over WebDriver), from a
// microphone on the window's own sound server that plays the sound at the device's pace, as
// a line in does:
// 1. PO-32 Get from PO-32: the longest backup (all 16 patterns) and a quiet tone after it,
//    40 s in all, mono, recorded on /transfer;
// 2. PO-33 Backups: 120 s of backup in stereo.
// Figure for each: what the page's capture handed over against the sound played: the
// sound's length in frames (goal: within one 16,384-frame buffer) and the runs of digital
// silence inside it that the sound played has not (input gaps; goal: none). It holds
// whether or not the take then reads. Chromium's fake microphone is no source for this: it
// drops frames on its own when its timer runs late. Release builds refuse --automation; it
// needs a test-hooks build (KESTRINE_WINDOW_BIN).
import { miss } from './goal.mjs';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { useWindowBuild } from './windowBench.mjs';
// Imported before the window build is chosen: the backup generator is found beside the
// build under test, and the test-hooks twin of a release build holds only the program.
import { RATE, micFile } from '../tests/e2e/po33Mic.mjs';

useWindowBuild('window capture benchmark', 'window-capture.bench.mjs');
const { killAll } = await import('../tests/window/harness.mjs');
const { soundOf } = await import('../tests/window/pulseMic.mjs');
const { monoTransferWav } = await import('../tests/window/micTake.mjs');
const { po32BackupSound, takeOnce } = await import('../tests/window/windowTake.mjs');

const TRIES = 3;
const dir = mkdtempSync(join(tmpdir(), 'kestrine-window-capture-'));

/** One take of `wav` on `screen` in a fresh window: how it ended and what the page's capture measured. */
async function recordOnce(screen, wav) {
  const { end, take } = await takeOnce(screen, wav);
  if (!take) throw new Error(`the take ended at ${end} without its capture's last block`);
  return { end, take };
}

/** Records up to three times until one take is measured, and prints its figure. */
async function measure(what, screen, wav, soundFrames) {
  let got = null;
  for (let attempt = 1; attempt <= TRIES && !got; attempt++) {
    try {
      got = await recordOnce(screen, wav);
    } catch (e) {
      console.log(`${what} (try ${attempt} of ${TRIES}) could not be measured: ${e.message.split('\n')[0]}`);
    }
  }
  if (!got) {
    console.log(`${what}: no try measured it`);
    process.exitCode = 1;
    return;
  }
  const { end, take } = got;
  const played = Math.round((soundFrames / RATE) * take.rate);
  const off = take.soundFrames - played;
  console.log(
    `${what}, ${(soundFrames / RATE).toFixed(1)} s of sound: the capture took ${take.soundFrames} frames of ${played} played at ${take.rate} Hz ` +
      `(${off >= 0 ? '+' : ''}${off}), input gaps: ${take.zeroRuns}, the take ended at "${end}"; ` +
      `goal within 16384 frames and no gaps${miss(Math.abs(off) <= 16_384 && take.zeroRuns === 0)}`,
  );
}

try {
  // The microphone is silent between plays, so the takes need only a little air around the sound.
  const po32 = await po32BackupSound(40);
  const po32Wav = monoTransferWav(join(dir, 'po32.wav'), po32);
  // Its sound as the microphone plays it: the WAV's 16-bit samples after the 44-byte header.
  await measure('PO-32 capture in the window', 'po32', po32Wav, soundOf(readFileSync(po32Wav).subarray(44)).soundFrames);
  // About 3,800 body bytes a second of backup sound.
  const po33 = micFile(dir, 'po33', ['--seed', '4'], { bytes: 456_000, before: 0.5, after: 0.5 });
  await measure('PO-33 capture in the window', 'po33', po33.mic, po33.soundFrames);
} catch (e) {
  console.log(`window capture benchmark could not measure: ${e.message.split('\n')[0]}`);
  process.exitCode = 1;
} finally {
  killAll();
  rmSync(dir, { recursive: true, force: true });
}
