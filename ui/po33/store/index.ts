// The page's one backup store, over web storage "kestrine" and the native files; it
// offers itself to the Recycle Bin as the store "po33-backups" when this module loads.
import { openLibrary, registerAppItemStore } from '@kestrine/library';
import { dbDelete, dbGet, dbGetAll, dbPut, openKestrineDb } from '@kestrine/app-services';
import { appDataFiles } from './appDataFiles';
import { createBackupStore, newBackupId, type WebStores } from './backupStore';

const webStores: WebStores = {
  get: (store, key) => dbGet(store, key),
  put: dbPut,
  delete: dbDelete,
  getAll: (store) => dbGetAll(store),
  async clear(store) {
    const db = await openKestrineDb();
    const tx = db.transaction(store, 'readwrite');
    tx.objectStore(store).clear();
    await new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error ?? new Error('IndexedDB clear failed'));
      tx.onabort = () => reject(tx.error ?? new Error('IndexedDB clear aborted'));
    });
  },
};

export const backupStore = createBackupStore({
  files: appDataFiles,
  db: webStores,
  now: () => Date.now(),
  newId: newBackupId,
  library: openLibrary,
});

export const {
  saveBackup, getBackup, listBackups, loadBackupPayload, loadBackupTake, removeBackupData, binBackup, writeBackBackup,
  savePendingTakes, loadPendingTakes, clearPendingTakes,
} = backupStore;

registerAppItemStore(backupStore.appItemStore);

export { createBackupStore, backupFolder, newBackupId, pendingTakeFile, BACKUPS_FOLDER, PENDING_FOLDER } from './backupStore';
export type {
  Po33BackupRecord, BackupFields, BackupPayload, BackupTakeInfo, PendingTake, BackupStore, BackupStoreDeps, WebStores, StoreName,
} from './backupStore';
export { appDataFiles, nativeAppDataFiles, WRITE_PIECE_BYTES } from './appDataFiles';
export type { AppDataFiles } from './appDataFiles';
