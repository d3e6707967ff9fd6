// 1,000 pointer moves dragging the gallery knob ("Cutoff" 0..127), in headless Chromium.
// Its owner keeps the value outside React state and the knob reads it back after each
// change, so a drag renders nothing. Figure: renderer script time of those moves (CDP
// ScriptDuration), and its ratio to a reference measured in the same page: the same 1,000
// moves over a plain element whose pointer listeners do nothing (the cost of the events
// alone), and over one whose listener makes the knob's DOM writes by hand (the cost of the
// drawing itself; goal: the knob within ×1.5 of those writes). Chromium hands a page at
// most one move per frame, so each move here is a frame of its own, as in a real drag.
// For comparison (no goal): the same knob under an owner that renders each value.
import { miss } from './goal.mjs';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { CHROMIUM_ARGS } from '../tests/e2e/harness.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const MOVES = 1000;

/** The gallery's controls fixtures bundled for the browser, styles included. */
async function galleryBundle() {
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-bench-'));
  const entry = join(dir, 'entry.tsx');
  writeFileSync(entry, [
    "import '@mantine/core/styles.css';",
    "import { createRoot } from 'react-dom/client';",
    "import { MantineProvider } from '@mantine/core';",
    `import { ControlsFixtures } from ${JSON.stringify(join(ui, 'fixtures/kitGallery/ControlsFixtures.tsx'))};`,
    "import { useState } from 'react';",
    "import { Knob } from '@kestrine/ui';",
    "function Rendering() { const [v, setV] = useState(64); return <div data-testid=\"rendering-knob\" style={{ position: 'fixed', right: 280, bottom: 0 }}><Knob label=\"Resonance\" min={0} max={127} step={1} value={v} defaultValue={64} onChange={setV} /></div>; }",
    "createRoot(document.getElementById('root')).render(<MantineProvider><ControlsFixtures /><Rendering /></MantineProvider>);",
  ].join('\n'));
  // Style sheets become scripts that add them to the page (the bundler takes no CSS).
  const styles = {
    name: 'inline-css',
    async resolveId(source, importer) {
      if (!source.endsWith('.css')) return null;
      const path = source.startsWith('.') ? resolve(dirname(importer), source) : require.resolve(source, { paths: [ui] });
      return `\0style:${path}`;
    },
    load(id) {
      if (!id.startsWith('\0style:')) return null;
      const css = readFileSync(id.slice('\0style:'.length), 'utf8');
      return { code: `const s = document.createElement('style'); s.textContent = ${JSON.stringify(css)}; document.head.appendChild(s);`, moduleType: 'js' };
    },
  };
  const bundle = await rolldown({
    input: entry, platform: 'browser', logLevel: 'silent', plugins: [styles],
    cwd: ui,
    transform: { define: { 'process.env.NODE_ENV': '"production"' }, jsx: 'react-jsx' },
    resolve: {
      alias: { '@kestrine/ui': join(ui, 'packages/ui/src/controls/index.ts') },
      modules: [join(ui, 'node_modules')],
    },
  });
  const out = join(dir, 'gallery.js');
  await bundle.write({ file: out, format: 'iife', minify: true });
  await bundle.close();
  return readFileSync(out, 'utf8');
}

async function scriptMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ScriptDuration').value * 1000;
}

// Raw input events: Playwright's own mouse adds drag-detection script to every move.
const mouse = (cdp, type, x, y, buttons) =>
  cdp.send('Input.dispatchMouseEvent', { type, x, y, button: type === 'mouseMoved' && !buttons ? 'none' : 'left', buttons, clickCount: type === 'mouseMoved' ? 0 : 1 });

async function dragMoves(cdp, box) {
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await mouse(cdp, 'mouseMoved', x, y, 0);
  await mouse(cdp, 'mousePressed', x, y, 1);
  const t0 = await scriptMs(cdp);
  // Up and down over 50 px, ten times, ending where it started: the value keeps changing
  // and every drag starts from the same value instead of creeping up to the end and
  // pinning there (a pinned knob draws nothing, which would measure only the events).
  for (let i = 1; i <= MOVES; i++) {
    const phase = i % 100;
    await mouse(cdp, 'mouseMoved', x, y - (phase < 50 ? phase : 100 - phase), 1);
  }
  const t1 = await scriptMs(cdp);
  await mouse(cdp, 'mouseReleased', x, y, 0);
  return t1 - t0;
}

