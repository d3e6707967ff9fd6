// Page load to the first screen over loopback: from navigation to the splash gone and
// the workspace ready, in headless Chromium against the real binary. Reference, measured
// in the same run: loading the same page's bytes (index.html and its main script) with
// fetch from inside the page, so the figure shows what start-up adds over transfer.
import { miss, median } from './goal.mjs';
import { launchApp } from '../tests/e2e/harness.mjs';

const RUNS = 5;
const app = await launchApp();
try {
  const { page } = app;
  await page.goto(app.server.url);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  const loads = [];
  const fetches = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await page.goto(new URL('/', app.origin).href);
    await page.locator('.fnw-splash').waitFor({ state: 'detached', timeout: 30000 });
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    loads.push(performance.now() - t0);
    fetches.push(await page.evaluate(async () => {
      const t = performance.now();
      const html = await (await fetch('/', { cache: 'no-store' })).text();
      const script = /src="(\/assets\/index-[^"]+\.js)"/.exec(html)?.[1];
      if (script) await (await fetch(script, { cache: 'no-store' })).arrayBuffer();
      return performance.now() - t;
    }));
  }
  const load = median(loads);
  const ref = median(fetches);
  // The splash holds the first screen for at least 400 ms from page start.
  console.log(`first screen: ${load.toFixed(0)} ms (median of ${RUNS}), ${(load - 400).toFixed(0)} ms over the 400 ms splash minimum `
    + `(goal ≤ 150); page bytes alone: ${ref.toFixed(1)} ms; ×${(load / ref).toFixed(1)} the transfer${miss(load <= 550)}`);
} finally {
  await app.close();
}
