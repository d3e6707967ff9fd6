// po33_resample of a 120 s mono source (44,100 Hz to 48,000 Hz) over loopback, against
// `sox` doing the same work in this run (goal: within 1.5x of sox). Both read the same
// samples from a raw f32 file and write the f32 result to a file, at the same rates, mono,
// at the same quality (sox's default `rate -h`, the quality soxr's SOXR_HQ names), each a
// process of its own: sox, and curl streaming the file to the command and its reply to the
// output file (a native client, as the page's fetch is). Node's own fetch is timed too and
// shown: its JavaScript streams add a cost of their own. One round of each goes first
// untimed: the first run of each loads its code.
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { invoke, startServe } from './serve.mjs';
import { median, miss, now } from './goal.mjs';

const IN_RATE = 44100;
const OUT_RATE = 48000;
const SECONDS = 120;
const ROUNDS = 7;

const home = await mkdtemp(join(tmpdir(), 'kestrine-bench-resample-'));
try {
  const samples = Float32Array.from({ length: IN_RATE * SECONDS }, (_, i) => 0.5 * Math.sin(i / 7) + 0.1 * Math.sin(i / 3.1));
  const body = new Uint8Array(samples.buffer);
  const raw = join(home, 'in.f32');
  await writeFile(raw, body);
  const headers = { 'po33-in-rate': String(IN_RATE), 'po33-out-rate': String(OUT_RATE) };
  const wantBytes = 4 * Math.floor((samples.length * OUT_RATE) / IN_RATE);
  const k = await startServe(home);
  try {
    const curl = (out) => [
      '-sS', '--fail', '-o', out, '-X', 'POST', '-T', raw, '-H', 'Expect:', '-H', 'Content-Type: application/octet-stream',
      '-H', `Kestrine-Invoke-Key: ${k.key}`, ...Object.entries(headers).flatMap(([n, v]) => ['-H', `${n}: ${v}`]),
      `${k.base}ipc/po33_resample`,
    ];
    const ours = [];
    const fetched = [];
    const sox = [];
    for (let r = 0; r <= ROUNDS; r++) {
      const out = join(home, 'ours.f32');
      let t = now();
      execFileSync('curl', curl(out));
      if (r) ours.push(now() - t);
      if ((await stat(out)).size !== wantBytes) throw new Error('unexpected reply length');
      t = now();
      const viaFetch = await invoke(k, 'po33_resample', body, { headers });
      if (r) fetched.push(now() - t);
      if (viaFetch.bytes.length !== wantBytes) throw new Error('unexpected reply length');
      t = now();
      execFileSync('sox', ['-t', 'f32', '-r', String(IN_RATE), '-c', '1', raw, '-t', 'f32', join(home, 'out.f32'), 'rate', '-h', String(OUT_RATE)]);
      if (r) sox.push(now() - t);
    }
    const ratio = median(ours) / median(sox);
    console.log(`po33_resample ${SECONDS} s at ${IN_RATE} Hz to 48 kHz, file to file through curl: ${median(ours).toFixed(0)} ms; ` +
      `sox rate -h on the same file ${median(sox).toFixed(0)} ms; ratio ${ratio.toFixed(2)} (goal <= 1.5)${miss(ratio <= 1.5)}`);
    console.log(`  the same call through Node's fetch: ${median(fetched).toFixed(0)} ms, ratio ${(median(fetched) / median(sox)).toFixed(2)} (shown, no goal)`);
  } finally {
    k.stop();
  }
} finally {
  await rm(home, { recursive: true, force: true });
}
