// The Recycle Bin screen in the real binary over loopback: app items binned over IPC the
// way the PO-32 Library bins them, then listed, restored, pinned, held, deleted and emptied
// from the screen, checked against the library folder and the page's database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { findFiles, invokeFromPage, launchApp, openBrowser, readText, startServer } from './harness.mjs';

const T = { timeout: 180000 };
const DAY = 86_400_000;
const KINDS = [
  { id: 'po32.kit', label: 'Kit' }, { id: 'po32.sound', label: 'Sound' }, { id: 'po32.pattern', label: 'Pattern' },
  { id: 'po32.backup', label: 'Backup' }, { id: 'po33.backup', label: 'PO-33 Backup' }, { id: 'po33.sound', label: 'PO-33 Sound' },
];
const KIND_OF_TYPE = { kit: 'po32.kit', voice: 'po32.sound', pattern: 'po32.pattern', snapshot: 'po32.backup' };
const DB_STORES = ['library', 'library-meta', 'session', 'po33-backups', 'po33-backup-data', 'po33-kit', 'po33-pending-takes'];

const libraryRoot = (profile) => join(profile.env.XDG_DATA_HOME, 'com.fenwright.kestrine', 'library');
const listDir = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : []);
const recycleIds = (profile) => listDir(join(libraryRoot(profile), 'recycle')).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -5));
const objectPath = (profile, hash) => {
  const digest = hash.replace(/^sha256:/, '');
  return join(libraryRoot(profile), 'objects', 'sha256', digest.slice(0, 2), digest);
};
const journalOps = (profile) => listDir(join(libraryRoot(profile), 'journal'))
  .filter((f) => f.endsWith('.json'))
  .map((f) => JSON.parse(readFileSync(join(libraryRoot(profile), 'journal', f), 'utf8')));

async function ipc(page, command, args = {}) {
  const r = await invokeFromPage(page, `plugin:fenwright-library|${command}`, args);
  if (r.status !== 200) throw new Error(`${command} answered ${r.status}: ${r.body}`);
  return JSON.parse(r.body);
}

/** `stage_bytes` with the record's bytes as a raw body, as the page's client sends them. */
function stageText(page, text) {
  return page.evaluate(async (body) => {
    const boot = window.__KESTRINE__;
    const res = await fetch(boot.ipcBase + encodeURIComponent('plugin:fenwright-library|stage_bytes'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: new TextEncoder().encode(body),
    });
    if (res.status !== 200) throw new Error(`stage_bytes answered ${res.status}: ${await res.text()}`);
    return res.json();
  }, text);
}

/** Bins a PO-32 Library record with that store's member layout: "record.json", role "record". */
async function binLibraryRecord(page, record) {
  const staged = await stageText(page, JSON.stringify(record));
  return ipc(page, 'recycle_put_app_item', {
    request: {
      kind: KIND_OF_TYPE[record.type],
      name: record.name,
      origin: { appStore: 'po32-library', recordId: record.id },
      members: [{ path: 'record.json', role: 'record', source: { staged: staged.id } }],
      metadata: { type: record.type },
    },
  });
}

/** A record of the page's database "kestrine", store "library"; creates the stores as the app would. */
function dbLibrary(page, action, value) {
  return page.evaluate(([act, val, stores]) => new Promise((resolve, reject) => {
    const req = indexedDB.open('kestrine');
    req.onupgradeneeded = () => {
      for (const name of stores) if (!req.result.objectStoreNames.contains(name)) req.result.createObjectStore(name);
    };
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      // The Library's list entry goes with the record, where the app keeps one.
      const listed = act !== 'get' && db.objectStoreNames.contains('library-index');
      const tx = db.transaction(listed ? ['library', 'library-index'] : 'library', act === 'get' ? 'readonly' : 'readwrite');
      const r = act === 'get' ? tx.objectStore('library').get(val) : tx.objectStore('library').put(val, val.id);
      if (listed) {
        const { data: _data, ...entry } = val;
        tx.objectStore('library-index').put(entry, val.id);
      }
      tx.oncomplete = () => { db.close(); resolve(act === 'get' ? r.result ?? null : null); };
      tx.onerror = () => reject(tx.error);
    };
  }), [action, value, DB_STORES]);
}

async function openBin(page, origin) {
  await page.goto(new URL('/recycle-bin', origin).href);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  await page.locator('.fnw-RecycleBinList[data-state="ready"]').waitFor({ timeout: 30000 });
}

