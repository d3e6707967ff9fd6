// The Recycle Bin screen with 10,000 entries in headless Chromium against the real binary:
// - in-app navigation to the first drawn row, as a ratio to the `recycle_list` round trip
//   measured from the same page (target: under 3×);
// - rows in the DOM while scrolling the whole list, against the rows visible at each step
//   (target: at most visible + 16);
// - 64 MiB staged in 1 MiB base64 pieces, the way the client sends bytes where raw bodies
//   are unavailable, against one raw `stage_bytes` of the same bytes (target: at least 60 MB/s).
//   Bodies go as the client puts them on the wire: raw bytes and long JSON text as a Blob;
//   like the client, each piece is sent once the one before is answered and is encoded
//   while that one is on its way.
import { miss, median } from './goal.mjs';
import { makeProfile, openBrowser, startServer } from '../tests/e2e/harness.mjs';
import { seedRecycleBin } from './seedBin.mjs';

const N = 10000;
const RUNS = 5;

const profile = makeProfile();
seedRecycleBin(profile, N);
const server = await startServer(profile);
const context = await openBrowser(profile);
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 60000 });

  // The listing's round trip from the page, as the client makes it.
  const lists = [];
  for (let i = 0; i < RUNS; i++) {
    lists.push(await page.evaluate(async () => {
      const boot = window.__KESTRINE__;
      const t = performance.now();
      const res = await fetch(boot.ipcBase + encodeURIComponent('plugin:fenwright-library|recycle_list'), {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey }, body: '{}',
      });
      const entries = await res.json();
      if (entries.length < 10000) throw new Error(`only ${entries.length} entries listed`);
      return performance.now() - t;
    }));
  }

  // Navigation inside the app, from the click to the first row drawn.
  const navs = [];
  for (let i = 0; i < RUNS; i++) {
    navs.push(await page.evaluate(() => new Promise((resolve, reject) => {
      const t = performance.now();
      const done = () => document.querySelector('[role="grid"] [data-grid-row="0"]');
      const observer = new MutationObserver(() => {
        if (done()) {
          observer.disconnect();
          resolve(performance.now() - t);
        }
      });
      observer.observe(document.body, { childList: true, subtree: true });
      setTimeout(() => reject(new Error('no row within 30 s')), 30000);
      history.pushState(null, '', '/recycle-bin');
      window.dispatchEvent(new PopStateEvent('popstate'));
    })));
    await page.evaluate(() => {
      history.pushState(null, '', '/studio');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.locator('.fnw-RecycleBinList').waitFor({ state: 'detached' });
  }

  // Scroll the whole list in steps; count rendered and visible rows at each.
  await page.evaluate(() => {
    history.pushState(null, '', '/recycle-bin');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.locator('[role="grid"] [data-grid-row="0"]').waitFor({ timeout: 30000 });
  const scroll = await page.evaluate(async () => {
    const grid = document.querySelector('[role="grid"]');
    let scroller = grid.parentElement;
    while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    let worst = -Infinity;
    let steps = 0;
    let maxRendered = 0;
    const frames = [];
    for (let top = 0; top < scroller.scrollHeight; top += scroller.clientHeight * 0.7) {
      const t = performance.now();
      scroller.scrollTop = top;
      await frame();
      frames.push(performance.now() - t);
      const view = scroller.getBoundingClientRect();
      const rows = [...grid.querySelectorAll('[data-grid-row]:not([data-grid-row="-1"])')];
      const visible = rows.filter((r) => {
        const b = r.getBoundingClientRect();
        return b.bottom > view.top && b.top < view.bottom;
      }).length;
      worst = Math.max(worst, rows.length - visible);
      maxRendered = Math.max(maxRendered, rows.length);
      steps++;
    }
    const last = Math.max(...[...grid.querySelectorAll('[data-grid-row]')].map((r) => Number(r.getAttribute('data-grid-row'))));
    return { worst, steps, maxRendered, last, frames };
  });

  // 64 MiB in 1 MiB pieces (base64, appended in order) against one raw body.
  const staging = await page.evaluate(async () => {
    const boot = window.__KESTRINE__;
    const wire = (text) => (text.length >= 64 * 1024 ? new Blob([text]) : text);
    // The request is built at once and sent when `after` has been answered.
    const call = async (command, body, { raw = false, after } = {}) => {
      const init = {
        method: 'POST',
        headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
        body: raw ? new Blob([body]) : wire(JSON.stringify(body)),
      };
      if (after) await after;
      const res = await fetch(boot.ipcBase + encodeURIComponent(`plugin:fenwright-library|${command}`), init);
      if (res.status !== 200) throw new Error(`${command}: ${res.status} ${await res.text()}`);
      return res.json();
    };
    const toBase64 = (bytes) => {
      if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
      let text = '';
      for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
      return btoa(text);
    };
    const SIZE = 64 * 1024 * 1024;
    const PIECE = 1024 * 1024;
    const bytes = new Uint8Array(SIZE);
    for (let i = 0; i < SIZE; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
    const t0 = performance.now();
    const raw = await call('stage_bytes', bytes, { raw: true });
    const rawMs = performance.now() - t0;
    await call('stage_abort', { id: raw.id }).catch(() => {});
    const t1 = performance.now();
    const id = await call('stage_begin', {});
    let sending;
    for (let offset = 0; offset < SIZE; offset += PIECE) {
      const next = call('stage_append', { id, offset, chunk: toBase64(bytes.subarray(offset, offset + PIECE)) }, { after: sending });
      next.catch(() => {});
      if (sending) await sending;
      sending = next;
    }
    await sending;
    const pieces = await call('stage_finish', { id });
    const piecesMs = performance.now() - t1;
    if (pieces.hash !== raw.hash) throw new Error('the pieces staged other bytes than the raw body');
    return { rawMs, piecesMs, size: SIZE };
  });

  const list = median(lists);
  const nav = median(navs);
  const mbps = (ms) => staging.size / 1e6 / (ms / 1000);
  console.log(`recycle_list round trip (${N} entries): ${list.toFixed(1)} ms; navigation to rows: ${nav.toFixed(1)} ms (median of ${RUNS}); ×${(nav / list).toFixed(2)} the round trip (target under 3×)${miss(nav / list < 3)}`);
  console.log(`scrolling ${scroll.steps} steps to row ${scroll.last}: at most ${scroll.maxRendered} rows in the DOM, at most visible + ${scroll.worst} (target +16); median step ${median(scroll.frames).toFixed(1)} ms${miss(scroll.worst <= 16)}`);
  console.log(`stageBytes 64 MiB: in pieces ${mbps(staging.piecesMs).toFixed(0)} MB/s, raw ${mbps(staging.rawMs).toFixed(0)} MB/s; pieces at ×${(staging.rawMs / staging.piecesMs).toFixed(2)} raw speed (target at least 60 MB/s)${miss(mbps(staging.piecesMs) >= 60)}`);
} finally {
  await context.close().catch(() => {});
  await server.stop().catch(() => {});
  profile.cleanup();
}
