// Library service over loopback, each figure against a reference measured in this run:
// - stage_bytes of 256 MiB (transfer, write, flush, re-read and hash) vs `dd conv=fsync`
//   plus two `openssl dgst -sha256` passes over the same file;
// - read_object of 256 MiB over loopback (hash check, then the body sent from the file) in
//   MB/s as curl receives it, vs a `dd` read of the object's file and vs a plain Node HTTP
//   server sending the same file to curl (the figure inside the command is
//   library_service_bench's);
// - list_assets over 10,000 assets, 200 per page by name, vs the round trip of `status`.
import { miss, median } from './goal.mjs';
import { execFile, execFileSync } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { invoke, startServe } from './serve.mjs';

const execFileAsync = promisify(execFile);
const MIB = 1024 * 1024;
const SIZE = 256 * MIB;

async function start(home) {
  const k = await startServe(home);
  // JSON replies parsed, raw replies as bytes.
  const call = async (name, body = {}) => {
    const r = await invoke(k, `plugin:fenwright-library|${name}`, body);
    return r.type.startsWith('application/json') ? JSON.parse(new TextDecoder().decode(r.bytes)) : r.bytes;
  };
  return { child: k.child, base: k.base, key: k.key, call, stop: k.stop };
}

// A POST by curl with the reply thrown away: its time and size. Node's own HTTP client
// tops out below the transport it would measure.
async function curl(url, headers, body) {
  const args = ['-s', '-o', '/dev/null', '-w', '%{http_code} %{size_download} %{time_total}', '-X', 'POST', '--data-binary', body];
  for (const [name, value] of Object.entries(headers)) args.push('-H', `${name}: ${value}`);
  // Not a synchronous call: the plain server answering it runs in this process.
  const [status, size, time] = (await execFileAsync('curl', [...args, url])).stdout.split(' ');
  if (status !== '200' || Number(size) !== SIZE) throw new Error(`${url}: ${status}, ${size} bytes`);
  return Number(time);
}

const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;

const home = await mkdtemp(join(tmpdir(), 'kestrine-bench-lib-'));
try {
  // Seed 10,000 asset records before the first open (records are loaded at open).
  const assets = join(home, 'data', 'com.fenwright.kestrine', 'library', 'assets');
  await mkdir(assets, { recursive: true });
  for (let i = 0; i < 10000; i++) {
    const id = randomUUID();
    await writeFile(join(assets, `${id}.json`), JSON.stringify({
      schemaVersion: 1, id, kind: 'bench', name: `Sound ${randomBytes(4).toString('hex')}`, members: [], metadata: null, tags: ['drums'],
      completeness: 'complete', provenance: { method: 'created', at: 1, appId: 'a', appVersion: '1' }, createdAt: i, updatedAt: i,
    }, null, 2));
  }
  const k = await start(home);
  try {
    const body = randomBytes(SIZE);

    // stage_bytes vs dd + two openssl passes.
    const stageTimes = [];
    let staged;
    for (let r = 0; r < 3; r++) {
      const t0 = process.hrtime.bigint();
      staged = await k.call('stage_bytes', new Uint8Array(body.buffer, body.byteOffset, body.length));
      stageTimes.push(seconds(t0));
    }
    const src = join(home, 'src.bin');
    const dst = join(home, 'dst.bin');
    await writeFile(src, body);
    const refTimes = [];
    for (let r = 0; r < 3; r++) {
      await rm(dst, { force: true });
      const t0 = process.hrtime.bigint();
      execFileSync('dd', [`if=${src}`, `of=${dst}`, 'bs=1M', 'conv=fsync', 'status=none']);
      execFileSync('openssl', ['dgst', '-sha256', dst]);
      execFileSync('openssl', ['dgst', '-sha256', dst]);
      refTimes.push(seconds(t0));
    }
    const stage = median(stageTimes);
    const ref = median(refTimes);
    console.log(`stage_bytes 256 MiB: ${stage.toFixed(3)} s; dd conv=fsync + 2x openssl: ${ref.toFixed(3)} s; ratio ${(ref / stage).toFixed(2)} (target >= 0.8)${miss(ref / stage >= 0.8)}`);

    // read_object of the same bytes once they are a library object.
    await k.call('register_kinds', { kinds: [{ id: 'blob', label: 'Blob' }] });
    const imported = await k.call('import', {
      request: { kind: 'blob', name: 'big', members: [{ source: { staged: staged.id }, path: 'big.bin', role: 'data' }], provenance: { method: 'created', appId: 'bench', appVersion: '1' } },
    });
    const hash = imported.asset.members[0].hash;
    const object = join(home, 'data', 'com.fenwright.kestrine', 'library', 'objects', 'sha256', hash.slice(7, 9), hash.slice(7));
    // The same bytes from a plain Node HTTP server to the same client: only what the real
    // path must do (read the object's file, write it to the socket), in 4 MiB reads.
    const plain = createServer((req, res) => {
      req.resume();
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': SIZE });
      createReadStream(object, { highWaterMark: 4 << 20 }).pipe(res);
    });
    await new Promise((res) => plain.listen(0, '127.0.0.1', res));
    const plainUrl = `http://127.0.0.1:${plain.address().port}/`;
    const ipcUrl = `${k.base}ipc/${encodeURIComponent('plugin:fenwright-library|read_object')}`;
    const ipcHeaders = { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': k.key };
    const readTimes = [];
    const plainTimes = [];
    const ddTimes = [];
    try {
      const got = await k.call('read_object', { hash });
      if (Buffer.compare(Buffer.from(got.buffer, got.byteOffset, got.length), body) !== 0) throw new Error('read_object changed the bytes');
      for (let r = 0; r < 3; r++) {
        readTimes.push(await curl(ipcUrl, ipcHeaders, JSON.stringify({ hash })));
        plainTimes.push(await curl(plainUrl, {}, ''));
        const t0 = process.hrtime.bigint();
        execFileSync('dd', [`if=${object}`, 'of=/dev/null', 'bs=1M', 'status=none']);
        ddTimes.push(seconds(t0));
      }
    } finally {
      plain.close();
    }
    const mbs = (t) => (SIZE / 1e6 / t).toFixed(0);
    const read = median(readTimes);
    const plainRead = median(plainTimes);
    const dd = median(ddTimes);
    console.log(`read_object 256 MiB over loopback: ${mbs(read)} MB/s; dd read of the object ${mbs(dd)} MB/s, ratio ${(dd / read).toFixed(2)}; plain Node HTTP of the same file ${mbs(plainRead)} MB/s, ratio ${(plainRead / read).toFixed(2)}`);

    // list_assets: 200 by name out of 10,000, minus the round trip of a trivial command.
    const list = [];
    const status = [];
    for (let r = 0; r < 25; r++) {
      let s = process.hrtime.bigint();
      const page = await k.call('list_assets', { query: { kind: 'bench', limit: 200 } });
      list.push(seconds(s) * 1000);
      if (page.items.length !== 200 || page.total !== 10000) throw new Error('unexpected page');
      s = process.hrtime.bigint();
      await k.call('status');
      status.push(seconds(s) * 1000);
    }
    const inCommand = median(list) - median(status);
    console.log(`list_assets 200 of 10,000 by name: ${median(list).toFixed(2)} ms round trip, status ${median(status).toFixed(2)} ms; in the command ~${inCommand.toFixed(2)} ms (target < 15); ratio to status ${(median(list) / median(status)).toFixed(1)}x${miss(inCommand < 15)}`);
  } finally {
    k.stop();
  }
} finally {
  await rm(home, { recursive: true, force: true });
}
