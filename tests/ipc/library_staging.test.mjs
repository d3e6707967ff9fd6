// Staging bytes into the library (one raw body, a JSON byte array, or base64 pieces) and
// reading objects back whole or in pieces, over loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir, readdir, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { EMPTY_SHA256, libraryRoot, withLibrary } from '../../plugins/library/tests/ipc_helpers.mjs';

const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
const uploads = (k) => join(libraryRoot(k.home), 'staging', 'uploads');
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

test('stage_bytes: raw bodies and JSON byte arrays', async () => {
  await withLibrary(async (k) => {
    const empty = await k.call('stage_bytes', new Uint8Array(0));
    assert.equal(empty.status, 200);
    assert.deepEqual(Object.keys(empty.json), ['id', 'hash', 'bytes']);
    assert.equal(empty.json.hash, EMPTY_SHA256);
    assert.equal(empty.json.bytes, 0);
    assert.match(empty.text, /^\{"id":"[0-9a-f-]{36}","hash":"sha256:[0-9a-f]{64}","bytes":0\}$/);
    assert.equal((await stat(join(uploads(k), empty.json.id))).size, 0);

    const body = new Uint8Array(300000).map((_, i) => (i * 7) & 255);
    const raw = await k.ok('stage_bytes', body);
    assert.equal(raw.hash, sha(body));
    assert.deepEqual(new Uint8Array(await readFile(join(uploads(k), raw.id))), body);

    const big = new Array(1048576).fill(9);
    const cases = [
      // [body, expected]
      [[1, 2, 3], { hash: sha(new Uint8Array([1, 2, 3])), bytes: 3 }],
      [[], { hash: EMPTY_SHA256, bytes: 0 }],
      [big, { hash: sha(new Uint8Array(big)), bytes: 1048576 }],
      [[...big, 9], { code: 'too-large', message: 'too large: a JSON byte array over 1048576 bytes; stage it in pieces' }],
      [[256], { code: 'invalid', message: 'invalid request: stage_bytes takes a binary body' }],
      [[-1], { code: 'invalid', message: 'invalid request: stage_bytes takes a binary body' }],
      [[1.5], { code: 'invalid', message: 'invalid request: stage_bytes takes a binary body' }],
      [['1'], { code: 'invalid', message: 'invalid request: stage_bytes takes a binary body' }],
      [{}, { code: 'invalid', message: 'invalid request: stage_bytes takes a binary body' }],
    ];
    for (const [b, want] of cases) {
      const r = await k.call('stage_bytes', b);
      if (want.code) assert.deepEqual(r.json, want, JSON.stringify(b).slice(0, 20));
      else assert.deepEqual({ hash: r.json.hash, bytes: r.json.bytes }, want);
    }
    // Refused bodies leave nothing behind: 1 empty + 1 raw + 3 staged arrays.
    assert.equal((await readdir(uploads(k))).length, 5);
  });
});

