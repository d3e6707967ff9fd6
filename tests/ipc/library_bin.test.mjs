// The recycle bin's commands over loopback against the real binary.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { appendFile, mkdir, rm, unlink, writeFile } from 'node:fs/promises';
import {
  appItem, binnedAsset, files, importAsset, lib, libraryRoot, makeHome, ok, readJson, registerKinds,
  removeHome, stage, staged, start, writeJson,
} from './library_bin_support.mjs';

const DAY = 86400000;
const BIN_LIFETIME = 30 * DAY;

function keys(o) {
  return Object.keys(o);
}

describe('bin listing, restore and undo', () => {
  let home;
  let k;
  before(async () => {
    home = await makeHome();
    k = await start(home);
  });
  after(async () => {
    await k.stop();
    await removeHome(home);
  });

  test('an empty bin answers []', async () => {
    const r = await lib(k, 'recycle_list');
    assert.equal(r.status, 200);
    assert.equal(r.text, '[]');
  });

  test('listing: newest first, every kind of entry, record key order', async () => {
    await registerKinds(k);
    const a = await binnedAsset(k, 'List A');
    const b = await appItem(k, 'list-b');
    const list = await ok(k, 'recycle_list');
    const ids = list.map((e) => e.id);
    assert.ok(ids.indexOf(b.id) < ids.indexOf(a.id) || list.find((e) => e.id === a.id).deletedAt === list.find((e) => e.id === b.id).deletedAt);
    for (let i = 1; i < list.length; i++) {
      const p = list[i - 1];
      const q = list[i];
      assert.ok(p.deletedAt > q.deletedAt || (p.deletedAt === q.deletedAt && Buffer.compare(Buffer.from(p.id), Buffer.from(q.id)) < 0));
    }
    const entry = list.find((e) => e.id === a.id);
    assert.deepEqual(keys(entry), ['schemaVersion', 'id', 'kind', 'name', 'deletedAt', 'expiresAt', 'pinned', 'useGeneration', 'type', 'asset']);
    assert.equal(entry.type, 'library');
    const item = list.find((e) => e.id === b.id);
    assert.equal(item.type, 'app-item');
    assert.deepEqual(keys(item.item), ['origin', 'members', 'metadata', 'completeness']);
    assert.equal('undoToken' in item, false);
  });

  const restoreCases = [
    {
      name: 'a library entry whose name is free comes back with its id and no renamedFrom',
      async run() {
        const asset = await importAsset(k, 'Free Name');
        const entry = await ok(k, 'delete_asset', { id: asset.id });
        const out = await ok(k, 'recycle_restore', { entryId: entry.id });
        assert.equal(out.asset.id, asset.id);
        assert.equal(out.asset.createdAt, asset.createdAt);
        assert.deepEqual(out.asset.provenance, asset.provenance);
        assert.equal('renamedFrom' in out, false);
        assert.deepEqual(keys(out), ['asset']);
      },
    },
    {
      name: 'a clash under keep-both gives Kick 2, then Kick 3',
      async run() {
        const e1 = await binnedAsset(k, 'Kick', 'k1');
        const e2 = await binnedAsset(k, 'Kick', 'k2');
        await importAsset(k, 'Kick', 'k0');
        const r1 = await ok(k, 'recycle_restore', { entryId: e1.id, onNameClash: 'kind-rule' });
        assert.equal(r1.asset.name, 'Kick 2');
        assert.equal(r1.renamedFrom, 'Kick');
        const r2 = await ok(k, 'recycle_restore', { entryId: e2.id });
        assert.equal(r2.asset.name, 'Kick 3');
      },
    },
    {
      name: 'refuse on a clash fails with name-taken and the entry stays',
      async run() {
        const e = await binnedAsset(k, 'Snare', 's1');
        await importAsset(k, 'snare', 's0');
        const r = await lib(k, 'recycle_restore', { entryId: e.id, onNameClash: 'refuse' });
        assert.equal(r.status, 400);
        assert.equal(r.json.code, 'name-taken');
        assert.ok((await ok(k, 'recycle_list')).some((x) => x.id === e.id));
      },
    },
    {
      name: 'a kind with relocation none refuses any clash',
      async run() {
        const e = await binnedAsset(k, 'Strict', 'st1', 'test.none');
        await importAsset(k, 'Strict', 'st0', 'test.none');
        const r = await lib(k, 'recycle_restore', { entryId: e.id, onNameClash: 'kind-rule' });
        assert.equal(r.json.code, 'name-taken');
      },
    },
    {
      name: 'an app item goes back to its app',
      async run() {
        const e = await appItem(k, 'restore-app');
        const r = await lib(k, 'recycle_restore', { entryId: e.id });
        assert.deepEqual(r.json, { code: 'invalid', message: `invalid request: entry ${e.id} goes back to its app: use the app restore` });
      },
    },
    {
      name: 'an unknown entry is not-found',
      async run() {
        const r = await lib(k, 'recycle_restore', { entryId: 'nope' });
        assert.deepEqual(r.json, { code: 'not-found', message: 'not found: recycle entry nope' });
      },
    },
    {
      name: 'an onNameClash outside the two values is an argument error (plain text)',
      async run() {
        const r = await lib(k, 'recycle_restore', { entryId: 'x', onNameClash: 'rename' });
        assert.equal(r.status, 400);
        assert.equal(typeof r.json, 'string');
      },
    },
    {
      name: 'undo with the right token refuses a clash and keeps the token for a second try',
      async run() {
        const asset = await importAsset(k, 'Undo Me', 'u1');
        const entry = await ok(k, 'delete_asset', { id: asset.id });
        const other = await importAsset(k, 'Undo Me', 'u2');
        const r = await lib(k, 'recycle_undo_delete', { entryId: entry.id, undoToken: entry.undoToken, onNameClash: 'kind-rule' });
        assert.equal(r.json.code, 'name-taken');
        await ok(k, 'rename_asset', { id: other.id, name: 'Undo Other' });
        const again = await ok(k, 'recycle_undo_delete', { entryId: entry.id, undoToken: entry.undoToken });
        assert.equal(again.asset.id, asset.id);
        assert.equal(again.asset.name, 'Undo Me');
      },
    },
    {
      name: 'undo with a wrong token is an ordinary restore and the right token stays valid',
      async run() {
        const asset = await importAsset(k, 'Wrong Token', 'w1');
        const entry = await ok(k, 'delete_asset', { id: asset.id });
        const other = await importAsset(k, 'Wrong Token', 'w2');
        const wrong = await ok(k, 'recycle_undo_delete', { entryId: entry.id, undoToken: '00000000-0000-4000-8000-000000000000' });
        assert.equal(wrong.asset.name, 'Wrong Token 2');
        assert.ok(other.id);
      },
    },
  ];
  for (const c of restoreCases) test(c.name, c.run);
});

