import { beforeEach, describe, expect, it } from 'vitest';
import type { AppItemEntry, LibraryClient } from '@kestrine/library';
import { LibraryError } from '@kestrine/library';
import { createBackupStore, type AppDataFiles, type PendingTake, type StoreName, type WebStores } from './index';

// A file layer in memory, with a write that can be made to fail.
function fakeFiles() {
  const files = new Map<string, Uint8Array>();
  const writes: string[] = [];
  let failWrite: ((path: string) => boolean) | null = null;
  const layer: AppDataFiles = {
    async write(folder, name, bytes) {
      const p = `${folder}/${name}`;
      writes.push(p);
      if (failWrite?.(p)) throw new Error(`${p}: the write stopped at 0 bytes`);
      files.set(p, bytes.slice());
    },
    async read(folder, name) {
      const b = files.get(`${folder}/${name}`);
      if (!b) throw new Error(`failed to open file at path: ${folder}/${name}`);
      return b.slice();
    },
    async removeDir(folder) {
      for (const k of [...files.keys()]) if (k.startsWith(`${folder}/`)) files.delete(k);
    },
  };
  return { layer, files, writes, failWrites: (f: ((path: string) => boolean) | null) => { failWrite = f; } };
}

function fakeDb() {
  const stores = new Map<StoreName, Map<string, unknown>>();
  const of = (s: StoreName) => stores.get(s) ?? stores.set(s, new Map()).get(s)!;
  let failPut: StoreName | null = null;
  const db: WebStores = {
    get: async <T>(s: StoreName, k: string) => of(s).get(k) as T | undefined,
    put: async (s, k, v) => {
      if (failPut === s) throw new Error('QuotaExceededError');
      of(s).set(k, structuredClone(v));
    },
    delete: async (s, k) => { of(s).delete(k); },
    getAll: async <T>(s: StoreName) => [...of(s).values()] as T[],
    clear: async (s) => { of(s).clear(); },
  };
  return { db, of, failPuts: (s: StoreName | null) => { failPut = s; } };
}

// Enough of the library client for staging, the bin put and reading members back.
function fakeLibrary() {
  const staged = new Map<string, Uint8Array>();
  const objects = new Map<string, Uint8Array>();
  const puts: unknown[] = [];
  let tooLarge = false;
  let n = 0;
  const client = {
    async stageBytes(bytes: Uint8Array) {
      if (tooLarge) throw new LibraryError('too-large', 'bigger than the library takes');
      const id = `stage-${++n}`;
      staged.set(id, bytes.slice());
      return { id, hash: `sha256:${id}`, bytes: bytes.length };
    },
    async recyclePutAppItem(request: { name: string; origin: unknown; members: { path: string; role: string; source: { staged: string } }[] }) {
      puts.push(request);
      const members = request.members.map((m) => {
        objects.set(`sha256:${m.source.staged}`, staged.get(m.source.staged)!);
        return { path: m.path, role: m.role, hash: `sha256:${m.source.staged}`, bytes: staged.get(m.source.staged)!.length };
      });
      return { id: 'entry-1', type: 'app-item', name: request.name, undoToken: 't', item: { origin: request.origin, members } };
    },
    async readObject(hash: string) {
      return objects.get(hash)!.slice();
    },
    async recycleDelete() {
      return {};
    },
  };
  return { client: client as unknown as LibraryClient, puts, staged, makeTooLarge: () => { tooLarge = true; } };
}

const report = { sampleRate: 48000, frames: 480000, packetCount: 40, bodyBytes: 3, channelsSwapped: false, timing: 'auto', activeStartSec: 1, activeEndSec: 9, coherence: [0.9, 0.9] } as const;
const inspection = { packetCount: 40, bodyBytes: 3, objectsOk: true, patterns: [], sounds: [] };
const fields = { name: 'Set 1', source: 'recording' as const, report: report as never, inspection };
const bytesOf = (...v: number[]) => Uint8Array.from(v);
const riffWav = (tag: number) => Uint8Array.from([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74, 0x20, 16, 0, 0, 0, 1, 0, 2, 0, tag]);

