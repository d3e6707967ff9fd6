// The page's one way to the content library: every plugin command as a method, with
// one error class, the member-path check on replies, byte transfers and change events.
import { isDesktopShell, type InvokeArgs, Listeners } from '@kestrine/native';
import { LibraryError, toLibraryError } from './errors';
import { libraryKinds } from './kinds';
import { invalidMemberPaths } from './memberPaths';
import { base64ToBytes, bytesToBase64, transferLimiter } from './transfer';
import type {
  AppItemRequest, AssetManifest, AssetOutcome, BinDeleteReport, KindRegistration, LegacyImportResult,
  LibraryEvent, NameClash, Op, PurgeReport, RecycleEntry, StagedObject,
} from './types';

export const uploadLimit = 536_870_912;
export const pieceSize = 1_048_576;
export const pieceConcurrency = 2;

const PREFIX = 'plugin:fenwright-library|';

/**
 * `after`: send only once that call has been answered; `stableBody`: the raw body stays
 * unchanged until the call settles, so a large one is handed over off the page's thread
 * (see the native `invoke`).
 */
export interface SendOptions {
  after?: Promise<unknown>;
  stableBody?: boolean;
}
export type InvokeFn = (command: string, args?: InvokeArgs, options?: SendOptions) => Promise<unknown>;

export interface LibraryClientOptions {
  invoke?: InvokeFn;
  checkPaths?: boolean;
  binaryTransport?: 'raw' | 'pieces';
}

type Listener = (event: LibraryEvent) => void;
type Json = Record<string, unknown>;

const shellInvoke: InvokeFn = async (command, args, options) => {
  const native = await import('@kestrine/native');
  return native.invoke(command, args, options);
};

/** Leaves out keys whose value the caller left undefined. */
function argsOf(pairs: Json): Json {
  const out: Json = {};
  for (const [k, v] of Object.entries(pairs)) if (v !== undefined) out[k] = v;
  return out;
}

function toBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply) && reply.every((n) => typeof n === 'number')) return Uint8Array.from(reply as number[]);
  throw new LibraryError('unknown', 'read_object returned something that is not bytes');
}

const idOf = (v: unknown): string => String((v as { id?: unknown } | null)?.id);
const assetIdOf = (v: unknown): string => idOf((v as { asset?: unknown } | null)?.asset);