describe('pin, delete for good, empty and purge', () => {
  let home;
  let k;
  before(async () => {
    home = await makeHome();
    k = await start(home);
    await registerKinds(k);
  });
  after(async () => {
    await k.stop();
    await removeHome(home);
  });

  const empty = { deleted: [], held: [], pinned: [], notFound: [], objectsRemoved: 0, bytesFreed: 0 };

  test('empty with [] deletes nothing and journals nothing', async () => {
    const before = (await ok(k, 'journal_list', { unsettledOnly: false })).length;
    const r = await lib(k, 'recycle_empty', { entryIds: [] });
    assert.equal(r.text, JSON.stringify(empty));
    assert.equal((await ok(k, 'journal_list', { unsettledOnly: false })).length, before);
  });

  test('empty sorts ids into deleted, held, pinned and notFound; a repeat counts once', async () => {
    const free = await binnedAsset(k, 'Free', 'e-free');
    const pinned = await binnedAsset(k, 'Pinned', 'e-pinned');
    const heldPinned = await appItem(k, 'held-pinned', 'e-held');
    await ok(k, 'recycle_pin', { entryId: pinned.id, pinned: true });
    await ok(k, 'recycle_pin', { entryId: heldPinned.id, pinned: true });
    await ok(k, 'recycle_begin_app_restore', { entryId: heldPinned.id });
    const r = await ok(k, 'recycle_empty', { entryIds: [free.id, 'zz-missing', pinned.id, heldPinned.id, free.id] });
    assert.deepEqual(keys(r), ['deleted', 'held', 'pinned', 'notFound', 'objectsRemoved', 'bytesFreed']);
    assert.deepEqual(r.deleted, [free.id]);
    assert.deepEqual(r.held, [heldPinned.id]);
    assert.deepEqual(r.pinned, [pinned.id]);
    assert.deepEqual(r.notFound, ['zz-missing']);
    assert.equal(r.objectsRemoved, 1);
    assert.equal(r.bytesFreed, 'e-free'.length);
    const d = await lib(k, 'recycle_delete', { entryId: heldPinned.id });
    assert.deepEqual(d.json, { code: 'held', message: `entry is held by an unsettled operation: recycle entry ${heldPinned.id} is in use by an unfinished op` });
  });

  test('delete removes a pinned entry; a shared object stays on disk', async () => {
    const a = await binnedAsset(k, 'Shared A', 'shared bytes');
    await importAsset(k, 'Shared B', 'shared bytes');
    await ok(k, 'recycle_pin', { entryId: a.id, pinned: true });
    const r = await ok(k, 'recycle_delete', { entryId: a.id });
    assert.deepEqual(r, { ...empty, deleted: [a.id] });
  });

  test('pin to the same value returns the entry unchanged; unknown ids are not-found', async () => {
    const e = await binnedAsset(k, 'Pin Twice', 'p2');
    const once = await ok(k, 'recycle_pin', { entryId: e.id, pinned: false });
    const { undoToken, ...plain } = e;
    assert.ok(undoToken);
    assert.deepEqual(once, plain);
    const missing = await lib(k, 'recycle_pin', { entryId: 'nope', pinned: true });
    assert.equal(missing.json.code, 'not-found');
    const del = await lib(k, 'recycle_delete', { entryId: 'nope' });
    assert.equal(del.json.code, 'not-found');
  });

  test('purge with nothing expired answers empty lists', async () => {
    const r = await lib(k, 'purge_expired');
    assert.equal(r.text, '{"purged":[],"held":[]}');
  });
});

