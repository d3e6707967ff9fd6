// What a hostile page, or another program of the same user, may send: JSON nested past
// the limit, store names outside the program's stores, writes on a full disk, racing
// uploads and idle connections to the instance socket. The program answers and stays up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, launch, withKestrine } from './harness.mjs';
import { withLibrary } from '../../plugins/library/tests/ipc_helpers.mjs';

const appDataOf = (k) => join(k.dir, 'data', 'com.fenwright.kestrine');
const deep = (n, open = '[', close = ']', inner = '') => open.repeat(n) + inner + close.repeat(n);

// A JSON text sent as it is (the page's own JSON.stringify would overflow first).
async function invokeText(k, name, text) {
  const res = await fetch(`${k.base}ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': k.key },
    body: text,
  });
  const body = await res.text();
  return { status: res.status, text: body, json: res.headers.get('content-type')?.startsWith('application/json') ? JSON.parse(body) : undefined };
}

function statusKb(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

test('JSON nested past the limit is refused with a 400 before any copy, under a memory limit', async () => {
  await withKestrine(async (k) => {
    // The process may grow by 512 MiB of address space at most: enough for every answer
    // here, far too little for a copy per level or a pointer per frame.
    const limit = (statusKb(k.child.pid, 'VmSize') + 512 * 1024) * 1024;
    execFileSync('prlimit', [`--pid=${k.child.pid}`, `--as=${limit}`]);
    const rid = (await invoke(k, 'plugin:store|load', { path: 'devices.dat', options: {} })).json;
    const refusal = (command) => `invalid JSON arguments for command \`${command}\`: nested deeper than 128 levels`;
    const twoMb = deep(1024 * 1024);
    const cases = [
      ['plugin:event|emit', `{"event":"x","payload":${deep(80000)}}`],
      ['plugin:store|set', `{"rid":${rid},"key":"k","value":${deep(100000, '{"a":', '}', '1')}}`],
      ['plugin:fenwright-library|register_kinds', `{"kinds":${deep(30000, '{"a":', '}', '1')}}`],
      ['plugin:fenwright-library|register_kinds', twoMb],
      ['plugin:fenwright-library|import', `{"request":${twoMb.slice(0, -1)}}`],
      ['po32_decode_takes', `{"samples":${deep(200000)}}`], // a sample list's command too
    ];
    for (const [command, text] of cases) {
      const r = await invokeText(k, command, text);
      assert.equal(r.status, 400, `${command}: ${r.text.slice(0, 200)}`);
      assert.equal(r.json, refusal(command), command);
    }
    // At the limit a value is taken and kept whole.
    const atLimit = deep(127, '{"a":', '}', '1');
    assert.equal((await invokeText(k, 'plugin:store|set', `{"rid":${rid},"key":"k","value":${atLimit}}`)).status, 200);
    const got = await invoke(k, 'plugin:store|get', { rid, key: 'k' });
    assert.equal(JSON.stringify(got.json[0]), atLimit);
    assert.equal((await invokeText(k, 'plugin:event|emit', `{"event":"x","payload":${deep(127)}}`)).status, 200);
    assert.equal(k.child.exitCode, null, 'still running');
  });
});

test('the store plugin opens only the program\'s store names, and never through a link', async () => {
  await withKestrine(async (k) => {
    const dir = appDataOf(k);
    await mkdir(join(dir, 'library'), { recursive: true });
    await writeFile(join(dir, 'library', 'library.json'), '{"keep":true}');
    const outside = join(k.dir, 'outside.dat');
    await writeFile(outside, '{"secret":1}');
    await symlink(outside, join(dir, 'beta.dat'));
    const refused = (path) => `store path must name a file inside the application's data folder: ${path}`;
    for (const path of ['library/library.json', 'library.json', 'settings.json', 'sub/devices.dat', '.dat', '.hidden.dat',
      'a\u0000.dat', 'x.dat/', `${'n'.repeat(300)}.dat`]) {
      const r = await invoke(k, 'plugin:store|load', { path, options: {} });
      assert.equal(r.status, 400, `${JSON.stringify(path)}: ${r.text}`);
      assert.equal(r.json, refused(path), JSON.stringify(path));
    }
    assert.equal(await readFile(join(dir, 'library', 'library.json'), 'utf8'), '{"keep":true}');
    // A planted link is not read through; saving replaces the link, not what it named.
    const load = await invoke(k, 'plugin:store|load', { path: 'beta.dat', options: {} });
    assert.equal(load.status, 400, load.text);
    const rid = (await invoke(k, 'plugin:store|load', { path: 'beta.dat', options: { createNew: true } })).json;
    assert.equal((await invoke(k, 'plugin:store|set', { rid, key: 'po_beta_tester', value: 'true' })).status, 200);
    assert.equal((await invoke(k, 'plugin:store|save', { rid })).status, 200);
    assert.equal(await readFile(outside, 'utf8'), '{"secret":1}');
    assert.deepEqual(JSON.parse(await readFile(join(dir, 'beta.dat'), 'utf8')), { po_beta_tester: 'true' });
  });
});

