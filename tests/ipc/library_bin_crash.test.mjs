// Crash consistency of the bin flows: the process is ended inside a flow (the engine's
// fault points, test builds), started again on the same folders, and the bin, the
// journal and the user's files are checked: nothing lost, nothing both binned and restored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { lib, makeHome, ok, registerKinds, removeHome, start } from './library_bin_support.mjs';

const KILL_STATUS = 86;

async function exists(path) {
  try {
    await readFile(path);
    return true;
  } catch {
    return false;
  }
}

async function objectText(k, hash) {
  const res = await fetch(`${k.base}ipc/${encodeURIComponent('plugin:fenwright-library|read_object')}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': k.key },
    body: JSON.stringify({ hash }),
  });
  assert.equal(res.status, 200, 'a binned member object reads back');
  return Buffer.from(await res.arrayBuffer()).toString('utf8');
}

function moveMember(path) {
  return [{ path: 'record.json', role: 'record', source: { move: path } }];
}

// Each flow: `prepare` and `act` run on a start armed to die at `point`,
// `check` after a clean restart. `ctx` carries what the steps share.
const flows = [
  ...['app-item.begun', 'app-item.members-committed', 'app-item.entry-written', 'app-item.noted'].map((point) => ({
    point,
    async prepare(k, ctx) {
      await writeFile(ctx.file, ctx.content);
    },
    async act(k, ctx) {
      return lib(k, 'recycle_put_app_item', {
        request: { kind: 'test.sound', name: 'Crash Item', origin: { appStore: 'po32-library', recordId: 'c1' }, members: moveMember(ctx.file) },
      });
    },
    async check(k, ctx) {
      const entries = (await ok(k, 'recycle_list')).filter((e) => e.item?.origin.recordId === 'c1');
      assert.ok(entries.length <= 1);
      if (entries.length) {
        assert.equal(await objectText(k, entries[0].item.members[0].hash), ctx.content);
        assert.equal(await exists(ctx.file), false, 'a binned file left its folder');
      } else {
        assert.equal(await readFile(ctx.file, 'utf8'), ctx.content, 'an item not binned is back in its folder');
      }
    },
  })),
  ...['legacy.begun', 'legacy.members-committed', 'legacy.entry-written', 'legacy.marker-written'].map((point) => ({
    point,
    async prepare(k, ctx) {
      await writeFile(ctx.file, ctx.content);
    },
    async act(k, ctx) {
      return lib(k, 'recycle_import_legacy', { entries: [ctx.legacy()] });
    },
    async check(k, ctx) {
      const entries = (await ok(k, 'recycle_list')).filter((e) => e.legacyKey === 'po32-library/crash');
      assert.ok(entries.length <= 1);
      if (entries.length) {
        assert.equal(await objectText(k, entries[0].item.members[0].hash), ctx.content);
      } else {
        assert.equal(await readFile(ctx.file, 'utf8'), ctx.content);
      }
      // Importing again never makes a second entry.
      const [again] = await ok(k, 'recycle_import_legacy', { entries: [ctx.legacy()] });
      const after = (await ok(k, 'recycle_list')).filter((e) => e.legacyKey === 'po32-library/crash');
      assert.equal(after.length, 1, `${again.outcome}`);
    },
  })),
  ...['app-restore.bumped', 'app-restore.begun'].map((point) => ({
    point,
    async prepare(k, ctx) {
      await writeFile(ctx.file, ctx.content);
      ctx.entry = await ok(k, 'recycle_put_app_item', {
        request: { kind: 'test.sound', name: 'Restore Me', origin: { appStore: 'po32-library', recordId: 'r1' }, members: moveMember(ctx.file) },
      });
    },
    async act(k, ctx) {
      return lib(k, 'recycle_begin_app_restore', { entryId: ctx.entry.id });
    },
    async check(k, ctx) {
      const entry = (await ok(k, 'recycle_list')).find((e) => e.id === ctx.entry.id);
      assert.ok(entry, 'a begun restore never takes the entry out of the bin');
      const op = await ok(k, 'recycle_begin_app_restore', { entryId: ctx.entry.id });
      assert.equal(op.state, 'writing', 'the entry is free again after the restart');
    },
  })),
  {
    point: 'app-restore.entry-removed',
    async prepare(k, ctx) {
      await writeFile(ctx.file, ctx.content);
      ctx.entry = await ok(k, 'recycle_put_app_item', {
        request: { kind: 'test.sound', name: 'Finish Me', origin: { appStore: 'po32-library', recordId: 'f1' }, members: moveMember(ctx.file) },
      });
      ctx.op = await ok(k, 'recycle_begin_app_restore', { entryId: ctx.entry.id });
    },
    async act(k, ctx) {
      return lib(k, 'recycle_finish_app_restore', { entryId: ctx.entry.id, opId: ctx.op.id });
    },
    async check(k, ctx) {
      const inBin = (await ok(k, 'recycle_list')).some((e) => e.id === ctx.entry.id);
      const op = (await ok(k, 'journal_list', { unsettledOnly: false })).find((o) => o.id === ctx.op.id);
      assert.ok(op);
      assert.equal(op.state === 'committed', !inBin, 'restored exactly when the entry left the bin');
    },
  },
  ...['bin-delete.begun', 'bin-delete.writing', 'bin-delete.entry-removed', 'bin-delete.objects-dropped'].map((point) => ({
    point,
    async prepare(k, ctx) {
      await writeFile(ctx.file, ctx.content);
      ctx.entry = await ok(k, 'recycle_put_app_item', {
        request: { kind: 'test.sound', name: 'Delete Me', origin: { appStore: 'po32-library', recordId: 'd1' }, members: moveMember(ctx.file) },
      });
    },
    async act(k, ctx) {
      return lib(k, 'recycle_delete', { entryId: ctx.entry.id });
    },
    async check(k, ctx) {
      const entry = (await ok(k, 'recycle_list')).find((e) => e.id === ctx.entry.id);
      const ops = (await ok(k, 'journal_list', { unsettledOnly: false })).filter((o) => o.kind === 'bin-delete');
      if (entry) {
        assert.equal(await objectText(k, entry.item.members[0].hash), ctx.content, 'an entry still binned keeps its content');
        assert.ok(ops.every((o) => o.state !== 'committed'));
      } else {
        assert.ok(ops.some((o) => o.state === 'committed'), 'an entry gone was deleted by a committed op');
      }
    },
  })),
];

for (const flow of flows) {
  test(`killed at ${flow.point}: nothing lost after the restart`, async () => {
    const home = await makeHome();
    const src = join(home, 'src');
    await mkdir(src);
    const env = { KESTRINE_TEST_LIBRARY_ALLOWED: src };
    const ctx = {
      file: join(src, 'record.json'),
      content: `{"point":"${flow.point}"}`,
      legacy: () => ({
        legacyKey: 'po32-library/crash', kind: 'test.sound', name: 'Crash Legacy', deletedAt: Date.now(),
        members: moveMember(ctx.file), type: 'app-item', origin: { appStore: 'po32-library', recordId: 'crash' },
      }),
    };
    // Only the acted flow passes its point, so the preparation runs in the armed process.
    let k = await start(home, { ...env, KESTRINE_TEST_LIBRARY_KILL_AT: flow.point });
    try {
      await registerKinds(k);
      await flow.prepare(k, ctx);
      const answered = await flow.act(k, ctx).catch(() => null);
      if (answered) assert.fail(`answered instead of ending at ${flow.point}: ${answered.text}`);
      const { code } = await k.exited;
      assert.equal(code, KILL_STATUS, `the process ended at ${flow.point}`);
      k = await start(home, env);
      await registerKinds(k);
      const unsettled = await ok(k, 'journal_list', { unsettledOnly: true });
      assert.deepEqual(unsettled, [], 'recovery at open settled the flow');
      await flow.check(k, ctx);
    } finally {
      await k.stop();
      await removeHome(home);
    }
  });
}