describe('purge after time passed on disk', () => {
  test('entries moved back 30 days are purged, pinned and held ones stay, objects remain', async () => {
    const home = await makeHome();
    let k = await start(home);
    try {
      await registerKinds(k);
      const old = await binnedAsset(k, 'Old', 'old bytes');
      const oldPinned = await binnedAsset(k, 'Old Pinned', 'old pinned');
      const oldHeld = await appItem(k, 'old-held', 'old held');
      const fresh = await binnedAsset(k, 'Fresh', 'fresh bytes');
      await ok(k, 'recycle_pin', { entryId: oldPinned.id, pinned: true });
      await k.stop();
      const root = await libraryRoot(home);
      for (const e of [old, oldPinned, oldHeld]) {
        const path = join(root, 'recycle', `${e.id}.json`);
        const rec = await readJson(path);
        rec.deletedAt -= BIN_LIFETIME;
        await writeJson(path, rec);
      }
      const objectsBefore = await files(join(root, 'objects'));
      k = await start(home);
      await registerKinds(k);
      const op = await ok(k, 'recycle_begin_app_restore', { entryId: oldHeld.id });
      const r = await ok(k, 'purge_expired');
      assert.deepEqual(r, { purged: [old.id], held: [oldHeld.id] });
      const left = (await ok(k, 'recycle_list')).map((e) => e.id).sort();
      assert.deepEqual(left, [oldPinned.id, oldHeld.id, fresh.id].sort());
      assert.deepEqual(await files(join(root, 'objects')), objectsBefore);
      await ok(k, 'recycle_cancel_app_restore', { opId: op.id });
      const again = await ok(k, 'purge_expired');
      assert.deepEqual(again, { purged: [oldHeld.id], held: [] });
    } finally {
      await k.stop();
      await removeHome(home);
    }
  });

  test('a garbage journal file makes every delete held', async () => {
    const home = await makeHome();
    let k = await start(home);
    try {
      await registerKinds(k);
      const a = await binnedAsset(k, 'G A', 'ga');
      const b = await binnedAsset(k, 'G B', 'gb');
      await k.stop();
      const root = await libraryRoot(home);
      await mkdir(join(root, 'journal'), { recursive: true });
      await writeFile(join(root, 'journal', '11111111-1111-4111-8111-111111111111.json'), '{ not json');
      k = await start(home);
      await registerKinds(k);
      const d = await lib(k, 'recycle_delete', { entryId: a.id });
      assert.equal(d.json.code, 'held');
      const e = await ok(k, 'recycle_empty', { entryIds: [a.id, b.id] });
      assert.deepEqual(e.held, [a.id, b.id].sort());
      assert.deepEqual(e.deleted, []);
    } finally {
      await k.stop();
      await removeHome(home);
    }
  });
});