async function waitFor(check, what, timeout = 10000) {
  const until = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const row = (page, name) => page.locator('[role="row"]').filter({ has: page.getByText(name, { exact: true }) });
const notice = (page, text) => page.locator('.mantine-Notification-root').filter({ hasText: text });

test('binned Library records: the screen lists, restores, pins, holds, deletes for good and empties', T, async () => {
  const app = await launchApp();
  try {
    const { page, profile, origin } = app;
    await page.goto(app.server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await ipc(page, 'register_kinds', { kinds: KINDS });
    const records = [
      { id: 'kit-1', name: 'Boom Kit', type: 'kit', sounds: 16 },
      { id: 'voice-1', name: 'Snare Lo', type: 'voice' },
      { id: 'pattern-1', name: 'Verse', type: 'pattern', steps: [1, 0, 1, 0] },
      { id: 'snap-1', name: 'Snap 1', type: 'snapshot' },
    ];
    const entries = {};
    for (const r of records) entries[r.name] = await binLibraryRecord(page, r);
    // A PO-33 backup is neither shown nor counted while PO-33 support is off.
    const po33 = await stageText(page, '{"id":"b1"}');
    await ipc(page, 'recycle_put_app_item', {
      request: {
        kind: 'po33.backup', name: 'Old Backup', origin: { appStore: 'po33-backups', recordId: 'b1' },
        members: [{ path: 'backup.json', role: 'record', source: { staged: po33.id } }],
      },
    });

    await openBin(page, origin);
    assert.equal(await page.locator('[role="grid"] [data-grid-row]:not([data-grid-row="-1"])').count(), 4);
    const bytes = records.reduce((n, r) => n + Buffer.byteLength(JSON.stringify(r)), 0);
    assert.equal(await page.locator('[data-bin-size]').textContent(), `4 items, ${bytes} B in total.`);
    const kitCells = await row(page, 'Boom Kit').locator('[role="gridcell"]').allTextContents();
    assert.deepEqual(kitCells.slice(0, 4), ['Boom KitKit', 'Library', 'Library', 'Expires in 30 days']);
    assert.equal(await page.getByText('Old Backup').count(), 0);

    // An expanded box the table does not fit shows the list, and the table comes back with room.
    const layout = () => page.locator('.fnw-RecycleBinList').getAttribute('data-layout');
    await page.setViewportSize({ width: 1140, height: 720 });
    await waitFor(async () => (await layout()) === 'list', 'the list layout');
    await page.setViewportSize({ width: 1280, height: 720 });
    await waitFor(async () => (await layout()) === 'table', 'the table again');

    // Restore: the record is back in the page's database, marked with the restore's op.
    await page.getByRole('button', { name: 'Restore Verse' }).click();
    await notice(page, 'Restored “Verse”.').filter({ hasText: 'It’s back in Library.' }).waitFor();
    const restored = await dbLibrary(page, 'get', 'pattern-1');
    assert.deepEqual({ ...restored, restoredBy: undefined }, { ...records[2], restoredBy: undefined });
    const restoreOp = journalOps(profile).find((op) => op.kind === 'app-restore' && op.entryId === entries.Verse.id);
    assert.equal(restoreOp.state, 'committed');
    assert.equal(restored.restoredBy, restoreOp.id);
    await waitFor(async () => (await row(page, 'Verse').count()) === 0, 'Verse to leave the list');
    assert.ok(!recycleIds(profile).includes(entries.Verse.id));

    // Pin.
    await page.getByRole('button', { name: 'Pin Boom Kit' }).click();
    await waitFor(async () => (await page.getByRole('button', { name: 'Pin Boom Kit' }).getAttribute('aria-pressed')) === 'true', 'the pin');
    assert.equal(await row(page, 'Boom Kit').locator('[data-column="expires"]').textContent(), 'Pinned');
    const kitFile = JSON.parse(readFileSync(join(libraryRoot(profile), 'recycle', `${entries['Boom Kit'].id}.json`), 'utf8'));
    assert.equal(kitFile.pinned, true);

    // Held: an app restore begun over IPC and never finished.
    const heldOp = await ipc(page, 'recycle_begin_app_restore', { entryId: entries['Snare Lo'].id });
    await openBin(page, origin);
    const held = row(page, 'Snare Lo');
    assert.equal(await held.locator('[data-column="expires"]').textContent(), 'Kept for an unfinished restore');
    assert.equal(await held.getByRole('button', { name: 'Pin Snare Lo' }).count(), 0);
    assert.equal(await held.getByRole('button', { name: 'Restore Snare Lo' }).getAttribute('aria-disabled'), 'true');
    await held.getByRole('button', { name: 'More actions for Snare Lo' }).click();
    const menu = page.locator('[data-bin-menu]');
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
      'Restore', 'Delete PermanentlyIt’s kept for an unfinished restore, so it can’t be deleted yet.',
    ]);
    assert.equal(await menu.getByRole('menuitem', { name: /Delete Permanently/ }).getAttribute('aria-disabled'), 'true');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // Delete for good from the menu: the entry and its object leave the library folder.
    const snapHash = entries['Snap 1'].item.members[0].hash;
    assert.ok(existsSync(objectPath(profile, snapHash)));
    await row(page, 'Snap 1').getByRole('button', { name: 'More actions for Snap 1' }).click();
    await page.locator('[data-bin-menu]').getByRole('menuitem', { name: 'Delete Permanently' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete Permanently?' });
    await dialog.getByText('Delete Snap 1 for good? This can’t be undone.').waitFor();
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await notice(page, 'Deleted “Snap 1” for good.').waitFor();
    await waitFor(async () => (await row(page, 'Snap 1').count()) === 0, 'Snap 1 to leave the list');
    assert.ok(!recycleIds(profile).includes(entries['Snap 1'].id));
    assert.ok(!existsSync(objectPath(profile, snapHash)));

    // Empty: two new entries go; the pinned and the held one stay.
    const more = [{ id: 'kit-2', name: 'Fill Kit', type: 'kit' }, { id: 'voice-2', name: 'Hat', type: 'voice' }];
    for (const r of more) entries[r.name] = await binLibraryRecord(page, r);
    await openBin(page, origin);
    await page.getByRole('button', { name: 'Empty Bin' }).click();
    const confirm = page.getByRole('dialog', { name: 'Empty the Recycle Bin?' });
    await confirm.getByText('Delete 2 items for good? This can’t be undone.').waitFor();
    await confirm.getByText('1 pinned item stays in the bin.').waitFor();
    await confirm.getByRole('button', { name: 'Empty Bin', exact: true }).click();
    await notice(page, 'Deleted 2 items for good.').waitFor();
    await waitFor(async () => (await page.locator('[data-bin-size]').textContent()) !== null
      && (await row(page, 'Hat').count()) === 0, 'the emptied rows to go');
    const left = recycleIds(profile).sort();
    const po33Entry = left.filter((id) => id !== entries['Boom Kit'].id && id !== entries['Snare Lo'].id);
    assert.equal(po33Entry.length, 1, 'the hidden PO-33 entry is not emptied');
    for (const name of ['Fill Kit', 'Hat']) {
      assert.ok(!left.includes(entries[name].id));
      assert.ok(!existsSync(objectPath(profile, entries[name].item.members[0].hash)));
    }
    // Nothing was emptied while the held entry's op is unsettled; cancel it to leave no op open.
    assert.ok(left.includes(entries['Snare Lo'].id));
    await ipc(page, 'recycle_cancel_app_restore', { opId: heldOp.id, error: 'test done' });
  } finally {
    await app.close();
  }
});

test('after a restart, a restore begun before it is finished and an entry aged on disk is purged', T, async () => {
  const app = await launchApp();
  let server = app.server;
  let context = app.context;
  try {
    const { profile } = app;
    let page = app.page;
    const port = Number(new URL(server.url).port);
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await ipc(page, 'register_kinds', { kinds: KINDS });
    const aged = await binLibraryRecord(page, { id: 'kit-old', name: 'Aged Kit', type: 'kit' });
    const halfRecord = { id: 'voice-half', name: 'Half Restored', type: 'voice' };
    const half = await binLibraryRecord(page, halfRecord);
    // The write-back happened (the record carries the op) but the finish never ran.
    const op = await ipc(page, 'recycle_begin_app_restore', { entryId: half.id });
    await dbLibrary(page, 'put', { ...halfRecord, restoredBy: op.id });

    await context.close();
    await server.stop();
    const file = join(libraryRoot(profile), 'recycle', `${aged.id}.json`);
    const record = JSON.parse(readFileSync(file, 'utf8'));
    record.deletedAt = Date.now() - 31 * DAY;
    record.expiresAt = record.deletedAt + 30 * DAY;
    writeFileSync(file, JSON.stringify(record, null, 2));

    server = await startServer(profile, { port });
    context = await openBrowser(profile);
    page = context.pages()[0] ?? await context.newPage();
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });

    const log = () => findFiles(profile.dir, 'session.log').map(readText).join('\n');
    await waitFor(() => /Recycle Bin: removed 1 item\(s\) deleted over 30 days ago/.test(log()), 'the purge line', 20000);
    await waitFor(() => journalOps(profile).some((o) => o.kind === 'app-restore' && o.entryId === half.id && o.state === 'committed'),
      'the repair to finish the restore', 20000);
    assert.deepEqual(recycleIds(profile), []);
    const interrupted = journalOps(profile).find((o) => o.id === op.id);
    assert.equal(interrupted.state, 'interrupted');
    assert.match(interrupted.error, /^stopped in /);
    assert.deepEqual(await dbLibrary(page, 'get', 'voice-half'), { ...halfRecord, restoredBy: op.id });

    await openBin(page, new URL(server.url).origin);
    await page.getByText('The Recycle Bin is empty.').waitFor();
    assert.equal(await page.locator('[data-bin-size]').count(), 0);
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    app.profile.cleanup();
  }
});
