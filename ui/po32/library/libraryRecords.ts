// PO-32 Library records in the page's database, and the Library's hooks into the recycle bin.
import { dbDelete, dbGet, dbGetAll, dbPut } from '../../shell/stores/kestrineDb';
import { readAppItemMember, openLibrary, type AppItemEntry, type AppItemStore } from '@kestrine/library';

export type LibraryItemType = 'kit' | 'voice' | 'pattern' | 'snapshot';

export interface LibraryItem {
  id: string;
  name: string;
  type: LibraryItemType;
  /** Soft delete of older builds. */
  deletedAt?: number | null;
  /** The restore operation that wrote this record back from the bin. */
  restoredBy?: string;
  [field: string]: unknown;
}

const STORE = 'library';
const listeners = new Set<() => void>();

export const getLibraryItem = (id: string) => dbGet<LibraryItem>(STORE, id);
export const putLibraryItem = (item: LibraryItem) => dbPut(STORE, item.id, item);
export const removeLibraryItem = (id: string) => dbDelete(STORE, id);
export const listLibraryItems = () => dbGetAll<LibraryItem>(STORE);

export function onLibraryChanged(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function notifyLibraryChanged(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (err) {
      console.error('library change listener failed', err);
    }
  }
}

/** The record as it goes into the bin: without the soft delete and the restore mark. */
export function stripLibraryItem(item: LibraryItem): LibraryItem {
  const { deletedAt: _deleted, restoredBy: _restored, ...rest } = item;
  return rest as LibraryItem;
}

function newRecordId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `id-${Date.now()}-${Math.floor(Math.random() * 1e9)}`;
}

/** Writes a binned record back; another record holding its id keeps it, and this one gets a new id. */
export async function writeBackLibraryItem(entry: AppItemEntry, { opId }: { opId: string }): Promise<void> {
  const client = await openLibrary();
  const bytes = await readAppItemMember(client, entry, 'record');
  const record = stripLibraryItem(JSON.parse(new TextDecoder().decode(bytes)) as LibraryItem);
  const existing = await getLibraryItem(record.id);
  const id = existing && existing.restoredBy !== opId ? newRecordId() : record.id;
  await putLibraryItem({ ...record, id, restoredBy: opId });
  notifyLibraryChanged();
}

export const po32LibraryStore: AppItemStore = {
  id: 'po32-library',
  place: 'Library',
  restoresTo: () => 'Library',
  writeBack: writeBackLibraryItem,
  records: {
    exists: async (id) => (await getLibraryItem(id)) !== undefined,
    remove: async (id) => {
      await removeLibraryItem(id);
      notifyLibraryChanged();
    },
    restoredBy: async (id) => (await getLibraryItem(id))?.restoredBy,
  },
};
