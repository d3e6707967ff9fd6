import { beforeEach, describe, expect, it, vi } from 'vitest';

const client = vi.hoisted(() => ({
  stageBytes: vi.fn(async (bytes: Uint8Array) => ({ id: `staged-${bytes.length}`, hash: 'sha256:x', bytes: bytes.length })),
  recyclePutAppItem: vi.fn(async (request: unknown) => ({ id: 'entry-1', undoToken: 'tok', request })),
  recycleDelete: vi.fn(async () => ({})),
  readObject: vi.fn(async (): Promise<Uint8Array> => new Uint8Array()),
  recycleImportLegacy: vi.fn(async (entries: Array<{ legacyKey: string }>): Promise<Array<Record<string, unknown>>> => entries.map((e) => ({ legacyKey: e.legacyKey, outcome: 'imported' }))),
}));
vi.mock('@kestrine/library', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@kestrine/library')>()),
  openLibrary: async () => client,
}));

import {
  binLibraryItem, houseKitRecord, importLegacyDeletedItems, libraryItemStatus, listLiveItems, onLibraryChanged, seedHouseKit,
  setLibraryBackend, writeBackLibraryItem, type LibraryBackend, type LibraryItem,
} from './libraryRecords';
import { DEFAULT_SORT, clampPage, filterItems, libraryView, nextSort, readSort, sortItems, NO_FILTERS } from './libraryQuery';
import { LibraryItems } from './libraryItems';
import type { AppItemEntry } from '@kestrine/library';

function memoryBackend(items: LibraryItem[] = []) {
  const records = new Map(items.map((i) => [i.id, i]));
  const meta = new Map<string, unknown>();
  const backend: LibraryBackend & { records: typeof records; meta: typeof meta } = {
    records, meta,
    get: async (id) => records.get(id),
    put: async (item) => void records.set(item.id, item),
    remove: async (id) => void records.delete(id),
    all: async () => [...records.values()],
    addIfAbsent: async (item) => {
      await Promise.resolve();
      if (records.has(item.id)) return false;
      records.set(item.id, item);
      return true;
    },
    getMeta: async (k) => meta.get(k),
    putMeta: async (k, v) => void meta.set(k, v),
  };
  return backend;
}

const item = (id: string, over: Partial<LibraryItem> = {}): LibraryItem => ({
  id, name: id, type: 'kit', tags: [], favorite: false, createdAt: 1, modifiedAt: 1, data: {}, ...over,
});

beforeEach(() => {
  vi.clearAllMocks();
});