const code = await galleryBundle();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.setContent('<!doctype html><title>kit gallery</title><div id="plain" style="position:fixed;right:0;bottom:0;width:120px;height:120px"></div>'
    + '<div id="writes" role="slider" aria-valuenow="64" aria-valuetext="64" style="position:fixed;right:140px;bottom:0;width:120px;height:120px"><svg width="56" height="56"><path d="M 0 0"/><line x1="0" y1="0" x2="1" y2="1"/></svg><button>64</button></div><div id="root"></div>');
  await page.addScriptTag({ content: code });
  await page.evaluate(() => {
    const el = document.getElementById('plain');
    for (const t of ['pointerdown', 'pointermove', 'pointerup']) el.addEventListener(t, () => {});
    // A second reference: no framework, but the same DOM writes a knob makes for each new
    // value (two attributes, the arc, the pointer's four ends and the readout text).
    const w = document.getElementById('writes');
    const arc = w.querySelector('path');
    const line = w.querySelector('line');
    const text = w.querySelector('button');
    let startY = 0;
    let last = 64;
    w.addEventListener('pointerdown', (e) => { startY = e.clientY; });
    w.addEventListener('pointermove', (e) => {
      if (!e.buttons) return;
      const v = Math.min(127, Math.max(0, 64 + Math.round(((startY - e.clientY) * 127) / 200)));
      if (v === last) return;
      last = v;
      const s = String(v);
      w.setAttribute('aria-valuenow', s);
      w.setAttribute('aria-valuetext', s);
      arc.setAttribute('d', `M 8 44 A 24 24 0 0 1 ${(v / 4).toFixed(3)} 12.000`);
      line.setAttribute('x1', (v / 8).toFixed(3));
      line.setAttribute('y1', (v / 9).toFixed(3));
      line.setAttribute('x2', (v / 5).toFixed(3));
      line.setAttribute('y2', (v / 6).toFixed(3));
      text.textContent = s;
    });
  });
  const knob = page.locator('[data-testid="kit-knob"] [role="slider"]');
  await knob.waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const knobBox = await knob.boundingBox();
  const plainBox = await page.locator('#plain').boundingBox();
  const writesBox = await page.locator('#writes').boundingBox();
  const renderingBox = await page.locator('[data-testid="rendering-knob"] [role="slider"]').boundingBox();
  // One warm-up drag each, then the best of three.
  await dragMoves(cdp, knobBox);
  await dragMoves(cdp, plainBox);
  await dragMoves(cdp, writesBox);
  await dragMoves(cdp, renderingBox);
  const knobRuns = [];
  const refRuns = [];
  const writeRuns = [];
  for (let i = 0; i < 3; i++) {
    knobRuns.push(await dragMoves(cdp, knobBox));
    refRuns.push(await dragMoves(cdp, plainBox));
    writeRuns.push(await dragMoves(cdp, writesBox));
  }
  const k = Math.min(...knobRuns);
  const r = Math.min(...refRuns);
  const wr = Math.min(...writeRuns);
  const renderingRuns = [];
  for (let i = 0; i < 2; i++) renderingRuns.push(await dragMoves(cdp, renderingBox));
  const rk = Math.min(...renderingRuns);
  const moved = await knob.getAttribute('aria-valuenow');
  console.log(`knob drag, ${MOVES} pointer moves: ${k.toFixed(1)} ms script time; plain element: ${r.toFixed(1)} ms; ×${(k / Math.max(r, 0.01)).toFixed(1)} the reference (value now ${moved})`);
  console.log(`  the same DOM writes without the framework: ${wr.toFixed(1)} ms; knob at ×${(k / Math.max(wr, 0.01)).toFixed(1)} those writes (goal ≤ ×1.5)${miss(k <= 1.5 * wr)}`);
  console.log(`  the knob under an owner that renders each value: ${rk.toFixed(1)} ms, ×${(rk / Math.max(wr, 0.01)).toFixed(1)} those writes (no goal)`);
} finally {
  await browser.close();
}
