// PO-33 Samples' audio work in headless Chromium, each figure against a reference measured
// in the same run: onset analysis and resampling of 120 s as multiples of real time,
// picking against the analysis, a waveform query over 120 s against one over 64 samples,
// and the heap the archive writer holds while exporting 16 slots of 40 s (sampled after a
// collection at every piece it hands on) against one entry plus a 4 MiB piece; and, in the
// real binary over loopback, opening the page with 15 saved slots until its meter and tiles
// show their values, and until the whole kit is read, against opening Settings in the same page.
import { createRequire } from 'node:module';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { appDataDir, CHROMIUM_ARGS, launchApp } from '../tests/e2e/harness.mjs';
import { openInApp, seedKit } from '../tests/e2e/po33Kit.mjs';
import { noCss, workletUrls } from './ui-bundle.mjs';
import { median, miss } from './goal.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');

async function bundle() {
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-bench-'));
  const entry = join(dir, 'entry.ts');
  writeFileSync(entry, [
    `export * from ${JSON.stringify(join(ui, 'packages/dsp/src/index.ts'))};`,
    `export { WaveformPyramid } from ${JSON.stringify(join(ui, 'packages/ui/src/slicer/index.ts'))};`,
    `export { exportKitForCorvel } from ${JSON.stringify(join(ui, 'po33/samples/kitZip.ts'))};`,
    `export { defaultSlot, renderSlot } from ${JSON.stringify(join(ui, 'po33/samples/slots.ts'))};`,
  ].join('\n'));
  const out = join(dir, 'bench.js');
  const build = await rolldown({
    input: entry,
    platform: 'browser',
    resolve: { alias: { '@kestrine/dsp': join(ui, 'packages/dsp/src/index.ts') } },
    plugins: [noCss, workletUrls],
    logLevel: 'silent',
  });
  await build.write({ file: out, format: 'iife', name: 'Bench' });
  await build.close();
  const code = readFileSync(out, 'utf8');
  rmSync(dir, { recursive: true, force: true });
  return code;
}