export function openNativeLibrary(options: LibraryClientOptions = {}) {
  const invoke = options.invoke ?? shellInvoke;
  const checkPaths = options.checkPaths ?? true;
  // Raw bodies unless a caller asks for pieces: the desktop shell always takes raw bodies.
  const pieces = options.binaryTransport === 'pieces';
  const listeners = new Listeners<[LibraryEvent]>((err) => console.error('library event listener failed', err));
  const limiter = transferLimiter(pieceConcurrency);

  const emit = (events: LibraryEvent[]): void => {
    for (const event of events) {
      listeners.notify(event);
    }
  };

  async function send<T>(
    command: string, args?: InvokeArgs, events?: (reply: T) => LibraryEvent[], options?: SendOptions,
  ): Promise<T> {
    let reply: T;
    try {
      reply = (await (options ? invoke(PREFIX + command, args, options) : invoke(PREFIX + command, args))) as T;
    } catch (err) {
      throw toLibraryError(err);
    }
    if (checkPaths && command !== 'read_object' && command !== 'stage_abort') {
      const problems = invalidMemberPaths(reply);
      if (problems.length > 0) {
        throw new LibraryError('invalid-path', `${command} returned invalid member paths: ${problems.join(', ')}`);
      }
    }
    if (events) emit(events(reply));
    return reply;
  }

  const recycleChanged: LibraryEvent = { type: 'recycle-changed' };
  const journalAny: LibraryEvent = { type: 'journal-changed', opIds: [] };
  const journalOf = (reply: unknown): LibraryEvent[] => [{ type: 'journal-changed', opIds: [idOf(reply)] }];
  const restored = (reply: AssetOutcome): LibraryEvent[] => [
    { type: 'assets-changed', assetIds: [assetIdOf(reply)] }, recycleChanged, journalAny,
  ];
  const deletedSome = (reply: BinDeleteReport): LibraryEvent[] =>
    (reply?.deleted?.length ?? 0) > 0 ? [recycleChanged, journalAny] : [recycleChanged];

  async function stageInPieces(bytes: Uint8Array): Promise<StagedObject> {
    return limiter.run(async () => {
      const id = await send<string>('stage_begin');
      try {
        // A piece goes out only once the one before it is answered (the offsets must
        // follow on), but it is encoded while that one is on its way.
        let sending: Promise<unknown> | undefined;
        for (let offset = 0; offset < bytes.length; offset += pieceSize) {
          const chunk = bytesToBase64(bytes.subarray(offset, offset + pieceSize));
          const next = send('stage_append', { id, offset, chunk }, undefined, sending && { after: sending });
          // After a failed piece this one is neither sent nor awaited: its rejection only
          // repeats that failure.
          next.catch(() => undefined);
          if (sending) await sending;
          sending = next;
        }
        if (sending) await sending;
        return await send<StagedObject>('stage_finish', { id });
      } catch (err) {
        try {
          await send('stage_abort', { id });
        } catch {
          // The failed step's error is the one the caller needs.
        }
        throw err;
      }
    });
  }

  async function readInPieces(hash: string): Promise<Uint8Array> {
    return limiter.run(async () => {
      let piece = await send<{ data: string; total: number }>('read_object_chunk', { hash, offset: 0, len: pieceSize });
      const total = piece.total;
      const out = new Uint8Array(total);
      let position = 0;
      for (;;) {
        const data = base64ToBytes(piece.data);
        out.set(data.subarray(0, Math.max(0, total - position)), position);
        position += data.length;
        if (position >= total) return out;
        if (data.length === 0) throw new LibraryError('corrupt', `object ${hash} ended at ${position} of ${total} bytes`);
        piece = await send('read_object_chunk', { hash, offset: position, len: pieceSize });
      }
    });
  }

  return {
    status: () => send<unknown>('status'),
    registerKinds: async (kinds: KindRegistration[]): Promise<void> => {
      await send('register_kinds', { kinds });
    },
    /** The caller leaves `bytes` unchanged until this settles. */
    async stageBytes(bytes: Uint8Array): Promise<StagedObject> {
      if (bytes.length > uploadLimit) {
        throw new LibraryError('too-large', `${bytes.length} bytes is over the ${uploadLimit} byte upload limit`);
      }
      if (pieces) return stageInPieces(bytes);
      // Copying a large body into a Blob at once holds up the page: the native side copies
      // it a slice at a time and posts it from a worker instead.
      return send<StagedObject>('stage_bytes', bytes, undefined, { stableBody: true });
    },
    importAsset: (request: unknown) =>
      send<AssetOutcome>('import', { request }, (r) => [{ type: 'assets-changed', assetIds: [assetIdOf(r)] }, journalAny]),
    listAssets: (query?: unknown) => send<{ items: AssetManifest[]; total: number }>('list_assets', { query: query ?? {} }),
    getAsset: (id: string) => send<AssetManifest>('get_asset', { id }),
    renameAsset: (id: string, name: string, onNameClash?: NameClash) =>
      send<AssetOutcome>('rename_asset', argsOf({ id, name, onNameClash }), (r) => [{ type: 'assets-changed', assetIds: [assetIdOf(r)] }]),
    updateAsset: (id: string, update: unknown) =>
      send<AssetManifest>('update_asset', { id, update }, (r) => [{ type: 'assets-changed', assetIds: [idOf(r)] }]),
    deleteAsset: (id: string) =>
      send<RecycleEntry>('delete_asset', { id }, () => [{ type: 'assets-changed', assetIds: [id] }, recycleChanged, journalAny]),
    async readObject(hash: string): Promise<Uint8Array> {
      if (pieces) return readInPieces(hash);
      return toBytes(await send<unknown>('read_object', { hash }));
    },
    exportAsset: (id: string, destDir: string, onNameClash?: NameClash) =>
      send<{ files: string[] }>('export_asset', argsOf({ id, destDir, onNameClash })),
    saveCopy: (id: string, onNameClash?: NameClash) => send<unknown>('save_copy', argsOf({ id, onNameClash })),
    saveCopyEntry: (entryId: string, onNameClash?: NameClash) => send<unknown>('save_copy_entry', argsOf({ entryId, onNameClash })),
    saveCopyEntries: (entryIds: string[], onNameClash?: NameClash) => send<unknown>('save_copy_entries', argsOf({ entryIds, onNameClash })),
    saveCopyAvailable: () => send<unknown>('save_copy_available'),
    recycleList: () => send<RecycleEntry[]>('recycle_list'),
    recycleRestore: (entryId: string, onNameClash?: NameClash) =>
      send<AssetOutcome>('recycle_restore', argsOf({ entryId, onNameClash }), restored),
    recycleUndoDelete: (entryId: string, undoToken: string, onNameClash?: NameClash) =>
      send<AssetOutcome>('recycle_undo_delete', argsOf({ entryId, undoToken, onNameClash }), restored),
    recyclePin: (entryId: string, pinned: boolean) =>
      send<RecycleEntry>('recycle_pin', { entryId, pinned }, () => [recycleChanged]),
    recycleDelete: (entryId: string) => send<BinDeleteReport>('recycle_delete', { entryId }, deletedSome),
    recycleEmpty: (entryIds: string[]) => send<BinDeleteReport>('recycle_empty', { entryIds }, deletedSome),
    recycleCapture: (request: unknown) => send<RecycleEntry>('recycle_capture', { request }, () => [recycleChanged, journalAny]),
    recycleAssignDevice: (entryId: string, deviceInstanceId: string) =>
      send<RecycleEntry>('recycle_assign_device', { entryId, deviceInstanceId }, () => [recycleChanged]),
    recyclePlanRestore: (entryId: string, context: unknown) => send<unknown>('recycle_plan_restore', { entryId, context }),
    recycleFinishCaptureRestore: async (entryId: string, opId: string): Promise<void> => {
      await send('recycle_finish_capture_restore', { entryId, opId }, () => [recycleChanged]);
    },
    recyclePutAppItem: (request: AppItemRequest) =>
      send<RecycleEntry>('recycle_put_app_item', { request }, () => [recycleChanged, journalAny]),
    recycleBeginAppRestore: (entryId: string, undoToken?: string) =>
      send<Op>('recycle_begin_app_restore', argsOf({ entryId, undoToken }), journalOf),
    recycleFinishAppRestore: async (entryId: string, opId: string): Promise<void> => {
      await send('recycle_finish_app_restore', { entryId, opId }, () => [recycleChanged, { type: 'journal-changed', opIds: [opId] }]);
    },
    recycleCancelAppRestore: (opId: string, error?: string) =>
      send<Op>('recycle_cancel_app_restore', argsOf({ opId, error }), journalOf),
    recycleImportLegacy: (entries: unknown[]) =>
      send<LegacyImportResult[]>('recycle_import_legacy', { entries }, (r) =>
        (Array.isArray(r) && r.some((x) => x?.outcome === 'imported') ? [recycleChanged, journalAny] : [])),
    purgeExpired: () =>
      send<PurgeReport>('purge_expired', undefined, (r) => ((r?.purged?.length ?? 0) > 0 ? [recycleChanged] : [])),
    journalBegin: (begin: unknown) => send<Op>('journal_begin', { begin }, journalOf),
    journalAttachRecovery: (opId: string, entryId: string) => send<Op>('journal_attach_recovery', { opId, entryId }, journalOf),
    journalAdvance: (opId: string, state: string, detail?: unknown) =>
      send<Op>('journal_advance', argsOf({ opId, state, detail }), journalOf),
    journalFail: (opId: string, error: string, outcomeKnown: boolean) =>
      send<Op>('journal_fail', { opId, error, outcomeKnown }, journalOf),
    journalResolve: (opId: string, resolution: string) => send<Op>('journal_resolve', { opId, resolution }, journalOf),
    journalList: (unsettledOnly = false) => send<Op[]>('journal_list', { unsettledOnly }),
    devicesList: () => send<unknown[]>('devices_list'),
    deviceSighted: (sighting: unknown) => send<unknown>('device_sighted', { sighting }, () => [{ type: 'devices-changed' }]),
    deviceBind: (familyId: string, modelId: string, name: string) =>
      send<unknown>('device_bind', { familyId, modelId, name }, () => [{ type: 'devices-changed' }]),
    deviceRename: (id: string, name: string) => send<unknown>('device_rename', { id, name }, () => [{ type: 'devices-changed' }]),
    gc: () => send<unknown>('gc'),
    subscribe(listener: Listener): () => void {
      return listeners.add(listener);
    },
  };
}

export type LibraryClient = ReturnType<typeof openNativeLibrary>;

let shared: Promise<LibraryClient> | null = null;

export const NEEDS_APP_TEXT = 'The Recycle Bin needs the desktop or mobile app.';

/** The app's shared client; the kinds are registered once per successful open. */
export function openLibrary(): Promise<LibraryClient> {
  if (shared) return shared;
  const opening = (async () => {
    if (!isDesktopShell()) throw new Error(NEEDS_APP_TEXT);
    const client = openNativeLibrary();
    await client.registerKinds(libraryKinds.map(({ id, label }) => ({ id, label })));
    return client;
  })();
  shared = opening;
  // A failed open is forgotten so the next call starts again.
  opening.catch(() => {
    if (shared === opening) shared = null;
  });
  return opening;
}

/** Tests only: forget the shared client. */
export function resetOpenLibrary(): void {
  shared = null;
}