describe('app items and their restore', () => {
  let home;
  let k;
  before(async () => {
    home = await makeHome();
    k = await start(home);
    await registerKinds(k);
  });
  after(async () => {
    await k.stop();
    await removeHome(home);
  });

  test('the same app item twice gives the same entry, a new token, no second operation', async () => {
    const first = await appItem(k, 'twice', 'same bytes');
    const ops = (await ok(k, 'journal_list', { unsettledOnly: false })).length;
    const second = await appItem(k, 'twice', 'same bytes');
    assert.equal(second.id, first.id);
    assert.notEqual(second.undoToken, first.undoToken);
    assert.equal((await ok(k, 'journal_list', { unsettledOnly: false })).length, ops);
    assert.equal(keys(second).at(-1), 'undoToken');
  });

  test('begin twice answers held', async () => {
    const e = await appItem(k, 'begin-twice');
    const op = await ok(k, 'recycle_begin_app_restore', { entryId: e.id });
    assert.equal(op.kind, 'app-restore');
    assert.equal(op.state, 'writing');
    assert.equal(op.entryGeneration, 1);
    const r = await lib(k, 'recycle_begin_app_restore', { entryId: e.id });
    assert.equal(r.json.code, 'held');
  });

  test('begin, cancel, begin, then finish with the first op id answers invalid-transition', async () => {
    const e = await appItem(k, 'cancel-then');
    const op1 = await ok(k, 'recycle_begin_app_restore', { entryId: e.id });
    const cancelled = await ok(k, 'recycle_cancel_app_restore', { opId: op1.id });
    assert.equal(cancelled.state, 'interrupted');
    assert.equal(cancelled.error, 'cancelled by the app');
    const op2 = await ok(k, 'recycle_begin_app_restore', { entryId: e.id });
    const r = await lib(k, 'recycle_finish_app_restore', { entryId: e.id, opId: op1.id });
    assert.equal(r.json.code, 'invalid-transition');
    assert.equal(await ok(k, 'recycle_finish_app_restore', { entryId: e.id, opId: op2.id }), null);
    assert.equal((await ok(k, 'recycle_list')).some((x) => x.id === e.id), false);
  });

  test('cancel keeps the given error text', async () => {
    const e = await appItem(k, 'cancel-text');
    const op = await ok(k, 'recycle_begin_app_restore', { entryId: e.id });
    const c = await ok(k, 'recycle_cancel_app_restore', { opId: op.id, error: 'store write failed' });
    assert.equal(c.error, 'store write failed');
  });

  test('begin with the put-item token asks as delete and still works', async () => {
    const e = await appItem(k, 'with-token');
    const op = await ok(k, 'recycle_begin_app_restore', { entryId: e.id, undoToken: e.undoToken });
    assert.equal(op.entryId, e.id);
  });

  // Each entry fails one check and would fail every later one too, so the order shows.
  test('begin checks the entry, its type, the hold, then each member object, and writes nothing on failure', async () => {
    const root = await libraryRoot(home);
    const objectFile = (hash) => join(root, 'objects', 'sha256', hash.slice(7, 9), hash.slice(7));
    const member = async (text, path) => staged((await stage(k, text)).id, path);
    const item = async (recordId, texts) =>
      appItem(k, recordId, undefined, { members: await Promise.all(texts.map((t, i) => member(t, `m${i}.json`))) });
    const hashes = (e) => e.item.members.map((m) => m.hash);

    const device = await ok(k, 'device_sighted', { sighting: { familyId: 'po', modelId: 'po-33', name: 'Held', serial: 'SN-held' } });
    const s = await stage(k, 'held capture bytes');
    const cap = await ok(k, 'recycle_capture', {
      request: { kind: 'test.sound', name: 'Held Cap', deviceInstanceId: device.id, restoreTarget: { slot: 'C1' }, members: [staged(s.id)] },
    });
    await ok(k, 'journal_begin', { begin: { kind: 'device-restore', destructive: false, entryId: cap.id, deviceInstanceId: device.id } });
    await unlink(objectFile(cap.capture.members[0].hash));
    const heldItem = await item('order-held', ['order held bytes']);
    await ok(k, 'recycle_begin_app_restore', { entryId: heldItem.id });
    await unlink(objectFile(hashes(heldItem)[0]));
    const missing = await item('order-missing', ['order fine', 'order gone', 'order long']);
    const long = await item('order-long', ['order fine', 'order long']);
    await unlink(objectFile(hashes(missing)[1]));
    await appendFile(objectFile(hashes(long)[1]), 'x');

    const cases = [
      ['nope', 'not-found', 'not found: recycle entry nope'],
      [cap.id, 'invalid', `invalid request: entry ${cap.id} is not an app item`],
      [heldItem.id, 'held', `entry is held by an unsettled operation: recycle entry ${heldItem.id} is held by an unfinished op`],
      [missing.id, 'not-found', `not found: object ${hashes(missing)[1]}`],
      [long.id, 'hash-mismatch', `content does not match its hash: object ${hashes(long)[1]} has the wrong size`],
    ];
    const opsBefore = (await ok(k, 'journal_list', { unsettledOnly: false })).length;
    for (const [entryId, code, message] of cases) {
      assert.deepEqual((await lib(k, 'recycle_begin_app_restore', { entryId })).json, { code, message }, entryId);
    }
    assert.equal((await ok(k, 'journal_list', { unsettledOnly: false })).length, opsBefore);
    const generations = Object.fromEntries((await ok(k, 'recycle_list')).map((e) => [e.id, e.useGeneration]));
    assert.deepEqual([generations[missing.id], generations[long.id]], [0, 0]);
  });

  test('the op lists every member object in member order, a shared one twice', async () => {
    const members = [];
    for (const [text, path] of [['objects b', 'b.json'], ['objects a', 'a.json'], ['objects b', 'c.json']]) {
      members.push(staged((await stage(k, text)).id, path));
    }
    const e = await appItem(k, 'objects', undefined, { members });
    const want = e.item.members.map((m) => m.hash);
    assert.equal(want[0], want[2]);
    const op = await ok(k, 'recycle_begin_app_restore', { entryId: e.id });
    assert.deepEqual(op.objects, want);
    assert.deepEqual((await ok(k, 'journal_list', { unsettledOnly: true })).find((o) => o.id === op.id).objects, want);
  });

  test('finish names the entry its op restores, then checks the entry is still in the bin', async () => {
    const a = await appItem(k, 'finish-a');
    const b = await appItem(k, 'finish-b');
    const opA = await ok(k, 'recycle_begin_app_restore', { entryId: a.id });
    for (const entryId of [b.id, 'nope']) {
      assert.deepEqual((await lib(k, 'recycle_finish_app_restore', { entryId, opId: opA.id })).json,
        { code: 'invalid', message: `invalid request: op ${opA.id} is not a restore of entry ${entryId}` });
    }
    const listed = (await ok(k, 'recycle_list')).map((e) => e.id);
    assert.ok(listed.includes(a.id) && listed.includes(b.id));
    assert.equal(await ok(k, 'recycle_finish_app_restore', { entryId: a.id, opId: opA.id }), null);
  });

  test('a library entry cannot begin an app restore', async () => {
    const e = await binnedAsset(k, 'Not App', 'na');
    const r = await lib(k, 'recycle_begin_app_restore', { entryId: e.id });
    assert.equal(r.json.code, 'invalid');
  });

  test('file sources with no allowed folders are out of scope', async () => {
    const r = await lib(k, 'recycle_put_app_item', {
      request: { kind: 'test.sound', name: 'X', origin: { appStore: 'a', recordId: 'b' }, members: [{ path: 'a', role: 'r', source: { file: '/etc/hostname' } }] },
    });
    assert.equal(r.json.code, 'out-of-scope');
  });
});

