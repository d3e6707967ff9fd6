// po33_decode_wav through the real binary over loopback:
// 1. the process's peak memory during one decode of a 60 s recording, against a plain
//    process that only holds what any decode must: the file's bytes and one float copy of
//    its samples (goal: at most ×2 that);
// 1b. memory given back: the resident size after twelve decodes of a 256 s recording in one
//    process, against the resident size after the first (goal: at most ×1.5);
// 2. main-context command latency (po33_upload_begin + po33_upload_discard) while two
//    decodes run, against the same commands on an idle process (goal: under 50 ms).
// Reference, measured in the same run: the idle latency, and the process's resident
// memory before the decode.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { miss, spread } from './goal.mjs';
import { BIN, invoke as invokeIpc, spawnTracked, startEcho, startServe } from './serve.mjs';

const GEN = join(dirname(BIN), 'native', 'vorlig', 'vorlig_gen_backup');
const dir = mkdtempSync(join(tmpdir(), 'po33-bench-'));

const start = () => startServe(dir);
const invoke = async (k, name, body) => (await invokeIpc(k, name, body)).bytes;

function memory(pid) {
  const s = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(s)[1]) * 1024;
  return { rss: kb('VmRSS'), hwm: kb('VmHWM') };
}

// The WAV reader's estimate for a sized 32-bit float stereo file with a 44-byte header.
function estimate(len, rate) {
  const frames = Math.floor((len - 44) / 8);
  const seconds = frames / rate;
  return Math.max(len, frames * 8) + frames * 8 + Math.floor(seconds * 7812.5 * 24) + 50331648;
}

// Peak resident growth of a bare Node process that reads the file and copies its samples
// into a Float32Array: the least a decoder of that file holds at once.
function holdReference(path) {
  const script = `const fs = require('fs');
    const hwm = () => Number(/VmHWM:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
    const rss = Number(/VmRSS:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
    const b = fs.readFileSync(process.argv[1]);
    const f = new Float32Array((b.length - 44) >> 2);
    for (let i = 0; i < f.length; i++) f[i] = b.readFloatLE(44 + 4 * i);
    console.log(hwm() - rss, f[f.length >> 1]);`;
  return Number(execFileSync(process.execPath, ['-e', script, path], { encoding: 'utf8' }).split(' ')[0]);
}

async function latency(k, n) {
  const xs = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const id = JSON.parse(new TextDecoder().decode(await invoke(k, 'po33_upload_begin', { total: 8 })));
    await invoke(k, 'po33_upload_discard', { id });
    xs.push(performance.now() - t0);
  }
  return spread(xs);
}

const mb = (b) => (b / 1048576).toFixed(1);
let k;
let plain;
try {
  const wavPath = join(dir, 'long.wav');
  execFileSync(GEN, ['--bytes', '220000', '--sounds', '16', '--patterns', '8', wavPath, join(dir, 'long.bin')]);
  const wav = new Uint8Array(readFileSync(wavPath));
  k = await start();
  await invoke(k, 'po33_upload_begin', { total: 1 }); // warm the route

  // 1. Peak memory of one decode.
  const before = memory(k.child.pid);
  const t0 = performance.now();
  await invoke(k, 'po33_decode_wav', wav);
  const took = performance.now() - t0;
  const after = memory(k.child.pid);
  const est = estimate(wav.length, 48000);
  const grew = after.hwm - before.rss;
  const held = holdReference(wavPath);
  console.log(
    `po33_decode_wav of ${(wav.length / 8 / 48000).toFixed(1)} s (${mb(wav.length)} MiB file) in ${took.toFixed(0)} ms: ` +
      `peak grew ${mb(grew)} MiB over the ${mb(before.rss)} MiB resident before (process peak ${mb(after.hwm)} MiB); ` +
      `a plain process holding the file and a float copy grew ${mb(held)} MiB: ×${(grew / held).toFixed(2)} (goal ≤ ×2; ` +
      `the reader's own estimate ${mb(est)} MiB)${miss(grew <= 2 * held)}`,
  );

  // 1b. Repeated decodes of a whole-memory backup in a fresh process.
  {
    const bigWav = join(dir, 'big.wav');
    execFileSync(GEN, ['--bytes', '940000', '--sounds', '16', '--patterns', '8', bigWav, join(dir, 'big.bin')]);
    const big = new Uint8Array(readFileSync(bigWav));
    const r = await start();
    try {
      const rss = [];
      for (let i = 0; i < 12; i++) {
        await invoke(r, 'po33_decode_wav', big);
        rss.push(memory(r.child.pid).rss);
      }
      const growth = rss[11] / rss[0];
      console.log(
        `resident size after 12 decodes of a ${(big.length / 8 / 48000).toFixed(0)} s recording (${mb(big.length)} MiB): ` +
          `${mb(rss[11])} MiB against ${mb(rss[0])} MiB after the first (most ${mb(Math.max(...rss))} MiB); ` +
          `×${growth.toFixed(2)} the first` + miss(growth <= 1.5),
      );
    } finally {
      r.stop();
    }
  }

  // 2. Main-context latency, idle, while two decodes run, and (reference for the load
  // the bodies themselves put on the machine) while the same two bodies go through a
  // plain loopback echo instead. The bodies are sent by separate processes, so this
  // process's own sending does not count as latency.
  const idle = await latency(k, 200);
  const under = async (url, headers) => {
    let running = true;
    const send = () =>
      new Promise((res, rej) => {
        const script =
          'const [url, headers, file] = process.argv.slice(1);' +
          "fetch(url, { method: 'POST', headers: { ...JSON.parse(headers), 'Content-Type': 'application/octet-stream' }," +
          " body: require('fs').readFileSync(file) }).then(async (r) => { await r.arrayBuffer(); process.stdout.write(String(r.status)); });";
        const c = spawnTracked(process.execPath, ['-e', script, url, JSON.stringify(headers), wavPath]);
        let out = '';
        c.stdout.on('data', (d) => (out += d));
        c.on('exit', () => (out === '200' ? res() : rej(new Error(`${url} answered ${out}`))));
      });
    // Settled into a value at once, so a failed send cannot go unhandled while we probe.
    const load = Promise.all([send(), send()]).then(
      () => null,
      (e) => e,
    );
    load.finally(() => (running = false));
    const xs = [];
    while (running) {
      const t0 = performance.now();
      const id = JSON.parse(new TextDecoder().decode(await invoke(k, 'po33_upload_begin', { total: 8 })));
      await invoke(k, 'po33_upload_discard', { id });
      xs.push(performance.now() - t0);
    }
    const failed = await load;
    if (failed) throw failed;
    return spread(xs);
  };
  const busy = await under(`${k.base}ipc/po33_decode_wav`, { 'Kestrine-Invoke-Key': k.key });
  plain = await startEcho();
  const echo = await under(plain.url, {});
  const f = (x) => x.toFixed(1);
  console.log(
    `main-context round trip (upload begin + discard) while two decodes run: p50 ${f(busy.p50)} ms, p99 ${f(busy.p99)} ms, ` +
      `worst ${f(busy.max)} ms over ${busy.n} calls; idle p50 ${f(idle.p50)} ms; p99 ×${(busy.p99 / idle.p50).toFixed(1)} idle` +
      miss(busy.p99 < 50),
  );
  console.log(
    `  reference, the same two bodies through a plain loopback echo meanwhile (no decode): p50 ${f(echo.p50)} ms, ` +
      `p99 ${f(echo.p99)} ms, worst ${f(echo.max)} ms`,
  );
} finally {
  if (k) k.stop();
  if (plain) plain.stop();
  rmSync(dir, { recursive: true, force: true });
}
