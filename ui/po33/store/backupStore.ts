// Kept PO-33 backups and pending takes: a record per backup in web storage, its bytes as
// files under "po33-backups/<id>" (or in web storage outside the desktop shell), deletes
// through the Recycle Bin, and the takes of an unfinished backup kept between visits.
import {
  binAppRecord, readAppItemMember, stageBinMember, type AppItemEntry, type AppItemStore, type LibraryClient,
  type MemberInput, type RecycleEntry,
} from '@kestrine/library';
import { wavChannelCount, type BackupDecodeReport, type BackupInspection } from '../engine';
import type { AppDataFiles } from './appDataFiles';

export interface BackupTakeInfo {
  seconds: number;
  bytes: number;
  /** [start, end] seconds of this take that went into the joined recording. */
  used: [number, number][];
}

export interface Po33BackupRecord {
  name: string;
  source: 'recording' | 'file';
  report: BackupDecodeReport;
  inspection: BackupInspection;
  takes?: BackupTakeInfo[];
  id: string;
  createdAt: number;
  wavBytes: number;
  restore?: false;
  dataDir?: string;
  restoredBy?: string;
}

export type BackupFields = Pick<Po33BackupRecord, 'name' | 'source' | 'report' | 'inspection' | 'takes'>;

export interface BackupPayload {
  wav?: Uint8Array;
  rawBody: Uint8Array;
}

/** What "po33-backup-data" holds for a backup when there are no native files. */
interface StoredBytes {
  wav: Uint8Array | null;
  rawBody: Uint8Array;
  takes?: Uint8Array[];
}

export interface PendingTake {
  wav: Uint8Array;
  seconds: number;
  recordedAt: number;
  setAside?: boolean;
  /** The native take id while the native side keeps it. */
  id?: number;
}

interface PendingListEntry {
  file: string;
  seconds: number;
  recordedAt: number;
  setAside?: true;
}

export type StoreName = 'po33-backups' | 'po33-backup-data' | 'po33-pending-takes';

export interface WebStores {
  get<T>(store: StoreName, key: string): Promise<T | undefined>;
  put(store: StoreName, key: string, value: unknown): Promise<void>;
  delete(store: StoreName, key: string): Promise<void>;
  getAll<T>(store: StoreName): Promise<T[]>;
  clear(store: StoreName): Promise<void>;
}

export interface BackupStoreDeps {
  /** Native files, or null where the page runs without them; asked at each call. */
  files(): AppDataFiles | null;
  db: WebStores;
  now(): number;
  newId(): string;
  library(): Promise<LibraryClient>;
}

export const BACKUPS_FOLDER = 'po33-backups';
export const PENDING_FOLDER = 'po33-backups/pending-takes';
const LIST_FILE = 'takes.json';
const LIST_COPY_FILE = 'takes.copy.json';
const BACKUP_ID = /^[A-Za-z0-9-]+$/;
// Only names this store writes itself may become paths.
const PENDING_FILE = /^take-\d+\.wav$/;

export function backupFolder(id: string): string {
  if (!BACKUP_ID.test(id)) throw new Error('bad backup id');
  return `${BACKUPS_FOLDER}/${id}`;
}

export function newBackupId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  return `po33-${Date.now()}-${Math.floor(Math.random() * 1_000_000_000)}`;
}

export const pendingTakeFile = (recordedAt: number) => `take-${Math.floor(recordedAt)}.wav`;

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

/** The record as the bin keeps it: without the local marks. */
function binnedRecord(record: Po33BackupRecord): Omit<Po33BackupRecord, 'dataDir' | 'restoredBy'> {
  const { dataDir: _dir, restoredBy: _by, ...rest } = record;
  return rest;
}