let files: ReturnType<typeof fakeFiles>;
let web: ReturnType<typeof fakeDb>;
let lib: ReturnType<typeof fakeLibrary>;
let ids: string[];
let clock: number;
let native: boolean;

function makeStore() {
  return createBackupStore({
    files: () => (native ? files.layer : null),
    db: web.db,
    now: () => ++clock,
    newId: () => ids.shift() ?? 'id-x',
    library: async () => lib.client,
  });
}

beforeEach(() => {
  files = fakeFiles();
  web = fakeDb();
  lib = fakeLibrary();
  ids = ['b-1', 'b-2', 'b-3'];
  clock = 1000;
  native = true;
});

describe('saveBackup', () => {
  it('writes the recording and the body into the backup folder and keeps the record in key order', async () => {
    const store = makeStore();
    const record = await store.saveBackup(fields, bytesOf(1, 2, 3, 4), bytesOf(9, 9, 9));
    expect(Object.keys(record)).toEqual(['name', 'source', 'report', 'inspection', 'id', 'createdAt', 'wavBytes', 'dataDir']);
    expect(record).toMatchObject({ id: 'b-1', createdAt: 1001, wavBytes: 4, dataDir: 'po33-backups/b-1' });
    expect(files.writes).toEqual(['po33-backups/b-1/recording.wav', 'po33-backups/b-1/raw-body.bin']);
    expect(await store.loadBackupPayload('b-1')).toEqual({ wav: bytesOf(1, 2, 3, 4), rawBody: bytesOf(9, 9, 9) });
    expect(web.of('po33-backups').get('b-1')).toEqual(record);
  });

  it('keeps a backup joined from 2 takes without a joined recording, restore off', async () => {
    const store = makeStore();
    const takes = [{ seconds: 70, bytes: 2, used: [[0, 40]] as [number, number][] }, { seconds: 80, bytes: 3, used: [[35, 80]] as [number, number][] }];
    const record = await store.saveBackup({ ...fields, takes }, null, bytesOf(7), [bytesOf(1, 1), bytesOf(2, 2, 2)]);
    expect(Object.keys(record)).toEqual(['name', 'source', 'report', 'inspection', 'takes', 'id', 'createdAt', 'wavBytes', 'restore', 'dataDir']);
    expect([record.restore, record.wavBytes]).toEqual([false, 5]);
    expect([...files.files.keys()].sort()).toEqual(['po33-backups/b-1/raw-body.bin', 'po33-backups/b-1/take-1.wav', 'po33-backups/b-1/take-2.wav']);
    expect(await store.loadBackupPayload('b-1')).toEqual({ rawBody: bytesOf(7) });
    expect(await store.loadBackupTake('b-1', 2)).toEqual(bytesOf(2, 2, 2));
    for (const n of [0, 3, 1.5]) expect(await store.loadBackupTake('b-1', n)).toBeNull();
  });

  it.each([
    ['no recording and no takes', null, [], 'a backup needs its recording'],
    ['a take count other than the record lists', bytesOf(1), [bytesOf(2)], 'takes and their recordings differ'],
  ])('refuses %s', async (_name, recording, takeWavs, text) => {
    await expect(makeStore().saveBackup(fields, recording, bytesOf(1), takeWavs)).rejects.toThrow(text);
    expect(files.writes).toEqual([]);
  });

  it.each(['a.b', 'a/b', '..', ''])('never builds a path from the id %j', async (id) => {
    ids = [id];
    await expect(makeStore().saveBackup(fields, bytesOf(1), bytesOf(2))).rejects.toThrow('bad backup id');
    expect(files.writes).toEqual([]);
    expect(web.of('po33-backups').size).toBe(0);
  });

  it.each([
    ['a write failing half-way', () => files.failWrites((p) => p.endsWith('take-2.wav'))],
    ['the record put failing', () => web.failPuts('po33-backups')],
  ])('removes what it wrote after %s and passes the error on', async (_name, arrange) => {
    arrange();
    const takes = [{ seconds: 1, bytes: 1, used: [] }, { seconds: 1, bytes: 1, used: [] }];
    await expect(makeStore().saveBackup({ ...fields, takes }, bytesOf(1), bytesOf(2), [bytesOf(3), bytesOf(4)])).rejects.toThrow();
    expect(files.files.size).toBe(0);
    expect(web.of('po33-backups').size).toBe(0);
  });

  it('keeps the bytes in web storage without native files', async () => {
    native = false;
    const store = makeStore();
    const record = await store.saveBackup(fields, bytesOf(5), bytesOf(6));
    expect('dataDir' in record).toBe(false);
    expect(web.of('po33-backup-data').get('b-1')).toEqual({ wav: bytesOf(5), rawBody: bytesOf(6) });
    expect(await store.loadBackupPayload('b-1')).toEqual({ wav: bytesOf(5), rawBody: bytesOf(6) });
  });

  it('lists the newest first', async () => {
    const store = makeStore();
    for (const name of ['a', 'b', 'c']) await store.saveBackup({ ...fields, name }, bytesOf(1), bytesOf(1));
    expect((await store.listBackups()).map((r) => r.name)).toEqual(['c', 'b', 'a']);
  });

  it('fails with the file system\'s error when the folder has gone', async () => {
    const store = makeStore();
    await store.saveBackup(fields, bytesOf(1), bytesOf(2));
    await files.layer.removeDir('po33-backups/b-1');
    await expect(store.loadBackupPayload('b-1')).rejects.toThrow('failed to open file');
  });
});

