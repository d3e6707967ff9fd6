// po33_resample of a 120 s mono source (44,100 Hz to 48,000 Hz) over loopback, against
// `sox` doing the same rate change at its default high quality on the same samples as a
// raw f32 file, in this run (goal: within 1.5x of sox). The page's own part of an import
// (the decode and the tasks on its thread) is not measured here.
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { invoke, startServe } from './serve.mjs';
import { median, miss, now } from './goal.mjs';

const IN_RATE = 44100;
const SECONDS = 120;

const home = await mkdtemp(join(tmpdir(), 'kestrine-bench-resample-'));
try {
  const samples = Float32Array.from({ length: IN_RATE * SECONDS }, (_, i) => 0.5 * Math.sin(i / 7) + 0.1 * Math.sin(i / 3.1));
  const body = new Uint8Array(samples.buffer);
  const raw = join(home, 'in.f32');
  await writeFile(raw, body);
  const k = await startServe(home);
  try {
    const ours = [];
    const sox = [];
    for (let r = 0; r < 5; r++) {
      let t = now();
      const reply = await invoke(k, 'po33_resample', body, { headers: { 'po33-in-rate': String(IN_RATE), 'po33-out-rate': '48000' } });
      ours.push(now() - t);
      if (reply.bytes.length !== 4 * Math.floor((samples.length * 48000) / IN_RATE)) throw new Error('unexpected reply length');
      t = now();
      execFileSync('sox', ['-t', 'f32', '-r', String(IN_RATE), '-c', '1', raw, '-t', 'f32', join(home, 'out.f32'), 'rate', '-h', '48000']);
      sox.push(now() - t);
    }
    const ratio = median(ours) / median(sox);
    console.log(`po33_resample ${SECONDS} s at ${IN_RATE} Hz to 48 kHz: ${median(ours).toFixed(0)} ms over loopback; ` +
      `sox rate -h on the same samples ${median(sox).toFixed(0)} ms; ratio ${ratio.toFixed(2)} (goal <= 1.5)${miss(ratio <= 1.5)}`);
  } finally {
    k.stop();
  }
} finally {
  await rm(home, { recursive: true, force: true });
}
