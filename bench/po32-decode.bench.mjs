// po32_decode_transfer of a 60 s take through the real binary over loopback:
// 1. body bytes per second of audio in the raw form the page sends (f32 samples), against
//    the samples' own bytes (goal: ×1.0) and, for reference, the JSON form of the same take;
// 2. a cheap main-context call (po32_parse_mtdrum) while decodes of that take run, against
//    the same call on an idle process (goal: p50 within ×2 of idle).
// The decodes are sent by separate processes, so this process's sending is no latency.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { miss, spread } from './goal.mjs';
import { invoke, spawnTracked, startServe } from './serve.mjs';

const RATE = 44100;
const SECONDS = 60;
const dir = mkdtempSync(join(tmpdir(), 'po32-decode-bench-'));

const params = (seed) => Array.from({ length: 21 }, (_, i) => ((i * 7 + seed * 13) % 32) / 31);
const step = (s, instrument) => ({ step: s, instrument, fillRate: 1, accent: s % 8 === 0 });

async function cheapCall(k) {
  const t0 = performance.now();
  await invoke(k, 'po32_parse_mtdrum', { text: 'OscFreq: 440Hz\nMix: 50%\n' });
  return performance.now() - t0;
}

// Runs `rounds` decodes one after another from a child process; resolves with its run time.
function decodeLoad(k, file, headers, rounds) {
  const script =
    'const [url, headers, file, rounds] = process.argv.slice(1); const body = require("fs").readFileSync(file);' +
    '(async () => { for (let i = 0; i < Number(rounds); i++) {' +
    ' const r = await fetch(url, { method: "POST", headers: JSON.parse(headers), body }); await r.arrayBuffer();' +
    ' if (r.status !== 200) { process.stdout.write(String(r.status)); return; } } process.stdout.write("200"); })();';
  const all = { 'Kestrine-Invoke-Key': k.key, ...headers };
  const c = spawnTracked(process.execPath, ['-e', script, `${k.base}ipc/po32_decode_transfer`, JSON.stringify(all), file, String(rounds)]);
  let out = '';
  c.stdout.on('data', (d) => (out += d));
  return new Promise((res, rej) => c.on('exit', () => (out === '200' ? res() : rej(new Error(`decode answered ${out}`)))));
}

let k;
try {
  k = await startServe(dir);
  const instruments = Array.from({ length: 16 }, (_, i) => ({ instrument: i + 1, left: params(i), right: params(i + 16) }));
  const patterns = Array.from({ length: 16 }, (_, n) => ({
    patternNumber: n,
    steps: [0, 4, 8, 12].map((s, j) => step(s, ((n + j) % 16) + 1)),
  }));
  const rendered = new Float32Array(
    (await invoke(k, 'po32_render_snapshot', { instruments, patterns, tempo: 120, swingTimes12: 0, sampleRate: RATE })).bytes.slice().buffer,
  );
  const take = new Float32Array(RATE * SECONDS);
  take.set(rendered.subarray(0, take.length), RATE);
  const raw = new Uint8Array(take.buffer);
  const json = JSON.stringify({ samples: Array.from(take), sampleRate: RATE });
  const rawFile = join(dir, 'take.f32');
  const jsonFile = join(dir, 'take.json');
  writeFileSync(rawFile, raw);
  writeFileSync(jsonFile, json);
  const rawHeaders = { 'Content-Type': 'application/octet-stream', 'po32-sample-rate': String(RATE) };

  // The take must decode whole, or the figures would be of a failure path.
  const t0 = performance.now();
  const decoded = JSON.parse(new TextDecoder().decode((await invoke(k, 'po32_decode_transfer', raw, { headers: { 'po32-sample-rate': String(RATE) } })).bytes));
  const rawMs = performance.now() - t0;
  if (!decoded.done || decoded.patches.length !== 32) throw new Error(`the bench take did not decode whole: ${decoded.packetCount} packets`);
  const t1 = performance.now();
  const viaJson = await fetch(`${k.base}ipc/po32_decode_transfer`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': k.key }, body: json,
  });
  await viaJson.arrayBuffer();
  const jsonMs = performance.now() - t1;
  if (viaJson.status !== 200) throw new Error(`the JSON form answered ${viaJson.status}`);

  // 1. Body bytes per second of audio.
  const perSecond = raw.length / SECONDS;
  const samplesPerSecond = RATE * 4;
  const mb = (b) => (b / 1048576).toFixed(1);
  console.log(
    `po32_decode_transfer body for ${SECONDS} s of audio: raw ${mb(raw.length)} MiB (${(perSecond / 1000).toFixed(1)} kB per second of audio), ` +
      `×${(perSecond / samplesPerSecond).toFixed(2)} the samples' f32 bytes (goal ≤ ×1.0); round trip ${rawMs.toFixed(0)} ms` +
      miss(perSecond <= samplesPerSecond),
  );
  console.log(
    `  reference, the JSON form of the same take: ${mb(json.length)} MiB (×${(json.length / raw.length).toFixed(2)} the raw body), ` +
      `round trip ${jsonMs.toFixed(0)} ms`,
  );

  // 2. A cheap call's latency, idle and while decodes run.
  for (let i = 0; i < 20; i++) await cheapCall(k);
  const idleTimes = [];
  for (let i = 0; i < 200; i++) idleTimes.push(await cheapCall(k));
  const idle = spread(idleTimes);
  const during = async (file, headers) => {
    let running = true;
    const load = decodeLoad(k, file, headers, 4).then(() => null, (e) => e);
    load.finally(() => (running = false));
    const xs = [];
    while (running) xs.push(await cheapCall(k));
    const failed = await load;
    if (failed) throw failed;
    return spread(xs);
  };
  const busy = await during(rawFile, rawHeaders);
  const busyJson = await during(jsonFile, { 'Content-Type': 'application/json' });
  const f = (x) => x.toFixed(2);
  console.log(
    `cheap call (po32_parse_mtdrum) during ${SECONDS} s raw decodes: p50 ${f(busy.p50)} ms, p99 ${f(busy.p99)} ms, worst ${f(busy.max)} ms ` +
      `over ${busy.n} calls; idle p50 ${f(idle.p50)} ms, p99 ${f(idle.p99)} ms; p50 ×${(busy.p50 / idle.p50).toFixed(2)} idle (goal ≤ ×2)` +
      miss(busy.p50 <= 2 * idle.p50),
  );
  console.log(
    `  reference, during the JSON form's decodes: p50 ${f(busyJson.p50)} ms, p99 ${f(busyJson.p99)} ms, worst ${f(busyJson.max)} ms ` +
      `over ${busyJson.n} calls (×${(busyJson.p50 / idle.p50).toFixed(2)} idle)`,
  );
} finally {
  if (k) k.stop();
  rmSync(dir, { recursive: true, force: true });
}
