// Devices, the journal commands for apps, garbage collection and recovery after a kill,
// over loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { mkdir, readdir, rm, stat, utimes, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { libraryRoot, startIn, tempHome, withLibrary } from '../../plugins/library/tests/ipc_helpers.mjs';
import { invoke } from './harness.mjs';

const sighting = (familyId, modelId, name, serial) => ({ sighting: { familyId, modelId, name, serial } });

test('devices: sightings, binding, renaming and the list', async () => {
  await withLibrary(async (k) => {
    assert.equal((await k.call('devices_list')).text, '[]');
    const cases = [
      // [args, expected: 'unassigned' | 'new' | 'same:<label>' | error]
      ['a', sighting('po', 'po', 'Mine'), 'unassigned'],
      ['b', sighting('po', 'po', 'Mine', null), 'unassigned'],
      ['c', sighting('po', 'po', 'Mine', '   '), 'unassigned'],
      ['family', sighting('po', 'po', ' Family ', ' S1 '), 'new'],
      ['learn', sighting('po', 'po-32', 'Other name', 'S1'), 'same:family'],
      ['again', sighting('po', 'po', 'x', 'S1'), 'same:family'],
      ['case', sighting('po', 'po-32', 'x', 's1'), 'new'],
      ['other model', sighting('po', 'po-33', 'x', 'S1'), 'new'],
      ['bad', sighting(' ', 'po', 'x', 'S9'), { code: 'invalid', message: 'invalid request: familyId is empty or has a control character' }],
      ['tab', sighting('po', 'po', 'a\tb', 'S9'), { code: 'invalid', message: 'invalid request: name is empty or has a control character' }],
    ];
    const seen = {};
    for (const [label, args, want] of cases) {
      const r = await k.call('device_sighted', args);
      if (typeof want === 'object') {
        assert.deepEqual(r.json, want, label);
        continue;
      }
      assert.equal(r.status, 200, `${label}: ${r.text}`);
      const d = r.json;
      if (want === 'unassigned') {
        assert.equal(d.id, 'unassigned', label);
        assert.equal(d.identity, 'unresolved', label);
        assert.ok(!('serial' in d), label);
      } else if (want === 'new') {
        assert.equal(d.identity, 'verified', label);
        assert.ok(!Object.values(seen).some((s) => s.id === d.id), label);
      } else {
        const earlier = seen[want.slice(5)];
        assert.equal(d.id, earlier.id, label);
        assert.equal(d.name, earlier.name, label);
        assert.ok(d.lastSeenAt >= earlier.lastSeenAt, label);
      }
      seen[label] = d;
    }
    assert.equal(seen.family.name, 'Family');
    assert.equal(seen.family.serial, 'S1');
    assert.equal(seen.learn.modelId, 'po-32', 'a family-level record learns its model');
    assert.equal(seen.again.modelId, 'po-32', 'a family-level sighting keeps the learned model');
    // Two records share family and serial now (po-32 and po-33): a family-level sighting records a third.
    const third = await k.ok('device_sighted', sighting('po', 'po', 'x', 'S1'));
    assert.ok(![seen.learn.id, seen['other model'].id].includes(third.id));

    const bound1 = await k.ok('device_bind', { familyId: 'po', modelId: 'po-33', name: '  Desk  ' });
    const bound2 = await k.ok('device_bind', { familyId: 'po', modelId: 'po-33', name: 'Desk' });
    assert.notEqual(bound1.id, bound2.id);
    assert.deepEqual(Object.keys(bound1), ['schemaVersion', 'id', 'familyId', 'modelId', 'name', 'identity', 'createdAt', 'lastSeenAt']);
    assert.equal(bound1.identity, 'user-bound');
    assert.equal(bound1.name, 'Desk');
    assert.equal((await k.call('device_bind', { familyId: 'po', modelId: 'po', name: '   ' })).json.message,
      'invalid request: name is empty or has a control character');

    const renamed = await k.ok('device_rename', { id: bound1.id, name: ' Studio ' });
    assert.deepEqual(renamed, { ...bound1, name: 'Studio' });
    assert.deepEqual((await k.call('device_rename', { id: 'nope', name: '' })).json, { code: 'not-found', message: 'not found: device nope' });

    const list = await k.ok('devices_list');
    assert.equal(list.length, 6);
    for (let i = 1; i < list.length; i++) {
      const [p, q] = [list[i - 1], list[i]];
      assert.ok(p.createdAt < q.createdAt || (p.createdAt === q.createdAt && p.id < q.id));
    }
    assert.ok(!list.some((d) => d.id === 'unassigned'));
  });
});