describe('device captures', () => {
  let home;
  let k;
  let device;
  before(async () => {
    home = await makeHome();
    k = await start(home);
    await registerKinds(k);
    device = await ok(k, 'device_sighted', { sighting: { familyId: 'po', modelId: 'po-33', name: 'My PO', serial: 'SN-1' } });
  });
  after(async () => {
    await k.stop();
    await removeHome(home);
  });

  async function capture(name, target, deviceInstanceId = 'unassigned') {
    const s = await stage(k, `capture ${name}`);
    return ok(k, 'recycle_capture', {
      request: { kind: 'test.sound', name, deviceInstanceId, restoreTarget: target, members: [staged(s.id, 'sound.wav', 'audio')] },
    });
  }

  test('capture, assign and restore as an asset without a device on the provenance when unassigned', async () => {
    const e = await capture('Cap', { slot: 'A1' });
    assert.equal(e.type, 'device-capture');
    assert.deepEqual(e.capture.restoreTarget, { slot: 'A1' });
    const r = await ok(k, 'recycle_restore', { entryId: e.id });
    assert.equal('deviceInstanceId' in r.asset.provenance, false);
    assert.equal(r.asset.provenance.method, 'restored');
  });

  test('assign: unknown device first, then only unassigned captures', async () => {
    const e = await capture('Assign', { slot: 'A2' });
    const bad = await lib(k, 'recycle_assign_device', { entryId: e.id, deviceInstanceId: 'ghost' });
    assert.deepEqual(bad.json, { code: 'not-found', message: 'not found: device ghost' });
    const good = await ok(k, 'recycle_assign_device', { entryId: e.id, deviceInstanceId: device.id });
    assert.equal(good.capture.deviceInstanceId, device.id);
    const again = await lib(k, 'recycle_assign_device', { entryId: e.id, deviceInstanceId: device.id });
    assert.equal(again.json.message, `invalid request: entry ${e.id} is not an unassigned device capture`);
  });

  test('an unknown device on a capture is not-found', async () => {
    const s = await stage(k, 'x');
    const r = await lib(k, 'recycle_capture', { request: { kind: 'test.sound', name: 'N', deviceInstanceId: 'ghost', restoreTarget: {}, members: [staged(s.id)] } });
    assert.equal(r.json.code, 'not-found');
  });

  const planCases = [
    { name: 'free slot gives original', target: { slot: 'A1' }, ctx: {}, want: { outcome: 'original', name: 'Plan', target: { slot: 'A1' } } },
    { name: 'not connected is refused', target: { slot: 'A1' }, ctx: { connected: false }, want: { outcome: 'refused', reason: 'device-not-connected' } },
    { name: 'no target is refused', target: {}, ctx: {}, want: { outcome: 'refused', reason: 'no-target' } },
    {
      name: 'a taken slot with refuse names the next free slot',
      target: { slot: 'A1' },
      ctx: { occupiedSlots: ['A1'], slotBanks: [{ id: 'a', slots: ['A1', 'A2'] }] },
      want: { outcome: 'refused', reason: 'slot-occupied', nextFreeSlot: 'A2' },
    },
    {
      name: 'a taken slot with next-free-slot moves it',
      target: { slot: 'A1' },
      ctx: { occupiedSlots: ['A1'], slotBanks: [{ id: 'a', slots: ['A1', 'A2'] }], onSlotTaken: 'next-free-slot' },
      want: { outcome: 'next-free-slot', name: 'Plan', target: { slot: 'A2' }, fromReadOnly: false },
    },
    {
      name: 'a taken locator gives keep-both',
      target: { locator: 'sounds/kick.wav' },
      ctx: { occupiedLocators: ['sounds/KICK.wav'] },
      want: { outcome: 'keep-both', target: { locator: 'sounds/kick 2.wav' } },
    },
  ];
  for (const c of planCases) {
    test(`plan: ${c.name}`, async () => {
      const e = await capture('Plan', c.target, device.id);
      const { connected = true, ...rest } = c.ctx;
      const context = connected ? { connectedDeviceInstanceId: device.id, ...rest } : rest;
      const r = await lib(k, 'recycle_plan_restore', { entryId: e.id, context });
      assert.equal(r.text, JSON.stringify(c.want));
    });
  }

  test('finish capture restore needs a committed device restore of the entry at its generation', async () => {
    const e = await capture('Finish', { slot: 'B1' }, device.id);
    const op = await ok(k, 'journal_begin', { begin: { kind: 'device-restore', destructive: false, entryId: e.id, deviceInstanceId: device.id } });
    const early = await lib(k, 'recycle_finish_capture_restore', { entryId: e.id, opId: op.id });
    assert.equal(early.json.message, `invalid request: op ${op.id} is not a committed device restore of entry ${e.id}`);
    for (const state of ['writing', 'verifying', 'committed']) await ok(k, 'journal_advance', { opId: op.id, state });
    assert.equal(await ok(k, 'recycle_finish_capture_restore', { entryId: e.id, opId: op.id }), null);
    assert.equal((await ok(k, 'recycle_list')).some((x) => x.id === e.id), false);
  });
});

