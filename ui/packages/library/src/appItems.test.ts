import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LibraryError } from './errors';
import type { Op, RecycleEntry } from './types';

const fake = vi.hoisted(() => ({ client: null as unknown }));
vi.mock('./client', async (original) => ({
  ...(await original<typeof import('./client')>()),
  openLibrary: () => (fake.client instanceof Error ? Promise.reject(fake.client) : Promise.resolve(fake.client)),
}));

const {
  binAppRecord, kitRestoresTo, reconcileAppItems, registerAppItemStore, resetAppItemStores, restoreAppItem,
  runBinStartupTasks, stageBinMember, readAppItemMember, appItemStores, registerDefaultAppItemStores,
} = await import('./appItems');

type AppEntry = Extract<RecycleEntry, { type: 'app-item' }>;

function entry(id: string, recordId: string, over: Partial<AppEntry> = {}, appStore = 'po32-library'): AppEntry {
  return {
    schemaVersion: 1, id, kind: 'po32.kit', name: `Kit ${id}`, deletedAt: 1, expiresAt: 2, pinned: false, useGeneration: 0,
    type: 'app-item',
    item: { origin: { appStore, recordId }, members: [{ path: 'record.json', hash: 'sha256:h', bytes: 2, role: 'record' }], metadata: null, completeness: 'complete' },
    ...over,
  };
}

function op(over: Partial<Op>): Op {
  return {
    schemaVersion: 1, id: 'op', kind: 'bin-app-item', state: 'committed', destructive: false, assetId: null, entryId: null,
    entryGeneration: null, recoveryEntryId: null, deviceInstanceId: null, target: null, objects: [], moves: [], detail: null,
    error: null, history: [], createdAt: 0, updatedAt: 0, ...over,
  };
}

function makeClient(state: { entries?: RecycleEntry[]; ops?: Op[] | Error } = {}) {
  const calls: string[] = [];
  const client = {
    calls,
    recycleList: vi.fn(async () => state.entries ?? []),
    journalList: vi.fn(async () => {
      if (state.ops instanceof Error) throw state.ops;
      return state.ops ?? [];
    }),
    recyclePutAppItem: vi.fn(async () => { calls.push('put'); return entry('new', 'r1'); }),
    recycleDelete: vi.fn(async (id: string) => { calls.push(`delete ${id}`); return { deleted: [id] }; }),
    recycleBeginAppRestore: vi.fn(async (id: string, token?: string) => {
      calls.push(`begin ${id} ${token ?? '-'}`);
      return op({ id: 'op-new', kind: 'app-restore', state: 'planned', entryId: id, entryGeneration: 4 });
    }),
    recycleFinishAppRestore: vi.fn(async (id: string, opId: string) => { calls.push(`finish ${id} ${opId}`); }),
    recycleCancelAppRestore: vi.fn(async (opId: string, error?: string) => { calls.push(`cancel ${opId} ${error}`); return op({}); }),
    purgeExpired: vi.fn(async () => ({ purged: ['x', 'y'] })),
    stageBytes: vi.fn(async (bytes: Uint8Array) => {
      if (bytes.length > 3) throw new LibraryError('too-large', 'too big');
      return { id: 'staged-1', hash: 'h', bytes: bytes.length };
    }),
    readObject: vi.fn(async () => new TextEncoder().encode('{"id":"r1","name":"K","type":"kit"}')),
  };
  return client;
}

function records(present: Record<string, string | undefined>) {
  const removed: string[] = [];
  return {
    removed,
    exists: (id: string) => id in present,
    remove: (id: string) => { removed.push(id); },
    restoredBy: (id: string) => present[id],
  };
}

beforeEach(() => {
  resetAppItemStores();
  fake.client = null;
});

describe('binning', () => {
  it('removes the local record only after the put', async () => {
    const client = makeClient();
    const order: string[] = client.calls;
    await binAppRecord(client as never, {} as never, () => { order.push('remove'); });
    expect(order).toEqual(['put', 'remove']);
  });

  it('a failed put leaves the record; a failed removal takes the entry back out', async () => {
    const client = makeClient();
    client.recyclePutAppItem.mockRejectedValueOnce(new LibraryError('io', 'io: disk'));
    const remove = vi.fn();
    await expect(binAppRecord(client as never, {} as never, remove)).rejects.toThrow('io: disk');
    expect(remove).not.toHaveBeenCalled();

    await expect(binAppRecord(client as never, {} as never, () => { throw new Error('storage broke'); })).rejects.toThrow('storage broke');
    expect(client.calls).toEqual(['put', 'delete new']);
  });

  it('stageBinMember turns too-large into the user-facing text', async () => {
    const client = makeClient();
    expect(await stageBinMember(client as never, 'Kick', 'a.wav', 'audio', new Uint8Array(2)))
      .toEqual({ path: 'a.wav', role: 'audio', source: { staged: 'staged-1' } });
    await expect(stageBinMember(client as never, 'Kick', 'a.wav', 'audio', new Uint8Array(9)))
      .rejects.toMatchObject({ name: 'UserFacingError', message: '“Kick” is too large for the Recycle Bin, so I\'ve kept it here.' });
  });

  it('reads a member by role and names a missing one', async () => {
    const client = makeClient();
    await readAppItemMember(client as never, entry('e', 'r'), 'record');
    expect(client.readObject).toHaveBeenCalledWith('sha256:h');
    await expect(readAppItemMember(client as never, entry('e', 'r'), 'audio')).rejects.toThrow('Kit e has no audio in the Recycle Bin');
  });
});

