// PO-32 Library records in the page's database, and the Library's hooks into the recycle bin.
import { Listeners } from '@kestrine/native';
import { dbGet, dbGetAll, dbPut, librarySummaryOf, openKestrineDb, DB_NAME } from '@kestrine/app-services';
import {
  appItemInBin, binAppRecord, buildLegacyEntry, importLegacyDeleted, openLibrary, readAppItemMember, restoreAppItem,
  stageMember, type AppItemEntry, type AppItemStore, type LegacyItem, type RecycleEntry,
} from '@kestrine/library';
import { HOUSE_KIT_NAME, houseKitNames, houseKitSounds } from '../kit';

export type LibraryItemType = 'kit' | 'voice' | 'pattern' | 'snapshot';

export interface LibraryItem {
  id: string;
  name: string;
  type: LibraryItemType;
  tags: string[];
  favorite: boolean;
  createdAt: number;
  modifiedAt: number;
  data: unknown;
  /** Soft delete of older builds. */
  deletedAt?: number | null;
  /** The restore operation that wrote this record back from the bin. */
  restoredBy?: string;
}

/** A record as the Library's list reads it: without its data, read only when the item is used. */
export type LibraryEntry = Omit<LibraryItem, 'data'>;

export type LibraryItemStatus = 'live' | 'deleted' | 'gone';

export const LIBRARY_STORE_ID = 'po32-library';
export const HOUSE_KIT_ID = 'factory-house-kit';
const STORE = 'library';
const INDEX = 'library-index';
const META = 'library-meta';
const HOUSE_KIT_KEY = 'houseKit';

export const LIBRARY_KINDS: Record<LibraryItemType, string> = {
  kit: 'po32.kit', voice: 'po32.sound', pattern: 'po32.pattern', snapshot: 'po32.backup',
};

/** The kind of a record's type; unknown types count as kits. */
export const libraryKindOf = (type: unknown) => LIBRARY_KINDS[type as LibraryItemType] ?? 'po32.kit';

/** Where the records live: the page's database, or a stand-in in tests. */
export interface LibraryBackend {
  get(id: string): Promise<LibraryItem | undefined>;
  put(item: LibraryItem): Promise<void>;
  remove(id: string): Promise<void>;
  all(): Promise<LibraryItem[]>;
  /** The records without their data; stand-ins without it answer from all(). */
  summaries?(): Promise<LibraryEntry[]>;
  /** Adds under the id only when nothing is stored there; answers whether it was added. */
  addIfAbsent(item: LibraryItem): Promise<boolean>;
  getMeta(key: string): Promise<unknown>;
  putMeta(key: string, value: unknown): Promise<void>;
}

/** A record and its list entry change in one transaction, so the list never disagrees with the records. */
function writeBoth(id: string, write: (records: IDBObjectStore, index: IDBObjectStore) => void): Promise<void> {
  return openKestrineDb().then((db) => new Promise<void>((resolve, reject) => {
    const tx = db.transaction([STORE, INDEX], 'readwrite');
    write(tx.objectStore(STORE), tx.objectStore(INDEX));
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error(`IndexedDB write of ${id} failed`));
    tx.onabort = () => reject(tx.error ?? new Error(`IndexedDB write of ${id} aborted`));
  }));
}

function addIfAbsentInDb(item: LibraryItem): Promise<boolean> {
  return openKestrineDb().then((db) => new Promise<boolean>((resolve, reject) => {
    let tx: IDBTransaction;
    try {
      tx = db.transaction([STORE, INDEX], 'readwrite');
    } catch (error) {
      reject(error);
      return;
    }
    let exists = false;
    const req = tx.objectStore(STORE).add(item, item.id);
    req.onsuccess = () => tx.objectStore(INDEX).put(librarySummaryOf(item), item.id);
    req.onerror = (event) => {
      if (req.error?.name === 'ConstraintError') {
        exists = true;
        event.preventDefault();
      }
    };
    tx.oncomplete = () => resolve(!exists);
    tx.onerror = () => {
      if (!exists) reject(tx.error ?? new Error('add failed'));
    };
    tx.onabort = () => (exists ? resolve(false) : reject(tx.error ?? new Error('add aborted')));
  }), (error) => {
    throw /blocked/i.test(String(error)) ? new Error(`${DB_NAME} is blocked`) : error;
  });
}

