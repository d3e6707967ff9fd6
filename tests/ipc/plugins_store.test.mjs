// The store plugin's files through the real binary: round trip, a file already on disk,
// damaged files, a missing file on reload, and names outside the data folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile, readdir, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, startKestrine } from './harness.mjs';

const appDataOf = (k) => join(k.dir, 'data', 'com.fenwright.kestrine');

async function expectOk(k, name, body) {
  const r = await invoke(k, name, body);
  assert.equal(r.status, 200, `${name}: ${r.text}`);
  return r.json;
}

test('a store file round trip: load, set, save, and the same values after a restart', async () => {
  const k = await startKestrine();
  try {
    const rid = await expectOk(k, 'plugin:store|load', {
      path: 'export-folder.dat',
      options: { defaults: { __schemaVersion: 1, exportFolder: '' }, autoSave: false },
    });
    assert.deepEqual(await expectOk(k, 'plugin:store|get', { rid, key: 'exportFolder' }), ['', true], 'defaults');
    assert.deepEqual(await expectOk(k, 'plugin:store|get', { rid, key: 'none' }), [null, false]);
    await expectOk(k, 'plugin:store|set', { rid, key: 'exportFolder', value: '/home/u/Music' });
    await expectOk(k, 'plugin:store|set', { rid, key: 'nested', value: { a: [1, 'two', null], b: 'ü ✓' } });
    assert.equal(await expectOk(k, 'plugin:store|delete', { rid, key: 'nested' }), true);
    assert.equal(await expectOk(k, 'plugin:store|delete', { rid, key: 'nested' }), false);
    await expectOk(k, 'plugin:store|set', { rid, key: 'nested', value: { a: [1, 'two', null], b: 'ü ✓' } });
    const file = join(appDataOf(k), 'export-folder.dat');
    assert.equal(existsSync(file), false, 'nothing is written before save');
    // A second load of the same file shares the first one's values.
    const again = await expectOk(k, 'plugin:store|load', { path: 'export-folder.dat', options: {} });
    assert.deepEqual(await expectOk(k, 'plugin:store|get', { rid: again, key: 'exportFolder' }), ['/home/u/Music', true]);
    await expectOk(k, 'plugin:store|save', { rid });
    assert.deepEqual(JSON.parse(await readFile(file, 'utf8')), {
      __schemaVersion: 1,
      exportFolder: '/home/u/Music',
      nested: { a: [1, 'two', null], b: 'ü ✓' },
    });
    assert.deepEqual((await readdir(appDataOf(k))).filter((n) => n.includes('.tmp-')), [], 'no temporary file left');
    // With automatic saving every change reaches the file at once.
    const auto = await expectOk(k, 'plugin:store|load', { path: 'cross-sell.dat', options: { autoSave: 100 } });
    await expectOk(k, 'plugin:store|set', { rid: auto, key: 'fenwright-cross-sell.next', value: 5 });
    const autoFile = join(appDataOf(k), 'cross-sell.dat');
    assert.deepEqual(JSON.parse(await readFile(autoFile, 'utf8')), { 'fenwright-cross-sell.next': 5 });
    await expectOk(k, 'plugin:store|clear', { rid: auto });
    assert.deepEqual(JSON.parse(await readFile(autoFile, 'utf8')), {});
    await expectOk(k, 'plugin:resources|close', { rid });
    const closed = await invoke(k, 'plugin:store|get', { rid, key: 'exportFolder' });
    assert.equal(closed.status, 400);
    assert.equal(closed.json, `resource id ${rid} is invalid`);
  } finally {
    await k.stop();
  }
  // A file already on disk: its values over the defaults.
  const k2 = await startKestrine();
  try {
    await mkdir(appDataOf(k2), { recursive: true });
    await writeFile(join(appDataOf(k2), 'review.dat'), JSON.stringify({ 'fenwright-review.count': 3 }));
    const rid = await expectOk(k2, 'plugin:store|load', { path: 'review.dat', options: { defaults: { other: 1 } } });
    assert.deepEqual(await expectOk(k2, 'plugin:store|entries', { rid }), [
      ['fenwright-review.count', 3],
      ['other', 1],
    ]);
  } finally {
    await k2.stop();
  }
});

test('store errors the page tells apart: missing on reload, damaged content, names outside the folder', async () => {
  const k = await startKestrine();
  try {
    const dir = appDataOf(k);
    await mkdir(dir, { recursive: true });
    // Missing: load gives an empty store; reload says the file is not there.
    const rid = await expectOk(k, 'plugin:store|load', { path: 'first-run.dat', options: { defaults: {}, autoSave: false } });
    assert.deepEqual(await expectOk(k, 'plugin:store|entries', { rid }), []);
    const missing = await invoke(k, 'plugin:store|reload', { rid });
    assert.equal(missing.status, 400);
    assert.equal(missing.json, 'No such file or directory (os error 2)');

    // Damaged: both load and reload fail with the reader's position; the file is kept.
    const damaged = [
      ['not json', 'failed to deserialize store: ', 'at line 1 column 2'],
      ['{"a": 1,\n  "b": }', 'failed to deserialize store: ', 'at line 2 column 8'],
      ['[1, 2]', 'failed to deserialize store: invalid type: array, expected a map ', 'at line 1 column 6'],
      ['', 'failed to deserialize store: ', 'at line 1 column 0'],
    ];
    for (const [content, start, position] of damaged) {
      await writeFile(join(dir, 'first-run.dat'), content);
      const reload = await invoke(k, 'plugin:store|reload', { rid });
      assert.equal(reload.status, 400, content);
      assert.ok(reload.json.startsWith(start), `${content}: ${reload.json}`);
      assert.ok(reload.json.endsWith(position), `${content}: ${reload.json}`);
      assert.match(reload.json, /deserial/i);
      const load = await invoke(k, 'plugin:store|load', { path: 'beta.dat', options: {} });
      assert.equal(load.status, 200, 'another file is unaffected');
    }
    await writeFile(join(dir, 'analytics.dat'), '{"consent": tru');
    const load = await invoke(k, 'plugin:store|load', { path: 'analytics.dat', options: {} });
    assert.equal(load.status, 400);
    assert.match(load.json, /^failed to deserialize store: .* at line 1 column \d+$/);
    assert.equal(await readFile(join(dir, 'analytics.dat'), 'utf8'), '{"consent": tru', 'the damaged file is kept');
    // createNew starts over from the defaults; saving then replaces the damaged file.
    const fresh = await expectOk(k, 'plugin:store|load', {
      path: 'analytics.dat',
      options: { defaults: { consent: null }, createNew: true },
    });
    await expectOk(k, 'plugin:store|save', { rid: fresh });
    assert.deepEqual(JSON.parse(await readFile(join(dir, 'analytics.dat'), 'utf8')), { consent: null });

    for (const path of ['../escape.dat', '/tmp/abs.dat', 'a/../../b.dat', '']) {
      const r = await invoke(k, 'plugin:store|load', { path, options: {} });
      assert.equal(r.status, 400, path);
      assert.equal(r.json, `store path must name a file inside the application's data folder: ${path}`);
    }
  } finally {
    await k.stop();
  }
});