describe('restoreAppItem', () => {
  it('writes back, finishes, and names where it went', async () => {
    const client = makeClient();
    fake.client = client;
    const writeBack = vi.fn(async () => undefined);
    registerAppItemStore({ id: 'po32-library', place: 'Library', restoresTo: () => 'Library', writeBack, records: records({}) });
    expect(await restoreAppItem(entry('e1', 'r1'), 'tok')).toBe('Library');
    expect(writeBack).toHaveBeenCalledWith(expect.objectContaining({ id: 'e1' }), { opId: 'op-new' });
    expect(client.calls).toEqual(['begin e1 tok', 'finish e1 op-new']);
  });

  it('cancels with the write-back\'s message and passes its error on', async () => {
    const client = makeClient();
    fake.client = client;
    registerAppItemStore({
      id: 'po32-library', place: 'Library', restoresTo: () => 'Library', records: records({}),
      writeBack: () => { throw new Error('quota exceeded'); },
    });
    await expect(restoreAppItem(entry('e1', 'r1'))).rejects.toThrow('quota exceeded');
    expect(client.calls).toEqual(['begin e1 -', 'cancel op-new quota exceeded']);
  });

  it('refuses an entry no store restores, and the default PO-33 stores say so', async () => {
    fake.client = makeClient();
    await expect(restoreAppItem(entry('e1', 'r1', {}, 'elsewhere'))).rejects.toThrow('Nothing in this app restores Kit e1.');
    registerDefaultAppItemStores({ id: 'po32-library', place: 'Library', restoresTo: () => 'Library', writeBack: () => {}, records: records({}) });
    expect(appItemStores().map((s) => s.id)).toEqual(['po32-library', 'po33-backups', 'po33-kit']);
    await expect(restoreAppItem(entry('e2', 'slot-7-ab', {}, 'po33-kit'))).rejects.toThrow('Nothing in this app restores Kit e2.');
  });

  it.each([
    ['slot-7-abc.f32', 'PO-33 Samples, Slot 7'],
    ['slot-12-x', 'PO-33 Samples, Slot 12'],
    ['slot-123-x', 'PO-33 Samples'],
    ['other', 'PO-33 Samples'],
  ])('kit sound %s goes back to %s', (recordId, text) => {
    expect(kitRestoresTo(entry('e', recordId, {}, 'po33-kit'))).toBe(text);
  });
});

describe('reconcileAppItems', () => {
  const interrupted = (over: Partial<Op> = {}) =>
    op({ id: 'op-old', kind: 'app-restore', state: 'interrupted', entryId: 'e1', entryGeneration: 3, error: 'stopped in writing', ...over });

  it.each<[string, Op[], Record<string, string | undefined>, Partial<AppEntry>, string[], { deleted: string[]; finished: string[] }]>([
    ['a committed put with a surviving local copy removes it', [op({ entryId: 'e1' })], { r1: undefined }, {}, [], { deleted: ['e1'], finished: [] }],
    ['no op for the entry leaves it', [op({ entryId: 'other' })], { r1: undefined }, {}, [], { deleted: [], finished: [] }],
    ['a local record already gone is skipped', [op({ entryId: 'e1' })], {}, {}, [], { deleted: [], finished: [] }],
    ['an app restore beats a later put', [interrupted({ createdAt: 1 }), op({ entryId: 'e1', createdAt: 9 })], { r1: 'op-old' }, { useGeneration: 3 },
      ['begin e1 -', 'finish e1 op-new'], { deleted: [], finished: ['e1'] }],
    ['a write-back by another op is left alone', [interrupted()], { r1: 'someone-else' }, { useGeneration: 3 }, [], { deleted: [], finished: [] }],
    ['a moved generation is left alone', [interrupted()], { r1: 'op-old' }, { useGeneration: 4 }, [], { deleted: [], finished: [] }],
    ['an interruption not by recovery is left alone', [interrupted({ error: 'cancelled' })], { r1: 'op-old' }, { useGeneration: 3 }, [], { deleted: [], finished: [] }],
    ['a restore that began meanwhile is cancelled', [interrupted({ entryGeneration: 1 })], { r1: 'op-old' }, { useGeneration: 1 },
      ['begin e1 -', 'cancel op-new another restore began while reconciling'], { deleted: [], finished: [] }],
  ])('%s', async (_, ops, present, over, calls, outcome) => {
    const client = makeClient({ ops, entries: [entry('e1', 'r1', over), entry('e9', 'r9', {}, 'po33-kit')] });
    const recs = records(present);
    const result = await reconcileAppItems(client as never, 'po32-library', recs);
    expect(result).toEqual(outcome);
    expect(recs.removed).toEqual(outcome.deleted.length ? ['r1'] : []);
    expect(client.calls).toEqual(calls);
  });

  it('a locked journal skips with its message and does nothing', async () => {
    const client = makeClient({ ops: new LibraryError('library-locked', 'the library isn\'t available: x') });
    expect(await reconcileAppItems(client as never, 'po32-library', records({}))).toEqual({
      deleted: [], finished: [], skipped: 'the library isn\'t available: x',
    });
    expect(client.recycleList).not.toHaveBeenCalled();
  });
});