describe('Library filters, order and pages', () => {
  const items = [
    houseKitRecord(50),
    item('b', { name: 'Éclair', modifiedAt: 10, type: 'voice', favorite: true, tags: ['Soft'] }),
    item('c', { name: 'beat', modifiedAt: 30, type: 'pattern', tags: ['Soft', 'Loud'] }),
    item('d', { name: 'Apple', modifiedAt: 20 }),
  ];
  it.each([
    ['"demo" finds the House Kit by its tag', { search: ' DEMO ' }, ['factory-house-kit']],
    ['name search is case-blind', { search: 'BEA' }, ['c']],
    ['type filter', { type: 'voice' as const }, ['b']],
    ['every chosen tag', { tags: ['Soft', 'Loud'] }, ['c']],
    ['favourites only', { favoritesOnly: true }, ['b']],
    ['all', {}, ['factory-house-kit', 'b', 'c', 'd']],
  ])('%s', (_n, change, ids) => {
    expect(filterItems(items, { ...NO_FILTERS, ...change }).map((i) => i.id)).toEqual(ids);
  });

  it('sorts names for the locale without case or accents, and times numerically', () => {
    expect(sortItems(items, { field: 'name', direction: 'asc' }).map((i) => i.name)).toEqual(['Apple', 'beat', 'Éclair', 'House Kit']);
    expect(sortItems(items, { field: 'modifiedAt', direction: 'desc' }).map((i) => i.id)).toEqual(['factory-house-kit', 'c', 'd', 'b']);
  });

  it('choosing the field in use flips it; another field sorts ascending', () => {
    expect(nextSort(DEFAULT_SORT, 'modifiedAt')).toEqual({ field: 'modifiedAt', direction: 'asc' });
    expect(nextSort(DEFAULT_SORT, 'name')).toEqual({ field: 'name', direction: 'asc' });
  });

  it.each([
    ['{"field":"name","direction":"asc"}', { field: 'name', direction: 'asc' }],
    ['{"field":"size","direction":"asc"}', DEFAULT_SORT],
    ['not json', DEFAULT_SORT],
    [null, DEFAULT_SORT],
  ])('stored sort %j', (stored, sort) => {
    expect(readSort({ getItem: () => stored })).toEqual(sort);
  });

  it('pages of 10; a page beyond the last moves to the last', () => {
    const many = Array.from({ length: 23 }, (_, i) => item(`i${i}`, { modifiedAt: i }));
    const view = libraryView(many, NO_FILTERS, DEFAULT_SORT, 9);
    expect(view.page).toBe(3);
    expect(view.totalPages).toBe(3);
    expect(view.pageItems.map((i) => i.id)).toEqual(['i2', 'i1', 'i0']);
    expect(clampPage(0, 0)).toBe(1);
    expect(libraryView([], NO_FILTERS, DEFAULT_SORT, 1).totalPages).toBe(1);
    expect(libraryView(items, NO_FILTERS, DEFAULT_SORT, 1).allTags).toEqual(['Demo', 'Loud', 'Soft']);
  });
});

describe('records and the bin', () => {
  it('live items leave out soft-deleted ones, newest first; status tells live, deleted and gone', async () => {
    setLibraryBackend(memoryBackend([item('a', { modifiedAt: 1 }), item('b', { modifiedAt: 5 }), item('old', { deletedAt: 3 })]));
    expect((await listLiveItems()).map((i) => i.id)).toEqual(['b', 'a']);
    const inBin = async (id: string) => id === 'binned';
    expect(await libraryItemStatus('a', inBin)).toBe('live');
    expect(await libraryItemStatus('old', inBin)).toBe('deleted');
    expect(await libraryItemStatus('binned', inBin)).toBe('deleted');
    expect(await libraryItemStatus('nothing', inBin)).toBe('gone');
  });

  it('bins one member "record.json" without the marks, and removes the local record only after the bin has it', async () => {
    const backend = memoryBackend([item('k', { name: 'Beat', type: 'pattern', restoredBy: 'op-0' })]);
    setLibraryBackend(backend);
    const told = vi.fn();
    const off = onLibraryChanged(told);
    client.recyclePutAppItem.mockRejectedValueOnce(new Error('disk full'));
    await expect(binLibraryItem('k')).rejects.toThrow('disk full');
    expect(backend.records.has('k')).toBe(true);
    const done = await binLibraryItem('k');
    off();
    expect(done?.item.restoredBy).toBeUndefined();
    expect(backend.records.has('k')).toBe(false);
    expect(told).toHaveBeenCalledTimes(1);
    expect(client.recyclePutAppItem).toHaveBeenLastCalledWith({
      kind: 'po32.pattern', name: 'Beat', origin: { appStore: 'po32-library', recordId: 'k' },
      members: [{ path: 'record.json', role: 'record', source: { staged: expect.any(String) } }], metadata: { type: 'pattern' },
    });
    const staged = JSON.parse(new TextDecoder().decode(client.stageBytes.mock.calls.at(-1)![0]));
    expect(staged).not.toHaveProperty('restoredBy');
    expect(await binLibraryItem('missing')).toBeNull();
  });

  it('a restored record whose id another record holds comes back under a new id; the same operation reuses its id', async () => {
    const binned = item('kit-1', { name: 'Kit' });
    const entry = { id: 'e', name: 'Kit', item: { origin: { appStore: 'po32-library', recordId: 'kit-1' }, members: [{ path: 'record.json', role: 'record', hash: 'h', bytes: 1 }] } } as unknown as AppItemEntry;
    client.readObject.mockResolvedValue(new TextEncoder().encode(JSON.stringify({ ...binned, deletedAt: 5 })));
    const backend = memoryBackend([item('kit-1', { name: 'Other' })]);
    setLibraryBackend(backend);
    await writeBackLibraryItem(entry, { opId: 'op-1' });
    const restored = [...backend.records.values()].find((r) => r.name === 'Kit')!;
    expect(restored.id).not.toBe('kit-1');
    expect(restored.restoredBy).toBe('op-1');
    expect(restored).not.toHaveProperty('deletedAt');
    expect(backend.records.get('kit-1')?.name).toBe('Other');

    const again = memoryBackend([{ ...binned, restoredBy: 'op-2' }]);
    setLibraryBackend(again);
    await writeBackLibraryItem(entry, { opId: 'op-2' });
    expect([...again.records.keys()]).toEqual(['kit-1']);
  });
});