const code = await bundle();
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [...CHROMIUM_ARGS, '--enable-precise-memory-info', '--js-flags=--expose-gc'],
});
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: code });

  const speed = await page.evaluate(() => {
    const B = globalThis.Bench;
    const R = 48000;
    const seconds = 120;
    // A drum loop: a hit every 250 ms of varying level over a low noise floor.
    let s = 1;
    const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) / 4294967296) * 2 - 1;
    const x = new Float32Array(seconds * R);
    for (let at = 0; at < x.length; at += R / 4) {
      const g = 0.2 + 0.8 * Math.abs(rnd());
      for (let i = 0; i < R * 0.2 && at + i < x.length; i++) x[at + i] += g * Math.exp(-i / (R * 0.03)) * (0.5 * Math.sin(i * 0.03) + 0.5 * rnd());
    }
    for (let i = 0; i < x.length; i++) x[i] += 0.003 * rnd();
    const best = (runs, fn) => {
      let min = Infinity;
      let out;
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        out = fn();
        min = Math.min(min, performance.now() - t);
      }
      return [min, out];
    };
    const [analyseMs, analysis] = best(2, () => B.analyseOnsets(B.monoBuffer(x, R)));
    // The page's clock is coarse, so picks are timed in a batch.
    const [pickBatchMs] = best(5, () => {
      for (let i = 0; i < 200; i++) B.pickOnsets(analysis, (i % 11) / 10);
    });
    const pickMs = pickBatchMs / 200;
    const y = x.slice(0, seconds * 44100);
    const [resampleMs] = best(2, () => B.resampleAsset({ channels: [y], sampleRate: 44100, frameCount: y.length }, 1, { targetRate: R }));
    const pyramid = new B.WaveformPyramid([x]);
    let sink = 0;
    const queries = 200000;
    const [wholeMs] = best(5, () => {
      for (let q = 0; q < queries; q++) sink += pyramid.extremes(q % 7, x.length - (q % 5)).max;
    });
    const [smallMs] = best(5, () => {
      for (let q = 0; q < queries; q++) sink += pyramid.extremes(1000 + (q % 7), 1064 + (q % 7)).max;
    });
    return { analyseMs, candidates: analysis.candidates.length, pickMs, resampleMs, wholeMs, smallMs, sink, seconds };
  });

  const heap = await page.evaluate(async () => {
    const B = globalThis.Bench;
    const R = 48000;
    const used = () => performance.memory.usedJSHeapSize;
    const slots = Array.from({ length: 16 }, (_, i) => {
      const data = new Float32Array(40 * R);
      for (let k = 0; k < data.length; k++) data[k] = 0.5 * Math.sin(k * (0.01 + i * 0.001));
      return { ...B.defaultSlot(i + 1), source: { sampleRate: R, name: `Sound ${i + 1}`, data } };
    });
    // Stand-in for the 16-bit WAV writer: same size and one pass, so the entry it holds is real.
    const encodeWav = (samples) => {
      const bytes = new Uint8Array(44 + 2 * samples.length);
      const pcm = new Int16Array(bytes.buffer, 44, samples.length);
      for (let k = 0; k < samples.length; k++) pcm[k] = Math.max(-1, Math.min(1, samples[k])) * 32767;
      return bytes;
    };
    // Backing stores of array buffers are released by a sweeper after the collection, so
    // each reading waits for it (two rounds) before looking at the heap.
    const settle = async () => {
      for (let i = 0; i < 2; i++) {
        globalThis.gc();
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    // The same export once first, so the code its loops get optimised into (and its
    // feedback) is in the baseline: a short warm-up left ~0.1 MiB of it to the measured run.
    const nowhere = { async write() {}, async done() { return null; }, async abort() {} };
    await B.exportKitForCorvel(slots, { open: () => nowhere, render: B.renderSlot, encodeWav });
    await settle();
    const base = used();
    let peak = 0;
    let written = 0;
    const sample = async () => {
      await settle();
      peak = Math.max(peak, used() - base);
    };
    const stream = {
      async write(bytes) {
        written += bytes.length;
        await sample();
      },
      async done() {
        await sample();
        return '/tmp/po33-kit-for-corvel.zip';
      },
      async abort() {},
    };
    const out = await B.exportKitForCorvel(slots, { open: () => stream, render: B.renderSlot, encodeWav });
    return { peak, written, count: out.count, entry: 44 + 2 * 40 * R };
  });

  const rt = (ms) => (speed.seconds * 1000) / ms;
  const piece = 4 * 1024 * 1024;
  const rows = [
    ['analyseOnsets, 120 s at 48 kHz', `${speed.analyseMs.toFixed(0)} ms`, `${rt(speed.analyseMs).toFixed(1)}× real time`, 'goal ≥ 40×', rt(speed.analyseMs) >= 40],
    ['pickOnsets on that analysis', `${speed.pickMs.toFixed(3)} ms`, `1/${(speed.analyseMs / speed.pickMs).toFixed(0)} of the analysis`, 'goal ≤ 5 ms', speed.pickMs <= 5],
    ['resampleAsset, 120 s 44.1 → 48 kHz', `${speed.resampleMs.toFixed(0)} ms`, `${rt(speed.resampleMs).toFixed(1)}× real time`, 'goal ≥ 60×', rt(speed.resampleMs) >= 60],
    ['waveform query, 120 s vs 64 samples', `${(speed.wholeMs / 200000 * 1000).toFixed(2)} µs`, `${(speed.wholeMs / speed.smallMs).toFixed(2)}× the small query`, 'goal ≤ 2×', speed.wholeMs / speed.smallMs <= 2],
    ['kit export heap, 16 slots of 40 s', `${(heap.peak / 1048576).toFixed(2)} MiB`, `${(heap.peak / (heap.entry + piece)).toFixed(3)}× one entry + 4 MiB`, 'goal ≤ 1×', heap.peak <= heap.entry + piece],
  ];
  for (const [name, value, ratio, goal, ok] of rows) {
    console.log(`${name.padEnd(38)} ${value.padStart(12)}  ${ratio.padEnd(30)} ${goal}${miss(ok)}`);
  }
  console.log(`(${speed.candidates} candidates; export wrote ${heap.count} entries, ${(heap.written / 1048576).toFixed(1)} MiB)`);
} finally {
  await browser.close();
}

// Opening the page: 15 saved slots (8 melodic of 2 s, 7 drum of 1.5 s, half at 44.1 kHz),
// in-app visits alternating with Settings; the page counts as open once its tiles and meter
// are shown, and the check below makes sure the meter already holds its final value then.
// The first visit reads a kit saved without lengths and keeps them, as a kit saved by an
// earlier version is opened once; the visits measured come after it.
const RUNS = 7;
const app = await launchApp();
try {
  const { page, server, profile } = app;
  await page.goto(server.url);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  await page.evaluate(() => localStorage.setItem('po_po33_support', 'true'));
  const samplesReady = '.fnw-Po33Samples[data-phase="ready"]';
  const settingsReady = '[data-settings-part="theme-and-text"]';
  await page.goto(new URL('/po33-samples', app.origin).href);
  await page.locator(samplesReady).waitFor({ timeout: 30000 });
  const slots = Array.from({ length: 15 }, (_, i) => ({ slot: i + 1, name: `tone${i + 1}`, seconds: i < 8 ? 2 : 1.5, rate: i % 2 ? 44100 : 48000 }));
  await seedKit(page, join(appDataDir(profile), 'po33-kits', 'kit'), slots);
  await openInApp(page, '/settings', settingsReady);
  await openInApp(page, '/po33-samples', samplesReady);
  await page.waitForFunction(() => new Promise((done) => {
    const req = indexedDB.open('kestrine');
    req.onsuccess = () => {
      const get = req.result.transaction('po33-kit', 'readonly').objectStore('po33-kit').get('kit');
      get.onsuccess = () => {
        req.result.close();
        done(get.result.slots.every((s) => !s.source || s.length));
      };
    };
  }), null, { timeout: 30000 });
  const tilesShown = '.fnw-Po33Samples[data-tiles="shown"]';
  const opens = [];
  const wholes = [];
  const refs = [];
  let meters = new Set();
  for (let i = 0; i < RUNS; i++) {
    refs.push((await openInApp(page, '/settings', settingsReady)).ms);
    const t0 = await page.evaluate(() => performance.now());
    const open = await openInApp(page, '/po33-samples', tilesShown);
    opens.push(open.ms);
    meters.add(open.meter);
    wholes.push(await page.evaluate(({ t, ready }) => new Promise((done) => {
      const look = () => (document.querySelector(ready) ? done(performance.now() - t) : requestAnimationFrame(look));
      look();
    }), { t: t0, ready: samplesReady }));
  }
  await page.waitForTimeout(1000);
  meters.add(await page.getByTestId('po33-memory-used').textContent());
  const open = median(opens);
  const ref = median(refs);
  const ok = open < 100 && meters.size === 1;
  console.log(`${'open PO-33 Samples, 15 saved slots'.padEnd(38)} ${`${open.toFixed(0)} ms`.padStart(12)}  ${`${(open / ref).toFixed(2)}× opening Settings (${ref.toFixed(0)} ms)`.padEnd(30)} goal < 100 ms, meter at once${miss(ok)}`);
  const whole = median(wholes);
  console.log(`${'  … the whole kit read, editor ready'.padEnd(38)} ${`${whole.toFixed(0)} ms`.padStart(12)}  ${`${(whole / ref).toFixed(2)}× opening Settings`.padEnd(30)} (no goal: the sounds' transfer)`);
  if (meters.size !== 1) console.log(`(the meter read ${[...meters].join(', ')} across the visits)`);
} finally {
  await app.close();
}
