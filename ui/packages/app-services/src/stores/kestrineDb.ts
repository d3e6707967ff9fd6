// The page's database "kestrine": one object store per feature, records keyed by id.
import { ReadsAhead } from './readsAhead';

export const DB_NAME = 'kestrine';
export const DB_VERSION = 2;
export const DB_STORES = [
  'library', 'library-index', 'library-meta', 'session', 'po33-backups', 'po33-backup-data', 'po33-kit', 'po33-pending-takes',
] as const;
export type DbStore = (typeof DB_STORES)[number];

const LIBRARY_INDEX = 'library-index';

/** What the Library's list shows of a record: all of it but its data. */
export function librarySummaryOf<T extends { data?: unknown }>(record: T): Omit<T, 'data'> {
  const { data: _data, ...summary } = record;
  return summary;
}

/** The list's store, filled from the records already kept, in the upgrade's own transaction. */
function buildLibraryIndex(tx: IDBTransaction): void {
  const index = tx.objectStore(LIBRARY_INDEX);
  const cursor = tx.objectStore('library').openCursor();
  cursor.onsuccess = () => {
    const at = cursor.result;
    if (!at) return;
    if (at.value && typeof at.value === 'object') index.put(librarySummaryOf(at.value as { data?: unknown }), at.key);
    at.continue();
  };
}

let opening: Promise<IDBDatabase> | null = null;

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

export function openKestrineDb(): Promise<IDBDatabase> {
  if (opening) return opening;
  const attempt = new Promise<IDBDatabase>((resolve, reject) => {
    if (typeof indexedDB === 'undefined') {
      reject(new Error('IndexedDB is not available'));
      return;
    }
    const req = indexedDB.open(DB_NAME, DB_VERSION);
    req.onupgradeneeded = () => {
      const db = req.result;
      const building = !db.objectStoreNames.contains(LIBRARY_INDEX);
      for (const name of DB_STORES) if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
      if (building && req.transaction) buildLibraryIndex(req.transaction);
    };
    req.onsuccess = () => {
      const db = req.result;
      // Another page upgrading the database must not be blocked by this one.
      db.onversionchange = () => {
        db.close();
        opening = null;
      };
      resolve(db);
    };
    req.onerror = () => reject(req.error ?? new Error('IndexedDB open failed'));
  });
  opening = attempt;
  attempt.catch(() => {
    if (opening === attempt) opening = null;
  });
  return attempt;
}

async function inStore<T>(store: DbStore, mode: IDBTransactionMode, work: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openKestrineDb();
  const tx = db.transaction(store, mode);
  const result = await request(work(tx.objectStore(store)));
  if (mode === 'readwrite') {
    await new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error ?? new Error('IndexedDB write failed'));
      tx.onabort = () => reject(tx.error ?? new Error('IndexedDB write aborted'));
    });
  }
  return result;
}

export const dbGet = <T>(store: DbStore, key: string) => inStore<T | undefined>(store, 'readonly', (s) => s.get(key));

const readsAhead = new ReadsAhead();
const aheadId = (store: DbStore, key: string) => `${store}\u0000${key}`;

/**
 * Starts reading a record its reader will ask for soon (the start page's state, while its
 * code loads), so the database's round trips overlap the loading.
 */
export function dbReadAhead(store: DbStore, key: string): void {
  readsAhead.start(aheadId(store, key), () => dbGet(store, key));
}

/** Reads a record, taking the read started ahead for it when there is one. */
export function dbGetOrAhead<T>(store: DbStore, key: string): Promise<T | undefined> {
  return readsAhead.take<T | undefined>(aheadId(store, key)) ?? dbGet<T>(store, key);
}

export const dbPut = (store: DbStore, key: string, value: unknown) => {
  readsAhead.drop(aheadId(store, key));
  return inStore(store, 'readwrite', (s) => s.put(value, key)).then(() => {});
};
export const dbDelete = (store: DbStore, key: string) => {
  readsAhead.drop(aheadId(store, key));
  return inStore(store, 'readwrite', (s) => s.delete(key)).then(() => {});
};
export const dbGetAll = <T>(store: DbStore) => inStore<T[]>(store, 'readonly', (s) => s.getAll() as IDBRequest<T[]>);
