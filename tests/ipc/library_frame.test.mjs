// The library plugin's frame over loopback: the one-time open and what commands report
// for each way it can fail, the access hook, the broken library mutex, argument errors
// and the error reply's shape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { libraryRoot, startIn, tempHome, withLibrary } from '../../plugins/library/tests/ipc_helpers.mjs';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// One call of every kind of command, for "every command fails the same way" checks.
const GUARDED = [
  ['status', {}],
  ['gc', {}],
  ['register_kinds', { kinds: [] }],
  ['stage_bytes', new Uint8Array([1])],
  ['stage_begin', {}],
  ['read_object', { hash: `sha256:${'0'.repeat(64)}` }],
  ['list_assets', { query: {} }],
  ['devices_list', {}],
  ['journal_list', { unsettledOnly: false }],
];

test('a fresh library opens with its folders and an empty status', async () => {
  const home = await tempHome();
  const k = await startIn(home);
  try {
    const status = await k.call('status');
    assert.equal(status.status, 200);
    assert.match(status.text, /^\{"libraryId":"[0-9a-f-]{36}","recovered":\[\],"recoveryRequired":\[\],"corrupt":\[\],"pruned":0\}$/);
    const root = libraryRoot(home);
    const info = JSON.parse(await readFile(join(root, 'library.json'), 'utf8'));
    assert.equal(info.schemaVersion, 1);
    assert.equal(info.libraryId, status.json.libraryId);
    assert.match(info.libraryId, UUID);
    const { stat } = await import('node:fs/promises');
    for (const f of ['assets', 'recycle', 'journal', 'devices', 'legacy', 'staging', 'staging/uploads', 'objects/sha256']) {
      assert.ok((await stat(join(root, f))).isDirectory(), f);
    }
    assert.ok((await stat(join(root, 'library.lock'))).isFile());
  } finally {
    await k.stop();
  }
  // The next run finds the same library and never rewrites library.json.
  const before = await readFile(join(libraryRoot(home), 'library.json'), 'utf8');
  const again = await startIn(home);
  try {
    const status = await again.ok('status');
    assert.equal(status.libraryId, JSON.parse(before).libraryId);
    assert.equal(await readFile(join(libraryRoot(home), 'library.json'), 'utf8'), before);
  } finally {
    await again.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('a second process on the same folder answers locked to every command, even after the first has gone', async () => {
  const home = await tempHome();
  const first = await startIn(home);
  const second = await startIn(home);
  try {
    await first.stop();
    for (const [name, body] of GUARDED) {
      const r = await second.call(name, body);
      assert.equal(r.status, 400, name);
      assert.equal(r.text, '{"code":"locked","message":"the library is open in another process"}', name);
    }
  } finally {
    await second.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('an open that fails is reported as io around its own message, and never retried', async () => {
  const cases = [
    ['newer schema', '{"schemaVersion":2,"libraryId":"x","createdAt":1}', /^io: invalid request: this library was written by a newer version \(schema 2\)$/],
    ['not JSON', 'not json', /^io: record is damaged: library\.json: /],
    ['missing libraryId', '{"schemaVersion":1,"createdAt":1}', /^io: record is damaged: library\.json: .*libraryId/],
  ];
  for (const [what, text, message] of cases) {
    const home = await tempHome();
    await mkdir(libraryRoot(home), { recursive: true });
    await writeFile(join(libraryRoot(home), 'library.json'), text);
    const k = await startIn(home);
    try {
      for (const [name, body] of GUARDED.slice(0, 3)) {
        const r = await k.call(name, body);
        assert.equal(r.status, 400, `${what}: ${name}`);
        assert.deepEqual(Object.keys(r.json), ['code', 'message']);
        assert.equal(r.json.code, 'io', what);
        assert.match(r.json.message, message, what);
      }
      // Mending the file does not help this run: the open is not retried.
      await writeFile(join(libraryRoot(home), 'library.json'), '{"schemaVersion":1,"libraryId":"a","createdAt":1}');
      assert.equal((await k.call('status')).json.code, 'io', what);
      assert.equal(await readFile(join(libraryRoot(home), 'library.json'), 'utf8'),
        '{"schemaVersion":1,"libraryId":"a","createdAt":1}');
    } finally {
      await k.stop();
    }
    // A failed open left the lock free: the next run opens the mended library.
    const next = await startIn(home);
    try {
      assert.equal((await next.ok('status')).libraryId, 'a');
    } finally {
      await next.stop();
      await rm(home, { recursive: true, force: true });
    }
  }
});

test('schema 0 opens; a library.json that is a folder fails with io and nothing is written', async () => {
  const home = await tempHome();
  await mkdir(libraryRoot(home), { recursive: true });
  await writeFile(join(libraryRoot(home), 'library.json'), '{"schemaVersion":0,"libraryId":"old","createdAt":1}');
  let k = await startIn(home);
  try {
    assert.equal((await k.ok('status')).libraryId, 'old');
  } finally {
    await k.stop();
  }
  await rm(join(libraryRoot(home), 'library.json'));
  await mkdir(join(libraryRoot(home), 'library.json'));
  k = await startIn(home);
  try {
    const r = await k.call('status');
    assert.equal(r.json.code, 'io');
    assert.match(r.json.message, /^io: io: /);
  } finally {
    await k.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('before the library is opened every command answers invalid "the library isn\'t open yet"', async () => {
  await withLibrary(async (k) => {
    for (const [name, body] of GUARDED) {
      const r = await k.call(name, body);
      assert.equal(r.text, '{"code":"invalid","message":"invalid request: the library isn\'t open yet"}', name);
    }
  }, { KESTRINE_TEST_LIBRARY_NO_OPEN: '1' });
});

test('the access hook: a refusal or a failure answers library-locked before the library is touched', async () => {
  const cases = [
    [{ KESTRINE_TEST_LIBRARY_HOOK: 'refuse:the vault is closed' }, 'the library isn\'t available: the vault is closed'],
    [{ KESTRINE_TEST_LIBRARY_HOOK: 'fail' }, 'the library isn\'t available: the access check failed'],
  ];
  for (const [env, message] of cases) {
    await withLibrary(async (k) => {
      for (const [name, body] of GUARDED) {
        const r = await k.call(name, body);
        assert.deepEqual(r.json, { code: 'library-locked', message }, name);
      }
      // Argument errors come first, as plain text; the hook is not asked.
      const missing = await k.call('get_asset', {});
      assert.equal(missing.json, 'invalid args `id` for command `get_asset`: command get_asset missing required key id');
      // journal_fail keeps the refusal for its work, which only uses it for an op in
      // recovery-required: an unknown op is not-found.
      const fail = await k.call('journal_fail', { opId: 'nope', error: 'x', outcomeKnown: true });
      assert.deepEqual(fail.json, { code: 'not-found', message: 'not found: op nope' });
    }, env);
  }
});

test('work that ends abnormally answers io, and every later command answers corrupt', async () => {
  await withLibrary(async (k) => {
    assert.equal((await k.call('status')).status, 200);
    const r = await k.call('devices_list');
    assert.equal(r.json.code, 'io');
    assert.match(r.json.message, /^io: task \d+ panicked with message "test hook: the work of devices_list ended abnormally"$/);
    const broken = '{"code":"corrupt","message":"record is damaged: the library stopped after an internal error; restart the app"}';
    for (const [name, body] of GUARDED) assert.equal((await k.call(name, body)).text, broken, name);
    // Commands that answer before the work still answer as before.
    assert.equal((await k.call('get_asset', {})).status, 400);
  }, { KESTRINE_TEST_LIBRARY_PANIC: 'devices_list' });
});

test('names outside the table and argument errors', async () => {
  await withLibrary(async (k) => {
    const cases = [
      // [command, args, expected reply]
      ['Status', {}, /not (found|allowed)/],
      ['status ', {}, /not (found|allowed)/],
      ['journal_list', {}, 'invalid args `unsettledOnly` for command `journal_list`: command journal_list missing required key unsettledOnly'],
      ['journal_list', { unsettledOnly: null }, 'invalid args `unsettledOnly` for command `journal_list`: invalid type: null, expected a boolean'],
      ['read_object_chunk', { hash: 'x', offset: -1, len: 1 }, 'invalid args `offset` for command `read_object_chunk`: invalid value: integer `-1`, expected u64'],
      ['read_object_chunk', { hash: 'x', offset: 1.5, len: 1 }, 'invalid args `offset` for command `read_object_chunk`: invalid type: floating point `1.5`, expected u64'],
      ['journal_resolve', { opId: 'x', resolution: 'verifying' }, 'invalid args `resolution` for command `journal_resolve`: unknown variant `verifying`, expected `committed` or `interrupted`'],
      ['register_kinds', { kinds: [{ id: 'a', label: 'A', relocation: 'move' }] }, 'invalid args `kinds` for command `register_kinds`: unknown variant `move`, expected one of `keep-both`, `none`, `in-place-shorter`'],
      ['register_kinds', { kinds: [{ id: 'a' }] }, 'invalid args `kinds` for command `register_kinds`: missing field `label`'],
      ['list_assets', { query: 5 }, 'invalid args `query` for command `list_assets`: invalid type: integer `5`, expected struct AssetQuery'],
      ['update_asset', { id: 'a', update: null }, 'invalid args `update` for command `update_asset`: invalid type: null, expected struct AssetUpdate'],
      ['device_sighted', { sighting: { familyId: 'po', modelId: 'po' } }, 'invalid args `sighting` for command `device_sighted`: missing field `name`'],
      ['journal_begin', { begin: 'x' }, 'invalid args `begin` for command `journal_begin`: invalid type: string "x", expected struct OpBegin'],
    ];
    for (const [name, body, want] of cases) {
      const r = await k.call(name, body);
      assert.equal(r.status, 400, name);
      assert.equal(typeof r.json, 'string', `${name}: a plain text, not {code, message}`);
      if (want instanceof RegExp) assert.match(r.json, want, name);
      else assert.equal(r.json, want, name);
    }
    // journal_advance reads its own "state" argument; the service state is found all the same.
    const adv = await k.call('journal_advance', { opId: 'none', state: 'writing' });
    assert.deepEqual(adv.json, { code: 'not-found', message: 'not found: op none' });
  });
});

test('journal_fail carries a refusal of the hook into its work', async () => {
  const home = await tempHome();
  await (await startIn(home)).stop();
  const { randomUUID } = await import('node:crypto');
  const op = (state) => {
    const id = randomUUID();
    return {
      id,
      text: JSON.stringify({
        schemaVersion: 1, id, kind: 'device-send', state, destructive: false, objects: [], detail: null,
        history: [{ state, at: 1 }], createdAt: Date.now(), updatedAt: Date.now(),
      }, null, 2),
    };
  };
  const waiting = op('recovery-required');
  const planned = op('planned'); // recovery at open settles it as interrupted
  for (const o of [waiting, planned]) await writeFile(join(libraryRoot(home), 'journal', `${o.id}.json`), o.text);
  const k = await startIn(home, { KESTRINE_TEST_LIBRARY_HOOK: 'refuse:read-only session' });
  try {
    const cases = [
      [waiting.id, { code: 'library-locked', message: "the library isn't available: read-only session" }],
      [planned.id, { code: 'invalid-transition', message: 'cannot move an operation from Interrupted to Interrupted' }],
    ];
    for (const [opId, want] of cases) {
      assert.deepEqual((await k.call('journal_fail', { opId, error: 'e', outcomeKnown: true })).json, want);
    }
  } finally {
    await k.stop();
  }
  // Nothing changed: without the refusal the waiting op can still be failed.
  const again = await startIn(home);
  try {
    const r = await again.ok('journal_fail', { opId: waiting.id, error: 'gone', outcomeKnown: true });
    assert.deepEqual([r.state, r.error], ['interrupted', 'gone']);
  } finally {
    await again.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('test builds can move the library clock', async () => {
  const day = 86400000;
  await withLibrary(async (k) => {
    const staged = await k.ok('stage_bytes', new Uint8Array([1]));
    // The upload was written now, a day and an hour before the library's clock.
    assert.deepEqual(await k.ok('gc'), { objectsRemoved: 0, bytesFreed: 0, stagingRemoved: 1 });
    assert.equal((await k.call('stage_finish', { id: staged.id })).json.code, 'not-found');
    const device = await k.ok('device_bind', { familyId: 'po', modelId: 'po-33', name: 'Desk' });
    assert.ok(device.createdAt > Date.now() + day);
  }, { KESTRINE_TEST_CLOCK_OFFSET_MS: String(day + 3600000) });
});