describe('records older builds marked deleted', () => {
  it('go to the bin 20 at a time; a deletion time that is no number is removed without a call', async () => {
    const records = Array.from({ length: 45 }, (_, i) => item(`r${i}`, { deletedAt: 1000 + i }));
    const backend = memoryBackend([...records, item('text', { deletedAt: 'yesterday' as never }), item('live')]);
    setLibraryBackend(backend);
    expect(await importLegacyDeletedItems()).toBe(45);
    expect(client.recycleImportLegacy.mock.calls.map((c) => c[0].length)).toEqual([20, 20, 5]);
    expect(client.recycleImportLegacy.mock.calls[0][0][0]).toMatchObject({
      legacyKey: 'po32-library/r0', kind: 'po32.kit', name: 'r0', deletedAt: 1000, type: 'app-item',
      origin: { appStore: 'po32-library', recordId: 'r0' }, metadata: { type: 'kit' },
    });
    expect([...backend.records.keys()]).toEqual(['live']);
  });

  it('failures stay for the next launch with their reasons; results out of order stop the task', async () => {
    setLibraryBackend(memoryBackend([item('a', { deletedAt: 1 }), item('b', { deletedAt: 2 })]));
    client.recycleImportLegacy.mockResolvedValueOnce([
      { legacyKey: 'po32-library/a', outcome: 'failed', error: { code: 'invalid-name', message: 'name refused' } },
      { legacyKey: 'po32-library/b', outcome: 'already-imported' },
    ]);
    await expect(importLegacyDeletedItems()).rejects.toThrow('1 old Recently Deleted item(s) kept for the next launch: name refused');
    client.recycleImportLegacy.mockResolvedValueOnce([{ legacyKey: 'po32-library/zzz', outcome: 'imported' }]);
    await expect(importLegacyDeletedItems()).rejects.toThrow('legacy import results are out of order at po32-library/zzz');
  });
});

describe('seeding the House Kit', () => {
  it('adds it once for a new user, even when two starts race', async () => {
    const backend = memoryBackend();
    setLibraryBackend(backend);
    const told = vi.fn();
    const off = onLibraryChanged(told);
    const [a, b] = await Promise.all([seedHouseKit({ newUser: true, now: 7 }), seedHouseKit({ newUser: true, now: 8 })]);
    off();
    expect([a, b]).toEqual([true, false]);
    expect(backend.records.get('factory-house-kit')).toMatchObject({ name: 'House Kit', type: 'kit', tags: ['Demo'], createdAt: 7 });
    expect(backend.meta.get('houseKit')).toBe('done');
    expect(told).toHaveBeenCalledTimes(1);
  });

  it('a user who already has records never gets it; an interrupted seeding resumes', async () => {
    const backend = memoryBackend([item('mine')]);
    setLibraryBackend(backend);
    expect(await seedHouseKit({ newUser: true, now: 1 })).toBe(false);
    expect(backend.meta.get('houseKit')).toBe('done');
    backend.records.delete('mine');
    expect(await seedHouseKit({ newUser: true, now: 1 })).toBe(false);

    const pending = memoryBackend([item('mine')]);
    pending.meta.set('houseKit', 'pending');
    setLibraryBackend(pending);
    expect(await seedHouseKit({ newUser: false, now: 1 })).toBe(true);
    expect(await seedHouseKit({ newUser: false, now: 1 })).toBe(false);
  });

  it('not a new user and nothing pending: nothing happens', async () => {
    const backend = memoryBackend();
    setLibraryBackend(backend);
    expect(await seedHouseKit({ newUser: false, now: 1 })).toBe(false);
    expect(backend.meta.size).toBe(0);
  });
});

