// Kinds, import, listing, lookup, rename, update, delete and export of library assets
// over loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { libraryRoot, withLibrary } from '../../plugins/library/tests/ipc_helpers.mjs';

const PROV = { method: 'created', appId: 'com.example.app', appVersion: '1.0.0' };

async function importNamed(k, kind, name, extra = {}) {
  const staged = await k.ok('stage_bytes', new TextEncoder().encode(`${kind}/${name}/${Math.random()}`));
  return k.call('import', {
    request: { kind, name, members: [{ source: { staged: staged.id }, path: 'item.json', role: 'record' }], provenance: PROV, ...extra },
  });
}

test('register_kinds: defaults, replacement and refused registrations', async () => {
  await withLibrary(async (k) => {
    const cases = [
      // [kinds, expected reply]
      [[{ id: 'po32.kit', label: 'Kit' }], null],
      [[{ id: 'po32.kit', label: 'Kit' }], null],
      [[], null],
      [[{ id: 'a.fixed', label: 'Fixed', relocation: 'none', maxNameBytes: null }], null],
      [[{ id: 'a.one', label: 'One', maxNameBytes: 1 }], null],
      [[{ id: 'ok.first', label: 'F' }, { id: 'has space', label: 'S' }], { code: 'invalid', message: 'invalid request: kind id "has space"' }],
      [[{ id: ' po32.kit', label: 'K' }], { code: 'invalid', message: 'invalid request: kind id " po32.kit"' }],
      [[{ id: 'tab\tid', label: 'K' }], { code: 'invalid', message: 'invalid request: kind id "tab\\tid"' }],
      [[{ id: '', label: 'K' }], { code: 'invalid', message: 'invalid request: kind id ""' }],
      [[{ id: 'zero', label: 'Z', maxNameBytes: 0 }], { code: 'invalid', message: 'invalid request: kind zero has maxNameBytes 0' }],
    ];
    for (const [kinds, want] of cases) {
      const r = await k.call('register_kinds', { kinds });
      assert.deepEqual(r.json, want, JSON.stringify(kinds));
    }
    // The refused list registered nothing, not even its good first kind.
    assert.deepEqual((await importNamed(k, 'ok.first', 'X')).json, { code: 'unknown-kind', message: 'unknown kind: ok.first' });
    // Default policy: case-insensitive names, numbering on a clash.
    assert.equal((await importNamed(k, 'po32.kit', 'Kick')).status, 200);
    assert.equal((await importNamed(k, 'po32.kit', 'kick')).json.renamedFrom, 'kick');
    // A later registration replaces the policy whole.
    await k.ok('register_kinds', { kinds: [{ id: 'po32.kit', label: 'Kit', caseInsensitiveNames: false }] });
    const other = await importNamed(k, 'po32.kit', 'KICK');
    assert.equal(other.json.asset.name, 'KICK');
    assert.equal(other.json.renamedFrom, undefined);
  });
});