describe('the Recycle Bin', () => {
  const threeTakes = [1, 2, 3].map((s) => ({ seconds: s, bytes: 1, used: [] as [number, number][] }));

  it('bins a backup of 3 takes as six members in order, then removes it', async () => {
    const store = makeStore();
    await store.saveBackup({ ...fields, takes: threeTakes }, bytesOf(8), bytesOf(9), [bytesOf(1), bytesOf(2), bytesOf(3)]);
    web.of('po33-backups').set('b-1', { ...web.of('po33-backups').get('b-1') as object, restoredBy: 'op-old' });
    const entry = await store.binBackup('b-1');
    expect(entry).toMatchObject({ id: 'entry-1' });
    const put = lib.puts[0] as { kind: string; name: string; origin: unknown; members: { path: string; role: string }[] };
    expect(Object.keys(put)).toEqual(['kind', 'name', 'origin', 'members']);
    expect([put.kind, put.name, put.origin]).toEqual(['po33.backup', 'Set 1', { appStore: 'po33-backups', recordId: 'b-1' }]);
    expect(put.members.map((m) => [m.path, m.role])).toEqual([
      ['backup.json', 'record'], ['raw-body.bin', 'raw-body'], ['recording.wav', 'recording'],
      ['take-1.wav', 'take-1'], ['take-2.wav', 'take-2'], ['take-3.wav', 'take-3'],
    ]);
    const binned = JSON.parse(new TextDecoder().decode(lib.staged.get('stage-1')));
    expect(Object.keys(binned)).toEqual(['name', 'source', 'report', 'inspection', 'takes', 'id', 'createdAt', 'wavBytes']);
    expect(web.of('po33-backups').has('b-1')).toBe(false);
    expect(files.files.size).toBe(0);
  });

  it('a backup whose record has gone only clears leftovers', async () => {
    files.files.set('po33-backups/b-9/raw-body.bin', bytesOf(1));
    web.of('po33-backup-data').set('b-9', {});
    expect(await makeStore().binBackup('b-9')).toBeNull();
    expect([files.files.size, web.of('po33-backup-data').size, lib.puts.length]).toEqual([0, 0, 0]);
  });

  it.each([
    ['a take file gone', async () => { files.files.delete('po33-backups/b-1/take-2.wav'); }, 'Set 1 take 2 could not be read'],
    ['the whole folder gone', async () => { await files.layer.removeDir('po33-backups/b-1'); }, 'failed to open file'],
    ['bytes too large for the bin', async () => { lib.makeTooLarge(); }, '“Set 1” is too large for the Recycle Bin, so I\'ve kept it here.'],
  ])('keeps the backup where it was with %s', async (_name, arrange, text) => {
    const store = makeStore();
    await store.saveBackup({ ...fields, takes: threeTakes }, bytesOf(8), bytesOf(9), [bytesOf(1), bytesOf(2), bytesOf(3)]);
    await arrange();
    await expect(store.binBackup('b-1')).rejects.toThrow(text);
    expect(web.of('po33-backups').has('b-1')).toBe(true);
    expect(lib.puts).toHaveLength(0);
  });

  it('a backup without its data has nothing to bin', async () => {
    native = false;
    const store = makeStore();
    await store.saveBackup(fields, bytesOf(1), bytesOf(2));
    web.of('po33-backup-data').delete('b-1');
    await expect(store.binBackup('b-1')).rejects.toThrow('Set 1 has no data to keep in the Recycle Bin');
  });

  it.each([
    ['with a recording', bytesOf(8), [] as Uint8Array[], undefined],
    ['of takes without a recording', null, [bytesOf(1), bytesOf(2)], [1, 2].map((s) => ({ seconds: s, bytes: 1, used: [] as [number, number][] }))],
  ])('writes a binned backup %s back under its own id', async (_name, recording, takeWavs, takes) => {
    const store = makeStore();
    const saved = await store.saveBackup({ ...fields, ...(takes ? { takes } : {}) }, recording, bytesOf(9, 9), takeWavs);
    const before = new Map(files.files);
    const entry = await store.binBackup('b-1');
    await store.writeBackBackup(entry as AppItemEntry, { opId: 'op-7' });
    expect(files.files).toEqual(before);
    const restored = web.of('po33-backups').get('b-1');
    expect(restored).toEqual({ ...saved, restoredBy: 'op-7' });
    expect(Object.keys(restored as object).slice(-2)).toEqual(['dataDir', 'restoredBy']);
    expect(await store.appItemStore.records.restoredBy('b-1')).toBe('op-7');
    expect(await store.appItemStore.records.exists('b-1')).toBe(true);
    await store.appItemStore.records.remove('b-1');
    expect([await store.appItemStore.records.exists('b-1'), files.files.size]).toEqual([false, 0]);
  });

  it('refuses to write back a record whose id would become a path outside its folder', async () => {
    const store = makeStore();
    await store.saveBackup(fields, bytesOf(8), bytesOf(9));
    const entry = await store.binBackup('b-1') as AppItemEntry;
    lib.staged.clear();
    const record = { ...fields, id: '../library', createdAt: 1, wavBytes: 1 };
    const bad = { ...entry, item: { ...entry.item, members: entry.item.members.map((m) => (m.role === 'record' ? { ...m, hash: 'sha256:bad' } : m)) } };
    (lib.client as unknown as { readObject: (h: string) => Promise<Uint8Array> }).readObject = async (h) =>
      (h === 'sha256:bad' ? new TextEncoder().encode(JSON.stringify(record)) : bytesOf(1));
    await expect(store.writeBackBackup(bad, { opId: 'op-1' })).rejects.toThrow('bad backup id');
    expect(files.writes.filter((p) => p.includes('library'))).toEqual([]);
  });
});