export const indexedDbBackend: LibraryBackend = {
  get: (id) => dbGet<LibraryItem>(STORE, id),
  put: (item) => writeBoth(item.id, (records, index) => {
    records.put(item, item.id);
    index.put(librarySummaryOf(item), item.id);
  }),
  remove: (id) => writeBoth(id, (records, index) => {
    records.delete(id);
    index.delete(id);
  }),
  all: () => dbGetAll<LibraryItem>(STORE),
  summaries: () => dbGetAll<LibraryEntry>(INDEX),
  addIfAbsent: addIfAbsentInDb,
  getMeta: (key) => dbGet(META, key),
  putMeta: (key, value) => dbPut(META, key, value),
};

let backend: LibraryBackend = indexedDbBackend;

/** Tests only. */
export function setLibraryBackend(next: LibraryBackend): void {
  backend = next;
}

const listeners = new Listeners((err) => console.error('library change listener failed', err));

export const getLibraryItem = (id: string) => backend.get(id);
export const putLibraryItem = (item: LibraryItem) => backend.put(item);
export const removeLibraryItem = (id: string) => backend.remove(id);
export const listLibraryItems = () => backend.all();

const markedDeleted = (item: LibraryEntry) => item.deletedAt !== undefined && item.deletedAt !== null;

const summaries = async (): Promise<LibraryEntry[]> => (backend.summaries ? backend.summaries() : (await backend.all()).map(librarySummaryOf));

/** The records not marked deleted, without their data, newest change first. */
export async function listLiveItems(): Promise<LibraryEntry[]> {
  return (await summaries()).filter((i) => !markedDeleted(i)).sort((a, b) => b.modifiedAt - a.modifiedAt);
}

export function onLibraryChanged(listener: () => void): () => void {
  return listeners.add(listener);
}

export function notifyLibraryChanged(): void {
  listeners.notify();
}

/** The record as it goes into the bin: without the soft delete and the restore mark. */
export function stripLibraryItem(item: LibraryItem): LibraryItem {
  const { deletedAt: _deleted, restoredBy: _restored, ...rest } = item;
  return rest as LibraryItem;
}

export function newRecordId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `id-${Date.now()}-${Math.floor(Math.random() * 1e9)}`;
}

/** A record's new form: a trimmed name ("Untitled" when empty), no tags, not a favourite. */
export function newLibraryItem(name: string, type: LibraryItemType, data: unknown, now: number): LibraryItem {
  return { id: newRecordId(), name: name.trim() || 'Untitled', type, tags: [], favorite: false, createdAt: now, modifiedAt: now, data };
}

/** Live, deleted (marked locally or in the bin) or gone. */
export async function libraryItemStatus(id: string, inBin: (id: string) => Promise<boolean> = (rid) => appItemInBin(LIBRARY_STORE_ID, rid)): Promise<LibraryItemStatus> {
  const item = await backend.get(id);
  if (item && !markedDeleted(item)) return 'live';
  if (item) return 'deleted';
  return (await inBin(id).catch(() => false)) ? 'deleted' : 'gone';
}

export const itemStatus = libraryItemStatus;

const recordBytes = (item: LibraryItem) => new TextEncoder().encode(JSON.stringify(stripLibraryItem(item)));

/** Moves a live record into the bin; none when it is missing or marked deleted. */
export async function binLibraryItem(id: string): Promise<{ item: LibraryItem; entry: RecycleEntry } | null> {
  const stored = await backend.get(id);
  if (!stored || markedDeleted(stored)) return null;
  const item = stripLibraryItem(stored);
  const client = await openLibrary();
  const member = await stageMember(client, 'record.json', 'record', recordBytes(item));
  const entry = await binAppRecord(client, {
    kind: libraryKindOf(item.type),
    name: item.name,
    origin: { appStore: LIBRARY_STORE_ID, recordId: id },
    members: [member],
    metadata: { type: item.type },
  }, () => backend.remove(id));
  notifyLibraryChanged();
  return { item, entry };
}

/** Writes a binned record back; another record holding its id keeps it, and this one gets a new id. */
export async function writeBackLibraryItem(entry: AppItemEntry, { opId }: { opId: string }): Promise<void> {
  const client = await openLibrary();
  const bytes = await readAppItemMember(client, entry, 'record');
  const record = stripLibraryItem(JSON.parse(new TextDecoder().decode(bytes)) as LibraryItem);
  const existing = await backend.get(record.id);
  const id = existing && existing.restoredBy !== opId ? newRecordId() : record.id;
  await backend.put({ ...record, id, restoredBy: opId });
  notifyLibraryChanged();
}