// A small file system of its own for the Downloads folder; skipped where mounting is not
// allowed.
function mountSmall(dir, size) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

test('a write_file that fails on a full disk leaves the old file whole and no new file', async (t) => {
  await withKestrine(async (k) => {
    const down = join(k.dir, 'Downloads');
    await mkdir(down, { recursive: true });
    if (!mountSmall(down, '2m')) return t.skip('cannot mount a small file system here');
    try {
      const old = Buffer.alloc(700 * 1024, 7);
      await writeFile(join(down, 'kit.zip'), old);
      const write = (name, n) =>
        invoke(k, 'plugin:fs|write_file', new Uint8Array(n).fill(9), { headers: { path: encodeURIComponent(join(down, name)) } });
      const over = await write('kit.zip', 1600 * 1024);
      assert.equal(over.status, 400, over.text);
      assert.match(over.json, /No space left on device/);
      assert.ok((await readFile(join(down, 'kit.zip'))).equals(old), 'the old file is as it was');
      const fresh = await write('new.zip', 3 * 1024 * 1024);
      assert.equal(fresh.status, 400, fresh.text);
      assert.deepEqual(await readdir(down), ['kit.zip'], 'no new or temporary file is left');
      // And a write that fits replaces the file whole.
      assert.equal((await write('kit.zip', 1000)).status, 200);
      assert.equal((await readFile(join(down, 'kit.zip'))).length, 1000);
    } finally {
      execFileSync('umount', [down]);
    }
  });
});

test('idle connections to the instance socket do not hold up IPC calls', async () => {
  // A runtime folder that exists, so the served program takes the instance lock there.
  const dir = await mkdtemp(join(tmpdir(), 'kestrine-ipc-'));
  await mkdir(join(dir, 'run'));
  const k = await launch(dir);
  try {
    const sock = join(k.dir, 'run', 'com.fenwright.kestrine', 'instance.sock');
    assert.ok(existsSync(sock), 'the served program holds the instance lock');
    const idle = await Promise.all(
      Array.from({ length: 5 }, () => new Promise((res, rej) => {
        const c = net.createConnection(sock, () => res(c));
        c.on('error', rej);
      })),
    );
    const closed = idle.map((c) => new Promise((res) => c.on('close', res)));
    let dropped = 0;
    for (const c of closed) c.then(() => ++dropped);
    try {
      // Each call is answered while the five peers, sending nothing, are still connected:
      // the program waits for them beside its other work, not before it.
      for (let i = 0; i < 5; ++i) {
        const r = await invoke(k, 'plugin:app|version');
        assert.equal(r.status, 200);
        assert.equal(dropped, 0, `call ${i} was answered only after an idle peer was given up`);
      }
      // The idle peers are dropped after their deadline.
      await Promise.all(closed);
    } finally {
      for (const c of idle) c.destroy();
    }
  } finally {
    await k.stop();
    await rm(dir, { recursive: true, force: true });
  }
});

test('stage_abort racing stage_finish answers truthfully', async () => {
  await withLibrary(async (k) => {
    for (let i = 0; i < 20; ++i) {
      const id = await k.ok('stage_begin');
      await k.ok('stage_append', { id, offset: 0, chunk: Buffer.from('bytes').toString('base64') });
      const [finish, abort] = await Promise.all([k.call('stage_finish', { id }), k.call('stage_abort', { id })]);
      const kept = existsSync(join(k.home, 'data', 'com.fenwright.kestrine', 'library', 'staging', 'uploads', id));
      assert.equal(kept, finish.status === 200, `try ${i}: the upload stays exactly when the finish succeeded`);
      assert.equal(abort.status === 200, !kept, `try ${i}: the abort succeeds exactly when nothing stays (${abort.text})`);
    }
  });
});