test('import: naming, clashes and what is stored', async () => {
  await withLibrary(async (k) => {
    await k.ok('register_kinds', {
      kinds: [
        { id: 'keep', label: 'Keep' },
        { id: 'other', label: 'Other' },
        { id: 'fixed', label: 'Fixed', relocation: 'none' },
        { id: 'short', label: 'Short', relocation: 'in-place-shorter', caseInsensitiveNames: false },
        { id: 'ten', label: 'Ten', maxNameBytes: 10 },
        { id: 'two', label: 'Two', maxNameBytes: 2 },
      ],
    });
    const first = await importNamed(k, 'keep', 'Kick');
    assert.deepEqual(Object.keys(first.json), ['asset']);
    assert.doesNotMatch(first.text, /\s(?=(?:[^"]*"[^"]*")*[^"]*$)/, 'no white space outside texts');
    const a = first.json.asset;
    assert.deepEqual(Object.keys(a), ['schemaVersion', 'id', 'kind', 'name', 'members', 'metadata', 'tags', 'completeness', 'provenance', 'createdAt', 'updatedAt']);
    assert.equal(a.metadata, null);
    assert.deepEqual(a.tags, []);
    assert.equal(a.completeness, 'complete');
    assert.deepEqual(Object.keys(a.provenance), ['method', 'at', 'appId', 'appVersion']);
    assert.equal(a.provenance.at, a.createdAt);
    assert.equal(a.createdAt, a.updatedAt);

    const cases = [
      // [kind, name, extra, expected name | error code, renamedFrom]
      ['keep', 'Kick', {}, 'Kick 2', 'Kick'],
      ['keep', '  Kick  ', {}, 'Kick 3', 'Kick'],
      ['keep', 'Kick', { onNameClash: 'refuse' }, 'name-taken', undefined],
      ['other', 'Kick', {}, 'Kick', undefined],
      ['fixed', 'Kick', {}, 'Kick', undefined],
      ['fixed', 'kick', {}, 'name-taken', undefined],
      ['short', 'Kick', {}, 'Kick', undefined],
      ['short', 'kick', {}, 'kick', undefined],
      ['short', 'Kick', {}, 'name-taken', undefined],
      ['ten', 'ABCDEFGHIJ', {}, 'ABCDEFGHIJ', undefined],
      ['ten', 'ABCDEFGHIJ', {}, 'ABCDEFGH 2', 'ABCDEFGHIJ'],
      ['two', 'A', {}, 'A', undefined],
      ['two', 'A', {}, 'name-taken', undefined],
      ['keep', 'Cafe\u0301', {}, 'Caf\u00e9', undefined],
      ['keep', 'a/b', {}, 'invalid-name', undefined],
      ['keep', '   ', {}, 'invalid-name', undefined],
      ['nope', 'X', {}, 'unknown-kind', undefined],
    ];
    for (const [kind, name, extra, want, from] of cases) {
      const r = await importNamed(k, kind, name, extra);
      const label = `${kind}/${JSON.stringify(name)}`;
      if (r.status === 200) {
        assert.equal(r.json.asset.name, want, label);
        assert.equal(r.json.renamedFrom, from, label);
      } else {
        assert.equal(r.json.code, want, label);
      }
    }
    const taken = await importNamed(k, 'keep', 'Kick', { onNameClash: 'refuse' });
    assert.deepEqual(taken.json, { code: 'name-taken', message: 'name taken: Kick' });

    // Everything sent is stored as sent; a key "at" is skipped; the locator is cut to a file name.
    const staged = await k.ok('stage_bytes', new Uint8Array([1, 2]));
    const full = await k.ok('import', {
      request: {
        kind: 'keep', name: 'Full', members: [{ source: { staged: staged.id }, path: 'dir/one.bin', role: 'sample' }],
        metadata: { b: 1, a: [true] }, tags: ['X', 'x', 'X'], completeness: 'partial',
        provenance: { ...PROV, method: 'pulled', at: 5, deviceInstanceId: 'dev-1', sourceLocator: join(k.home, 'kits', 'kick.json') },
      },
    });
    assert.deepEqual(full.asset.metadata, { a: [true], b: 1 });
    assert.deepEqual(full.asset.tags, ['X', 'x', 'X']);
    assert.equal(full.asset.completeness, 'partial');
    assert.notEqual(full.asset.provenance.at, 5);
    assert.equal(full.asset.provenance.deviceInstanceId, 'dev-1');
    assert.equal(full.asset.provenance.sourceLocator, 'kick.json');
    assert.deepEqual(full.asset.members, [{ path: 'dir/one.bin', hash: staged.hash, bytes: 2, role: 'sample' }]);
    // The staged upload was consumed; the record is on disk.
    const uploads = await readdir(join(libraryRoot(k.home), 'staging', 'uploads'));
    assert.ok(!uploads.includes(staged.id));
    const onDisk = JSON.parse(await readFile(join(libraryRoot(k.home), 'assets', `${full.asset.id}.json`), 'utf8'));
    assert.deepEqual(onDisk, full.asset);
    const ops = await k.ok('journal_list', { unsettledOnly: false });
    assert.ok(ops.some((op) => op.kind === 'import' && op.assetId === full.asset.id && op.state === 'committed'));
  });
});

test('import: member sources are checked before the library is touched', async () => {
  const allowed = await mkdtemp(join(tmpdir(), 'kestrine-allowed-'));
  await writeFile(join(allowed, 'kick.wav'), 'RIFF');
  try {
    const request = (source, extra = {}) => ({
      request: { kind: 'k', name: `N${Math.random()}`, members: [{ source, path: 'kick.wav', role: 'sample' }], provenance: PROV, ...extra },
    });
    // This application leaves every list empty: a real file is out of scope.
    await withLibrary(async (k) => {
      await k.ok('register_kinds', { kinds: [{ id: 'k', label: 'K' }] });
      const cases = [
        [{ file: join(allowed, 'kick.wav') }, 'out-of-scope', `path is outside the allowed folders: ${join(allowed, 'kick.wav')}`],
        [{ file: join(allowed, 'missing.wav') }, 'io', null],
        [{ file: 'kick.wav' }, 'invalid-path', 'invalid path: kick.wav'],
        [{ move: join(allowed, 'kick.wav') }, 'out-of-scope', null],
        [{ fiel: '/x' }, 'arg', 'invalid args `request` for command `import`: data did not match any variant of untagged enum MemberSource'],
        [{ staged: '00000000-0000-4000-8000-000000000000' }, 'not-found', null],
      ];
      for (const [source, code, message] of cases) {
        const r = await k.call('import', request(source));
        if (code === 'arg') assert.equal(r.json, message);
        else {
          assert.equal(r.json.code, code, JSON.stringify(source));
          if (message) assert.equal(r.json.message, message);
        }
      }
      const noMembers = await k.call('import', { request: { kind: 'k', name: 'E', members: [], provenance: PROV } });
      assert.deepEqual(noMembers.json, { code: 'invalid', message: 'invalid request: an asset needs at least one member' });
      const noVersion = await k.call('import', { request: { kind: 'k', name: 'E', members: [], provenance: { method: 'created', appId: 'a' } } });
      assert.equal(noVersion.json, 'invalid args `request` for command `import`: missing field `appVersion`');
      assert.deepEqual(await readdir(join(libraryRoot(k.home), 'journal')), [], 'no operation was begun');
    });
    // A test build that lists the folder copies the file in; a move is still refused by the import.
    await withLibrary(async (k) => {
      await k.ok('register_kinds', { kinds: [{ id: 'k', label: 'K' }] });
      const copied = await k.call('import', request({ file: join(allowed, 'kick.wav') }));
      assert.equal(copied.status, 200, copied.text);
      assert.equal(copied.json.asset.members[0].bytes, 4);
      const moved = await k.call('import', request({ move: join(allowed, 'kick.wav') }));
      assert.equal(moved.status, 400);
      assert.notEqual(moved.json.code, undefined);
      assert.equal(await readFile(join(allowed, 'kick.wav'), 'utf8'), 'RIFF');
    }, { KESTRINE_TEST_LIBRARY_ALLOWED: allowed });
  } finally {
    await rm(allowed, { recursive: true, force: true });
  }
});

test('list_assets and get_asset', async () => {
  await withLibrary(async (k) => {
    await k.ok('register_kinds', { kinds: [{ id: 'po32.kit', label: 'Kit' }, { id: 'po32.sound', label: 'Sound' }] });
    const add = async (kind, name, tags = [], device) => {
      const s = await k.ok('stage_bytes', new TextEncoder().encode(name + Math.random()));
      return (await k.ok('import', {
        request: { kind, name, tags, members: [{ source: { staged: s.id }, path: 'a.json', role: 'r' }], provenance: { ...PROV, deviceInstanceId: device } },
      })).asset;
    };
    const b = await add('po32.kit', 'beta', ['Drums']);
    const a = await add('po32.kit', 'Alpha', ['drums-808'], 'dev-1');
    const c = await add('po32.sound', 'Caf\u00e9 snare', []);
    const a2 = await add('po32.sound', 'ALPHA', []);
    const names = (page) => page.items.map((x) => x.name);
    const cases = [
      // [query, expected names, total]
      [{}, null, 4],
      [{ kind: 'po32.kit' }, ['Alpha', 'beta'], 2],
      [{ kind: 'PO32.KIT' }, [], 0],
      [{ search: '' }, null, 4],
      [{ search: 'CAFE\u0301' }, ['Café snare'], 1],
      [{ search: 'drums' }, ['Alpha', 'beta'], 2],
      [{ tag: 'drums' }, ['beta'], 1],
      [{ deviceInstanceId: 'dev-1' }, ['Alpha'], 1],
      [{ limit: 0 }, [], 4],
      [{ limit: null }, null, 4],
      [{ offset: 4 }, [], 4],
      [{ offset: 9 }, [], 4],
      [{ kind: 'po32.kit', descending: true }, ['beta', 'Alpha'], 2],
      [[null, null, null, null, 'name', false, 1, 1], null, 4],
    ];
    for (const [query, want, total] of cases) {
      const page = await k.ok('list_assets', { query });
      assert.deepEqual(Object.keys(page), ['items', 'total']);
      assert.equal(page.total, total, JSON.stringify(query));
      if (want) assert.deepEqual(names(page), want, JSON.stringify(query));
    }
    // Names that differ only in case compare equal and are ordered by id, reversed by descending.
    const byId = [a, a2].sort((x, y) => (x.id < y.id ? -1 : 1)).map((x) => x.id);
    const asc = (await k.ok('list_assets', { query: { search: 'alpha' } })).items.map((x) => x.id);
    assert.deepEqual(asc, byId);
    const desc = (await k.ok('list_assets', { query: { search: 'alpha', descending: true } })).items.map((x) => x.id);
    assert.deepEqual(desc, [...byId].reverse());
    // By creation time, ties by id; descending reverses the whole order.
    const key = (x) => [x.createdAt, x.id];
    const before = (x, y) => key(x)[0] < key(y)[0] || (key(x)[0] === key(y)[0] && key(x)[1] < key(y)[1]);
    const created = (await k.ok('list_assets', { query: { sort: 'created' } })).items;
    for (let i = 1; i < created.length; i++) assert.ok(before(created[i - 1], created[i]));
    const createdDesc = (await k.ok('list_assets', { query: { sort: 'created', descending: true } })).items;
    assert.deepEqual(createdDesc.map((x) => x.id), created.map((x) => x.id).reverse());
    assert.deepEqual(new Set(created.map((x) => x.id)), new Set([a.id, b.id, c.id, a2.id]));
    assert.equal((await k.call('list_assets', { query: { sort: 'size' } })).json,
      'invalid args `query` for command `list_assets`: unknown variant `size`, expected one of `name`, `created`, `updated`');

    assert.deepEqual(await k.ok('get_asset', { id: c.id }), c);
    assert.deepEqual((await k.call('get_asset', { id: c.id.toUpperCase() })).json,
      { code: 'not-found', message: `not found: asset ${c.id.toUpperCase()}` });
  });
});

test('many assets page through at most 1000 at a time', async () => {
  await withLibrary(async (k) => {
    // Records written straight into a library folder, then loaded at open.
    await k.stop();
    const root = libraryRoot(k.home);
    const { randomUUID } = await import('node:crypto');
    for (let i = 0; i < 1203; i++) {
      const id = randomUUID();
      const rec = {
        schemaVersion: 1, id, kind: 'k', name: `n${String(i).padStart(5, '0')}`, members: [], metadata: null, tags: [],
        completeness: 'complete', provenance: { method: 'created', at: 1, appId: 'a', appVersion: '1' }, createdAt: 1, updatedAt: 1,
      };
      await writeFile(join(root, 'assets', `${id}.json`), JSON.stringify(rec, null, 2));
    }
    const { startIn } = await import('../../plugins/library/tests/ipc_helpers.mjs');
    const again = await startIn(k.home);
    try {
      const first = await again.ok('list_assets', { query: {} });
      assert.equal(first.items.length, 200);
      assert.equal(first.total, 1203);
      assert.equal(first.items[0].name, 'n00000');
      const capped = await again.ok('list_assets', { query: { limit: 5000 } });
      assert.equal(capped.items.length, 1000);
      const tail = await again.ok('list_assets', { query: { offset: 1200, limit: 10 } });
      assert.deepEqual(tail.items.map((x) => x.name), ['n01200', 'n01201', 'n01202']);
    } finally {
      await again.stop();
    }
    k.stop = async () => {};
  });
});

test('rename_asset follows the kind rules', async () => {
  await withLibrary(async (k) => {
    await k.ok('register_kinds', {
      kinds: [{ id: 'keep', label: 'Keep' }, { id: 'fixed', label: 'Fixed', relocation: 'none' }, { id: 'short', label: 'Shorty', relocation: 'in-place-shorter' }],
    });
    const kick = (await importNamed(k, 'keep', 'Kick')).json.asset;
    await importNamed(k, 'keep', 'Bass');
    const fixed = (await importNamed(k, 'fixed', 'Kick')).json.asset;
    const short = (await importNamed(k, 'short', 'Kick')).json.asset;
    const cases = [
      // [asset, name, onNameClash, expected name | error, renamedFrom, message]
      [kick, '  Snare  ', undefined, 'Snare'],
      [kick, 'Bass', undefined, 'Bass 2', 'Bass'],
      [kick, 'Bass', 'refuse', 'name-taken', undefined, 'name taken: Bass'],
      [kick, 'bass 2', undefined, 'bass 2'],
      [kick, '', undefined, 'invalid-name', undefined, 'invalid name: the name is empty'],
      [fixed, 'Kick', undefined, 'relocation-refused', undefined, 'this kind cannot be renamed that way: Fixed names are fixed'],
      [short, 'Kic', undefined, 'Kic'],
      [short, 'Kicks', undefined, 'relocation-refused', undefined, 'this kind cannot be renamed that way: Shorty names can only stay the same length or get shorter'],
      [{ id: 'nope' }, 'X', undefined, 'not-found', undefined, 'not found: asset nope'],
    ];
    for (const [asset, name, onNameClash, want, from, message] of cases) {
      const r = await k.call('rename_asset', { id: asset.id, name, onNameClash });
      if (r.status === 200) {
        assert.equal(r.json.asset.name, want, name);
        assert.equal(r.json.renamedFrom, from, name);
        assert.equal(r.json.asset.createdAt, asset.createdAt);
      } else {
        assert.equal(r.json.code, want, name);
        if (message) assert.equal(r.json.message, message);
      }
    }
    // Renaming to its own name is no clash: only updatedAt changes.
    const before = await k.ok('get_asset', { id: kick.id });
    const same = await k.ok('rename_asset', { id: kick.id, name: before.name });
    assert.deepEqual({ ...same.asset, updatedAt: 0 }, { ...before, updatedAt: 0 });
    assert.equal(same.renamedFrom, undefined);
  });
});

test('update_asset and delete_asset', async () => {
  await withLibrary(async (k) => {
    await k.ok('register_kinds', { kinds: [{ id: 'keep', label: 'Keep' }] });
    const asset = (await importNamed(k, 'keep', 'Kick', { metadata: { v: 1 }, tags: ['a'] })).json.asset;
    const cases = [
      // [update, expected metadata, tags, completeness]
      [{}, { v: 1 }, ['a'], 'complete'],
      [{ metadata: null, tags: null }, { v: 1 }, ['a'], 'complete'],
      [{ metadata: {} }, {}, ['a'], 'complete'],
      [{ tags: [' A', ' A'] }, {}, [' A', ' A'], 'complete'],
      [{ tags: [] , completeness: 'unknown' }, {}, [], 'unknown'],
      [[null, ['one']], {}, ['one'], 'unknown'],
      [{ metadata: [1, 'x'] }, [1, 'x'], ['one'], 'unknown'],
    ];
    for (const [update, metadata, tags, completeness] of cases) {
      const r = await k.ok('update_asset', { id: asset.id, update });
      assert.deepEqual([r.metadata, r.tags, r.completeness], [metadata, tags, completeness], JSON.stringify(update));
      assert.equal(r.name, 'Kick');
      assert.equal(r.createdAt, asset.createdAt);
      assert.ok(r.updatedAt >= asset.updatedAt);
    }
    assert.equal((await k.call('update_asset', { id: asset.id })).json,
      'invalid args `update` for command `update_asset`: command update_asset missing required key update');
    assert.equal((await k.call('update_asset', { id: 'nope', update: {} })).json.message, 'not found: asset nope');

    const del = await k.call('delete_asset', { id: asset.id });
    assert.equal(del.status, 200, del.text);
    const entry = del.json;
    assert.deepEqual(Object.keys(entry), ['schemaVersion', 'id', 'kind', 'name', 'deletedAt', 'expiresAt', 'pinned', 'useGeneration', 'type', 'asset', 'undoToken']);
    assert.equal(entry.type, 'library');
    assert.equal(entry.asset.id, asset.id);
    assert.match(entry.undoToken, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const root = libraryRoot(k.home);
    assert.deepEqual(await readdir(join(root, 'assets')), []);
    assert.deepEqual(await readdir(join(root, 'recycle')), [`${entry.id}.json`]);
    const ops = await k.ok('journal_list', { unsettledOnly: false });
    const op = ops.find((o) => o.kind === 'delete-to-bin');
    assert.deepEqual([op.state, op.assetId, op.entryId], ['committed', asset.id, entry.id]);
    assert.deepEqual(op.history.map((h) => h.state), ['planned', 'writing', 'committed']);
    assert.deepEqual((await k.call('delete_asset', { id: asset.id })).json, { code: 'not-found', message: `not found: asset ${asset.id}` });
    // Two deletions get their own tokens.
    const x = (await importNamed(k, 'keep', 'X')).json.asset;
    const y = (await importNamed(k, 'keep', 'Y')).json.asset;
    const tx = (await k.ok('delete_asset', { id: x.id })).undoToken;
    const ty = (await k.ok('delete_asset', { id: y.id })).undoToken;
    assert.notEqual(tx, ty);
  });
});

test('delete_asset refuses an asset whose import is still unsettled', async () => {
  await withLibrary(async (k) => {
    await k.ok('register_kinds', { kinds: [{ id: 'keep', label: 'Keep' }] });
    const asset = (await importNamed(k, 'keep', 'Kick')).json.asset;
    await k.stop();
    // An import operation left in recovery-required still names the asset; with its member's
    // object gone, recovery at open cannot settle it either.
    const digest = asset.members[0].hash.slice(7);
    await rm(join(libraryRoot(k.home), 'objects', 'sha256', digest.slice(0, 2), digest));
    const { randomUUID } = await import('node:crypto');
    const opId = randomUUID();
    const op = {
      schemaVersion: 1, id: opId, kind: 'import', state: 'recovery-required', destructive: false, assetId: asset.id,
      objects: [], detail: null, history: [{ state: 'planned', at: 1 }, { state: 'recovery-required', at: 2 }], createdAt: 1, updatedAt: 2,
    };
    await writeFile(join(libraryRoot(k.home), 'journal', `${opId}.json`), JSON.stringify(op, null, 2));
    const { startIn } = await import('../../plugins/library/tests/ipc_helpers.mjs');
    const again = await startIn(k.home);
    try {
      assert.deepEqual((await again.call('delete_asset', { id: asset.id })).json,
        { code: 'held', message: `entry is held by an unsettled operation: asset ${asset.id} is waiting on recovery` });
      assert.equal((await again.ok('get_asset', { id: asset.id })).id, asset.id);
      assert.deepEqual(await readdir(join(libraryRoot(k.home), 'recycle')), []);
      const status = await again.ok('status');
      assert.deepEqual(status.recoveryRequired, [opId]);
    } finally {
      await again.stop();
    }
    k.stop = async () => {};
  });
});

test('export_asset: the destination check, and numbered names where a destination is allowed', async () => {
  const dest = await mkdtemp(join(tmpdir(), 'kestrine-export-'));
  try {
    const addKit = async (k, name, path = 'sound.wav') => {
      await k.ok('register_kinds', { kinds: [{ id: 'keep', label: 'Keep' }] });
      const s = await k.ok('stage_bytes', new TextEncoder().encode('RIFF'));
      return (await k.ok('import', { request: { kind: 'keep', name, members: [{ source: { staged: s.id }, path, role: 'r' }], provenance: PROV } })).asset;
    };
    await withLibrary(async (k) => {
      const a = await addKit(k, 'Kick');
      const cases = [
        ['relative/dir', 'invalid-path', 'invalid path: relative/dir'],
        [join(dest, 'missing'), 'io', null],
        [dest, 'out-of-scope', `path is outside the allowed folders: ${dest}`],
      ];
      for (const [destDir, code, message] of cases) {
        const r = await k.call('export_asset', { id: a.id, destDir });
        assert.equal(r.json.code, code, destDir);
        if (message) assert.equal(r.json.message, message);
      }
      assert.deepEqual(await readdir(dest), []);
    });
    await withLibrary(async (k) => {
      const a = await addKit(k, 'Kick: 1?2');
      const first = await k.ok('export_asset', { id: a.id, destDir: dest });
      assert.deepEqual(first, { files: [join(dest, 'Kick_ 1_2.wav')] });
      assert.equal(await readFile(join(dest, 'Kick_ 1_2.wav'), 'utf8'), 'RIFF');
      const second = await k.ok('export_asset', { id: a.id, destDir: dest, onNameClash: null });
      assert.deepEqual(second, { files: [join(dest, 'Kick_ 1_2 2.wav')] });
      const refused = await k.call('export_asset', { id: a.id, destDir: dest, onNameClash: 'refuse' });
      assert.equal(refused.json.code, 'name-taken');
      assert.equal((await k.call('export_asset', { id: 'nope', destDir: dest })).json.message, 'not found: asset nope');
    }, { KESTRINE_TEST_LIBRARY_ALLOWED: dest });
  } finally {
    await rm(dest, { recursive: true, force: true });
  }
});
