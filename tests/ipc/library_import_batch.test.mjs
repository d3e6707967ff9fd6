// Imports sent side by side (as a client importing a folder sends them) run in shared
// batches: each is answered as it would be one after another, only once it is on disk, and
// a stop part-way through a batch leaves every import whole or absent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { libraryRoot, startIn, tempHome } from '../../plugins/library/tests/ipc_helpers.mjs';

const PROV = { method: 'created', appId: 'com.example.app', appVersion: '1.0.0' };
const KILL_STATUS = 86;

const importRequest = (name, staged) => ({
  request: { kind: 'keep', name, members: [{ source: { staged }, path: 'item.bin', role: 'data' }], provenance: PROV },
});
const stage = async (k, text) => (await k.ok('stage_bytes', new TextEncoder().encode(text))).id;
const uploadsLeft = async (home) => readdir(join(libraryRoot(home), 'staging', 'uploads')).catch(() => []);

async function allAssets(k) {
  const page = await k.ok('list_assets', { query: { kind: 'keep', limit: 1000 } });
  return new Map(page.items.map((a) => [a.id, a]));
}

test('import: side by side, each answered as one after another and on disk when answered', async () => {
  const home = await tempHome();
  let k = await startIn(home);
  try {
    await k.ok('register_kinds', { kinds: [{ id: 'keep', label: 'Keep' }] });
    const shared = await stage(k, 'one upload named twice');
    const names = [...Array.from({ length: 24 }, (_, i) => `Item ${i}`), ...Array(8).fill('Same')];
    const replies = await Promise.all([
      ...names.map(async (name, i) => k.call('import', importRequest(name, await stage(k, `${name} ${i}`)))),
      k.call('import', importRequest('Shared A', shared)),
      k.call('import', importRequest('Shared B', shared)),
    ]);
    const answered = replies.filter((r) => r.status === 200).map((r) => r.json);
    assert.equal(answered.length, names.length + 1, replies.filter((r) => r.status !== 200).map((r) => r.text).join('; '));
    // One upload can be consumed once: the other request finds it gone.
    const refused = replies.slice(names.length).find((r) => r.status !== 200);
    assert.deepEqual(refused.json, { code: 'not-found', message: `not found: staged upload ${shared}` });
    // Distinct names stay; the clashing ones are numbered without a gap or a repeat.
    for (let i = 0; i < 24; i++) assert.equal(replies[i].json.asset.name, `Item ${i}`);
    const same = replies.slice(24, 32).map((r) => r.json);
    assert.deepEqual(same.map((o) => o.asset.name).sort(), ['Same', 'Same 2', 'Same 3', 'Same 4', 'Same 5', 'Same 6', 'Same 7', 'Same 8']);
    assert.equal(same.filter((o) => o.renamedFrom === 'Same').length, 7);

    // Ended without a chance to write anything more: every answered import is there.
    const { signal } = await k.kill();
    assert.equal(signal, 'SIGKILL');
    k = await startIn(home);
    assert.deepEqual(await k.ok('journal_list', { unsettledOnly: true }), []);
    const stored = await allAssets(k);
    assert.equal(stored.size, answered.length);
    for (const { asset } of answered) assert.deepEqual(stored.get(asset.id), asset);
    assert.deepEqual(await uploadsLeft(home), []);
  } finally {
    await k.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test('import: a stop part-way through a batch leaves each import whole or absent', async () => {
  const home = await tempHome();
  let k = await startIn(home, { KESTRINE_TEST_LIBRARY_KILL_AT: 'import.asset-written' });
  try {
    await k.ok('register_kinds', { kinds: [{ id: 'keep', label: 'Keep' }] });
    const uploads = [];
    for (let i = 0; i < 8; i++) uploads.push(await stage(k, `crash ${i}`));
    const replies = await Promise.all(uploads.map((id, i) => k.call('import', importRequest(`Crash ${i}`, id)).catch(() => null)));
    assert.ok(replies.every((r) => r === null), 'nothing is answered from a batch that did not finish');
    assert.equal((await k.exited).code, KILL_STATUS);

    k = await startIn(home);
    await k.ok('register_kinds', { kinds: [{ id: 'keep', label: 'Keep' }] });
    assert.deepEqual(await k.ok('journal_list', { unsettledOnly: true }), []);
    const byName = new Map([...(await allAssets(k)).values()].map((a) => [a.name, a]));
    const left = new Set(await uploadsLeft(home));
    assert.ok(byName.size >= 1, 'the import whose record was written is recovered');
    for (let i = 0; i < 8; i++) {
      const asset = byName.get(`Crash ${i}`);
      if (asset) {
        const bytes = await k.ok('read_object', { hash: asset.members[0].hash });
        assert.equal(new TextDecoder().decode(bytes), `crash ${i}`);
      } else {
        assert.ok(left.has(uploads[i]), `import ${i} is absent and its upload stays for a retry`);
      }
    }
  } finally {
    await k.stop();
    await rm(home, { recursive: true, force: true });
  }
});