describe('runBinStartupTasks', () => {
  it('runs the tasks, repairs each store, purges, and logs what failed', async () => {
    const client = makeClient({ ops: new LibraryError('locked', 'the library is open in another process') });
    fake.client = client;
    registerAppItemStore({ id: 'po32-library', place: 'Library', restoresTo: () => 'Library', writeBack: () => {}, records: records({}) });
    registerAppItemStore({ id: 'po33-kit', place: 'PO-33 Samples', restoresTo: () => 'x', writeBack: () => {}, records: records({}) });
    const lines: string[] = [];
    const result = await runBinStartupTasks([async () => 2, async () => { throw new Error('legacy broke'); }], (l, t) => lines.push(`${l} ${t}`));
    expect(result).toEqual({ imported: 2, reconciled: 0, purged: 2 });
    expect(lines).toEqual([
      'warn Recycle Bin import stopped (kept for the next launch): Error: legacy broke',
      'warn Recycle Bin recovery skipped for po32-library: the library is open in another process',
      'warn Recycle Bin recovery skipped for po33-kit: the library is open in another process',
    ]);
  });

  it('reads the journal and the bin once for all stores, and still repairs each store', async () => {
    const client = makeClient({
      entries: [entry('e1', 'r1'), entry('e2', 'r2', {}, 'po33-kit')],
      ops: [op({ id: 'o1', entryId: 'e1' }), op({ id: 'o2', entryId: 'e2' })],
    });
    fake.client = client;
    const po32 = records({ r1: undefined });
    const po33 = records({ r2: undefined });
    registerAppItemStore({ id: 'po32-library', place: 'Library', restoresTo: () => 'Library', writeBack: () => {}, records: po32 });
    registerAppItemStore({ id: 'po33-kit', place: 'PO-33 Samples', restoresTo: () => 'x', writeBack: () => {}, records: po33 });
    registerAppItemStore({ id: 'po33-backups', place: 'PO-33 Backups', restoresTo: () => 'x', writeBack: () => {}, records: records({}) });
    const result = await runBinStartupTasks([], () => {});
    expect(result.reconciled).toBe(2);
    expect([po32.removed, po33.removed]).toEqual([['r1'], ['r2']]);
    expect([client.journalList.mock.calls.length, client.recycleList.mock.calls.length]).toEqual([1, 1]);
  });

  it('leaves the bin unread when the journal holds nothing to repair (a big bin costs nothing at start)', async () => {
    const client = makeClient({
      entries: [entry('e1', 'r1')],
      ops: [op({ id: 'o1', entryId: 'e1', kind: 'import' }), op({ id: 'o2', entryId: 'e1', kind: 'legacy-import' }), op({ id: 'o3', entryId: null })],
    });
    fake.client = client;
    const po32 = records({ r1: undefined });
    registerAppItemStore({ id: 'po32-library', place: 'Library', restoresTo: () => 'Library', writeBack: () => {}, records: po32 });
    await runBinStartupTasks([], () => {});
    expect(client.recycleList).not.toHaveBeenCalled();
    expect(po32.removed).toEqual([]);
  });

  it('fails as a whole when the library cannot open', async () => {
    fake.client = new Error('The Recycle Bin needs the desktop or mobile app.');
    await expect(runBinStartupTasks([], () => {})).rejects.toThrow('The Recycle Bin needs the desktop or mobile app.');
  });
});
