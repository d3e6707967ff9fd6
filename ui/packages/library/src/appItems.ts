// The app's own records in the recycle bin: the registry of stores, binning and
// restoring through the library, and the start-up repair of half-finished moves.
import { UserFacingError } from '@kestrine/ui';
import { isLibraryError } from './errors';
import { libraryKindById, type LibraryKind } from './kinds';
import { openLibrary, type LibraryClient } from './client';
import type { AppItemRequest, Op, RecycleEntry } from './types';

export type AppItemEntry = Extract<RecycleEntry, { type: 'app-item' }>;

export interface AppItemRecords {
  exists(recordId: string): Promise<boolean> | boolean;
  remove(recordId: string): Promise<void> | void;
  restoredBy(recordId: string): Promise<string | undefined> | string | undefined;
}

export interface AppItemStore {
  id: string;
  place: string;
  restoresTo(entry: AppItemEntry): string;
  writeBack(entry: AppItemEntry, op: { opId: string }): Promise<string | void> | string | void;
  records: AppItemRecords;
}

const registry = new Map<string, AppItemStore>();

/** Registering an id again replaces the store but keeps its place in the order. */
export function registerAppItemStore(store: AppItemStore): void {
  registry.set(store.id, store);
}

export function findAppItemStore(id: string): AppItemStore | undefined {
  return registry.get(id);
}

// The app's three stores keep this order whichever module registers first.
const STORE_ORDER = ['po32-library', 'po33-backups', 'po33-kit'];
const rank = (id: string) => {
  const i = STORE_ORDER.indexOf(id);
  return i < 0 ? STORE_ORDER.length : i;
};

export function appItemStores(): AppItemStore[] {
  return [...registry.values()].sort((a, b) => rank(a.id) - rank(b.id));
}

export function findLibraryKind(id: string): LibraryKind | undefined {
  return libraryKindById(id);
}

export function appItemEntries(entries: readonly RecycleEntry[], storeId?: string): AppItemEntry[] {
  return entries.filter((e): e is AppItemEntry =>
    e.type === 'app-item' && (storeId === undefined || e.item?.origin?.appStore === storeId));
}

export async function appItemInBin(storeId: string, recordId: string): Promise<boolean> {
  const client = await openLibrary();
  const entries = await client.recycleList();
  return appItemEntries(entries, storeId).some((e) => e.item.origin.recordId === recordId);
}

export type MemberInput = AppItemRequest['members'][number];

export async function stageMember(client: LibraryClient, path: string, role: string, bytes: Uint8Array): Promise<MemberInput> {
  const staged = await client.stageBytes(bytes);
  return { path, role, source: { staged: staged.id } };
}

export async function stageBinMember(
  client: LibraryClient, name: string, path: string, role: string, bytes: Uint8Array,
): Promise<MemberInput> {
  try {
    return await stageMember(client, path, role, bytes);
  } catch (err) {
    if (isLibraryError(err, 'too-large')) {
      throw new UserFacingError(`“${name}” is too large for the Recycle Bin, so I've kept it here.`);
    }
    throw err;
  }
}

export async function readAppItemMember(client: LibraryClient, entry: AppItemEntry, role: string): Promise<Uint8Array> {
  const member = entry.item.members.find((m) => m.role === role);
  if (!member) throw new Error(`${entry.name} has no ${role} in the Recycle Bin`);
  return client.readObject(member.hash);
}

/**
 * Puts a record into the bin, then removes the local copy. When the removal fails the
 * entry is taken back out (the local record still holds the same bytes), so the user
 * is never told "not moved" while the record sits in the bin as well.
 */
export async function binAppRecord(
  client: LibraryClient, request: AppItemRequest, removeLocal: () => Promise<void> | void,
): Promise<RecycleEntry> {
  const entry = await client.recyclePutAppItem(request);
  try {
    await removeLocal();
  } catch (err) {
    try {
      await client.recycleDelete(entry.id);
    } catch {
      // The next start-up's repair removes the local copy instead.
    }
    throw err;
  }
  return entry;
}

const restoreNumber = /^slot-(\d{1,2})-/;

