// Studio → Library in headless Chromium against the real binary, with 10,000 kits in the
// page's database, by the sidebar in one page (the first visit after a load reads the
// database; later ones show the list read last while it is read again): from the click on the sidebar's "Library" to the first rows drawn (goal
// under 200 ms), and the JS heap after the visit (goal under 40 MiB) and after five more
// Studio → Library round trips (goal: within ×1.2 of the first). Reference in the same run:
// the same visit with only the House Kit stored.
import { miss, median } from './goal.mjs';
import { launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';

const KITS = 10_000;
const mib = (b) => (b / 1048576).toFixed(1);

async function heap(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

/** From the Studio, clicks "Library" and answers the ms until its rows are drawn. */
async function visit(page) {
  // In the page, as a user goes: the sidebar's Studio, then its Library.
  await page.locator('[data-destination-id="/studio"]').first().click();
  await page.waitForURL(/\/studio$/);
  await page.getByTestId('library-page').waitFor({ state: 'detached' });
  const link = page.locator('[data-destination-id="/library"]').first();
  await link.waitFor();
  await page.evaluate(() => {
    window.__libraryShown = new Promise((resolve) => {
      document.addEventListener('click', () => {
        const t0 = performance.now();
        const check = () => (document.querySelector('[data-testid="library-item"]') ? resolve(performance.now() - t0) : requestAnimationFrame(check));
        check();
      }, { capture: true, once: true });
    });
  });
  await link.click();
  return page.evaluate(() => window.__libraryShown);
}

const app = await launchApp();
try {
  const page = await openFirstScreen(app);
  await page.setViewportSize({ width: 1400, height: 1000 });
  const cdp = await page.context().newCDPSession(page);
  const refRuns = [];
  for (let i = 0; i < 3; i++) refRuns.push(await visit(page));
  const ref = median(refRuns);
  const refHeap = await heap(cdp);

  // 10,000 kits as the page stores them: the record and its list entry, each with the House Kit's sounds.
  await page.evaluate((n) => new Promise((resolve, reject) => {
    const req = indexedDB.open('kestrine');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const read = db.transaction('library', 'readonly').objectStore('library').getAll();
      read.onsuccess = () => {
        const house = read.result.find((r) => r.type === 'kit');
        const tx = db.transaction(['library', 'library-index'], 'readwrite');
        for (let i = 0; i < n; i++) {
          const id = `bench-${i}`;
          const record = { id, name: `Kit ${String(i).padStart(5, '0')}`, type: 'kit', tags: i % 7 ? [] : ['Bench'], favorite: i % 11 === 0,
            createdAt: 1_600_000_000_000 + i, modifiedAt: 1_600_000_000_000 + i, data: structuredClone(house.data) };
          tx.objectStore('library').put(record, id);
          const { data: _d, ...entry } = record;
          tx.objectStore('library-index').put(entry, id);
        }
        tx.oncomplete = () => { db.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
    };
  }), KITS);

  await page.reload();
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 60000 });
  if (process.env.BENCH_VERBOSE) console.log(await page.evaluate(() => new Promise((resolve) => {
    const req = indexedDB.open('kestrine');
    req.onsuccess = () => {
      const t0 = performance.now();
      const r = req.result.transaction('library-index').objectStore('library-index').getAll();
      r.onsuccess = () => {
        const t1 = performance.now();
        const r2 = req.result.transaction('library').objectStore('library').getAll();
        r2.onsuccess = () => resolve(`index getAll ${(t1 - t0).toFixed(0)} ms, records getAll ${(performance.now() - t1).toFixed(0)} ms`);
      };
    };
  })));
  const first = await visit(page);
  const heapFirst = await heap(cdp);
  const runs = [first];
  for (let i = 0; i < 5; i++) runs.push(await visit(page));
  const heapLast = await heap(cdp);
  const shown = median(runs);
  console.log(`Studio → Library with ${KITS} kits: ${shown.toFixed(0)} ms median of ${runs.length} (first ${first.toFixed(0)} ms); `
    + `with the House Kit alone ${ref.toFixed(0)} ms; ×${(shown / ref).toFixed(2)} (goal under 200 ms)${miss(shown < 200)}`);
  console.log(`JS heap after the visit: ${mib(heapFirst)} MiB; with the House Kit alone ${mib(refHeap)} MiB; `
    + `×${(heapFirst / refHeap).toFixed(2)} (goal under 40 MiB)${miss(heapFirst < 40 * 1048576)}`);
  console.log(`JS heap after 5 more visits: ${mib(heapLast)} MiB, ×${(heapLast / heapFirst).toFixed(2)} the first (goal ≤ ×1.2)${miss(heapLast <= 1.2 * heapFirst)}`);
} finally {
  await app.close();
}
