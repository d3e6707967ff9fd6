// Recycle bin over loopback, 10,000 entries seeded before the open:
// - recycle_list (sort and write the whole bin, about 4 MB) vs a plain loopback HTTP
//   echo of a body of the same size (what moving those bytes costs without the app);
// - purge_expired removing all 10,000 expired entries vs `rm` of 10,000 record files of
//   the same size in one folder of the same file system.
// The target for each is under 200 ms in the command.
import { miss, median } from './goal.mjs';
import { execFileSync } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { invoke, startEcho, startServe } from './serve.mjs';

const N = 10000;
const DAY = 86400000;

async function start(home) {
  const k = await startServe(home);
  const call = async (name, body = {}) =>
    new TextDecoder().decode((await invoke(k, `plugin:fenwright-library|${name}`, body)).bytes);
  return { call, stop: k.stop };
}

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

async function seed(home, deletedAt, recycle = join(home, 'data', 'com.fenwright.kestrine', 'library', 'recycle')) {
  await mkdir(recycle, { recursive: true });
  for (let i = 0; i < N; i++) {
    const id = randomUUID();
    const hash = `sha256:${randomBytes(32).toString('hex')}`;
    await writeFile(join(recycle, `${id}.json`), JSON.stringify({
      schemaVersion: 1, id, kind: 'bench', name: `Item ${i}`, deletedAt: deletedAt + (i % 500), expiresAt: deletedAt + 30 * DAY,
      pinned: false, useGeneration: 0, type: 'app-item',
      item: { origin: { appStore: 'po32-library', recordId: `r${i}` }, members: [{ path: 'record.json', hash, bytes: 100, role: 'record' }], metadata: { type: 'kit' }, completeness: 'complete' },
    }, null, 2));
  }
}

async function roundTrip(k) {
  const xs = [];
  for (let r = 0; r < 15; r++) {
    const t = process.hrtime.bigint();
    await k.call('status');
    xs.push(ms(t));
  }
  return median(xs);
}

const home = await mkdtemp(join(tmpdir(), 'kestrine-bench-bin-'));
try {
  await seed(home, Date.now() - 40 * DAY);
  const k = await start(home);
  const plain = await startEcho();
  try {
    const base = await roundTrip(k);
    const list = [];
    let size = 0;
    for (let r = 0; r < 9; r++) {
      const t = process.hrtime.bigint();
      const text = await k.call('recycle_list');
      list.push(ms(t));
      size = Buffer.byteLength(text);
      if (JSON.parse(text).length !== N) throw new Error('unexpected listing');
    }
    const echoes = [];
    const body = new Uint8Array(size).fill(0x61);
    for (let r = 0; r < 9; r++) {
      const t = process.hrtime.bigint();
      await plain.echo(body);
      echoes.push(ms(t));
    }
    const l = median(list);
    const e = median(echoes);
    console.log(`recycle_list over ${N} entries (${(size / 1e6).toFixed(1)} MB): ${l.toFixed(1)} ms round trip; echo of the same bytes ${e.toFixed(1)} ms; ratio ${(l / e).toFixed(2)}; ${(l - e / 2).toFixed(1)} ms without the reply's transfer (target < 200; status round trip ${base.toFixed(2)} ms)${miss(l - e / 2 < 200)}`);
    const t = process.hrtime.bigint();
    const report = JSON.parse(await k.call('purge_expired'));
    const p = ms(t) - base;
    if (report.purged.length !== N) throw new Error('unexpected purge');
    const ref = join(home, 'ref');
    await seed(home, Date.now(), ref);
    const r0 = process.hrtime.bigint();
    execFileSync('rm', ['-rf', ref]);
    const rmMs = ms(r0);
    console.log(`purge_expired of ${N} entries: ${p.toFixed(1)} ms in the command (target < 200); rm of ${N} record files ${rmMs.toFixed(1)} ms; ratio ${(p / rmMs).toFixed(2)}${miss(p < 200)}`);
  } finally {
    k.stop();
    plain.stop();
  }
} finally {
  await rm(home, { recursive: true, force: true });
}