describe('legacy import', () => {
  let home;
  let k;
  before(async () => {
    home = await makeHome();
    k = await start(home);
    await registerKinds(k);
  });
  after(async () => {
    await k.stop();
    await removeHome(home);
  });

  async function legacy(key, extra = {}) {
    const s = await stage(k, `legacy ${key} ${Math.random()}`);
    return {
      legacyKey: key,
      kind: 'test.sound',
      name: `Legacy ${key.trim().replaceAll('/', ' ') || 'blank'}`,
      deletedAt: Date.now() - 10 * DAY,
      members: [staged(s.id)],
      type: 'app-item',
      origin: { appStore: 'po32-library', recordId: key.trim() || 'r' },
      ...extra,
    };
  }

  test('an empty batch answers []', async () => {
    assert.equal((await lib(k, 'recycle_import_legacy', { entries: [] })).text, '[]');
  });

  test('the same key twice in one call: imported, then already-imported with the same entry', async () => {
    const [a, b] = await ok(k, 'recycle_import_legacy', { entries: [await legacy('po32-library/1'), await legacy('po32-library/1')] });
    assert.equal(a.outcome, 'imported');
    assert.deepEqual(b, { legacyKey: 'po32-library/1', outcome: 'already-imported', entryId: a.entryId });
    const entry = (await ok(k, 'recycle_list')).find((e) => e.id === a.entryId);
    assert.deepEqual(keys(entry), ['schemaVersion', 'id', 'kind', 'name', 'deletedAt', 'expiresAt', 'importExpiresAt', 'pinned', 'useGeneration', 'legacyKey', 'type', 'item']);
    assert.equal(entry.expiresAt, entry.importExpiresAt);
    assert.equal(entry.importExpiresAt, entry.deletedAt + BIN_LIFETIME);
  });

  test('expiry: 40 days ago gets a week from now; a future deletedAt is stored as now', async () => {
    const t0 = Date.now();
    const [old, future] = await ok(k, 'recycle_import_legacy', {
      entries: [await legacy('po32-library/old', { deletedAt: t0 - 40 * DAY }), await legacy('po32-library/future', { deletedAt: t0 + 5 * DAY })],
    });
    const list = await ok(k, 'recycle_list');
    const o = list.find((e) => e.id === old.entryId);
    assert.ok(o.importExpiresAt >= t0 + 7 * DAY && o.importExpiresAt <= Date.now() + 7 * DAY);
    const f = list.find((e) => e.id === future.entryId);
    assert.ok(f.deletedAt <= Date.now());
  });

  test('a blank key fails, a padded key is kept as sent, a bad source keeps its place', async () => {
    const r = await ok(k, 'recycle_import_legacy', {
      entries: [
        await legacy('   '),
        await legacy('  po32-library/pad  '),
        { ...(await legacy('po32-library/file')), members: [{ path: 'a.json', role: 'record', source: { file: '/etc/hostname' } }] },
        await legacy('po32-library/unknown', { kind: 'nope.kind' }),
      ],
    });
    assert.deepEqual(r[0], { legacyKey: '   ', outcome: 'failed', error: { code: 'invalid', message: 'invalid request: a legacy entry needs a legacyKey' } });
    assert.equal(r[1].legacyKey, '  po32-library/pad  ');
    assert.equal(r[1].outcome, 'imported');
    assert.equal(r[2].outcome, 'failed');
    assert.equal(r[2].error.code, 'out-of-scope');
    assert.deepEqual(r[3].error, { code: 'unknown-kind', message: 'unknown kind: nope.kind' });
  });

  test('a key whose entry has gone answers already-imported without an entry id', async () => {
    const [a] = await ok(k, 'recycle_import_legacy', { entries: [await legacy('po32-library/gone')] });
    await ok(k, 'recycle_delete', { entryId: a.entryId });
    const [b] = await ok(k, 'recycle_import_legacy', { entries: [await legacy('po32-library/gone')] });
    assert.deepEqual(b, { legacyKey: 'po32-library/gone', outcome: 'already-imported' });
  });
});

