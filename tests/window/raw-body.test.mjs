// Raw request bodies through the window's own IPC scheme: each size the body reader treats
// apart (empty, below and at its first room, just past it, and megabytes), as bytes and as
// a Blob, comes back byte for byte from po33_resample at one rate (which answers its input).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startWindow } from './harness.mjs';

test('raw bodies reach a command whole, whatever their size and form', { timeout: 180000 }, async (t) => {
  const win = await startWindow();
  t.after(() => win.close());
  const sizes = [0, 4, 16 * 1024 - 4, 16 * 1024, 16 * 1024 + 4, 5 * 1024 * 1024 + 12];
  const results = await win.execAsync((list, done) => {
    const boot = window.__KESTRINE__;
    const echo = async (bytes, asBlob) => {
      const res = await fetch(boot.ipcBase + 'po33_resample', {
        method: 'POST',
        headers: {
          'Content-Type': 'application/octet-stream', 'Kestrine-Invoke-Key': boot.invokeKey,
          'po33-in-rate': '48000', 'po33-out-rate': '48000',
        },
        body: asBlob ? new Blob([bytes]) : bytes,
      });
      const back = new Uint8Array(await res.arrayBuffer());
      let same = back.length === bytes.length;
      for (let i = 0; same && i < back.length; i++) same = back[i] === bytes[i];
      return { status: res.status, length: back.length, same };
    };
    (async () => {
      const out = [];
      for (const n of list) {
        const bytes = new Uint8Array(n);
        // Whole f32 samples of a pattern that shows any piece out of place.
        const view = new DataView(bytes.buffer);
        for (let i = 0; i + 4 <= n; i += 4) view.setFloat32(i, ((i / 4) % 9973) / 9973 - 0.5, true);
        for (const asBlob of [false, true]) out.push({ n, asBlob, ...(await echo(bytes, asBlob)) });
      }
      return out;
    })().then(done, (e) => done([{ error: String(e) }]));
  }, sizes);
  for (const r of results) {
    assert.deepEqual(r, { n: r.n, asBlob: r.asBlob, status: 200, length: r.n, same: true }, JSON.stringify(r));
  }
  assert.equal(results.length, sizes.length * 2);
});
