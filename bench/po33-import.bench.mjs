// Importing 120 s WAVs as DAWs export them (44.1 kHz stereo in 16-bit, 24-bit and 32-bit
// float, and 96 kHz stereo 32-bit float) into a PO-33 Samples slot in headless Chromium
// against the real binary over loopback, timed in the page from the file input's event until
// the slot's Listen is enabled (its 48 kHz audio is ready). Each import alternates with sox
// doing the same work on the same file (`sox in.wav -r 48000 -c 1 out.wav`: read, downmix,
// high-quality rate change, write); the median of 3 of each gives the ratio (goal: within
// 1.5x). Also every task of the page's main thread over 50 ms until Listen is enabled
// (PerformanceObserver 'longtask'; goal: none).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';
import { median, miss, now } from './goal.mjs';

const SECONDS = 120;
const RUNS = 3;
const dir = mkdtempSync(join(tmpdir(), 'kestrine-bench-import-'));
const FILES = [
  ['16-bit, 44.1 kHz', 's16', ['-r', '44100', '-b', '16']],
  ['24-bit, 44.1 kHz', 's24', ['-r', '44100', '-b', '24']],
  ['32-bit float, 44.1 kHz', 'f32', ['-r', '44100', '-e', 'floating-point', '-b', '32']],
  ['32-bit float, 96 kHz', 'f32hi', ['-r', '96000', '-e', 'floating-point', '-b', '32']],
].map(([what, name, format]) => {
  const file = join(dir, `${name}.wav`);
  execFileSync('sox', ['-n', '-c', '2', ...format, file, 'synth', String(SECONDS), 'sine', '300', 'sine', '450', 'gain', '-3']);
  return { what, name, file };
});

const app = await launchApp();
try {
  const page = await openFirstScreen(app, { timeout: 60000 });
  await page.evaluate(() => localStorage.setItem('po_po33_support', 'true'));
  await page.goto(new URL('/po33-samples', app.origin).href);
  await page.locator('.fnw-Po33Samples[data-phase="ready"]').waitFor({ timeout: 60000 });
  const listen = '[data-testid="po33-listen"]:not([disabled])';
  let filled = false;

  /** One import of `file` into slot 1: ms until Listen is enabled, and the page's tasks over 50 ms. */
  async function importOnce({ name, file }) {
    // Cleared between runs, so each import is a new source (nothing cached).
    if (filled) {
      await page.locator('.fnw-Po33Tile[data-slot="1"]').click();
      await page.getByRole('button', { name: 'Clear', exact: true }).click();
      await page.locator('.fnw-Po33Tile[data-slot="1"][aria-label="Slot 1: empty"]').waitFor({ timeout: 30000 });
    }
    await page.locator('.fnw-Po33Tile[data-slot="1"]').click();
    const tile = `.fnw-Po33Tile[data-slot="1"][aria-label="Slot 1: ${name}, ${SECONDS.toFixed(2)}\u00a0s"]`;
    // Timed in the page, from the file input's first event to the commit that enables Listen
    // for the new sound: the test driver's own polling would add up to a poll interval.
    await page.evaluate(({ tile: t, listen: l }) => {
      window.__longTasks = [];
      window.__longTaskObserver?.disconnect();
      window.__longTaskObserver = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push(Math.round(e.duration));
      });
      window.__longTaskObserver.observe({ type: 'longtask' });
      const marks = { t0: -1, ready: -1 };
      window.__importMarks = marks;
      const start = () => { if (marks.t0 < 0) marks.t0 = performance.now(); };
      window.addEventListener('input', start, { capture: true, once: true });
      window.addEventListener('change', start, { capture: true, once: true });
      const watch = new MutationObserver(() => {
        if (marks.t0 < 0 || !document.querySelector(t)) return;
        if (document.querySelector(l)) {
          marks.ready = performance.now();
          watch.disconnect();
        }
      });
      watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-label', 'disabled'] });
    }, { tile, listen });
    await page.locator('[data-testid="po33-import-sound"]').setInputFiles(file);
    await page.locator(tile).waitFor({ timeout: 120000 });
    await page.locator(listen).waitFor({ timeout: 120000 });
    filled = true;
    const marks = await page.evaluate(() => window.__importMarks);
    if (marks.t0 < 0 || marks.ready < 0) throw new Error(`the page did not mark the import: ${JSON.stringify(marks)}`);
    // The observer reports a task once it has ended; one frame later it has reported all.
    const tasks = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(() => {
      window.__longTaskObserver.disconnect();
      done(window.__longTasks);
    }))));
    return { ms: marks.ready - marks.t0, tasks };
  }

  for (const f of FILES) {
    const ours = [];
    const sox = [];
    let longTasks = [];
    for (let r = 0; r < RUNS; r++) {
      const run = await importOnce(f);
      ours.push(run.ms);
      if (run.tasks.length > longTasks.length) longTasks = run.tasks;
      const t1 = now();
      execFileSync('sox', [f.file, '-r', '48000', '-c', '1', join(dir, 'out.wav')]);
      sox.push(now() - t1);
    }
    const ratio = median(ours) / median(sox);
    const longest = longTasks.length ? Math.max(...longTasks) : 0;
    console.log(`PO-33 import of ${SECONDS} s, ${f.what} stereo, until Listen: ${median(ours).toFixed(0)} ms median of ${RUNS} `
      + `(${ours.map((x) => x.toFixed(0)).join(', ')}); sox ${median(sox).toFixed(0)} ms; ×${ratio.toFixed(2)} (goal ≤ ×1.5)${miss(ratio <= 1.5)}`);
    console.log(`  main-thread tasks over 50 ms (worst run): ${longTasks.length}${longTasks.length ? `, longest ${longest} ms` : ''} `
      + `(goal: none)${miss(longTasks.length === 0)}`);
  }
} finally {
  await app.close();
  rmSync(dir, { recursive: true, force: true });
}
