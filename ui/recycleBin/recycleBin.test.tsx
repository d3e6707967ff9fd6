// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import {
  LibraryError, registerAppItemStore, resetAppItemStores, restoreAppItem, kitRestoresTo,
  type AppItemStore, type LibraryClient, type LibraryEvent, type Op, type RecycleEntry,
} from '@kestrine/library';
import { createJournalStore, createTransferStore } from './libraryStores';
import { LibraryProvider } from './LibraryProvider';
import { RecycleBinBody } from './RecycleBinBody';
import { emptiedNotice } from './recycleBinTexts';
import RecycleBin from './RecycleBin';

vi.mock('@mantine/notifications', () => ({ notifications: { show: vi.fn(), hide: vi.fn() } }));
vi.mock('@kestrine/library', async (actual) => ({ ...(await actual<typeof import('@kestrine/library')>()), restoreAppItem: vi.fn() }));

const DAY = 86_400_000;
// One clock for every fixture entry: entries made a millisecond apart would sort by age, not id.
const NOW = Date.now();
const show = vi.mocked(notifications.show);

function appItem(id: string, kind: string, appStore: string, over: Partial<RecycleEntry> = {}): RecycleEntry {
  return {
    schemaVersion: 1, id, kind, name: `Item ${id}`, deletedAt: NOW - DAY, expiresAt: NOW + 29 * DAY,
    pinned: false, useGeneration: 0, type: 'app-item',
    item: { origin: { appStore, recordId: `slot-7-${id}` }, members: [{ path: 'record.json', hash: `sha256:${'0'.repeat(64)}`, bytes: 100, role: 'record' }], metadata: null, completeness: 'complete' },
    ...over,
  } as RecycleEntry;
}

const op = (over: Partial<Op>): Op => ({
  schemaVersion: 1, id: 'op', kind: 'app-restore', state: 'writing', destructive: false, assetId: null, entryId: null,
  entryGeneration: null, recoveryEntryId: null, deviceInstanceId: null, target: null, objects: [], moves: [], detail: null,
  error: null, history: [], createdAt: 0, updatedAt: 0, ...over,
});

