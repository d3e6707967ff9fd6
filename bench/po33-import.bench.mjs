// Importing a 120 s WAV (44.1 kHz stereo, 16-bit) into a PO-33 Samples slot in headless
// Chromium against the real binary over loopback: from handing the file to the page until
// the slot shows the sound, and until its audio at 48 kHz is ready (Listen can play it),
// against sox doing the same work (read, downmix, `rate -h` to 48 kHz) on the same file in
// this run (goal: within 1.5x), and every task of the page's main thread over 50 ms until
// the audio is ready (PerformanceObserver 'longtask'; goal: none). Shown beside them, with no
// goal: the browser's own loopback floor for the bytes the resample moves (the source's f32
// samples up, the 48 kHz ones back), posted by a worker of a tab of the same browser to a
// plain Node echo (bench/echo.mjs), the way the page's body worker posts them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';
import { median, miss, now } from './goal.mjs';
import { startEcho } from './serve.mjs';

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
    const t0 = now();
    await page.locator('[data-testid="po33-import-sound"]').setInputFiles(wav);
    await page.locator(`.fnw-Po33Tile[data-slot="1"][aria-label="${label}"]`).waitFor({ timeout: 120000 });
    ours.push(now() - t0);
    await page.locator('[data-testid="po33-listen"]:not([disabled])').waitFor({ timeout: 120000 });
    ready.push(now() - t0);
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
  const upBytes = SECONDS * 44100 * 4;
  const downBytes = SECONDS * 48000 * 4;
  const floor = await transportFloor(app.context, upBytes, downBytes);
  const ratio = median(ours) / median(sox);
  console.log(`PO-33 import of ${SECONDS} s: ${median(ours).toFixed(0)} ms median of ${RUNS}; sox (read, downmix, rate -h) `
    + `${median(sox).toFixed(0)} ms; ×${ratio.toFixed(2)} (goal ≤ ×1.5)${miss(ratio <= 1.5)}`);
  const longest = longTasks.length ? Math.max(...longTasks) : 0;
  const readyRatio = median(ready) / median(sox);
  console.log(`PO-33 import of ${SECONDS} s until its 48 kHz audio is ready: ${median(ready).toFixed(0)} ms median; `
    + `×${readyRatio.toFixed(2)} sox (goal ≤ ×1.5)${miss(readyRatio <= 1.5)}`);
  console.log(`main-thread tasks over 50 ms until the audio is ready (worst run): ${longTasks.length}`
    + `${longTasks.length ? `, longest ${longest} ms` : ''} (goal: none)${miss(longTasks.length === 0)}`);
  console.log(`browser loopback floor for the resample's bytes (${(upBytes / 1e6).toFixed(1)} MB up as a Blob, `
    + `${(downBytes / 1e6).toFixed(1)} MB back, from a worker to a plain echo): ${median(floor).toFixed(0)} ms median of ${floor.length}; `
    + `×${(median(floor) / median(sox)).toFixed(2)} sox (shown, no goal)`);
} finally {
  await app.close();
  rmSync(dir, { recursive: true, force: true });
}

/** Times a worker of a tab at the echo's own origin posting `up` bytes and reading `down` back, RUNS times. */
async function transportFloor(context, up, down) {
  const echo = await startEcho();
  const tab = await context.newPage();
  try {
    await tab.goto(echo.url);
    return await tab.evaluate(async ([upBytes, downBytes, runs]) => {
      const script = `onmessage = async ({ data: [up, down, url] }) => {
        // The body is made before the clock starts, as the page's is before its post.
        const body = new Blob([new Uint8Array(up)]);
        const t0 = performance.now();
        const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'Echo-Reply-Bytes': String(down) }, body, cache: 'no-store' });
        const back = await res.arrayBuffer();
        postMessage({ ms: performance.now() - t0, bytes: back.byteLength });
      };`;
      const worker = new Worker(URL.createObjectURL(new Blob([script], { type: 'text/javascript' })));
      const times = [];
      for (let r = 0; r < runs; r++) {
        const { ms, bytes } = await new Promise((done) => {
          worker.onmessage = (e) => done(e.data);
          worker.postMessage([upBytes, downBytes, location.href]);
        });
        if (bytes !== downBytes) throw new Error(`echo answered ${bytes} bytes, not ${downBytes}`);
        times.push(ms);
      }
      worker.terminate();
      return times;
    }, [up, down, RUNS]);
  } finally {
    await tab.close().catch(() => {});
    echo.stop();
  }
}