test('staging in pieces: offsets, limits and the strict base64 rules', async () => {
  await withLibrary(async (k) => {
    const id = await k.ok('stage_begin');
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal((await stat(join(uploads(k), `${id}.part`))).size, 0);
    const piece = new Uint8Array([1, 2, 3, 4, 5]);
    const piece64 = b64(piece);
    const steps = [
      // [args, expected reply]
      [{ id, offset: 0, chunk: piece64 }, 5],
      [{ id, offset: 0, chunk: piece64 }, { code: 'invalid', message: `invalid request: staged upload ${id} has 5 bytes, not 0` }],
      [{ id, offset: 5, chunk: '' }, 5],
      [{ id, offset: 5, chunk: 'AQID\n' }, { code: 'invalid', message: "invalid request: a staged piece isn't base64" }],
      [{ id, offset: 5, chunk: 'AQI' }, { code: 'invalid', message: "invalid request: a staged piece isn't base64" }],
      [{ id, offset: 5, chunk: 'AQJ=' }, { code: 'invalid', message: "invalid request: a staged piece isn't base64" }],
      [{ id, offset: 5, chunk: 'A'.repeat(1398105) }, { code: 'too-large', message: 'too large: a piece over 1048576 bytes' }],
      [{ id, offset: 5, chunk: 'A'.repeat(1398103) + '=' }, { code: 'too-large', message: 'too large: a piece of 1048577 bytes is over the 1048576 byte limit' }],
      [{ id, offset: 5, chunk: 'A'.repeat(1398104) }, { code: 'too-large', message: 'too large: a piece of 1048578 bytes is over the 1048576 byte limit' }],
      [{ id: id.toUpperCase(), offset: 5, chunk: '' }, { code: 'invalid' }],
      [{ id: '6400733d-ac24-4323-96a3-c34d548ede3d', offset: 0, chunk: '' }, { code: 'not-found', message: 'not found: staged upload 6400733d-ac24-4323-96a3-c34d548ede3d' }],
      [{ id, offset: 5, chunk: b64(new Uint8Array([6])) }, 6],
    ];
    for (const [args, want] of steps) {
      const r = await k.call('stage_append', args);
      if (typeof want === 'number') assert.equal(r.json, want, JSON.stringify(args).slice(0, 60));
      else if (want.message) assert.deepEqual(r.json, want, JSON.stringify(args).slice(0, 60));
      else assert.equal(r.json.code, want.code);
    }
    // Refused pieces left the upload as it was.
    assert.deepEqual(new Uint8Array(await readFile(join(uploads(k), `${id}.part`))), new Uint8Array([1, 2, 3, 4, 5, 6]));
    const done = await k.ok('stage_finish', { id });
    assert.deepEqual(done, { id, hash: sha(new Uint8Array([1, 2, 3, 4, 5, 6])), bytes: 6 });
    assert.deepEqual(await readdir(uploads(k)), [id]);
    const after = [
      ['stage_append', { id, offset: 6, chunk: '' }, 'not-found'],
      ['stage_finish', { id }, 'not-found'],
    ];
    for (const [name, args, code] of after) assert.equal((await k.call(name, args)).json.code, code, name);
    // An abort after the finish cannot discard the upload, and says so.
    assert.deepEqual((await k.call('stage_abort', { id })).json,
      { code: 'invalid', message: `invalid request: staged upload ${id} is already finished` });
    assert.deepEqual(await readdir(uploads(k)), [id], 'abort leaves a finished upload');

    const none = await k.ok('stage_begin');
    assert.deepEqual(await k.ok('stage_finish', { id: none }), { id: none, hash: EMPTY_SHA256, bytes: 0 });
    const never = '0b1e2d3c-4a5b-4c6d-8e7f-8091a2b3c4d5';
    assert.equal((await k.call('stage_abort', { id: never })).text, 'null');
    const upper = await k.call('stage_abort', { id: never.toUpperCase() });
    assert.equal(upper.json.code, 'invalid');
    assert.match(upper.json.message, /^invalid request: staged upload id "?0B1E2D3C-4A5B-4C6D-8E7F-8091A2B3C4D5"?$/);
    const aborted = await k.ok('stage_begin');
    await k.ok('stage_abort', { id: aborted });
    assert.equal((await k.call('stage_finish', { id: aborted })).json.code, 'not-found');
  });
});

test('an upload built from pieces may reach 512 MiB and not one byte more', async () => {
  await withLibrary(async (k) => {
    const id = await k.ok('stage_begin');
    // Grow the file on disk to just under the limit rather than sending 512 MiB of pieces.
    const part = join(uploads(k), `${id}.part`);
    const { truncate } = await import('node:fs/promises');
    await truncate(part, 536870912 - 1);
    assert.equal(await k.ok('stage_append', { id, offset: 536870911, chunk: b64(new Uint8Array([7])) }), 536870912);
    const over = await k.call('stage_append', { id, offset: 536870912, chunk: b64(new Uint8Array([7])) });
    assert.deepEqual(over.json, { code: 'too-large', message: 'too large: an upload over 536870912 bytes' });
    await assert.rejects(stat(part));
    assert.deepEqual((await k.call('stage_finish', { id })).json, { code: 'not-found', message: `not found: staged upload ${id}` });
  });
});

test('finishing an upload proves the file holds the pieces that were appended', async () => {
  await withLibrary(async (k) => {
    const pieces = [new Uint8Array(1048576).map((_, i) => (i * 31) & 255), new Uint8Array(70000).fill(3)];
    const whole = Buffer.concat(pieces);
    const send = async (id, list, from = 0) => {
      let offset = from;
      for (const p of list) offset = await k.ok('stage_append', { id, offset, chunk: b64(p) });
      return offset;
    };

    // Bytes changed in place between the appends and the finish: refused, and nothing stays.
    const changed = await k.ok('stage_begin');
    await send(changed, pieces);
    const part = join(uploads(k), `${changed}.part`);
    const tampered = Buffer.from(whole);
    tampered[5000] ^= 1;
    await writeFile(part, tampered);
    assert.deepEqual((await k.call('stage_finish', { id: changed })).json, {
      code: 'hash-mismatch',
      message: `content does not match its hash: staged file changed between write and re-read (${sha(whole)})`,
    });
    assert.deepEqual(await readdir(uploads(k)), []);

    // A piece that skips ahead is refused and the upload keeps what it had.
    const gap = await k.ok('stage_begin');
    await send(gap, pieces.slice(0, 1));
    const skipped = await k.call('stage_append', { id: gap, offset: 1048576 + 70000, chunk: b64(pieces[1]) });
    assert.deepEqual(skipped.json, { code: 'invalid', message: `invalid request: staged upload ${gap} has 1048576 bytes, not 1118576` });
    assert.equal(await send(gap, pieces.slice(1), 1048576), whole.length);
    assert.deepEqual(await k.ok('stage_finish', { id: gap }), { id: gap, hash: sha(whole), bytes: whole.length });
    assert.deepEqual(await readFile(join(uploads(k), gap)), whole);

    // A file that grew by other means is finished as it stands on disk.
    const grown = await k.ok('stage_begin');
    await send(grown, pieces.slice(0, 1));
    const grownPart = join(uploads(k), `${grown}.part`);
    await writeFile(grownPart, pieces[1], { flag: 'a' });
    const tail = new Uint8Array([9, 8, 7]);
    assert.equal(await send(grown, [tail], whole.length), whole.length + 3);
    const grownWhole = Buffer.concat([whole, tail]);
    assert.deepEqual(await k.ok('stage_finish', { id: grown }), { id: grown, hash: sha(grownWhole), bytes: grownWhole.length });

    // A finished upload of the same name is never replaced; the ".part" goes either way.
    const taken = await k.ok('stage_begin');
    await send(taken, [tail]);
    await writeFile(join(uploads(k), taken), 'already here');
    const clash = await k.call('stage_finish', { id: taken });
    assert.equal(clash.json.code, 'io');
    assert.equal(await readFile(join(uploads(k), taken), 'utf8'), 'already here');
    await assert.rejects(stat(join(uploads(k), `${taken}.part`)));
  });
});

