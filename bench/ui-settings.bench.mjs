// First run and settings in headless Chromium against the real binary. Figures, each with its
// reference measured in the same run:
// (1) a burst of 100 `set` calls within 200 ms on the versioned settings store over the real
//     store plugin: file saves per burst (goal 1), against the same burst unbatched;
// (2) "?" to a visible shortcuts dialog (goal under 100 ms), against the page's frame interval;
// (3) page load to the welcome dialog on a fresh profile (goal under 1 s), against loading the
//     page's bytes alone.
import { miss, median } from './goal.mjs';
import { createRequire } from 'node:module';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));

/** The settings store as shipped, bundled for the page, over the page's own native transport. */
async function storeBundle() {
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-bench-'));
  const entry = join(dir, 'entry.ts');
  writeFileSync(entry, `import { PreferencesStore, storeFileBackend } from ${JSON.stringify(join(ui, 'packages/app-services/src/stores/preferencesStore.ts'))};\nwindow.__prefs = { PreferencesStore, storeFileBackend };\n`);
  const bundle = await rolldown({
    input: entry, platform: 'browser', logLevel: 'silent',
    resolve: { alias: { '@kestrine/native': join(ui, 'packages/native/src/index.ts') } },
  });
  const out = join(dir, 'prefs.js');
  await bundle.write({ file: out, format: 'iife' });
  await bundle.close();
  return readFileSync(out, 'utf8');
}

/** Saves made by one burst of 100 sets, 2 ms apart, with the given debounce. */
function burst(page, file, debounceMs) {
  return page.evaluate(async ([name, debounce]) => {
    const { PreferencesStore, storeFileBackend } = window.__prefs;
    let saves = 0;
    const store = new PreferencesStore({
      defaults: { n: 0 }, schemaVersion: 1, filename: name, debounceMs: debounce, flushOnHide: false,
      openBackend: async ({ createNew }) => {
        const backend = await storeFileBackend(name, createNew);
        return { ...backend, save: async () => { saves += 1; await backend.save(); } };
      },
    });
    await store.init();
    await store.flush();
    saves = 0;
    // Spread evenly over 180 ms; scheduled at once, so the browser does not stretch the gaps.
    const t0 = performance.now();
    let last = 0;
    await new Promise((done) => {
      for (let i = 1; i <= 100; i++) {
        setTimeout(() => {
          store.set('n', i);
          if (i === 100) {
            last = performance.now();
            done();
          }
        }, (i - 1) * 1.8);
      }
    });
    const spread = last - t0;
    await new Promise((r) => setTimeout(r, 600));
    await store.flush();
    const persisted = await store.readPersisted('n');
    return { saves, spread, persisted };
  }, [file, debounceMs]);
}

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

/** From the key press to the first frame that shows the dialog, measured in the page. */
async function shortcutsLatency(page) {
  await page.evaluate(() => {
    window.__t = { down: 0, shown: 0 };
    const onDown = (e) => {
      if (e.key !== '?') return;
      window.__t.down = performance.now();
      window.removeEventListener('keydown', onDown, true);
    };
    window.addEventListener('keydown', onDown, true);
    const look = () => {
      const title = [...document.querySelectorAll('.mantine-Modal-title')].find((t) => t.textContent.includes('Keyboard Shortcuts'));
      const box = title?.closest('.mantine-Modal-content')?.getBoundingClientRect();
      if (box && box.width > 0 && window.__t.down) window.__t.shown = performance.now();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  await page.keyboard.press('Shift+?');
  await page.waitForFunction(() => window.__t.shown > 0);
  const t = await page.evaluate(() => window.__t.shown - window.__t.down);
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Keyboard Shortcuts' }).waitFor({ state: 'detached' });
  return t;
}

const app = await launchApp();
try {
  const page = await openFirstScreen(app);
  await page.addScriptTag({ content: await storeBundle() });
  const batched = await burst(page, 'bench-batched.dat', 250);
  const unbatched = await burst(page, 'bench-unbatched.dat', 0);
  if (batched.persisted !== 100 || unbatched.persisted !== 100) throw new Error('the burst did not reach the file');
  console.log(`settings burst: ${batched.saves} save(s) for 100 sets in ${batched.spread.toFixed(0)} ms (goal 1); unbatched the same burst saves ${unbatched.saves} times; ×${(batched.saves / unbatched.saves).toFixed(3)} the unbatched saves${miss(batched.saves <= 1)}`);

  const frame = await frameInterval(page);
  const latencies = [];
  for (let i = 0; i < 7; i++) latencies.push(await shortcutsLatency(page));
  const shown = median(latencies);
  console.log(`"?" to a visible shortcuts dialog: ${shown.toFixed(1)} ms (median of 7, goal under 100 ms); frame interval ${frame.toFixed(1)} ms; ×${(shown / frame).toFixed(1)} frames${miss(shown < 100)}`);
} finally {
  await app.close();
}

const RUNS = 3;
const loads = [];
const fetches = [];
for (let i = 0; i < RUNS; i++) {
  const fresh = await launchApp({ firstRun: 'fresh' });
  try {
    // The first frame that draws the dialog, in the page's clock (which starts with the navigation).
    await fresh.context.addInitScript(() => {
      const look = () => {
        const title = [...document.querySelectorAll('.mantine-Modal-title')].find((t) => t.textContent === 'Welcome to Kestrine');
        const box = title?.closest('.mantine-Modal-content')?.getBoundingClientRect();
        if (box && box.width > 0) window.__welcomeAt = performance.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await fresh.page.goto(fresh.server.url);
    await fresh.page.waitForFunction(() => window.__welcomeAt > 0, null, { timeout: 30000 });
    loads.push(await fresh.page.evaluate(() => window.__welcomeAt));
    fetches.push(await fresh.page.evaluate(async () => {
      const t = performance.now();
      const html = await (await fetch('/', { cache: 'no-store' })).text();
      const script = /src="(\/assets\/index-[^"]+\.js)"/.exec(html)?.[1];
      if (script) await (await fetch(script, { cache: 'no-store' })).arrayBuffer();
      return performance.now() - t;
    }));
  } finally {
    await fresh.close();
  }
}
const load = median(loads);
const ref = median(fetches);
console.log(`page load to the welcome dialog on a fresh profile: ${load.toFixed(0)} ms (median of ${RUNS}, goal under 1000 ms); page bytes alone ${ref.toFixed(1)} ms; ×${(load / ref).toFixed(1)} the transfer${miss(load < 1000)}`);
