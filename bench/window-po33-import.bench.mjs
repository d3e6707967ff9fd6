// Importing a 120 s 44.1 kHz stereo WAV (16-bit, 24-bit and 32-bit float) into a PO-33 Samples
// slot in the real window (WebKitGTK under Xvfb, driven over WebDriver): from the file input's
// first event until the slot's Listen is enabled, timed on the page's own clock, against
// `sox in.wav -r 48000 -c 1 out.wav` on the same file, run alternately with the imports
// (goal: median within 1.5x sox). WebKitGTK has no long-task observer, so the page's thread
// is watched by a 10 ms timer: every gap over 50 ms between two of its runs while a sound
// imports is counted (goal: none). IMPORT_RUNS (default 3) sets the imports per file. The
// window needs a test-hooks build (KESTRINE_WINDOW_BIN). Prints, never fails.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { miss, now } from './goal.mjs';
import { median, useWindowBuild } from './windowBench.mjs';

useWindowBuild('window PO-33 import benchmark', 'window-po33-import.bench.mjs');
const { By, killAll, startWindow } = await import('../tests/window/harness.mjs');

const SECONDS = 120;
const RUNS = Number(process.env.IMPORT_RUNS ?? 3);
const FILES = [
  { name: 'pcm16', format: '16-bit', args: ['-b', '16'] },
  { name: 'pcm24', format: '24-bit', args: ['-b', '24'] },
  { name: 'float32', format: '32-bit float', args: ['-e', 'floating-point', '-b', '32'] },
];

const dir = mkdtempSync(join(tmpdir(), 'kestrine-window-import-'));
let win;
try {
  for (const f of FILES) {
    f.path = join(dir, `${f.name}.wav`);
    execFileSync('sox', ['-n', '-r', '44100', '-c', '2', ...f.args, f.path, 'synth', String(SECONDS), 'sine', '300', 'sine', '450', 'gain', '-3']);
  }
  win = await startWindow();
  await win.exec(() => {
    localStorage.setItem('po_po33_support', 'true');
    location.assign('/po33-samples');
  });
  await win.driver.wait(() => win.exec(() => !document.querySelector('.fnw-splash')
    && !!document.querySelector('[data-workspace="ready"] .fnw-Po33Samples[data-phase="ready"]')), 60000, 'PO-33 Samples ready');
  const tile = By.css('.fnw-Po33Tile[data-slot="1"]');

  for (const f of FILES) {
    const label = `Slot 1: ${f.name}, ${SECONDS.toFixed(2)}\u00a0s`;
    const ours = [];
    const sox = [];
    let gaps = [];
    for (let r = 0; r < RUNS; r++) {
      // The slot is emptied first, so each import is a new source.
      if ((await win.driver.findElements(By.css('.fnw-Po33Tile[data-slot="1"][aria-label="Slot 1: empty"]'))).length === 0) {
        await (await win.driver.findElement(tile)).click();
        // Clicked in the page: the last import's notice may lie over the button.
        await win.until(() => win.exec(() => {
          const clear = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Clear' || b.getAttribute('aria-label') === 'Clear');
          clear?.click();
          return !!clear;
        }), 15000, 'the Clear button');
        await win.driver.wait(async () => (await win.driver.findElements(By.css('.fnw-Po33Tile[data-slot="1"][aria-label="Slot 1: empty"]'))).length > 0, 30000, 'slot 1 empty');
      }
      await (await win.driver.findElement(tile)).click();
      await win.exec(() => {
        const marks = { t0: -1, ready: -1, gaps: [] };
        window.__importMarks = marks;
        let last = performance.now();
        const timer = setInterval(() => {
          const t = performance.now();
          if (marks.t0 >= 0 && t - last > 50) marks.gaps.push(Math.round(t - last));
          last = t;
        }, 10);
        const start = () => { if (marks.t0 < 0) { marks.t0 = performance.now(); last = marks.t0; } };
        window.addEventListener('input', start, { capture: true, once: true });
        window.addEventListener('change', start, { capture: true, once: true });
        const watch = new MutationObserver(() => {
          if (marks.t0 < 0 || marks.ready >= 0) return;
          if (document.querySelector('[data-testid="po33-listen"]:not([disabled])')) {
            marks.ready = performance.now();
            watch.disconnect();
            // The gap that ends with the import is counted too.
            setTimeout(() => clearInterval(timer), 60);
          }
        });
        watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-label', 'disabled'] });
      });
      await (await win.find('po33-import-sound')).sendKeys(f.path);
      await win.driver.wait(async () => (await win.driver.findElements(By.css(`.fnw-Po33Tile[data-slot="1"][aria-label="${label}"]`))).length > 0, 120000, `the tile "${label}"`);
      const marks = await win.until(() => win.exec(() => (window.__importMarks.ready >= 0 ? window.__importMarks : null)), 120000, 'Listen enabled');
      await new Promise((done) => setTimeout(done, 150));
      const { gaps: seen } = await win.exec(() => window.__importMarks);
      ours.push(marks.ready - marks.t0);
      if (seen.length > gaps.length || Math.max(0, ...seen) > Math.max(0, ...gaps)) gaps = seen;

      const t1 = now();
      execFileSync('sox', [f.path, '-r', '48000', '-c', '1', join(dir, 'out.wav')]);
      sox.push(now() - t1);
    }
    const ratio = median(ours) / median(sox);
    const largest = Math.max(0, ...gaps);
    console.log(`window PO-33 import, ${SECONDS} s ${f.format} 44.1 kHz stereo: ${median(ours).toFixed(0)} ms median of ${RUNS} `
      + `(${ours.map((x) => x.toFixed(0)).join(', ')}); sox ${median(sox).toFixed(0)} ms; ×${ratio.toFixed(2)} (goal ≤ ×1.5)${miss(ratio <= 1.5)}`);
    console.log(`window PO-33 import, ${f.format}: gaps over 50 ms between 10 ms timers (worst run): ${gaps.length}`
      + `${gaps.length ? `, largest ${largest} ms (${gaps.join(', ')})` : ''} (goal: none)${miss(gaps.length === 0)}`);
  }
} catch (e) {
  console.log(`window PO-33 import benchmark could not measure: ${e.name} ${e.message.split('\n')[0]}`);
} finally {
  await win?.close();
  killAll();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(0);
