// Importing a 120 s WAV (44.1 kHz stereo, 16-bit) into a PO-33 Samples slot in headless
// Chromium against the real binary over loopback: from handing the file to the page until
// the slot shows the sound, and until its audio at 48 kHz is ready (Listen can play it), both
// timed in the page, against sox doing the same work (read, downmix, `rate -h` to 48 kHz) on
// the same file in this run (goal: within 1.5x), and every task of the page's main thread
// over 50 ms until the audio is ready (PerformanceObserver 'longtask'; goal: none).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';
import { median, miss, now } from './goal.mjs';

const SECONDS = 120;
const RUNS = 3;
const dir = mkdtempSync(join(tmpdir(), 'kestrine-bench-import-'));
const wav = join(dir, 'long.wav');
execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', String(SECONDS), 'sine', '300', 'sine', '450', 'gain', '-3']);

const app = await launchApp();
try {
  const page = await openFirstScreen(app, { timeout: 60000 });
  await page.evaluate(() => localStorage.setItem('po_po33_support', 'true'));
  await page.goto(new URL('/po33-samples', app.origin).href);
  await page.locator('.fnw-Po33Samples[data-phase="ready"]').waitFor({ timeout: 60000 });
  const label = `Slot 1: long, ${SECONDS.toFixed(2)}\u00a0s`;

  const ours = [];
  const ready = [];
  const sox = [];
  let longTasks = [];
  for (let r = 0; r < RUNS; r++) {
    // Clears the slot between runs, so each import is a new source (nothing cached).
    if (r > 0) {
      await page.locator('.fnw-Po33Tile[data-slot="1"]').click();
      await page.getByRole('button', { name: 'Clear', exact: true }).click();
      await page.locator('.fnw-Po33Tile[data-slot="1"][aria-label="Slot 1: empty"]').waitFor({ timeout: 30000 });
    }
    await page.locator('.fnw-Po33Tile[data-slot="1"]').click();
    await page.evaluate(() => {
      window.__longTasks = [];
      window.__longTaskObserver?.disconnect();
      window.__longTaskObserver = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push(Math.round(e.duration));
      });
      window.__longTaskObserver.observe({ type: 'longtask' });
    });
    // Timed in the page, from the file input's first event to the commits that show the slot
    // and enable Listen: the test driver's own polling would add up to a poll interval to each.
    await page.evaluate((tile) => {
      const marks = { t0: -1, shown: -1, ready: -1 };
      window.__importMarks = marks;
      const start = () => { if (marks.t0 < 0) marks.t0 = performance.now(); };
      window.addEventListener('input', start, { capture: true, once: true });
      window.addEventListener('change', start, { capture: true, once: true });
      const watch = new MutationObserver(() => {
        if (marks.t0 < 0) return;
        const t = performance.now();
        if (marks.shown < 0 && document.querySelector(tile)) marks.shown = t;
        if (marks.ready < 0 && document.querySelector('[data-testid="po33-listen"]:not([disabled])')) marks.ready = t;
        if (marks.shown >= 0 && marks.ready >= 0) watch.disconnect();
      });
      watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-label', 'disabled'] });
    }, `.fnw-Po33Tile[data-slot="1"][aria-label="${label}"]`);
    await page.locator('[data-testid="po33-import-sound"]').setInputFiles(wav);
    await page.locator(`.fnw-Po33Tile[data-slot="1"][aria-label="${label}"]`).waitFor({ timeout: 120000 });
    await page.locator('[data-testid="po33-listen"]:not([disabled])').waitFor({ timeout: 120000 });
    const marks = await page.evaluate(() => window.__importMarks);
    if (marks.t0 < 0 || marks.shown < 0 || marks.ready < 0) throw new Error(`the page did not mark the import: ${JSON.stringify(marks)}`);
    ours.push(marks.shown - marks.t0);
    ready.push(marks.ready - marks.t0);
    // The observer reports a task once it has ended; one frame later it has reported all.
    const tasks = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(() => {
      window.__longTaskObserver.disconnect();
      done(window.__longTasks);
    }))));
    if (tasks.length > longTasks.length) longTasks = tasks;

    const t1 = now();
    execFileSync('sox', [wav, '-t', 'f32', join(dir, 'out.f32'), 'remix', '-', 'rate', '-h', '48000']);
    sox.push(now() - t1);
  }
  const ratio = median(ours) / median(sox);
  console.log(`PO-33 import of ${SECONDS} s: ${median(ours).toFixed(0)} ms median of ${RUNS}; sox (read, downmix, rate -h) `
    + `${median(sox).toFixed(0)} ms; ×${ratio.toFixed(2)} (goal ≤ ×1.5)${miss(ratio <= 1.5)}`);
  const longest = longTasks.length ? Math.max(...longTasks) : 0;
  const readyRatio = median(ready) / median(sox);
  console.log(`PO-33 import of ${SECONDS} s until its 48 kHz audio is ready: ${median(ready).toFixed(0)} ms median; `
    + `×${readyRatio.toFixed(2)} sox (goal ≤ ×1.5)${miss(readyRatio <= 1.5)}`);
  console.log(`main-thread tasks over 50 ms until the audio is ready (worst run): ${longTasks.length}`
    + `${longTasks.length ? `, longest ${longest} ms` : ''} (goal: none)${miss(longTasks.length === 0)}`);
} finally {
  await app.close();
  rmSync(dir, { recursive: true, force: true });
}