/** Undo of a delete, or a restore from the bin. */
export async function restoreLibraryItem(entry: AppItemEntry, undoToken?: string): Promise<string> {
  const where = await restoreAppItem(entry, undoToken);
  notifyLibraryChanged();
  return where;
}

/** The start-up task: records older builds marked deleted go into the bin, each once. */
export async function importLegacyDeletedItems(): Promise<number> {
  const markedIds = (await summaries()).filter(markedDeleted).map((s) => s.id);
  if (markedIds.length === 0) return 0;
  const marked = (await Promise.all(markedIds.map((id) => backend.get(id)))).filter((r): r is LibraryItem => !!r && markedDeleted(r));
  const client = await openLibrary();
  const items: LegacyItem[] = [];
  for (const record of marked) {
    const remove = async () => {
      const now = await backend.get(record.id);
      if (now && markedDeleted(now)) await backend.remove(record.id);
    };
    const finite = typeof record.deletedAt === 'number' && Number.isFinite(record.deletedAt);
    if (!finite) {
      items.push({ entry: 'expired', remove });
      continue;
    }
    const member = await stageMember(client, 'record.json', 'record', recordBytes(record));
    items.push({
      entry: buildLegacyEntry(record, member, { store: LIBRARY_STORE_ID, kind: libraryKindOf(record.type), metadata: { type: record.type } }),
      remove,
    });
  }
  const counts = await importLegacyDeleted(client, items);
  notifyLibraryChanged();
  if (counts.failed.length > 0) {
    const reasons = counts.failed.map((f) => {
      const message = (f.error as { message?: unknown } | undefined)?.message;
      return typeof message === 'string' && message ? message : String(f.legacyKey);
    });
    throw new Error(`${counts.failed.length} old Recently Deleted item(s) kept for the next launch: ${reasons.join('; ')}`);
  }
  return counts.imported + counts.alreadyImported;
}

export function houseKitRecord(now: number): LibraryItem {
  return {
    id: HOUSE_KIT_ID, name: HOUSE_KIT_NAME, type: 'kit', tags: ['Demo'], favorite: false, createdAt: now, modifiedAt: now,
    data: { instruments: houseKitSounds(), names: [...houseKitNames] },
  };
}

let seeding: Promise<unknown> = Promise.resolve();

async function seedOnce({ newUser, now }: { newUser: boolean; now: number }): Promise<boolean> {
  const state = await backend.getMeta(HOUSE_KIT_KEY);
  if (state === 'done') return false;
  if (state !== 'pending') {
    if (!newUser) return false;
    if ((await summaries()).length > 0) {
      await backend.putMeta(HOUSE_KIT_KEY, 'done');
      return false;
    }
    await backend.putMeta(HOUSE_KIT_KEY, 'pending');
  }
  const added = await backend.addIfAbsent(houseKitRecord(now));
  await backend.putMeta(HOUSE_KIT_KEY, 'done');
  if (added) notifyLibraryChanged();
  return added;
}

/**
 * Adds the House Kit to a new user's Library once. Runs one at a time in this page and,
 * where web locks exist, across windows.
 */
export function seedHouseKit(options: { newUser: boolean; now: number }): Promise<boolean> {
  const locks = (globalThis.navigator as Navigator | undefined)?.locks;
  const run = (): Promise<boolean> => (locks ? (locks.request('kestrine-house-kit-seed', () => seedOnce(options)) as unknown as Promise<boolean>) : seedOnce(options));
  const next = seeding.then(run, run);
  seeding = next.catch(() => {});
  return next;
}

export const po32LibraryStore: AppItemStore = {
  id: LIBRARY_STORE_ID,
  place: 'Library',
  restoresTo: () => 'Library',
  writeBack: writeBackLibraryItem,
  records: {
    exists: async (id) => (await backend.get(id)) !== undefined,
    remove: async (id) => {
      await backend.remove(id);
      notifyLibraryChanged();
    },
    restoredBy: async (id) => (await backend.get(id))?.restoredBy,
  },
};
