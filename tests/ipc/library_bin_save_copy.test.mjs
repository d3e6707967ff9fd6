// Save a Copy over loopback, answered by the dialog stand-in's queue.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { files, lib, makeHome, ok, registerKinds, removeHome, stage, staged, start } from './library_bin_support.mjs';

describe('Save a Copy', () => {
  let home;
  let k;
  let queue;
  let out;
  let asset;
  let entry;

  async function answers(...lines) {
    await writeFile(queue, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  }
  async function queued() {
    return (await readFile(queue, 'utf8')).split('\n').filter((l) => l).length;
  }

  before(async () => {
    home = await makeHome();
    queue = join(home, 'dialog-queue');
    out = join(home, 'out');
    await mkdir(out);
    await writeFile(queue, '');
    k = await start(home, { KESTRINE_TEST_DIALOG_QUEUE: queue });
    await registerKinds(k);
    const s = await stage(k, '{"x":1}');
    asset = (await ok(k, 'import', {
      request: { kind: 'test.sound', name: 'X', members: [staged(s.id, 'record.json')], provenance: { method: 'imported', appId: 't', appVersion: '1' } },
    })).asset;
    const s2 = await stage(k, 'binned');
    const b = (await ok(k, 'import', {
      request: { kind: 'test.sound', name: 'Binned', members: [staged(s2.id, 'take.wav')], provenance: { method: 'imported', appId: 't', appVersion: '1' } },
    })).asset;
    entry = await ok(k, 'delete_asset', { id: b.id });
  });
  after(async () => {
    await k.stop();
    await removeHome(home);
  });

  test('available answers true', async () => {
    assert.equal((await lib(k, 'save_copy_available')).text, 'true');
  });

  test('a cancelled picker answers cancelled and writes nothing', async () => {
    await answers(null);
    const r = await lib(k, 'save_copy', { id: asset.id });
    assert.equal(r.text, '{"outcome":"cancelled"}');
    assert.deepEqual(await files(out), []);
  });

  test('a URL that is no file location counts as cancelled', async () => {
    await answers('https://example.com/folder');
    assert.equal((await lib(k, 'save_copy', { id: asset.id })).text, '{"outcome":"cancelled"}');
  });

  test('saving twice to one folder gives X.json then X 2.json; refuse then fails', async () => {
    const dir = join(out, 'twice');
    await mkdir(dir);
    await answers(dir, `file://${dir}`, dir);
    const a = await ok(k, 'save_copy', { id: asset.id });
    assert.deepEqual(a, { outcome: 'saved', files: [join(dir, 'X.json')] });
    const b = await ok(k, 'save_copy', { id: asset.id, onNameClash: 'kind-rule' });
    assert.deepEqual(b, { outcome: 'saved', files: [join(dir, 'X 2.json')] });
    assert.equal(await readFile(join(dir, 'X 2.json'), 'utf8'), '{"x":1}');
    const c = await lib(k, 'save_copy', { id: asset.id, onNameClash: 'refuse' });
    assert.equal(c.json.code, 'name-taken');
  });

  const refusedEarly = [
    { name: 'an unknown asset', command: 'save_copy', args: { id: 'nope' }, want: { code: 'not-found', message: 'not found: asset nope' } },
    { name: 'an unknown entry', command: 'save_copy_entry', args: { entryId: 'nope' }, want: { code: 'not-found', message: 'not found: recycle entry nope' } },
    { name: 'no entries', command: 'save_copy_entries', args: { entryIds: [] }, want: { code: 'invalid', message: 'invalid request: Save Copies needs at least one entry' } },
    { name: 'no entry that exists', command: 'save_copy_entries', args: { entryIds: ['n1', 'n2'] }, want: { code: 'not-found', message: 'not found: recycle entry n1' } },
  ];
  for (const c of refusedEarly) {
    test(`${c.name} is refused before any dialog`, async () => {
      await answers(out);
      const r = await lib(k, c.command, c.args);
      assert.deepEqual(r.json, c.want);
      assert.equal(await queued(), 1);
    });
  }

  test('save_copy_entry writes the entry named after it', async () => {
    const dir = join(out, 'entry');
    await mkdir(dir);
    await answers(dir);
    assert.deepEqual(await ok(k, 'save_copy_entry', { entryId: entry.id }), { outcome: 'saved', files: [join(dir, 'Binned.wav')] });
  });

  test('save_copy_entries: one result per id in order, duplicates and missing ones included', async () => {
    const dir = join(out, 'entries');
    await mkdir(dir);
    await answers(dir);
    const r = await ok(k, 'save_copy_entries', { entryIds: [entry.id, 'missing', entry.id] });
    assert.deepEqual(r, {
      outcome: 'saved',
      entries: [
        { status: 'saved', entryId: entry.id, files: [join(dir, 'Binned.wav')] },
        { status: 'failed', entryId: 'missing', error: { code: 'not-found', message: 'not found: recycle entry missing' } },
        { status: 'saved', entryId: entry.id, files: [join(dir, 'Binned 2.wav')] },
      ],
    });
  });
});
