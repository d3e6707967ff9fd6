// Themes in headless Chromium. Figures, each against the frame interval measured in the
// same page (the reference): (1) the contrast engine over the nine themes and both schemes,
// as shipped, on fresh records (goal: under 50 ms); (2) a theme switch in the running
// application, in frames from the click until a frame draws the new theme (goal: within two).
import { miss, median } from './goal.mjs';
import { createRequire } from 'node:module';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { CHROMIUM_ARGS, launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');


/** The themes package bundled for the browser, exposing the plain records and the engine. */
async function themesBundle() {
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-bench-'));
  const entry = join(dir, 'entry.ts');
  writeFileSync(entry, `import { baseThemes, prepareThemes } from ${JSON.stringify(join(ui, 'packages/themes/src/index.ts'))};\nwindow.__themes = { baseThemes, prepareThemes };\n`);
  const bundle = await rolldown({
    input: entry, platform: 'browser', logLevel: 'silent',
    transform: { define: { 'process.env.NODE_ENV': '"production"' } },
    resolve: { alias: { '@kestrine/native': join(ui, 'packages/native/src/index.ts') } },
  });
  const out = join(dir, 'themes.js');
  await bundle.write({ file: out, format: 'iife', minify: true });
  await bundle.close();
  return readFileSync(out, 'utf8');
}

/** The page's frame interval: the median gap between animation frames. */
function frameInterval(page) {
  return page.evaluate(() => new Promise((done) => {
    const ts = [];
    const step = (t) => {
      ts.push(t);
      if (ts.length < 31) requestAnimationFrame(step);
      else done(ts.slice(1).map((x, i) => x - ts[i]).sort((a, b) => a - b)[15]);
    };
    requestAnimationFrame(step);
  }));
}

async function engineFigure() {
  const code = await themesBundle();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>themes</title>');
    await page.addScriptTag({ content: code });
    const frame = await frameInterval(page);
    const runs = await page.evaluate(() => {
      const { baseThemes, prepareThemes } = window.__themes;
      // Fresh records each run: the engine writes into them.
      const fresh = () => baseThemes.map((t) => ({
        ...t, theme: { ...t.theme },
        cssVariables: { variables: { ...t.cssVariables.variables }, light: { ...t.cssVariables.light }, dark: { ...t.cssVariables.dark } },
      }));
      const out = [];
      for (let i = 0; i < 16; i++) {
        const list = fresh();
        const t0 = performance.now();
        prepareThemes(list);
        out.push(performance.now() - t0);
      }
      return out;
    });
    const cold = runs[0];
    const warm = median(runs.slice(1));
    console.log(`prepareThemes, 9 themes x 2 schemes: first run ${cold.toFixed(1)} ms (${(cold / frame).toFixed(2)} frames), median of 15 more ${warm.toFixed(1)} ms (${(warm / frame).toFixed(2)} frames); frame ${frame.toFixed(1)} ms`);
    console.log(`  first run / 50 ms goal: ${(cold / 50).toFixed(2)}; median / goal: ${(warm / 50).toFixed(2)} (goal: under 1)${miss(cold < 50 && warm < 50)}`);
  } finally {
    await browser.close();
  }
}

const SWITCHES = [
  ['Phosphor', 'theme-phosphor'], ['Tape Hiss', 'theme-tape-hiss'], ['Neon Rack', 'theme-neon-rack'], ['Studio Daylight', 'theme-studio-daylight'],
  ['Mono', 'theme-mono'], ['Oxide', 'theme-oxide'], ['Vapor', 'theme-vapor'], ['Parchment', 'theme-parchment'], ['Default', 'theme-enclosure'],
];

async function switchFigure() {
  const app = await launchApp();
  try {
    const page = await openFirstScreen(app);
    await page.evaluate(() => {
      history.pushState(null, '', '/settings');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.getByRole('button', { name: 'Change Theme' }).click();
    await page.getByRole('dialog', { name: 'Choose a Theme' }).waitFor();
    const frame = await frameInterval(page);
    const frames = [];
    const ms = [];
    for (let round = 0; round < 3; round++) {
      for (const [name, cls] of SWITCHES) {
        const r = await page.evaluate(async ([label, bodyClass]) => {
          const before = getComputedStyle(document.body).backgroundColor + getComputedStyle(document.documentElement).getPropertyValue('--ks-text-primary');
          const button = document.querySelector(`[aria-label="${label}"]`);
          const t0 = performance.now();
          button.click();
          // A frame's callbacks run before it is drawn: the first one that sees the new theme's
          // style is the frame that shows it.
          for (let n = 1; n <= 60; n++) {
            await new Promise((r) => requestAnimationFrame(r));
            const now = getComputedStyle(document.body).backgroundColor + getComputedStyle(document.documentElement).getPropertyValue('--ks-text-primary');
            if (document.body.classList.contains(bodyClass) && now !== before) return { n, ms: performance.now() - t0 };
          }
          return { n: Infinity, ms: performance.now() - t0 };
        }, [`Select ${name} theme`, cls]);
        frames.push(r.n);
        ms.push(r.ms);
      }
    }
    const worst = Math.max(...frames);
    console.log(`theme switch: median ${median(frames)} frame(s), worst ${worst} over ${frames.length} switches (goal: within 2); median ${median(ms).toFixed(1)} ms = ${(median(ms) / frame).toFixed(2)} frame intervals of ${frame.toFixed(1)} ms${miss(worst <= 2)}`);
  } finally {
    await app.close();
  }
}

await engineFigure();
await switchFigure();