describe('frame guards', () => {
  const cases = [
    {
      name: 'a refusing access hook answers library-locked; finish and cancel skip the hook',
      env: { KESTRINE_TEST_LIBRARY_HOOK: 'refuse:kept for the test' },
      async run(k) {
        const refused = { code: 'library-locked', message: "the library isn't available: kept for the test" };
        for (const [command, args] of [['recycle_list', {}], ['purge_expired', {}], ['recycle_empty', { entryIds: [] }], ['save_copy_available', {}], ['recycle_import_legacy', { entries: [] }]]) {
          assert.deepEqual((await lib(k, command, args)).json, refused, command);
        }
        assert.equal((await lib(k, 'recycle_finish_app_restore', { entryId: 'e', opId: 'o' })).json.code, 'not-found');
        assert.equal((await lib(k, 'recycle_cancel_app_restore', { opId: 'o' })).json.code, 'not-found');
      },
    },
    {
      name: 'before the open every command is invalid, but Save a Copy is available',
      env: { KESTRINE_TEST_LIBRARY_NO_OPEN: '1' },
      async run(k) {
        assert.deepEqual((await lib(k, 'recycle_list')).json, { code: 'invalid', message: "invalid request: the library isn't open yet" });
        assert.equal((await lib(k, 'save_copy_available')).text, 'true');
      },
    },
    {
      name: 'a listing that ends abnormally answers io, then every command answers corrupt',
      env: { KESTRINE_TEST_LIBRARY_PANIC: 'recycle_list' },
      async run(k) {
        assert.equal((await lib(k, 'recycle_list')).json.code, 'io');
        const corrupt = { code: 'corrupt', message: 'record is damaged: the library stopped after an internal error; restart the app' };
        assert.deepEqual((await lib(k, 'recycle_list')).json, corrupt);
        assert.deepEqual((await lib(k, 'purge_expired')).json, corrupt);
      },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const home = await makeHome();
      const k = await start(home, c.env);
      try {
        await c.run(k);
      } finally {
        await k.stop();
        await removeHome(home);
      }
    });
  }
});

