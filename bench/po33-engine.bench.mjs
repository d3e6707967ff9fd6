// The PO-33 engine client in headless Chromium against the real binary:
// 1. encodeStereoWav of a 270 s take at 48 kHz (goal: at most 1.5 s), against real time
//    and against a plain copy of the same number of bytes in the same page;
// 2. a 60 s take from its two channels to a parsed decode (encode, po33_decode_take,
//    reply split), against po33_decode_take of the same WAV bytes alone, prepared before
//    the clock starts (goal: at most 1 s more).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { binaryPath, launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';
import { bundleForPage } from '../tests/e2e/pageBundle.mjs';
import { miss } from './goal.mjs';

const GEN = join(dirname(binaryPath()), 'native', 'vorlig', 'vorlig_gen_backup');
const dir = mkdtempSync(join(tmpdir(), 'po33-engine-bench-'));
let app;
try {
  const wavPath = join(dir, 'take.wav');
  execFileSync(GEN, ['--bytes', '220000', '--sounds', '16', '--patterns', '8', wavPath, join(dir, 'take.bin')]);
  const wav = readFileSync(wavPath).toString('base64');
  const script = await bundleForPage("export * as engine from 'po33/engine/index.ts';", '__po33');
  app = await launchApp();
  await openFirstScreen(app);
  await app.page.evaluate(`${script}\n;window.__po33 = __po33;`);

  const encode = await app.page.evaluate(() => {
    const { engine } = window.__po33;
    const frames = 270 * 48000;
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) { left[i] = Math.sin(i * 0.01); right[i] = Math.cos(i * 0.013); }
    const times = [];
    let bytes = 0;
    for (let k = 0; k < 3; k++) {
      const t0 = performance.now();
      bytes = engine.encodeStereoWav(left, right, 48000).length;
      times.push(performance.now() - t0);
    }
    const src = new Uint8Array(bytes).fill(1);
    const copies = [];
    for (let k = 0; k < 3; k++) {
      const t0 = performance.now();
      new Uint8Array(bytes).set(src);
      copies.push(performance.now() - t0);
    }
    const median = (xs) => xs.sort((a, b) => a - b)[1];
    return { ms: median(times), copyMs: median(copies), bytes };
  });
  const encodeOk = encode.ms <= 1500;
  console.log(
    `encodeStereoWav of 270 s at 48 kHz (${(encode.bytes / 1048576).toFixed(1)} MiB): ${encode.ms.toFixed(0)} ms, ` +
      `×${(encode.ms / 270000).toFixed(4)} of real time, ×${(encode.ms / encode.copyMs).toFixed(1)} a plain copy of its bytes ` +
      `(${encode.copyMs.toFixed(0)} ms); goal ≤ 1500 ms${miss(encodeOk)}`,
  );

  const take = await app.page.evaluate(async (b64) => {
    const { engine } = window.__po33;
    const file = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const f = new Float32Array(file.slice(44).buffer);
    const left = new Float32Array(f.length / 2);
    const right = new Float32Array(f.length / 2);
    for (let i = 0; i < left.length; i++) { left[i] = f[2 * i]; right[i] = f[2 * i + 1]; }
    const boot = window.__KESTRINE__;
    const bare = async (body) => {
      const res = await fetch(boot.ipcBase + 'po33_decode_take', {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream', 'Kestrine-Invoke-Key': boot.invokeKey, 'po33-takes': '' },
        body,
      });
      await res.arrayBuffer();
      if (res.status !== 200) throw new Error(`po33_decode_take answered ${res.status}`);
    };
    const client = [];
    const reference = [];
    // The two alternate which goes first, so neither pays for the other's garbage or the
    // native side's memory from the run before; the best of each is compared.
    const runClient = async () => {
      const t0 = performance.now();
      const decoded = await engine.decodeTakeWav(engine.encodeStereoWav(left, right, 48000));
      client.push(performance.now() - t0);
      if (decoded.rawBody.length === 0) throw new Error('empty body');
    };
    const wav = engine.encodeStereoWav(left, right, 48000);
    const runReference = async () => {
      const t1 = performance.now();
      await bare(wav);
      reference.push(performance.now() - t1);
    };
    for (let k = 0; k < 4; k++) {
      if (k % 2) { await runClient(); await runReference(); } else { await runReference(); await runClient(); }
    }
    return { seconds: left.length / 48000, client: Math.min(...client), reference: Math.min(...reference) };
  }, wav);
  const extra = take.client - take.reference;
  const takeOk = extra <= 1000;
  console.log(
    `a ${take.seconds.toFixed(1)} s take from its channels to a parsed decode: ${take.client.toFixed(0)} ms against ` +
      `po33_decode_take alone ${take.reference.toFixed(0)} ms: ×${(take.client / take.reference).toFixed(2)}, ` +
      `+${extra.toFixed(0)} ms; goal ≤ +1000 ms${miss(takeOk)}`,
  );
} finally {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
}
// A missed goal is a figure to report, not a failed run.