describe('the Library hook', () => {
  it('duplicating Beat gives Beat copy with a new id and no restore mark; renames keep the old name when empty', async () => {
    const backend = memoryBackend([item('x', { name: 'Beat', restoredBy: 'op', createdAt: 1, data: { names: ['Kick'] } })]);
    setLibraryBackend(backend);
    const model = new LibraryItems({} as never, () => 99);
    await model.reload();
    const copy = await model.duplicate(model.items[0]);
    expect(copy).toMatchObject({ name: 'Beat copy', createdAt: 99, modifiedAt: 99 });
    expect(copy.id).not.toBe('x');
    expect(copy).not.toHaveProperty('restoredBy');
    // The list holds no data; edits from it keep the stored record's data.
    expect(model.items[0]).not.toHaveProperty('data');
    expect(copy.data).toEqual({ names: ['Kick'] });
    await model.rename(model.items.find((i) => i.id === 'x')!, '   ');
    await model.setTags(model.items.find((i) => i.id === 'x')!, ['Loud']);
    expect(backend.records.get('x')).toMatchObject({ name: 'Beat', tags: ['Loud'], data: { names: ['Kick'] } });
    const saved = await model.save('  ', 'kit', {});
    expect(saved).toMatchObject({ name: 'Untitled', tags: [], favorite: false, createdAt: 99 });
  });

  it('the view shown follows every change: an edit read back, filters, sort and page', async () => {
    setLibraryBackend(memoryBackend(Array.from({ length: 12 }, (_, i) => item(`k${i}`, { name: `Kit ${i}`, modifiedAt: i, tags: i === 3 ? ['Loud'] : [] }))));
    const model = new LibraryItems({} as never, () => 100);
    await model.reload();
    const names = () => model.view.pageItems.map((i) => i.name);
    expect(names()).toEqual(['Kit 11', 'Kit 10', 'Kit 9', 'Kit 8', 'Kit 7', 'Kit 6', 'Kit 5', 'Kit 4', 'Kit 3', 'Kit 2']);
    expect(model.view.allTags).toEqual(['Loud']);
    await model.rename(model.items.find((i) => i.id === 'k0')!, 'Renamed');
    expect(names()[0]).toBe('Renamed');
    await model.setTags(model.items.find((i) => i.id === 'k1')!, ['Soft']);
    expect(model.view.allTags).toEqual(['Loud', 'Soft']);
    model.setFilters({ search: 'kit 1' });
    expect(names()).toEqual(['Kit 1', 'Kit 11', 'Kit 10']);
    model.setFilters({ search: '' });
    model.sortBy('name');
    expect(names().slice(0, 3)).toEqual(['Kit 1', 'Kit 10', 'Kit 11']);
    model.setPage(2);
    expect(model.view.page).toBe(2);
    expect(names()).toEqual(['Kit 9', 'Renamed']);
  });

  it('a failed load says so', async () => {
    const backend = memoryBackend();
    backend.all = async () => { throw new Error('IndexedDB is not available'); };
    setLibraryBackend(backend);
    const model = new LibraryItems({} as never);
    await model.reload();
    expect(model.loadError).toBe("I couldn't open your Library. Nothing in it has been deleted. Try again, and if it keeps happening, restart the app.");
  });
});