/** Where a kit sound goes back to: "PO-33 Samples, Slot {n}" when its record names a slot. */
export function kitRestoresTo(entry: AppItemEntry): string {
  const m = restoreNumber.exec(entry.item.origin.recordId);
  return m ? `PO-33 Samples, Slot ${Number(m[1])}` : 'PO-33 Samples';
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export async function restoreAppItem(entry: AppItemEntry, undoToken?: string): Promise<string> {
  const store = findAppItemStore(entry.item?.origin?.appStore);
  if (!store) throw new Error(`Nothing in this app restores ${entry.name}.`);
  const client = await openLibrary();
  const op = await client.recycleBeginAppRestore(entry.id, undoToken);
  let wentTo: string | void;
  try {
    wentTo = await store.writeBack(entry, { opId: op.id });
  } catch (err) {
    await client.recycleCancelAppRestore(op.id, errorText(err));
    throw err;
  }
  await client.recycleFinishAppRestore(entry.id, op.id);
  return typeof wentTo === 'string' ? wentTo : store.restoresTo(entry);
}

const KINDS_REPAIRED = new Set(['bin-app-item', 'app-restore']);

/** The op that decides an entry: an app restore over a bin put, then the newer one. */
function newer(a: Op, b: Op): Op {
  if (a.kind !== b.kind) return a.kind === 'app-restore' ? a : b;
  if (b.createdAt !== a.createdAt) return b.createdAt > a.createdAt ? b : a;
  if (b.updatedAt !== a.updatedAt) return b.updatedAt > a.updatedAt ? b : a;
  return a;
}

export interface ReconcileResult {
  deleted: string[];
  finished: string[];
  skipped?: string;
}

/** The journal and the bin as reconciling reads them; start-up reads each once for every store. */
export interface ReconcileReads {
  ops(): Promise<Op[]>;
  entries(): Promise<RecycleEntry[]>;
}

const readOnce = <T>(read: () => Promise<T>): (() => Promise<T>) => {
  let kept: Promise<T> | null = null;
  return () => (kept ??= read());
};

/** Reads shared by the stores of one start-up: one store's repairs touch only its own entries and ops. */
export function sharedReconcileReads(client: LibraryClient): ReconcileReads {
  return { ops: readOnce(() => client.journalList(false)), entries: readOnce(() => client.recycleList()) };
}

export async function reconcileAppItems(
  client: LibraryClient, storeId: string, records: AppItemRecords,
  reads: ReconcileReads = { ops: () => client.journalList(false), entries: () => client.recycleList() },
): Promise<ReconcileResult> {
  const result: ReconcileResult = { deleted: [], finished: [] };
  let ops: Op[];
  try {
    ops = await reads.ops();
  } catch (err) {
    if (isLibraryError(err, 'locked') || isLibraryError(err, 'library-locked')) return { ...result, skipped: err.message };
    throw err;
  }
  const kept = new Map<string, Op>();
  for (const op of ops) {
    if (!KINDS_REPAIRED.has(op.kind) || !op.entryId) continue;
    const seen = kept.get(op.entryId);
    kept.set(op.entryId, seen ? newer(seen, op) : op);
  }
  // Only an entry with a repair op needs anything; without one the bin need not be read.
  if (kept.size === 0) return result;
  for (const entry of appItemEntries(await reads.entries(), storeId)) {
    const op = kept.get(entry.id);
    const recordId = entry.item.origin.recordId;
    if (!op || !(await records.exists(recordId))) continue;
    if (op.kind === 'bin-app-item' && op.state === 'committed') {
      await records.remove(recordId);
      result.deleted.push(entry.id);
    } else if (op.kind === 'app-restore' && op.state === 'interrupted' && (op.error ?? '').startsWith('stopped in ')) {
      if ((await records.restoredBy(recordId)) !== op.id) continue;
      if (op.entryGeneration == null || op.entryGeneration !== entry.useGeneration) continue;
      const again = await client.recycleBeginAppRestore(entry.id);
      if (again.entryGeneration !== op.entryGeneration + 1) {
        await client.recycleCancelAppRestore(again.id, 'another restore began while reconciling');
        continue;
      }
      await client.recycleFinishAppRestore(entry.id, again.id);
      result.finished.push(entry.id);
    }
  }
  return result;
}

export type BinStartupTask = () => Promise<number>;
export type BinLog = (level: 'info' | 'warn', text: string) => void;

/** "Name: message" for an error object, else its text. */
function failureText(err: unknown): string {
  return err instanceof Error ? `${err.name}: ${err.message}` : String(err);
}

export interface BinStartupResult {
  imported: number;
  reconciled: number;
  purged: number;
}

export async function runBinStartupTasks(tasks: readonly BinStartupTask[], log: BinLog): Promise<BinStartupResult> {
  const client = await openLibrary();
  const result: BinStartupResult = { imported: 0, reconciled: 0, purged: 0 };
  for (const task of tasks) {
    try {
      result.imported += await task();
    } catch (err) {
      log('warn', `Recycle Bin import stopped (kept for the next launch): ${failureText(err)}`);
    }
  }
  const reads = sharedReconcileReads(client);
  for (const store of appItemStores()) {
    try {
      const r = await reconcileAppItems(client, store.id, store.records, reads);
      result.reconciled += r.deleted.length + r.finished.length;
      if (r.skipped !== undefined) log('warn', `Recycle Bin recovery skipped for ${store.id}: ${r.skipped}`);
    } catch (err) {
      log('warn', `Recycle Bin recovery failed for ${store.id}: ${failureText(err)}`);
    }
  }
  try {
    result.purged = (await client.purgeExpired()).purged?.length ?? 0;
  } catch (err) {
    log('warn', `Recycle Bin purge failed: ${failureText(err)}`);
  }
  return result;
}

/** The start-up sequence with its closing lines, run once when the main view first shows. */
export async function runBinStartup(tasks: readonly BinStartupTask[], log: BinLog): Promise<void> {
  try {
    const { imported, purged } = await runBinStartupTasks(tasks, log);
    if (imported > 0) log('info', `Recycle Bin: brought across ${imported} item(s)`);
    if (purged > 0) log('info', `Recycle Bin: removed ${purged} item(s) deleted over 30 days ago`);
  } catch (err) {
    log('warn', `Recycle Bin start-up failed: ${failureText(err)}`);
  }
}

/** The stores registered before their own screens load; those screens register them again. */
function notYetRestorable(id: string, place: string, restoresTo: (e: AppItemEntry) => string): AppItemStore {
  return {
    id,
    place,
    restoresTo,
    writeBack: (entry) => {
      throw new Error(`Nothing in this app restores ${entry.name}.`);
    },
    records: { exists: () => false, remove: () => {}, restoredBy: () => undefined },
  };
}

export function registerDefaultAppItemStores(po32Library: AppItemStore): void {
  registerAppItemStore(po32Library);
  if (!registry.has('po33-backups')) registerAppItemStore(notYetRestorable('po33-backups', 'PO-33 Backups', () => 'PO-33 Backups'));
  if (!registry.has('po33-kit')) registerAppItemStore(notYetRestorable('po33-kit', 'PO-33 Samples', kitRestoresTo));
}

/** Tests only. */
export function resetAppItemStores(): void {
  registry.clear();
}