/** A client answering from plain data; change notices go to its subscribers. */
function fakeClient(entries: RecycleEntry[], ops: Op[] = []) {
  const listeners = new Set<(e: LibraryEvent) => void>();
  const client = {
    entries,
    ops,
    recycleList: vi.fn(async () => client.entries),
    journalList: vi.fn(async () => client.ops),
    recyclePin: vi.fn(async () => ({})),
    recycleDelete: vi.fn(async (id: string) => ({ deleted: [id], held: [] as string[], objectsRemoved: 1, bytesFreed: 100 })),
    recycleEmpty: vi.fn(async (ids: string[]) => ({ deleted: ids, held: [] as string[], objectsRemoved: 0, bytesFreed: 0 })),
    subscribe(listener: (e: LibraryEvent) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    emit(event: LibraryEvent) {
      for (const l of [...listeners]) l(event);
    },
  };
  return client;
}

const store = (id: string, place: string, restoresTo: (e: never) => string = () => place): AppItemStore => ({
  id, place, restoresTo, writeBack: () => {}, records: { exists: () => false, remove: () => {}, restoredBy: () => undefined },
});

beforeAll(() => {
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
});
afterAll(() => vi.unstubAllGlobals());
beforeEach(() => {
  resetAppItemStores();
  registerAppItemStore(store('po32-library', 'Library'));
  registerAppItemStore(store('po33-backups', 'PO-33 Backups'));
  registerAppItemStore(store('po33-kit', 'PO-33 Samples', kitRestoresTo as never));
  localStorage.clear();
  show.mockClear();
});
afterEach(cleanup);

async function screenFor(client: ReturnType<typeof fakeClient>) {
  render(
    <MantineProvider>
      <LibraryProvider backend={client as unknown as LibraryClient}>
        <RecycleBinBody />
      </LibraryProvider>
    </MantineProvider>,
  );
  await waitFor(() => expect(document.querySelector('.fnw-RecycleBinList[data-state="ready"], .fnw-RecycleBinList[data-state="error"]')).not.toBeNull());
}

const shownNames = () => [...document.querySelectorAll('[data-grid-row]:not([data-grid-row="-1"]) [data-column="name"] .fnw-BinName-name')].map((e) => e.textContent);

describe('journal store', () => {
  it('sorts newest first, lists what needs attention, and keeps its ops when a load fails', async () => {
    const client = fakeClient([], [
      op({ id: 'b', createdAt: 5, state: 'interrupted' }), op({ id: 'a', createdAt: 5 }), op({ id: 'c', createdAt: 9, state: 'recovery-required' }),
    ]);
    const journal = createJournalStore(client as unknown as LibraryClient);
    await waitFor(() => expect(journal.getState().loading).toBe(false));
    expect(journal.getState().ops.map((o) => o.id)).toEqual(['c', 'a', 'b']);
    expect(journal.getState().attention.map((o) => o.id)).toEqual(['c', 'b']);
    client.journalList.mockRejectedValueOnce(new LibraryError('locked', 'library is locked'));
    client.emit({ type: 'journal-changed', opIds: [] });
    await waitFor(() => expect(journal.getState().error?.code).toBe('locked'));
    expect(journal.getState().ops.map((o) => o.id)).toEqual(['c', 'a', 'b']);
    journal.dispose();
  });

  it('stores only the latest of overlapping loads', async () => {
    const client = fakeClient([]);
    let first!: (ops: Op[]) => void;
    client.journalList.mockImplementationOnce(() => new Promise((r) => { first = r; }));
    const journal = createJournalStore(client as unknown as LibraryClient);
    client.ops = [op({ id: 'new' })];
    await journal.load();
    first([op({ id: 'old' })]);
    await Promise.resolve();
    expect(journal.getState().ops.map((o) => o.id)).toEqual(['new']);
    journal.dispose();
  });
});

describe('transfer store', () => {
  it('tells its listeners only of real changes', () => {
    const transfers = createTransferStore();
    const one = vi.fn();
    const all = vi.fn();
    transfers.subscribe('op1', one);
    transfers.subscribeAll(all);
    transfers.set('op1', { done: 1, total: 4, label: 'Kit' });
    transfers.set('op1', { done: 1, total: 4, label: 'Kit' });
    transfers.set('op2', { done: 0, total: 1, label: 'Hat' });
    expect([one.mock.calls.length, all.mock.calls.length]).toEqual([1, 2]);
  });

  it('keeps a later listener of an operation when an earlier one is removed twice', () => {
    const transfers = createTransferStore();
    const first = vi.fn();
    const later = vi.fn();
    const stop = transfers.subscribe('op1', first);
    stop();
    transfers.subscribe('op1', later);
    stop();
    transfers.set('op1', { done: 1, total: 4, label: 'Kit' });
    expect([first.mock.calls.length, later.mock.calls.length]).toEqual([0, 1]);
  });
});

describe('emptied notice', () => {
  it.each([
    [1, 0, { message: 'Deleted 1 item for good.' }],
    [3, 0, { message: 'Deleted 3 items for good.' }],
    [1, 1, { title: 'Deleted 1 item for good.', message: '1 item stays: an unfinished restore still needs it.' }],
    [0, 2, { title: 'Deleted 0 items for good.', message: '2 items stay: an unfinished restore still needs them.' }],
  ])('%i deleted, %i held', (deleted, held, notice) => {
    expect(emptiedNotice(deleted, held)).toEqual(notice);
  });
});

describe('Recycle Bin screen', () => {
  const mixed = () => [
    appItem('kit', 'po32.kit', 'po32-library'),
    appItem('backup', 'po33.backup', 'po33-backups', { deletedAt: NOW - 2 * DAY }),
    appItem('other', 'someone.else', 'po32-library'),
    { ...appItem('lib', 'po32.kit', 'po32-library'), type: 'library' } as unknown as RecycleEntry,
  ];

  it.each([
    ['off', null, ['Item kit'], '1 item, 100 B in total.'],
    ['on', 'true', ['Item kit', 'Item backup'], '2 items, 200 B in total.'],
  ])('with PO-33 support %s shows only the app items of the app kinds', async (_name, flag, names, size) => {
    if (flag) localStorage.setItem('po_po33_support', flag);
    await screenFor(fakeClient(mixed()));
    await waitFor(() => expect(shownNames()).toEqual(names));
    expect(document.querySelector('[data-bin-size]')?.textContent).toBe(size);
  });

  it('shows the empty state when only entries of others are in the bin', async () => {
    await screenFor(fakeClient(mixed().slice(2)));
    expect(screen.getByText('The Recycle Bin is empty.')).toBeTruthy();
    expect(document.querySelector('[data-bin-size]')).toBeNull();
  });

  it('holds an entry named by an unsettled op, not by a committed or interrupted one', async () => {
    const entries = ['a', 'b', 'c'].map((id) => appItem(id, 'po32.kit', 'po32-library'));
    await screenFor(fakeClient(entries, [
      op({ id: 'o1', entryId: 'a', state: 'writing' }), op({ id: 'o2', entryId: 'b', state: 'committed' }), op({ id: 'o3', recoveryEntryId: 'c', state: 'interrupted' }),
    ]));
    await waitFor(() => expect(screen.getByText('Kept for an unfinished restore')).toBeTruthy());
    expect(screen.getAllByText('Kept for an unfinished restore')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: 'Pin Item a' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Pin Item b' })).toBeTruthy();
  });

  it('restores through the app-item flow and names the place the store gives', async () => {
    const client = fakeClient([appItem('s7', 'po33.sound', 'po33-kit')]);
    localStorage.setItem('po_po33_support', 'true');
    let finish!: (place: string) => void;
    vi.mocked(restoreAppItem).mockImplementationOnce(() => new Promise((r) => { finish = r; }));
    await screenFor(client);
    expect(screen.getByText('PO\u201133 Samples, Slot 7')).toBeTruthy();
    fireEvent.click(await screen.findByRole('button', { name: 'Restore Item s7' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Restore Item s7' }).getAttribute('aria-disabled')).toBe('true'));
    const listed = client.recycleList.mock.calls.length;
    await act(async () => finish('PO-33 Samples, Slot 7'));
    expect(show).toHaveBeenCalledWith({ title: 'Restored “Item s7”.', message: 'It’s back in PO-33 Samples, Slot 7.' });
    expect(client.recycleList.mock.calls.length).toBeGreaterThan(listed);
  });

  it.each([
    ['restore', async () => fireEvent.click(await screen.findByRole('button', { name: 'Restore Item kit' })), 'I couldn’t restore “Item kit”.', 'Nothing in this app restores Item kit.'],
    ['pin', async () => fireEvent.click(await screen.findByRole('button', { name: 'Pin Item kit' })), 'I couldn’t pin that.', 'entry is held'],
  ])('reports a failed %s in red with the error’s message', async (_what, act_, title, message) => {
    const client = fakeClient([appItem('kit', 'po32.kit', 'po32-library')]);
    vi.mocked(restoreAppItem).mockRejectedValueOnce(new Error('Nothing in this app restores Item kit.'));
    client.recyclePin.mockRejectedValueOnce(new LibraryError('held', 'entry is held'));
    await screenFor(client);
    await act_();
    await waitFor(() => expect(show).toHaveBeenCalledWith({ title, message, color: 'red' }), { timeout: 2000 });
    expect(show).toHaveBeenCalledTimes(1);
  });

  async function deleteFromMenu(name: string) {
    fireEvent.click(await screen.findByRole('button', { name: `More actions for ${name}` }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete Permanently' }));
    const dialog = await screen.findByRole('dialog');
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    });
  }

  it('deletes for good from the menu and says so', async () => {
    const client = fakeClient([appItem('kit', 'po32.kit', 'po32-library')]);
    await screenFor(client);
    await deleteFromMenu('Item kit');
    expect(client.recycleDelete).toHaveBeenCalledWith('kit');
    await waitFor(() => expect(show).toHaveBeenCalledWith({ message: 'Deleted “Item kit” for good.' }));
  });

  it('reports a delete refused because the entry became held, and reads the list again', async () => {
    const client = fakeClient([appItem('kit', 'po32.kit', 'po32-library')]);
    client.recycleDelete.mockRejectedValueOnce(new LibraryError('held', 'recycle entry kit is in use by an unfinished op'));
    await screenFor(client);
    const listed = client.recycleList.mock.calls.length;
    await deleteFromMenu('Item kit');
    await waitFor(() => expect(show).toHaveBeenCalledWith({ title: 'I couldn’t delete “Item kit”.', message: 'recycle entry kit is in use by an unfinished op', color: 'red' }));
    await waitFor(() => expect(client.recycleList.mock.calls.length).toBeGreaterThan(listed));
  });

  it('empties, and says which item stayed because a restore still needs it', async () => {
    const client = fakeClient([appItem('a', 'po32.kit', 'po32-library'), appItem('b', 'po32.sound', 'po32-library')]);
    client.recycleEmpty.mockResolvedValueOnce({ deleted: ['a'], held: ['b'], objectsRemoved: 1, bytesFreed: 100 });
    await screenFor(client);
    fireEvent.click(await screen.findByRole('button', { name: 'Empty Bin' }));
    const dialog = await screen.findByRole('dialog');
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Empty Bin' }));
    });
    expect(client.recycleEmpty).toHaveBeenCalledWith(['a', 'b']);
    await waitFor(() => expect(show).toHaveBeenCalledWith({ title: 'Deleted 1 item for good.', message: '1 item stays: an unfinished restore still needs it.' }));
  });

  it('shows the error state when the listing fails, and Try Again reads it again', async () => {
    const client = fakeClient([appItem('kit', 'po32.kit', 'po32-library')]);
    client.recycleList.mockRejectedValueOnce(new LibraryError('invalid-path', 'recycle_list returned invalid member paths: ../x'));
    await screenFor(client);
    expect(screen.getByText('I couldn’t read the Recycle Bin. Nothing in it has been removed.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    await waitFor(() => expect(shownNames()).toEqual(['Item kit']));
  });

  it('fails outside the desktop shell with the error panel', async () => {
    render(<MantineProvider><RecycleBin /></MantineProvider>);
    await screen.findByText('I Couldn’t Open the Recycle Bin');
    expect(screen.getByText('Nothing in it has been removed. The Recycle Bin needs the desktop or mobile app.')).toBeTruthy();
  });
});
