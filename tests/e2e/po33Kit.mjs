// A saved PO-33 kit written straight into a profile (raw float files and the version 2
// record), and an in-app visit that reports what a page shows the moment it is ready.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Writes `slots` ({slot, name, seconds, rate}) as the saved kit, tones of a pitch per slot. */
export async function seedKit(page, folder, slots) {
  mkdirSync(folder, { recursive: true });
  const records = [];
  for (let n = 1; n <= 16; n++) {
    const spec = slots.find((x) => x.slot === n);
    const edits = { trimStart: 0, trimEnd: null, fadeInMs: 0, fadeOutMs: n > 8 ? 5 : 0, normalise: true, reverse: false };
    const record = { slot: n, source: null, edits, slices: [], longSample: { enabled: false, semitones: 12 } };
    if (spec) {
      const frames = Math.round(spec.seconds * spec.rate);
      const data = new Float32Array(frames);
      for (let i = 0; i < frames; i++) data[i] = 0.5 * Math.sin((2 * Math.PI * (110 + 20 * n) * i) / spec.rate);
      const file = `slot-${n}-seed-${n}.f32`;
      writeFileSync(join(folder, file), Buffer.from(data.buffer));
      record.source = { sampleRate: spec.rate, name: spec.name, file, frames };
    }
    records.push(record);
  }
  await page.evaluate((kit) => new Promise((done, fail) => {
    const req = indexedDB.open('kestrine');
    req.onerror = () => fail(req.error);
    req.onsuccess = () => {
      const tx = req.result.transaction('po33-kit', 'readwrite');
      tx.objectStore('po33-kit').put(kit, 'kit');
      tx.oncomplete = () => {
        req.result.close();
        done();
      };
      tx.onerror = () => fail(tx.error);
    };
  }), { version: 2, slots: records });
}

/**
 * Routes to `path` inside the page and, the frame `ready` matches, answers the time taken, the
 * sample-memory meter's text and the PO-33 slot tiles' labels (when the page has them).
 */
export const openInApp = (page, path, ready) => page.evaluate(({ path: p, ready: r }) => new Promise((done) => {
  const t0 = performance.now();
  history.pushState(null, '', p);
  window.dispatchEvent(new PopStateEvent('popstate'));
  const look = () => {
    if (!document.querySelector(r)) {
      requestAnimationFrame(look);
      return;
    }
    done({
      ms: performance.now() - t0,
      meter: document.querySelector('[data-testid="po33-memory-used"]')?.textContent ?? null,
      tiles: [...document.querySelectorAll('.fnw-Po33Tile')].map((t) => t.getAttribute('aria-label')),
    });
  };
  look();
}), { path, ready });