// A device capture in the bin, written as the library writes it, with its object in the store.
async function seedCapture(home, { deviceInstanceId, restoreTarget, bytes = 'captured' }) {
  const root = libraryRoot(home);
  const digest = createHash('sha256').update(bytes).digest('hex');
  await mkdir(join(root, 'objects', 'sha256', digest.slice(0, 2)), { recursive: true });
  await writeFile(join(root, 'objects', 'sha256', digest.slice(0, 2), digest), bytes);
  const id = randomUUID();
  const entry = {
    schemaVersion: 1, id, kind: 'po33.sound', name: `cap ${id.slice(0, 4)}`, deletedAt: 1, expiresAt: 4102444800000,
    pinned: false, useGeneration: 0, type: 'device-capture',
    capture: { deviceInstanceId, restoreTarget, members: [{ path: 'a.wav', hash: `sha256:${digest}`, bytes: Buffer.byteLength(bytes), role: 'sample' }], metadata: null, completeness: 'complete' },
  };
  await mkdir(join(root, 'recycle'), { recursive: true });
  await writeFile(join(root, 'recycle', `${id}.json`), JSON.stringify(entry, null, 2));
  return { id, hash: `sha256:${digest}`, path: join(root, 'objects', 'sha256', digest.slice(0, 2), digest) };
}