export function createBackupStore(deps: BackupStoreDeps) {
  const { db } = deps;

  /** Writes a backup's bytes as `saveBackup` does; a failure removes what this call wrote. */
  async function writeBytes(id: string, recording: Uint8Array | null, rawBody: Uint8Array, takeWavs: readonly Uint8Array[]): Promise<string | undefined> {
    const files = deps.files();
    if (files) {
      const folder = backupFolder(id);
      try {
        if (recording) await files.write(folder, 'recording.wav', recording);
        for (let n = 1; n <= takeWavs.length; n++) await files.write(folder, `take-${n}.wav`, takeWavs[n - 1]);
        await files.write(folder, 'raw-body.bin', rawBody);
      } catch (err) {
        await files.removeDir(folder).catch(() => {});
        throw err;
      }
      return folder;
    }
    backupFolder(id);
    const stored: StoredBytes = { wav: recording ? recording.slice() : null, rawBody: rawBody.slice() };
    if (takeWavs.length > 0) stored.takes = takeWavs.map((t) => t.slice());
    await db.put('po33-backup-data', id, stored);
    return undefined;
  }

  async function dropBytes(id: string, folder: string | undefined): Promise<void> {
    if (folder) await deps.files()?.removeDir(folder).catch(() => {});
    else await db.delete('po33-backup-data', id).catch(() => {});
  }

  async function saveBackup(
    fields: BackupFields, recording: Uint8Array | null, rawBody: Uint8Array, takeWavs: readonly Uint8Array[] = [],
  ): Promise<Po33BackupRecord> {
    if (!recording && takeWavs.length === 0) throw new Error('a backup needs its recording');
    if ((fields.takes?.length ?? 0) !== takeWavs.length) throw new Error('takes and their recordings differ');
    const id = deps.newId();
    const folder = await writeBytes(id, recording, rawBody, takeWavs);
    const record: Po33BackupRecord = {
      name: fields.name,
      source: fields.source,
      report: fields.report,
      inspection: fields.inspection,
      ...(fields.takes ? { takes: fields.takes } : {}),
      id,
      createdAt: deps.now(),
      wavBytes: (recording?.length ?? 0) + takeWavs.reduce((sum, t) => sum + t.length, 0),
      ...(recording ? {} : { restore: false as const }),
      ...(folder ? { dataDir: folder } : {}),
    };
    try {
      await db.put('po33-backups', id, record);
    } catch (err) {
      await dropBytes(id, folder);
      throw err;
    }
    return record;
  }

  const getBackup = (id: string) => db.get<Po33BackupRecord>('po33-backups', id);

  async function listBackups(): Promise<Po33BackupRecord[]> {
    return (await db.getAll<Po33BackupRecord>('po33-backups')).sort((a, b) => b.createdAt - a.createdAt);
  }

  async function loadBackupPayload(id: string): Promise<BackupPayload | null> {
    const record = await getBackup(id);
    const files = deps.files();
    if (record?.dataDir && files) {
      const folder = backupFolder(id);
      const [rawBody, wav] = await Promise.all([
        files.read(folder, 'raw-body.bin'),
        record.restore === false ? Promise.resolve(null) : files.read(folder, 'recording.wav'),
      ]);
      return wav ? { wav, rawBody } : { rawBody };
    }
    const stored = await db.get<StoredBytes>('po33-backup-data', id);
    if (!stored) return null;
    return stored.wav ? { wav: stored.wav, rawBody: stored.rawBody } : { rawBody: stored.rawBody };
  }

  async function loadBackupTake(id: string, n: number): Promise<Uint8Array | null> {
    const record = await getBackup(id);
    const count = record?.takes?.length ?? 0;
    if (!record || !Number.isInteger(n) || n < 1 || n > count) return null;
    const files = deps.files();
    if (record.dataDir && files) {
      try {
        return await files.read(backupFolder(id), `take-${n}.wav`);
      } catch {
        return null;
      }
    }
    return (await db.get<StoredBytes>('po33-backup-data', id))?.takes?.[n - 1] ?? null;
  }

  async function removeBackupData(id: string): Promise<void> {
    await db.delete('po33-backups', id);
    await removeBackupLeftovers(id);
  }

  async function removeBackupLeftovers(id: string): Promise<void> {
    const files = deps.files();
    if (files) await files.removeDir(backupFolder(id));
    await db.delete('po33-backup-data', id);
  }

  async function binBackup(id: string): Promise<RecycleEntry | null> {
    const record = await getBackup(id);
    if (!record) {
      await removeBackupData(id);
      return null;
    }
    const { name } = record;
    const payload = await loadBackupPayload(id);
    if (!payload) throw new Error(`${name} has no data to keep in the Recycle Bin`);
    const takes: Uint8Array[] = [];
    for (let n = 1; n <= (record.takes?.length ?? 0); n++) {
      const take = await loadBackupTake(id, n);
      if (!take) throw new Error(`${name} take ${n} could not be read`);
      takes.push(take);
    }
    const client = await deps.library();
    const members: MemberInput[] = [
      await stageBinMember(client, name, 'backup.json', 'record', utf8.encode(JSON.stringify(binnedRecord(record)))),
      await stageBinMember(client, name, 'raw-body.bin', 'raw-body', payload.rawBody),
    ];
    if (payload.wav) members.push(await stageBinMember(client, name, 'recording.wav', 'recording', payload.wav));
    for (let n = 1; n <= takes.length; n++) {
      members.push(await stageBinMember(client, name, `take-${n}.wav`, `take-${n}`, takes[n - 1]));
    }
    return binAppRecord(client, {
      kind: 'po33.backup',
      name,
      origin: { appStore: 'po33-backups', recordId: id },
      members,
    }, async () => {
      // The record's removal is the move itself; bytes left behind by a failed clean-up
      // are only space, while undoing the move after it would lose the backup.
      await db.delete('po33-backups', id);
      await removeBackupLeftovers(id).catch(() => {});
    });
  }

  async function writeBackBackup(entry: AppItemEntry, op: { opId: string }): Promise<void> {
    const client = await deps.library();
    const record = JSON.parse(fromUtf8.decode(await readAppItemMember(client, entry, 'record'))) as Po33BackupRecord;
    backupFolder(record.id);
    const rawBody = await readAppItemMember(client, entry, 'raw-body');
    const recording = record.restore === false ? null : await readAppItemMember(client, entry, 'recording');
    const takes: Uint8Array[] = [];
    for (let n = 1; n <= (record.takes?.length ?? 0); n++) takes.push(await readAppItemMember(client, entry, `take-${n}`));
    const folder = await writeBytes(record.id, recording, rawBody, takes);
    const restored: Po33BackupRecord = { ...binnedRecord(record), ...(folder ? { dataDir: folder } : {}), restoredBy: op.opId };
    try {
      await db.put('po33-backups', record.id, restored);
    } catch (err) {
      await dropBytes(record.id, folder);
      throw err;
    }
  }

  const appItemStore: AppItemStore = {
    id: 'po33-backups',
    place: 'PO-33 Backups',
    restoresTo: () => 'PO-33 Backups',
    writeBack: writeBackBackup,
    records: {
      exists: async (id) => (await getBackup(id)) !== undefined,
      remove: (id) => removeBackupData(id),
      restoredBy: async (id) => (await getBackup(id))?.restoredBy,
    },
  };

  async function readList(files: AppDataFiles, file: string): Promise<unknown[]> {
    const list = JSON.parse(fromUtf8.decode(await files.read(PENDING_FOLDER, file))) as unknown;
    if (!Array.isArray(list)) throw new Error(`${file} isn't a list`);
    return list;
  }

  async function savePendingTakes(takes: readonly PendingTake[], written: ReadonlySet<number>): Promise<void> {
    const list: PendingListEntry[] = takes.map((t) => ({
      file: pendingTakeFile(t.recordedAt),
      seconds: t.seconds,
      recordedAt: t.recordedAt,
      ...(t.setAside ? { setAside: true as const } : {}),
    }));
    const files = deps.files();
    if (files) {
      for (let i = 0; i < takes.length; i++) {
        if (!written.has(takes[i].recordedAt)) await files.write(PENDING_FOLDER, list[i].file, takes[i].wav);
      }
      const text = utf8.encode(JSON.stringify(list));
      // One readable list exists at every moment: the file that reads now is written last.
      const listReads = await readList(files, LIST_FILE).then(() => true, () => false);
      const order = listReads ? [LIST_COPY_FILE, LIST_FILE] : [LIST_FILE, LIST_COPY_FILE];
      for (const file of order) await files.write(PENDING_FOLDER, file, text);
      return;
    }
    for (let i = 0; i < takes.length; i++) {
      if (!written.has(takes[i].recordedAt)) await db.put('po33-pending-takes', list[i].file, takes[i].wav.slice());
    }
    await db.put('po33-pending-takes', LIST_FILE, list);
  }

  async function loadPendingTakes(): Promise<PendingTake[]> {
    const files = deps.files();
    let list: unknown[] = [];
    if (files) {
      try {
        list = await readList(files, LIST_FILE);
      } catch {
        list = await readList(files, LIST_COPY_FILE).catch(() => []);
      }
    } else {
      const stored = await db.get<unknown>('po33-pending-takes', LIST_FILE);
      list = Array.isArray(stored) ? stored : [];
    }
    const takes: PendingTake[] = [];
    for (const item of list) {
      const e = item as Partial<PendingListEntry> | null;
      if (!e || typeof e.recordedAt !== 'number' || typeof e.seconds !== 'number') continue;
      if (typeof e.file !== 'string' || !PENDING_FILE.test(e.file)) continue;
      let wav: Uint8Array | undefined;
      try {
        wav = files ? await files.read(PENDING_FOLDER, e.file) : await db.get<Uint8Array>('po33-pending-takes', e.file);
      } catch {
        wav = undefined;
      }
      if (!wav || wavChannelCount(wav) === null) continue;
      takes.push({ wav, seconds: e.seconds, recordedAt: e.recordedAt, ...(e.setAside === true ? { setAside: true } : {}) });
    }
    return takes.sort((a, b) => a.recordedAt - b.recordedAt);
  }

  async function clearPendingTakes(): Promise<void> {
    const files = deps.files();
    if (files) await files.removeDir(PENDING_FOLDER);
    else await db.clear('po33-pending-takes');
  }

  return {
    saveBackup, getBackup, listBackups, loadBackupPayload, loadBackupTake, removeBackupData, binBackup, writeBackBackup,
    appItemStore, savePendingTakes, loadPendingTakes, clearPendingTakes,
  };
}

export type BackupStore = ReturnType<typeof createBackupStore>;
