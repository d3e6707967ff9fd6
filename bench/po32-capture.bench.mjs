// Get from PO-32 in headless Chromium against the real binary, recording a transfer rendered by
// our own command from the fake microphone in real time: a take of about 35 s (the longest
// backup: all 16 patterns) from pressing Stop to "Backup Ready", against po32_decode_transfer
// of the take's own WAV (saved with Save Recording WAV) from the same page (goal: at most 1 s
// more). The 40 s capture (that backup and a quiet tone after it) is measured in the window
// (window-capture.bench.mjs): the fake microphone drops frames on its own when its timer runs
// late, so it cannot tell what the capture kept.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, acknowledgeFirstRun, makeProfile, startServer } from '../tests/e2e/harness.mjs';
import { renderHouseSnapshot, writeMicWav } from '../tests/support/transferAudio.mjs';
import { miss } from './goal.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');
const RATE = 44_100;
const dir = mkdtempSync(join(tmpdir(), 'po32-capture-bench-'));

/** The longest backup there is: 16 sounds and all 16 patterns, about 34.5 s of transfer. */
function fullBackup() {
  return renderHouseSnapshot(
    Array.from({ length: 16 }, (_, p) => ({
      patternNumber: p,
      steps: Array.from({ length: 16 }, (_, s) => ({ step: s, instrument: ((p + s) % 4) + 1 + 4 * (s % 4), fillRate: 1, accent: s % 4 === 0 })),
    })),
    120,
  );
}

/** Records one take of `mic`, pressing Stop `stopAfterSecs` into the recording; answers the dialog's phase times, the saved take WAV and the reference decode (ms). */
async function recordTake(mic, stopAfterSecs) {
  const profile = makeProfile();
  acknowledgeFirstRun(profile);
  const downloads = join(profile.env.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const server = await startServer(profile);
  const context = await chromium.launchPersistentContext(join(profile.dir, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${mic}%noloop`, '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const page = context.pages()[0] ?? await context.newPage();
    page.setDefaultTimeout(60000);
    await page.setViewportSize({ width: 1300, height: 1000 });
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await page.goto(new URL('/transfer', server.url).href);
    await page.getByTestId('transfer').waitFor();
    await page.evaluate(() => {
      const times = {};
      window.phaseTimes = times;
      new MutationObserver(() => {
        const p = document.querySelector('[data-testid="capture-dialog"]')?.getAttribute('data-phase');
        if (p && !(p in times)) times[p] = performance.now();
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });
    });
    await page.getByTestId('backup-record').click();
    // Stop pressed once the sound is over; its moment is taken before the page handles it.
    await page.locator('[data-testid="capture-dialog"][data-phase="recording"]').waitFor({ timeout: 120_000 });
    await page.waitForTimeout(stopAfterSecs * 1000);
    await page.evaluate(() => document.addEventListener('click', (e) => {
      if (e.target instanceof Element && e.target.closest('[data-action-id="stop"]')) window.phaseTimes.stop ??= performance.now();
    }, true));
    await page.locator('[data-action-id="stop"]').click();
    const end = page.locator('[data-testid="capture-dialog"][data-phase="done"], [data-testid="capture-dialog"][data-phase="takes"], [data-testid="capture-dialog"][data-phase="failed"]');
    await end.waitFor({ timeout: 300_000 });
    const times = await page.evaluate(() => window.phaseTimes);
    if (!('done' in times)) throw new Error(`the take ended in ${await end.getAttribute('data-phase')}: ${await end.textContent()}`);
    const title = await page.getByTestId('capture-title').textContent().catch(() => null);
    await page.locator('[data-action-id="save-wav"], [data-action-id="saveWav"]').first().click();
    let file;
    for (let k = 0; k < 200 && !file; k++) {
      file = readdirSync(downloads).find((f) => f.startsWith('po32-capture-'));
      if (!file) await new Promise((r) => setTimeout(r, 100));
    }
    if (!file) throw new Error('Save Recording WAV wrote nothing');
    await new Promise((r) => setTimeout(r, 300));
    const wav = readFileSync(join(downloads, file));
    const rate = wav.readUInt32LE(24);
    const samples = new Float32Array(wav.readUInt32LE(40) / 2);
    for (let i = 0; i < samples.length; i++) samples[i] = wav.readInt16LE(44 + 2 * i) / 32768;
    // po32_decode_transfer of that take alone, from the same page, in the raw f32 form the page
    // sends: only the request and the decode, with its body made before the clock starts; the
    // best of three.
    const reference = await page.evaluate(async ([s, r]) => {
      const boot = window.__KESTRINE__;
      const body = new Uint8Array(Float32Array.from(s).buffer);
      const runs = [];
      for (let k = 0; k < 3; k++) {
        const t0 = performance.now();
        const res = await fetch(`${boot.ipcBase}po32_decode_transfer`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/octet-stream', 'po32-sample-rate': String(r), 'Kestrine-Invoke-Key': boot.invokeKey },
          body,
        });
        const reply = await res.text();
        if (res.status !== 200) return { failed: `po32_decode_transfer answered ${res.status}: ${reply.slice(0, 200)}` };
        runs.push(performance.now() - t0);
      }
      return Math.min(...runs);
    }, [Array.from(samples), rate]);
    return { times, title, frames: samples.length, rate, reference };
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
}

/** Runs one measurement; a failure (a take the loaded machine damaged) is printed, not fatal. */
async function measured(what, run) {
  try {
    return await run();
  } catch (error) {
    console.log(`${what} could not be measured: ${error?.message ?? error}`);
    return null;
  }
}

try {
  const backup = await fullBackup();

  const micA = join(dir, 'thirty-five.wav');
  writeMicWav(micA, backup, 7, 8);
  // A loaded machine can drop frames in the fake device; such a take needs another play and
  // has no "Backup Ready" to time, so a fresh take is tried, at most three in all.
  let a = null;
  for (let attempt = 1; attempt <= 3 && !a; attempt++) a = await measured(`the 35 s take (try ${attempt} of 3)`, () => recordTake(micA, backup.length / RATE + 1.5));
  if (a && typeof a.reference !== 'number') console.log(`the 35 s take has no reference time: ${a.reference.failed}`);
  if (a && typeof a.reference === 'number') {
    const stopToReady = a.times.done - (a.times.stop ?? a.times.processing);
    const extra = stopToReady - a.reference;
    console.log(
      `a ${(a.frames / a.rate).toFixed(1)} s take from the stop to "${a.title}": ${stopToReady.toFixed(0)} ms against po32_decode_transfer ` +
        `of its WAV ${a.reference.toFixed(0)} ms: ×${(stopToReady / a.reference).toFixed(2)}, +${extra.toFixed(0)} ms; ` +
        `goal ≤ +1000 ms${miss(extra <= 1000)}`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
// A missed goal is a figure to report, not a failed run.
