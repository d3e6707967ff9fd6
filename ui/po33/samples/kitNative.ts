// The page's one kit store over the real pieces: raw float files in the app-data folder
// through the shell's fs plugin, web storage "kestrine"/"po33-kit", and the Recycle Bin.
// Loading this module offers the store to the bin as "po33-kit".
import {
  binAppRecord, kitRestoresTo, openLibrary, readAppItemMember, registerAppItemStore, stageBinMember,
  type AppItemEntry, type AppItemStore,
} from '@kestrine/library';
import { fs, isDesktopShell, path } from '@kestrine/native';
import { appLog } from '@kestrine/diagnostics';
import { writeAppDataFile } from '../store/appDataFiles';
import { createKitStore, kestrineKitDb, KIT_FOLDER, KIT_STORE_ID, type KitBin, type KitFiles } from './kitStore';

let root: Promise<string> | null = null;
function kitDir(): Promise<string> {
  if (!root) {
    root = path.appDataDir().then((dir) => path.join(dir, KIT_FOLDER));
    root.catch(() => {
      root = null;
    });
  }
  return root;
}

export const nativeKitFiles: KitFiles = {
  async list() {
    const dir = await kitDir();
    if (!(await fs.exists(dir))) return [];
    return (await fs.readDir(dir)).filter((e) => e.isFile).map((e) => e.name);
  },
  async read(name) {
    return fs.readFile(path.join(await kitDir(), name));
  },
  // A slot's samples are never changed in place, and a render sends a copy to its worker.
  write: (name, bytes) => writeAppDataFile(KIT_FOLDER, name, bytes, { stableBody: true }),
  async remove(name) {
    await fs.remove(path.join(await kitDir(), name));
  },
};

export const libraryKitBin: KitBin = {
  async stage(displayName, memberPath, role, bytes) {
    const member = await stageBinMember(await openLibrary(), displayName, memberPath, role, bytes);
    return { path: member.path, role: member.role, source: { staged: member.source.staged ?? '' } };
  },
  async put(request, removeLocal) {
    return binAppRecord(await openLibrary(), request, removeLocal);
  },
  async readMember(entry, role) {
    return readAppItemMember(await openLibrary(), entry as AppItemEntry, role);
  },
};

const desktop = isDesktopShell();

export const kitStore = createKitStore({
  db: kestrineKitDb,
  files: desktop ? nativeKitFiles : null,
  bin: desktop ? libraryKitBin : null,
  log: (level, text) => appLog(level, text),
});

export const kitAppItemStore: AppItemStore = {
  id: KIT_STORE_ID,
  place: 'PO-33 Samples',
  restoresTo: kitRestoresTo,
  writeBack: (entry, op) => kitStore.writeBackKitSound(entry, op),
  records: kitStore.records,
};

registerAppItemStore(kitAppItemStore);

/** The bin's start-up task: cleared kit sounds still waiting in "dropped" go into the bin. */
export const sweepDroppedKitSounds = (): Promise<number> => kitStore.moveDroppedToBin();