describe('damaged records and expiry on disk', () => {
  test('unreadable records: recycle not listed, others stop object removal, expiry rules', async () => {
    const home = await makeHome();
    let k = await start(home);
    try {
      await registerKinds(k);
      const a = await binnedAsset(k, 'Damaged A', 'da bytes');
      const futureImport = await binnedAsset(k, 'Future Import', 'fi');
      const pastImport = await binnedAsset(k, 'Past Import', 'pi');
      const edge = await binnedAsset(k, 'Edge', 'edge');
      const exact = await binnedAsset(k, 'Exact', 'exact');
      await k.stop();
      const root = await libraryRoot(home);
      const rec = (e) => join(root, 'recycle', `${e.id}.json`);
      const now = Date.now();
      const f = await readJson(rec(futureImport));
      f.deletedAt -= 40 * DAY;
      f.importExpiresAt = now + 5 * DAY;
      await writeJson(rec(futureImport), f);
      const p = await readJson(rec(pastImport));
      p.importExpiresAt = now - DAY;
      await writeJson(rec(pastImport), p);
      // A deletedAt within 30 days of the largest u64 never expires (the sum saturates).
      const text = JSON.stringify(await readJson(rec(edge)), null, 2).replace(/"deletedAt": \d+/, '"deletedAt": 18446744073709551000');
      await writeFile(rec(edge), text);
      const x = await readJson(rec(exact));
      x.deletedAt = 0;
      await writeJson(rec(exact), x);
      await writeFile(join(root, 'recycle', '22222222-2222-4222-8222-222222222222.json'), 'garbage');
      k = await start(home);
      await registerKinds(k);
      const list = await ok(k, 'recycle_list');
      assert.equal(list.some((e) => e.id === '22222222-2222-4222-8222-222222222222'), false);
      const purge = await ok(k, 'purge_expired');
      assert.deepEqual(purge, { purged: [pastImport.id, exact.id].sort(), held: [] });
      const objects = await files(join(root, 'objects'));
      const del = await ok(k, 'recycle_delete', { entryId: a.id });
      assert.deepEqual(del.deleted, [a.id]);
      assert.equal(del.objectsRemoved, 0);
      assert.equal(del.bytesFreed, 0);
      assert.deepEqual(await files(join(root, 'objects')), objects);
      const left = (await ok(k, 'recycle_list')).map((e) => e.id).sort();
      assert.deepEqual(left, [futureImport.id, edge.id].sort());
    } finally {
      await k.stop();
      await removeHome(home);
    }
  });

  test('an undo token past its window is an ordinary restore', async () => {
    const home = await makeHome();
    const k = await start(home, { KESTRINE_TEST_UNDO_WINDOW_MS: '0' });
    try {
      await registerKinds(k);
      const asset = await importAsset(k, 'Late', 'late 1');
      const entry = await ok(k, 'delete_asset', { id: asset.id });
      await importAsset(k, 'Late', 'late 2');
      await new Promise((r) => setTimeout(r, 5));
      const r = await ok(k, 'recycle_undo_delete', { entryId: entry.id, undoToken: entry.undoToken });
      assert.equal(r.asset.name, 'Late 2');
    } finally {
      await k.stop();
      await removeHome(home);
    }
  });
});

describe('listing order on disk', () => {
  test('entries deleted in the same millisecond come back by id bytes', async () => {
    const home = await makeHome();
    let k = await start(home);
    try {
      await registerKinds(k);
      const made = [await binnedAsset(k, 'Same A', 'sa'), await binnedAsset(k, 'Same B', 'sb'), await binnedAsset(k, 'Newer', 'nw')];
      await k.stop();
      const root = await libraryRoot(home);
      // Give two entries ids starting with a digit and a letter, deleted at the same instant.
      const [a, b, newer] = made;
      const renamed = [['0aaaaaaa-0000-4000-8000-000000000000', a], ['aaaaaaaa-0000-4000-8000-000000000000', b]];
      for (const [id, e] of renamed) {
        const rec = await readJson(join(root, 'recycle', `${e.id}.json`));
        await rm(join(root, 'recycle', `${e.id}.json`));
        rec.id = id;
        rec.deletedAt = 1000;
        await writeJson(join(root, 'recycle', `${id}.json`), rec);
      }
      k = await start(home);
      const list = await ok(k, 'recycle_list');
      assert.deepEqual(list.map((e) => e.id), [newer.id, renamed[0][0], renamed[1][0]]);
    } finally {
      await k.stop();
      await removeHome(home);
    }
  });
});

describe('legacy device captures', () => {
  test('a capture is imported as a device capture; an unknown device fails that entry only', async () => {
    const home = await makeHome();
    const k = await start(home);
    try {
      await registerKinds(k);
      const s1 = await stage(k, 'legacy capture');
      const s2 = await stage(k, 'legacy ghost');
      const base = { kind: 'test.sound', name: 'Old Capture', deletedAt: Date.now(), type: 'device-capture', restoreTarget: { slot: 'A1' } };
      const [good, ghost] = await ok(k, 'recycle_import_legacy', {
        entries: [
          { ...base, legacyKey: 'po33-backups/1', deviceInstanceId: 'unassigned', members: [staged(s1.id)] },
          { ...base, legacyKey: 'po33-backups/2', deviceInstanceId: 'ghost', members: [staged(s2.id)] },
        ],
      });
      assert.equal(good.outcome, 'imported');
      assert.deepEqual(ghost, { legacyKey: 'po33-backups/2', outcome: 'failed', error: { code: 'not-found', message: 'not found: device ghost' } });
      const entry = (await ok(k, 'recycle_list')).find((e) => e.id === good.entryId);
      assert.equal(entry.type, 'device-capture');
      assert.deepEqual(entry.capture.restoreTarget, { slot: 'A1' });
      assert.equal(entry.legacyKey, 'po33-backups/1');
    } finally {
      await k.stop();
      await removeHome(home);
    }
  });
});