// An object in the store, written as the store names it.
async function putObject(k, bytes) {
  const digest = createHash('sha256').update(bytes).digest('hex');
  const dir = join(libraryRoot(k.home), 'objects', 'sha256', digest.slice(0, 2));
  await mkdir(dir, { recursive: true });
  await writeFile(join(dir, digest), bytes);
  return { hash: `sha256:${digest}`, path: join(dir, digest) };
}

test('read_object and read_object_chunk verify what they hand out', async () => {
  await withLibrary(async (k) => {
    // More than the loopback queues ahead, so the body goes out piece after piece.
    const bytes = new Uint8Array(5 * 1048576 + 10).map((_, i) => (i * 13) & 255);
    const obj = await putObject(k, bytes);
    const empty = await putObject(k, new Uint8Array(0));
    const whole = await k.call('read_object', { hash: obj.hash });
    assert.equal(whole.type, 'application/octet-stream');
    assert.deepEqual(whole.bytes, bytes);
    const none = await k.call('read_object', { hash: empty.hash });
    assert.equal(none.status, 200);
    assert.equal(none.bytes.length, 0);

    const total = bytes.length;
    const chunk = (offset, len, hash = obj.hash) => k.call('read_object_chunk', { hash, offset, len });
    const cases = [
      // [offset, len, expected bytes or error]
      [0, 10, bytes.slice(0, 10)],
      [5, 0, new Uint8Array(0)],
      [0, 5000000, bytes.slice(0, 1048576)],
      [total - 3, 100, bytes.slice(total - 3)],
      [total, 10, new Uint8Array(0)],
      [total + 1, 10, { code: 'invalid', message: `invalid request: offset ${total + 1} is past the end of object ${obj.hash} (${total} bytes)` }],
    ];
    for (const [offset, len, want] of cases) {
      const r = await chunk(offset, len);
      if (want instanceof Uint8Array) {
        assert.deepEqual(Object.keys(r.json), ['data', 'total']);
        assert.equal(r.json.total, total);
        assert.deepEqual(new Uint8Array(Buffer.from(r.json.data, 'base64')), want, `${offset}+${len}`);
      } else {
        assert.deepEqual(r.json, want);
      }
    }
    assert.equal((await chunk(0, 10, empty.hash)).text, '{"data":"","total":0}');

    const missing = `sha256:${'ab'.repeat(32)}`;
    const bad = [
      [`sha256:${'AB'.repeat(32)}`, 'invalid', `invalid request: not a sha256 hash: sha256:${'AB'.repeat(32)}`],
      ['ab'.repeat(32), 'invalid', `invalid request: not a sha256 hash: ${'ab'.repeat(32)}`],
      [`sha256:${'a'.repeat(63)}`, 'invalid', `invalid request: not a sha256 hash: sha256:${'a'.repeat(63)}`],
      [`sha256:${'a'.repeat(65)}`, 'invalid', `invalid request: not a sha256 hash: sha256:${'a'.repeat(65)}`],
      [missing, 'not-found', `not found: object ${missing}`],
    ];
    for (const [hash, code, message] of bad) {
      assert.deepEqual((await k.call('read_object', { hash })).json, { code, message }, hash);
      assert.deepEqual((await chunk(0, 1, hash)).json, { code, message }, hash);
    }

    // Changed on disk: whole reads and the first piece refuse; later pieces are not checked.
    const changed = bytes.slice();
    changed[1] ^= 0xff;
    await writeFile(obj.path, changed);
    const mismatch = { code: 'hash-mismatch', message: `content does not match its hash: object ${obj.hash}` };
    assert.deepEqual((await k.call('read_object', { hash: obj.hash })).json, mismatch);
    assert.deepEqual((await chunk(0, 4)).json, mismatch);
    assert.deepEqual(new Uint8Array(Buffer.from((await chunk(1, 2)).json.data, 'base64')), changed.slice(1, 3));
    // Nothing was moved or repaired.
    assert.deepEqual(new Uint8Array(await readFile(obj.path)), changed);
  });
});
