// Page load to the first screen over loopback, in headless Chromium against the real binary,
// on the page's own clock (from navigation start). The first screen is up when the splash
// begins to leave and the start page shows itself (the Studio ready, no loader); the splash
// then fades out over the Part's 200 ms, reported beside it. Each run opens the page from a
// blank tab, as a start of the program does, with the browser's profile warm.
// Also counted: the IPC calls made before the first screen and the bytes they brought.
// Reference, measured in the same run: loading the same page's bytes (index.html and its main
// script) with fetch from inside the page. Once on an empty profile, once with 10,000 entries
// in the Recycle Bin and 10,000 settled journal entries.
import { miss, median } from './goal.mjs';
import { launchApp } from '../tests/e2e/harness.mjs';
import { seedRecycleBin } from './seedBin.mjs';

const RUNS = 5;
// Told by the page on its console: asking the page instead (a polled function) would run the
// browser driver's own script in the page while it starts, and count its time as the page's.
const DONE = 'kestrine-bench:first-screen';

/** Marks, on the page's clock, when the first screen is up and when the splash has gone. */
function watchFirstScreen(DONE) {
  const marks = {};
  window.__firstScreen = marks;
  const check = () => {
    const t = performance.now();
    if (marks.leaving === undefined && document.querySelector('.fnw-splash--leaving')) marks.leaving = t;
    if (marks.page === undefined && document.querySelector('[data-testid="studio"][data-ready]')
      && !document.querySelector('[data-page-loading]')) marks.page = t;
    if (marks.gone === undefined && marks.leaving !== undefined && !document.querySelector('.fnw-splash')) marks.gone = t;
    if (marks.first === undefined && marks.leaving !== undefined && marks.page !== undefined) {
      marks.first = Math.max(marks.leaving, marks.page);
      // What was asked of the shell before then, and how much it brought back.
      const calls = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/') && e.startTime < marks.first);
      marks.ipc = calls.length;
      marks.ipcBytes = calls.reduce((n, e) => n + (e.decodedBodySize || 0), 0);
    }
    if (!marks.told && marks.first !== undefined && marks.gone !== undefined) {
      marks.told = true;
      console.debug(DONE);
    }
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true });
}

/** Medians of the first screen, the splash gone and the page-bytes reference, on a profile `beforeStart` fills. */
async function measure(beforeStart) {
  const app = await launchApp({ beforeStart });
  try {
    const { page, context } = app;
    await context.addInitScript(watchFirstScreen, DONE);
    await page.goto(app.server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 60000 });
    const firsts = [];
    const gones = [];
    const fetches = [];
    const ipc = [];
    for (let i = 0; i < RUNS; i++) {
      await page.goto('about:blank');
      const told = page.waitForEvent('console', { predicate: (m) => m.text() === DONE, timeout: 60000 });
      await page.goto(new URL('/', app.origin).href);
      await told;
      const marks = await page.evaluate(() => window.__firstScreen);
      firsts.push(marks.first);
      gones.push(marks.gone);
      ipc.push(marks);
      await page.locator('[data-workspace="ready"]').waitFor({ timeout: 60000 });
      // The start's later work (the Recycle Bin's start-up ends with the purge) is done before
      // the next run, so one start's reads never land on the next.
      await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('purge_expired')),
        undefined, { timeout: 120000, polling: 100 });
      fetches.push(await page.evaluate(async () => {
        const t = performance.now();
        const html = await (await fetch('/', { cache: 'no-store' })).text();
        const script = /src="(\/assets\/index-[^"]+\.js)"/.exec(html)?.[1];
        if (script) await (await fetch(script, { cache: 'no-store' })).arrayBuffer();
        return performance.now() - t;
      }));
    }
    return {
      first: median(firsts), gone: median(gones), ref: median(fetches),
      ipc: Math.max(...ipc.map((m) => m.ipc)), ipcBytes: Math.max(...ipc.map((m) => m.ipcBytes)),
    };
  } finally {
    await app.close();
  }
}

// The splash holds the first screen for at least 400 ms from page start.
const SPLASH_MS = 400;
for (const [label, goal, beforeStart] of [
  ['empty profile', 150, undefined],
  ['10,000 bin and journal entries', 250, (profile) => seedRecycleBin(profile, 10000, { journal: true })],
]) {
  const { first, gone, ref, ipc, ipcBytes } = await measure(beforeStart);
  console.log(`first screen, ${label}: ${first.toFixed(0)} ms from navigation (median of ${RUNS}), ${(first - SPLASH_MS).toFixed(0)} ms over the `
    + `${SPLASH_MS} ms splash minimum (goal ≤ ${goal}); ×${(first / SPLASH_MS).toFixed(2)} the splash minimum; splash gone at ${gone.toFixed(0)} ms; `
    + `page bytes alone ${ref.toFixed(1)} ms, ×${(first / ref).toFixed(1)} the transfer; ${ipc} IPC calls before it (${(ipcBytes / 1024).toFixed(1)} KiB)`
    + miss(first - SPLASH_MS <= goal));
}