describe('pending takes', () => {
  const take = (recordedAt: number, extra: Partial<PendingTake> = {}): PendingTake =>
    ({ wav: riffWav(recordedAt & 0xff), seconds: recordedAt / 1000, recordedAt, ...extra });
  const list = (path: string) => JSON.parse(new TextDecoder().decode(files.files.get(`po33-backups/pending-takes/${path}`)));

  it('writes new take WAVs, then both list files, takes.json first while none reads', async () => {
    const store = makeStore();
    await store.savePendingTakes([take(5000), take(9000, { setAside: true })], new Set([5000]));
    expect(files.writes).toEqual([
      'po33-backups/pending-takes/take-9000.wav', 'po33-backups/pending-takes/takes.json', 'po33-backups/pending-takes/takes.copy.json',
    ]);
    expect(list('takes.json')).toEqual([
      { file: 'take-5000.wav', seconds: 5, recordedAt: 5000 },
      { file: 'take-9000.wav', seconds: 9, recordedAt: 9000, setAside: true },
    ]);
    expect(list('takes.copy.json')).toEqual(list('takes.json'));
  });

  it('with a readable list writes the copy first', async () => {
    const store = makeStore();
    await store.savePendingTakes([take(5000)], new Set());
    files.writes.length = 0;
    await store.savePendingTakes([take(5000), take(6000)], new Set([5000]));
    expect(files.writes.slice(1)).toEqual(['po33-backups/pending-takes/takes.copy.json', 'po33-backups/pending-takes/takes.json']);
  });

  it('reads the copy when takes.json is damaged, and the next save writes takes.json first', async () => {
    const store = makeStore();
    await store.savePendingTakes([take(7000), take(3000)], new Set());
    files.files.set('po33-backups/pending-takes/takes.json', new TextEncoder().encode('[{"fi'));
    const loaded = await store.loadPendingTakes();
    expect(loaded.map((t) => t.recordedAt)).toEqual([3000, 7000]);
    expect(loaded[0].wav).toEqual(riffWav(3000 & 0xff));
    files.writes.length = 0;
    await store.savePendingTakes(loaded, new Set([3000, 7000]));
    expect(files.writes).toEqual(['po33-backups/pending-takes/takes.json', 'po33-backups/pending-takes/takes.copy.json']);
  });

  it('skips entries it cannot trust or read', async () => {
    const store = makeStore();
    await store.savePendingTakes([take(1000), take(2000)], new Set());
    files.files.set('po33-backups/pending-takes/take-3000.wav', bytesOf(1, 2, 3));
    files.files.set('po33-backups/pending-takes/../b-1/raw-body.bin', riffWav(1));
    const entries = [
      ...list('takes.json'),
      { file: '../b-1/raw-body.bin', seconds: 1, recordedAt: 500 },
      { file: 'take-600.wav/..', seconds: 1, recordedAt: 600 },
      { file: 'take-2000.wav', seconds: '2', recordedAt: 2000 },
      { file: 'take-3000.wav', seconds: 3, recordedAt: 3000 },
      { file: 'take-4000.wav', seconds: 4, recordedAt: 4000 },
      null,
    ];
    files.files.set('po33-backups/pending-takes/takes.json', new TextEncoder().encode(JSON.stringify(entries)));
    expect((await store.loadPendingTakes()).map((t) => t.recordedAt)).toEqual([1000, 2000]);
  });

  it.each([
    ['neither list', () => files.files.clear()],
    ['lists that are no arrays', () => {
      files.files.set('po33-backups/pending-takes/takes.json', new TextEncoder().encode('{}'));
      files.files.set('po33-backups/pending-takes/takes.copy.json', new TextEncoder().encode('"x"'));
    }],
  ])('%s gives no pending takes', async (_name, arrange) => {
    const store = makeStore();
    await store.savePendingTakes([take(1000)], new Set());
    arrange();
    expect(await store.loadPendingTakes()).toEqual([]);
  });

  it.each([true, false])('clears what it kept (native files: %s)', async (withFiles) => {
    native = withFiles;
    const store = makeStore();
    await store.savePendingTakes([take(1000), take(2000, { setAside: true })], new Set());
    expect((await store.loadPendingTakes()).map((t) => [t.recordedAt, t.setAside])).toEqual([[1000, undefined], [2000, true]]);
    await store.clearPendingTakes();
    expect(await store.loadPendingTakes()).toEqual([]);
    expect([files.files.size, web.of('po33-pending-takes').size]).toEqual([0, 0]);
  });
});
