// Page load to the first screen over loopback: from navigation to the splash gone and
// the workspace ready, in headless Chromium against the real binary. Reference, measured
// in the same run: loading the same page's bytes (index.html and its main script) with
// fetch from inside the page, so the figure shows what start-up adds over transfer. Once on an
// empty profile, once with 10,000 entries in the Recycle Bin.
import { miss, median } from './goal.mjs';
import { launchApp } from '../tests/e2e/harness.mjs';
import { seedRecycleBin } from './seedBin.mjs';

const RUNS = 5;

/** Median first-screen time and the page-bytes reference, on a profile `beforeStart` fills. */
async function measure(beforeStart) {
  const app = await launchApp({ beforeStart });
  try {
    const { page } = app;
    await page.goto(app.server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 60000 });
    const loads = [];
    const fetches = [];
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      await page.goto(new URL('/', app.origin).href);
      await page.locator('.fnw-splash').waitFor({ state: 'detached', timeout: 60000 });
      await page.locator('[data-workspace="ready"]').waitFor({ timeout: 60000 });
      // The first screen is the start page itself, not the loader shown while its code arrives.
      await page.locator('[data-page-loading]').waitFor({ state: 'detached', timeout: 60000 });
      loads.push(performance.now() - t0);
      fetches.push(await page.evaluate(async () => {
        const t = performance.now();
        const html = await (await fetch('/', { cache: 'no-store' })).text();
        const script = /src="(\/assets\/index-[^"]+\.js)"/.exec(html)?.[1];
        if (script) await (await fetch(script, { cache: 'no-store' })).arrayBuffer();
        return performance.now() - t;
      }));
    }
    return { load: median(loads), ref: median(fetches) };
  } finally {
    await app.close();
  }
}

// The splash holds the first screen for at least 400 ms from page start.
const SPLASH_MS = 400;
for (const [label, goal, beforeStart] of [
  ['empty profile', 150, undefined],
  ['10,000 bin entries', 250, (profile) => seedRecycleBin(profile, 10000)],
]) {
  const { load, ref } = await measure(beforeStart);
  console.log(`first screen, ${label}: ${load.toFixed(0)} ms (median of ${RUNS}), ${(load - SPLASH_MS).toFixed(0)} ms over the `
    + `${SPLASH_MS} ms splash minimum (goal ≤ ${goal}); page bytes alone: ${ref.toFixed(1)} ms; ×${(load / ref).toFixed(1)} the transfer`
    + miss(load - SPLASH_MS <= goal));
}
