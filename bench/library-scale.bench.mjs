// The library service with 100,000 assets, over loopback, each figure against a reference
// measured in this run:
// - list_assets, 200 of one kind by name, and a search, minus the round trip of `status`
//   (goal: under 20 ms inside the command);
// - items created as a page creates them (1 KiB staged, then imported), in items per
//   second: one after another, and with IN_FLIGHT items under way at once as a client
//   importing a folder sends them (goal on the latter: over 500), each against a plain loop
//   doing one after another the durable writes such an item cannot do without: the staged
//   bytes and four record writes (journal entry begun, asset, journal entry committed,
//   settled), each a new file flushed, renamed and its folder flushed.
// The calls go over node:http with connections kept open, as a program importing a folder
// would send them; the same client's rate on `status` at the same concurrency is printed
// beside the figure, so a client that is itself the limit shows.
import { randomBytes, randomUUID } from 'node:crypto';
import { closeSync, fsyncSync, mkdirSync, openSync, renameSync, writeFileSync, writeSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { keepAliveInvoker, startServe } from './serve.mjs';
import { median, now } from './goal.mjs';

const ITEMS = Number(process.env.ITEMS ?? 100000);
const IMPORTS = Number(process.env.IMPORTS ?? 300);
const IN_FLIGHT = Number(process.env.IN_FLIGHT ?? 32);
const CONCURRENT_IMPORTS = Number(process.env.CONCURRENT_IMPORTS ?? 2000);
const words = ['kick', 'snare', 'hat', 'clap', 'tom', 'ride', 'crash', 'perc', 'bass', 'lead', 'pad', 'vox'];
let missed = 0;
const verdict = (ok) => {
  if (!ok) missed++;
  return ok ? 'met' : 'MISSED';
};

const home = await mkdtemp(join(tmpdir(), 'kestrine-bench-scale-'));
try {
  const assets = join(home, 'data', 'com.fenwright.kestrine', 'library', 'assets');
  mkdirSync(assets, { recursive: true });
  for (let i = 0; i < ITEMS; i++) {
    const id = randomUUID();
    const name = `${words[i % words.length]} ${randomBytes(3).toString('hex')}`;
    writeFileSync(join(assets, `${id}.json`), JSON.stringify({
      schemaVersion: 1, id, kind: 'bench', name, members: [], metadata: null, tags: [words[(i * 7) % words.length]],
      completeness: 'complete', provenance: { method: 'created', at: 1, appId: 'a', appVersion: '1' }, createdAt: i, updatedAt: i,
    }, null, 2));
  }
  const t0 = now();
  const k = await startServe(home);
  const startMs = now() - t0;
  const invoke = keepAliveInvoker(k, { sockets: IN_FLIGHT });
  const call = async (name, body = {}) => {
    const r = await invoke(`plugin:fenwright-library|${name}`, body);
    return JSON.parse(new TextDecoder().decode(r.bytes));
  };
  // IN_FLIGHT client slots, each taking the next of `count` items as soon as its last one
  // was answered; items per second.
  const inFlight = async (count, one) => {
    let next = 0;
    const t = now();
    await Promise.all(Array.from({ length: IN_FLIGHT }, async () => {
      while (next < count) await one(next++);
    }));
    return count / ((now() - t) / 1000);
  };
  try {
    await call('status');
    console.log(`start with ${ITEMS.toLocaleString('en')} assets: ${startMs.toFixed(0)} ms to the serving line`);

    // Each query timed against a `status` round trip taken beside it.
    const timed = async (label, query, check) => {
      const q = [];
      const s = [];
      for (let r = 0; r < 25; r++) {
        let t = now();
        const page = await call('list_assets', { query });
        q.push(now() - t);
        check(page);
        t = now();
        await call('status');
        s.push(now() - t);
      }
      const inCommand = median(q) - median(s);
      console.log(`${label}: ${median(q).toFixed(2)} ms round trip, status ${median(s).toFixed(2)} ms; ` +
        `in the command ~${inCommand.toFixed(2)} ms (goal < 20: ${verdict(inCommand < 20)}); ratio to status ${(median(q) / median(s)).toFixed(1)}x`);
    };
    await timed(`list_assets 200 of ${ITEMS.toLocaleString('en')} by name`, { kind: 'bench', limit: 200 }, (p) => {
      if (p.items.length !== 200 || p.total !== ITEMS) throw new Error('unexpected page');
    });
    await timed('list_assets search "sn", 200 by name', { search: 'sn', limit: 200 }, (p) => {
      if (p.items.length !== 200 || p.total < ITEMS / words.length) throw new Error('unexpected search page');
    });

    // Items created as a page creates them: the bytes staged, then imported.
    await call('register_kinds', { kinds: [{ id: 'bench', label: 'Bench' }] });
    const importOne = async (i, body) => {
      const staged = await call('stage_bytes', body);
      const r = await call('import', {
        request: {
          kind: 'bench', name: `import ${i}`, members: [{ source: { staged: staged.id }, path: 'take.bin', role: 'data' }],
          provenance: { method: 'created', appId: 'bench', appVersion: '1' },
        },
      });
      if (!r.asset) throw new Error(`import failed: ${JSON.stringify(r)}`);
    };
    const bodies = Array.from({ length: Math.max(IMPORTS, CONCURRENT_IMPORTS) }, () => new Uint8Array(randomBytes(1024)));
    let t = now();
    for (let i = 0; i < IMPORTS; i++) await importOne(i, bodies[i]);
    const rate = IMPORTS / ((now() - t) / 1000);

    // The same items with IN_FLIGHT under way at once, and the client's own ceiling: the
    // same slots calling `status`, two calls per item as an import makes.
    const concurrentRate = await inFlight(CONCURRENT_IMPORTS, (i) => importOne(IMPORTS + i, bodies[i]));
    const clientRate = (await inFlight(CONCURRENT_IMPORTS * 2, () => call('status'))) / 2;
    const listed = await call('list_assets', { query: { kind: 'bench', limit: 1 } });
    if (listed.total !== ITEMS + IMPORTS + CONCURRENT_IMPORTS) throw new Error(`${listed.total} assets after the imports`);

    // The reference: the same durable writes in a plain loop.
    const ref = join(home, 'ref');
    mkdirSync(ref);
    const durable = (name, bytes) => {
      const tmp = join(ref, `.tmp-${name}`);
      const fd = openSync(tmp, 'wx');
      writeSync(fd, bytes);
      fsyncSync(fd);
      closeSync(fd);
      renameSync(tmp, join(ref, name));
      const dir = openSync(ref, 'r');
      fsyncSync(dir);
      closeSync(dir);
    };
    const record = Buffer.alloc(600, 32);
    t = now();
    for (let i = 0; i < IMPORTS; i++) {
      durable(`${i}.obj`, randomBytes(1024));
      for (let w = 0; w < 4; w++) durable(`${i}-${w}.json`, record);
    }
    const refSec = (now() - t) / 1000;
    const refRate = IMPORTS / refSec;
    console.log(`import over IPC with ${ITEMS.toLocaleString('en')} assets, one after another: ${rate.toFixed(0)} items/s; ` +
      `plain durable writes of an import's files ${refRate.toFixed(0)} items/s; ratio ${(rate / refRate).toFixed(2)}`);
    console.log(`import over IPC with ${ITEMS.toLocaleString('en')} assets, ${IN_FLIGHT} in flight: ${concurrentRate.toFixed(0)} items/s ` +
      `(goal > 500: ${verdict(concurrentRate > 500)}); ratio to the plain durable writes ${(concurrentRate / refRate).toFixed(2)}; ` +
      `the same client calling status twice per item: ${clientRate.toFixed(0)} items/s`);
  } finally {
    k.stop();
  }
} finally {
  await rm(home, { recursive: true, force: true });
}
console.log(missed ? `library-scale: ${missed} goal(s) MISSED` : 'library-scale: every goal met');