test('journal commands drive device operations through their states', async () => {
  const home = await tempHome();
  // A first run creates the library; the captures are laid into its bin before the second.
  await (await startIn(home)).stop();
  const dev = 'dev-1';
  const good = await seedCapture(home, { deviceInstanceId: dev, restoreTarget: { slot: 'A1' } });
  const other = await seedCapture(home, { deviceInstanceId: 'dev-2', restoreTarget: { slot: 'A1' }, bytes: 'other' });
  const loose = await seedCapture(home, { deviceInstanceId: 'unassigned', restoreTarget: { locator: 'x.wav' }, bytes: 'loose' });
  const broken = await seedCapture(home, { deviceInstanceId: dev, restoreTarget: { slot: 'A1' }, bytes: 'broken' });
  await rm(broken.path);
  const k = await startIn(home);
  try {
    assert.equal((await k.call('journal_list', { unsettledOnly: true })).text, '[]');
    const begin = (b) => k.call('journal_begin', { begin: b });
    const refusals = [
      [{ kind: 'import', destructive: false }, 'invalid', 'invalid request: Import is a local op; apps can only begin device ops'],
      [{ kind: 'device-delete', destructive: false }, 'invalid', 'invalid request: a device delete is always destructive'],
      [{ kind: 'device-restore', destructive: false }, 'invalid', 'invalid request: a device restore names the capture it restores'],
      [{ kind: 'device-send', destructive: false, entryId: 'nope' }, 'not-found', 'not found: recycle entry nope'],
      [{ kind: 'device-restore', destructive: false, entryId: loose.id, deviceInstanceId: dev }, 'restore-refused', 'restore refused: DeviceNotConnected'],
      [{ kind: 'device-restore', destructive: false, entryId: good.id, deviceInstanceId: 'dev-2' }, 'restore-refused', 'restore refused: DeviceNotConnected'],
    ];
    for (const [b, code, message] of refusals) assert.deepEqual((await begin(b)).json, { code, message }, JSON.stringify(b));
    assert.equal((await k.call('journal_list', { unsettledOnly: false })).text, '[]', 'refusals write nothing');

    // A destructive delete needs a verified recovery copy before writing.
    const del = (await begin({ kind: 'device-delete', destructive: true, deviceInstanceId: dev, target: { slot: 'A1' }, assetId: 'no-such-asset' })).json;
    assert.deepEqual(Object.keys(del), ['schemaVersion', 'id', 'kind', 'state', 'destructive', 'assetId', 'deviceInstanceId', 'target', 'objects', 'detail', 'history', 'createdAt', 'updatedAt']);
    assert.deepEqual([del.state, del.objects, del.detail], ['planned', [], null]);
    const adv = (opId, state, detail) => k.call('journal_advance', { opId, state, detail });
    assert.deepEqual((await adv(del.id, 'writing')).json, { code: 'recovery-not-verified', message: 'destructive operation has no verified recovery copy' });
    const attach = (opId, entryId) => k.call('journal_attach_recovery', { opId, entryId });
    const attachCases = [
      [other.id, 'recovery-invalid', `recovery copy is not usable: entry ${other.id} was captured from another device`],
      [loose.id, 'recovery-invalid', `recovery copy is not usable: entry ${loose.id} has no device`],
      [broken.id, 'recovery-invalid', null],
      ['nope', 'not-found', 'not found: recycle entry nope'],
    ];
    for (const [entry, code, message] of attachCases) {
      const r = await attach(del.id, entry);
      assert.equal(r.json.code, code, entry);
      if (message) assert.equal(r.json.message, message);
      else assert.match(r.json.message, new RegExp(`^recovery copy is not usable: entry ${broken.id}: `));
    }
    const verified = (await attach(del.id, good.id)).json;
    assert.equal(verified.state, 'recovery-verified');
    assert.equal(verified.recoveryEntryId, good.id);
    assert.deepEqual(verified.objects, [good.hash]);
    assert.deepEqual((await attach(del.id, good.id)).json,
      { code: 'invalid-transition', message: 'cannot move an operation from RecoveryVerified to RecoveryVerified' });
    // The capture is held now.
    assert.deepEqual((await begin({ kind: 'device-send', destructive: false, entryId: good.id })).json,
      { code: 'held', message: `entry is held by an unsettled operation: recycle entry ${good.id} is held by an unfinished op` });
    const steps = [
      ['committed', null, 'invalid-transition', 'cannot move an operation from RecoveryVerified to Committed'],
      ['interrupted', null, 'invalid-transition', 'cannot move an operation from RecoveryVerified to Interrupted'],
      ['writing', { n: 1 }, 'writing'],
      ['committed', null, 'invalid-transition', 'cannot move an operation from Writing to Committed'],
      ['verifying', null, 'verifying'],
      ['committed', {}, 'committed'],
    ];
    for (const [state, detail, want, message] of steps) {
      const r = await adv(del.id, state, detail);
      if (message) assert.deepEqual(r.json, { code: want, message }, state);
      else assert.equal(r.json.state, want, state);
    }
    const done = await k.ok('journal_list', { unsettledOnly: false });
    assert.equal(done.length, 1);
    assert.deepEqual(done[0].detail, {});
    assert.deepEqual(done[0].history.map((h) => h.state), ['planned', 'recovery-verified', 'writing', 'verifying', 'committed']);
    assert.deepEqual((await k.call('journal_fail', { opId: del.id, error: 'x', outcomeKnown: true })).json,
      { code: 'invalid-transition', message: 'cannot move an operation from Committed to Interrupted' });
    assert.deepEqual((await k.call('journal_fail', { opId: del.id, error: 'x', outcomeKnown: false })).json,
      { code: 'invalid-transition', message: 'cannot move an operation from Committed to RecoveryRequired' });

    // A send that fails without a known outcome waits for a person; resolving keeps the error.
    const send = (await begin({ kind: 'device-send', destructive: false, entryId: good.id, detail: { a: 1 } })).json;
    assert.equal(send.entryGeneration, 2, 'the attach and this begin each raised the use generation');
    assert.deepEqual(send.objects, [good.hash]);
    assert.equal((await adv(send.id, 'writing', null)).json.detail.a, 1);
    const failed = (await k.call('journal_fail', { opId: send.id, error: 'cable out', outcomeKnown: false })).json;
    assert.deepEqual([failed.state, failed.error], ['recovery-required', 'cable out']);
    const again = (await k.call('journal_fail', { opId: send.id, error: 'still out', outcomeKnown: false })).json;
    assert.deepEqual([again.state, again.error, again.history.length], ['recovery-required', 'still out', failed.history.length + 1]);
    assert.deepEqual((await k.ok('status')).recoveryRequired, [send.id]);
    assert.deepEqual((await k.call('journal_resolve', { opId: del.id, resolution: 'interrupted' })).json,
      { code: 'invalid-transition', message: 'cannot move an operation from Committed to Interrupted' });
    const resolved = (await k.call('journal_resolve', { opId: send.id, resolution: 'interrupted' })).json;
    assert.deepEqual([resolved.state, resolved.error], ['interrupted', 'still out']);
    assert.deepEqual((await k.ok('status')).recoveryRequired, []);

    // Local operations are only listed, never moved by apps.
    await k.ok('register_kinds', { kinds: [{ id: 'k', label: 'K' }] });
    const s = await k.ok('stage_bytes', new Uint8Array([1]));
    await k.ok('import', { request: { kind: 'k', name: 'n', members: [{ source: { staged: s.id }, path: 'a', role: 'r' }], provenance: { method: 'created', appId: 'a', appVersion: '1' } } });
    const imp = (await k.ok('journal_list', { unsettledOnly: false })).find((o) => o.kind === 'import');
    for (const [name, args] of [['journal_advance', { opId: imp.id, state: 'writing' }], ['journal_fail', { opId: imp.id, error: 'e', outcomeKnown: true }], ['journal_resolve', { opId: imp.id, resolution: 'committed' }], ['journal_attach_recovery', { opId: imp.id, entryId: good.id }]]) {
      assert.deepEqual((await k.call(name, args)).json, { code: 'invalid', message: `invalid request: op ${imp.id} is a local op; only the library moves it` }, name);
    }
    const all = await k.ok('journal_list', { unsettledOnly: false });
    for (let i = 1; i < all.length; i++) {
      assert.ok(all[i - 1].createdAt < all[i].createdAt || (all[i - 1].createdAt === all[i].createdAt && all[i - 1].id < all[i].id));
    }
    assert.deepEqual(await k.ok('journal_list', { unsettledOnly: true }), []);
  } finally {
    await k.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('a device operation killed while writing is found recovery-required at the next open', async () => {
  const home = await tempHome();
  const k = await startIn(home);
  let op;
  try {
    op = (await k.ok('journal_begin', { begin: { kind: 'device-send', destructive: false } }));
    await k.ok('journal_advance', { opId: op.id, state: 'writing' });
    const planned = await k.ok('journal_begin', { begin: { kind: 'device-pull', destructive: false } });
    op.planned = planned.id;
  } finally {
    await k.kill();
  }
  const next = await startIn(home);
  try {
    const status = await next.ok('status');
    const recovered = Object.fromEntries(status.recovered.map((r) => [r.id, r]));
    assert.deepEqual(recovered[op.id], { id: op.id, kind: 'device-send', from: 'writing', to: 'recovery-required' });
    assert.deepEqual(recovered[op.planned], { id: op.planned, kind: 'device-pull', from: 'planned', to: 'interrupted' });
    assert.deepEqual(status.recoveryRequired, [op.id]);
    const [stuck] = await next.ok('journal_list', { unsettledOnly: true });
    assert.equal(stuck.id, op.id);
    assert.equal(stuck.state, 'recovery-required');
    assert.equal(stuck.error, 'stopped in Writing and recovered at open');
  } finally {
    await next.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('gc removes what nothing needs, and nothing while a record is damaged', async () => {
  const home = await tempHome();
  await (await startIn(home)).stop();
  const root = libraryRoot(home);
  const obj = async (text, folder) => {
    const d = createHash('sha256').update(text).digest('hex');
    const dir = join(root, 'objects', 'sha256', folder ?? d.slice(0, 2));
    await mkdir(dir, { recursive: true });
    await writeFile(join(dir, d), text);
    return d;
  };
  const kept = await seedCapture(home, { deviceInstanceId: 'unassigned', restoreTarget: { slot: 'A' }, bytes: 'in the bin' });
  const loose = await obj('nobody needs me');
  const stray = await obj('wrong shard', 'zz'); // not a hex shard name: left alone
  const upper = join(root, 'objects', 'sha256', 'ab', 'AB'.repeat(32));
  await mkdir(join(root, 'objects', 'sha256', 'ab'), { recursive: true });
  await writeFile(upper, 'x');
  const finishedOp = randomUUID();
  const unknownOp = randomUUID();
  const liveOp = randomUUID();
  for (const id of [finishedOp, unknownOp, liveOp]) await mkdir(join(root, 'staging', id), { recursive: true });
  const journal = (id, state) => ({
    schemaVersion: 1, id, kind: 'device-send', state, destructive: false, objects: [], detail: null,
    history: [{ state, at: 1 }], createdAt: Date.now(), updatedAt: Date.now(),
  });
  await writeFile(join(root, 'journal', `${finishedOp}.json`), JSON.stringify(journal(finishedOp, 'committed'), null, 2));
  await writeFile(join(root, 'journal', `${liveOp}.json`), JSON.stringify(journal(liveOp, 'recovery-required'), null, 2));
  const hour = 3600;
  const now = Date.now() / 1000;
  const young = join(root, 'staging', 'uploads', randomUUID());
  const old = join(root, 'staging', 'uploads', `${randomUUID()}.part`);
  await writeFile(young, 'y');
  await writeFile(old, 'o');
  await utimes(young, now - 23 * hour, now - 23 * hour);
  await utimes(old, now - 25 * hour, now - 25 * hour);
  // A damaged record first: nothing is collected.
  const damaged = `${randomUUID()}.json`;
  await writeFile(join(root, 'assets', damaged), '{ not json');
  let k = await startIn(home);
  try {
    const skipped = await k.call('gc');
    assert.equal(skipped.text,
      `{"objectsRemoved":0,"bytesFreed":0,"stagingRemoved":0,"skipped":"1 record(s) could not be read, and one of them might reference any object: assets/${damaged}"}`);
    assert.deepEqual((await k.ok('status')).corrupt, [`assets/${damaged}`]);
  } finally {
    await k.stop();
  }
  await rm(join(root, 'assets', damaged));
  k = await startIn(home);
  try {
    const r = await k.call('gc');
    assert.deepEqual(r.json, { objectsRemoved: 1, bytesFreed: 'nobody needs me'.length, stagingRemoved: 3 });
    const exists = async (p) => stat(p).then(() => true, () => false);
    assert.equal(await exists(kept.path), true);
    assert.equal(await exists(join(root, 'objects', 'sha256', loose.slice(0, 2))), false, 'an emptied shard goes');
    assert.equal(await exists(join(root, 'objects', 'sha256', 'zz', stray)), true);
    assert.equal(await exists(upper), true);
    assert.deepEqual((await readdir(join(root, 'staging'))).sort(), [liveOp, 'uploads'].sort());
    assert.equal(await exists(young), true);
    assert.equal(await exists(old), false);
    assert.equal((await k.call('gc')).text, '{"objectsRemoved":0,"bytesFreed":0,"stagingRemoved":0}');
  } finally {
    await k.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('a key given twice in a record is refused with the reader text, over the wire', async () => {
  // JSON.stringify cannot repeat a key, so each text is sent as written. The records nested
  // in the recycle bin's requests are read with the same check.
  const cases = [
    {
      command: 'device_sighted',
      text: '{"sighting":{"familyId":"po","modelId":"po","name":"a","name":"b"}}',
      want: 'invalid args `sighting` for command `device_sighted`: duplicate field `name`',
    },
    {
      command: 'recycle_capture',
      text: '{"request":{"kind":"k","name":"n","deviceInstanceId":"unassigned","restoreTarget":{"slot":"a","slot":"b"},"members":[]}}',
      want: 'invalid args `request` for command `recycle_capture`: duplicate field `slot`',
    },
    {
      command: 'recycle_import_legacy',
      text: '{"entries":[{"legacyKey":"x","kind":"k","name":"n","deletedAt":1,"members":[{"source":{"staged":"s"},"path":"p","path":"q","role":"r"}]}]}',
      want: 'invalid args `entries` for command `recycle_import_legacy`: duplicate field `path`',
    },
  ];
  await withLibrary(async (k) => {
    for (const c of cases) {
      const r = await invoke(k, `plugin:fenwright-library|${c.command}`, Buffer.from(c.text), {
        headers: { 'Content-Type': 'application/json' },
      });
      assert.equal(r.status, 400, c.command);
      assert.equal(r.json, c.want);
    }
    assert.equal((await k.call('devices_list')).text, '[]');
    assert.equal((await k.call('recycle_list')).text, '[]');
  });
});
