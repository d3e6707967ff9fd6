// PO-33 Backups in headless Chromium against the real binary, recording from the fake
// microphone in real time: a 60 s take from the stop to "Backup Ready", against
// po33_decode_take of the take's own WAV (saved with Save Recording WAV) in the same page
// (goal: at most 1 s more). The 120 s capture is measured in the window
// (window-capture.bench.mjs): the fake microphone drops frames on its own when its
// timer runs late, so it cannot tell what the capture kept.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeProfile, startServer } from '../tests/e2e/harness.mjs';
import { RATE, browser, decodeTakeFromPage, micFile, openPo33, savedFile } from '../tests/e2e/po33Mic.mjs';
import { miss } from './goal.mjs';

const dir = mkdtempSync(join(tmpdir(), 'po33-backups-bench-'));

/** Records the take, and answers the page's times of each dialog phase (ms) and the saved take WAV. */
async function recordTake(mic) {
  const profile = makeProfile();
  const downloads = join(profile.env.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const server = await startServer(profile);
  const { context, page } = await browser(profile, mic);
  try {
    await openPo33(server, page);
    await page.evaluate(() => {
      const times = {};
      window.phaseTimes = times;
      new MutationObserver(() => {
        const p = document.querySelector('[data-testid="capture-dialog"]')?.getAttribute('data-phase');
        if (p && !(p in times)) times[p] = performance.now();
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });
    });
    await page.getByTestId('po33-record').click();
    // Any end of the take, so one that did not read says why instead of waiting out the clock.
    const end = page.locator(['done', 'takes', 'failed'].map((p) => `[data-testid="capture-dialog"][data-phase="${p}"]`).join(', '));
    await end.waitFor({ timeout: 400_000 });
    const times = await page.evaluate(() => window.phaseTimes);
    if (!('done' in times)) {
      const text = (await end.textContent()).replace(/\s+/g, ' ').slice(0, 300);
      throw new Error(`the take ended in "${await end.getAttribute('data-phase')}" (phases ${Object.keys(times).join(' > ')}): ${text}`);
    }
    const summary = await page.getByTestId('po33-result-summary').textContent();
    await page.locator('[data-action-id="save-wav"]').click();
    // Read once the receipt shows: the file exists before all of its bytes are written.
    const { bytes: wav } = await savedFile(page, downloads, 'po33-recording-');
    // po33_decode_take of that WAV alone, from the same page; a failure is printed.
    const decoded = await decodeTakeFromPage(page, wav, 3);
    const reference = decoded.status === 200 ? decoded.ms : { failed: `po33_decode_take answered ${decoded.status}: ${decoded.error}` };
    return { times, summary, wav, reference };
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
}

/**
 * Runs one measurement, with fresh takes when a loaded machine damaged one (at most three);
 * each failure is printed with its reason, and a figure that no try measured fails the run.
 */
async function measured(what, run) {
  for (let attempt = 1; attempt <= 3; attempt++) {
    try {
      return await run();
    } catch (error) {
      console.log(`${what} (try ${attempt} of 3) could not be measured: ${error?.message ?? error}`);
    }
  }
  console.log(`${what}: no try measured it`);
  process.exitCode = 1;
  return null;
}

try {
  // About 3,800 body bytes a second of backup sound.
  const sixty = micFile(dir, 'sixty', ['--seed', '3'], { bytes: 228_000 });
  const a = await measured('the 60 s take', () => recordTake(sixty.mic));
  if (a && typeof a.reference !== 'number') console.log(`the 60 s take has no reference time: ${a.reference.failed}`);
  if (a && typeof a.reference === 'number') {
    const stopToReady = a.times.done - a.times.processing;
    const takeSecs = (a.wav.readUInt32LE(40) / 6) / RATE;
    const extra = stopToReady - a.reference;
    const readyOk = extra <= 1000;
    console.log(
      `a ${takeSecs.toFixed(1)} s take from the stop to "Backup Ready": ${stopToReady.toFixed(0)} ms against po33_decode_take ` +
        `of its WAV ${a.reference.toFixed(0)} ms: ×${(stopToReady / a.reference).toFixed(2)}, +${extra.toFixed(0)} ms; ` +
        `goal ≤ +1000 ms${miss(readyOk)}`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
// A missed goal is a figure to report, not a failed run.
