// The kit between visits: slot records in web storage ("kestrine"/"po33-kit"), each slot's
// samples as a raw float file in "po33-kits/kit", and cleared sounds on their way to the
// Recycle Bin under "dropped".
import { dbGet, dbPut } from '@kestrine/app-services';
import { defaultSlot, SLOT_COUNT, slotKind, slotLength, slotLengthWithout, type KitSource, type Po33KitSlot, type SlotLength } from './slots';

export const KIT_FOLDER = 'po33-kits/kit';
export const KIT_STORE_ID = 'po33-kit';
export const KIT_FILE_PATTERN = /^slot-\d{1,2}-[A-Za-z0-9-]+\.f32$/;
export const isKitFileName = (name: unknown): name is string => typeof name === 'string' && KIT_FILE_PATTERN.test(name);

export class KitLoadError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'KitLoadError';
  }
}

/** Native access to "po33-kits/kit" (absent outside the desktop shell). */
export interface KitFiles {
  /** File names; empty when the folder does not exist. */
  list(): Promise<string[]>;
  read(name: string): Promise<Uint8Array>;
  /** Writes in pieces of at most 1 MiB, creating the folder; resolves with the file's length as written. */
  write(name: string, bytes: Uint8Array): Promise<number>;
  remove(name: string): Promise<void>;
}

export interface KitDb {
  get(key: 'kit' | 'dropped'): Promise<unknown>;
  put(key: 'kit' | 'dropped', value: unknown): Promise<void>;
}

export interface KitBinMember {
  path: string;
  role: string;
  source: { staged: string };
}

export interface KitBinRequest {
  kind: 'po33.sound';
  name: string;
  origin: { appStore: typeof KIT_STORE_ID; recordId: string };
  members: KitBinMember[];
}

export interface KitBinEntry {
  name: string;
  item: { origin: { recordId: string } };
}

/** The Recycle Bin as the kit uses it (stageBinMember, binAppRecord, readAppItemMember). */
export interface KitBin {
  stage(displayName: string, path: string, role: string, bytes: Uint8Array): Promise<KitBinMember>;
  put(request: KitBinRequest, removeLocal: () => Promise<void>): Promise<unknown>;
  readMember(entry: KitBinEntry, role: string): Promise<Uint8Array>;
}

export interface KitStoreDeps {
  db: KitDb;
  files: KitFiles | null;
  bin: KitBin | null;
  newId?: () => string;
  log?: (level: 'warn' | 'info', text: string) => void;
}

export interface StoredSource {
  sampleRate: number;
  name: string;
  file: string;
  frames: number;
}

/**
 * `length`: what the slot renders to, kept with the record so the page can show its tiles
 * and meter before the samples are read (absent in kits saved before it was kept).
 */
export type StoredSlot = Omit<Po33KitSlot, 'source'> & { source: StoredSource | null; length?: SlotLength | null };

/** A slot as its tile shows it, from the stored record alone. */
export interface SlotPreview {
  slot: number;
  /** The source's name, or null when the slot is empty. */
  name: string | null;
  longSample: boolean;
  length: SlotLength | null;
}

export interface StoredKit {
  version: 2;
  slots: StoredSlot[];
}

type Dropped = Record<string, StoredSlot>;

const isV2 = (v: unknown): v is StoredKit =>
  !!v && typeof v === 'object' && !Array.isArray(v) && (v as StoredKit).version === 2 && Array.isArray((v as StoredKit).slots);

function newUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.floor(Math.random() * 1_000_000_000)}`;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** The floats as stored (little-endian): on a little-endian page a view of them, since a long sound's copy holds up the page. */
export function floatsToBytes(data: Float32Array): Uint8Array {
  if (littleEndian) return new Uint8Array(data.buffer, data.byteOffset, data.length * 4);
  const bytes = new Uint8Array(data.length * 4);
  const v = new DataView(bytes.buffer);
  data.forEach((x, i) => v.setFloat32(i * 4, x, true));
  return bytes;
}

export function bytesToFloats(bytes: Uint8Array): Float32Array {
  const n = Math.floor(bytes.length / 4);
  if (littleEndian) return new Float32Array(bytes.slice(0, n * 4).buffer);
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Float32Array.from({ length: n }, (_, i) => v.getFloat32(i * 4, true));
}

/** Floats over a read's bytes: a view when they fill their own aligned buffer (no copy), else a copy. */
function ownFloats(bytes: Uint8Array): Float32Array {
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.byteLength % 4 === 0;
  return littleEndian && whole && bytes.buffer instanceof ArrayBuffer ? new Float32Array(bytes.buffer) : bytesToFloats(bytes);
}

/** Sixteen slots, each stored one laid over its default (matched by its number, else its place). */
function completeSlots<T extends { slot?: number }>(stored: readonly T[], fill: (slot: Po33KitSlot, stored: T) => Po33KitSlot): Po33KitSlot[] {
  return Array.from({ length: SLOT_COUNT }, (_, i) => {
    const n = i + 1;
    const s = stored.find((x) => x && x.slot === n) ?? (stored[i] && stored[i].slot === undefined ? stored[i] : undefined);
    return s ? fill({ ...defaultSlot(n), ...s, slot: n } as Po33KitSlot, s) : defaultSlot(n);
  });
}

const isLength = (v: unknown): v is SlotLength => {
  const l = v as SlotLength;
  return !!l && typeof l === 'object' && Number.isFinite(l.seconds) && l.seconds >= 0 && Number.isFinite(l.originalSeconds)
    && l.originalSeconds >= 0 && typeof l.shortened === 'boolean';
};

/** The kept length of a stored slot: null for none, undefined when not kept (or not readable). */
const keptLength = (slot: StoredSlot): SlotLength | null | undefined => (slot.length === null || isLength(slot.length) ? slot.length : undefined);

function withoutLength<T extends { length?: unknown }>(slot: T): Omit<T, 'length'> {
  const { length: _, ...rest } = slot;
  return rest;
}

/** The record a bin member holds: as earlier versions wrote it, so any version restores it right. */
function binRecord(slot: StoredSlot): StoredSlot {
  const { restoredBy: _, length: __, ...rest } = slot;
  return rest;
}

export interface KitStore {
  loadKit(): Promise<Po33KitSlot[]>;
  /**
   * The tiles of the saved kit from its records alone (no samples read), or null when the
   * kit isn't saved on disk or a slot's length needs its samples.
   */
  loadPreview(): Promise<SlotPreview[] | null>;
  /**
   * The same tiles from the kit record this store last read or wrote, at once (null before
   * either): a page opened again draws them in its first frame, then checks them against
   * the stored record.
   */
  cachedPreview(): SlotPreview[] | null;
  /** `hold`: cleared sounds whose Undo is still offered; they wait in "dropped" instead of reaching the bin. */
  saveKit(slots: readonly Po33KitSlot[], options?: { hold?: ReadonlySet<string> }): Promise<void>;
  moveDroppedToBin(): Promise<number>;
  writeBackKitSound(entry: KitBinEntry, op: { opId: string }): Promise<string>;
  records: {
    exists(file: string): Promise<boolean>;
    remove(file: string): Promise<void>;
    restoredBy(file: string): Promise<string | undefined>;
  };
}

export function createKitStore(deps: KitStoreDeps): KitStore {
  const { db, files, bin } = deps;
  const newId = deps.newId ?? newUuid;
  /** Files this app removed during this run: never referenced again. */
  const removed = new Set<string>();
  /** The samples of each kit file this store wrote or read this run: a dropped sound is staged for the bin from them, not read back. */
  const samplesOf = new Map<string, Float32Array>();
  const forget = (file: string) => {
    removed.add(file);
    samplesOf.delete(file);
  };
  let queue: Promise<unknown> = Promise.resolve();
  let lastPreview: SlotPreview[] | null = null;

  // Every read and write of the kit record goes through these, so the tiles kept at hand
  // are those of the record as this store last saw it.
  const getKit = async (): Promise<unknown> => {
    const stored = await db.get('kit');
    lastPreview = previewOf(stored);
    return stored;
  };
  const putKit = async (kit: unknown): Promise<void> => {
    await db.put('kit', kit);
    lastPreview = previewOf(kit);
  };

  function previewOf(stored: unknown): SlotPreview[] | null {
    if (!files || !isV2(stored)) return null;
    const out: SlotPreview[] = [];
    for (const slot of completeSlots(stored.slots, (s) => s) as unknown as StoredSlot[]) {
      const src = slot.source;
      if (!src) {
        out.push({ slot: slot.slot, name: null, longSample: slot.longSample.enabled, length: null });
        continue;
      }
      if (!isKitFileName(src.file) || !Number.isInteger(src.frames) || !(src.sampleRate > 0)) return null;
      const length = keptLength(slot) ?? slotLengthWithout(slot, src.sampleRate, src.frames);
      if (length === undefined) return null;
      out.push({ slot: slot.slot, name: src.name, longSample: slot.longSample.enabled, length });
    }
    return out;
  }

  // Every save, sweep and write-back runs after the one before, whatever became of it.
  const queued = <T>(work: () => Promise<T>): Promise<T> => {
    const run = queue.then(work, work);
    queue = run.catch(() => {});
    return run;
  };

  const list = async () => (files ? files.list() : []);

  // The write's own count is checked: reading a long sound back just for its length costs
  // the page as much as the write.
  async function writeChecked(name: string, bytes: Uint8Array): Promise<void> {
    const back = await files!.write(name, bytes);
    if (back !== bytes.length) throw new Error(`${name} read back ${back} bytes, wrote ${bytes.length}`);
  }

  /** "dropped", with any key that is no kit file name left out (it would reach read and remove). */
  async function loadDropped(): Promise<Dropped> {
    const raw = await db.get('dropped');
    const out: Dropped = {};
    if (!raw || typeof raw !== 'object') return out;
    for (const [key, value] of Object.entries(raw as Dropped)) {
      if (isKitFileName(key)) out[key] = value;
      else deps.log?.('warn', `PO-33 kit: dropped a bad kit file name from the Recycle Bin queue: ${key}`);
    }
    return out;
  }

  const soundName = (slot: StoredSlot) => slot.source?.name || `Slot ${slot.slot}`;

  async function stageMembers(file: string, slot: StoredSlot): Promise<KitBinMember[]> {
    const name = soundName(slot);
    const record = new TextEncoder().encode(JSON.stringify(binRecord(slot)));
    const kept = samplesOf.get(file);
    const audio = kept ? floatsToBytes(kept) : await files!.read(file);
    return [await bin!.stage(name, 'slot.json', 'slot', record), await bin!.stage(name, file, 'audio', audio)];
  }

  async function binDropped(used: Set<string>, prestaged: Map<string, KitBinMember[]>, hold: ReadonlySet<string> = new Set()): Promise<number> {
    const dropped = await loadDropped();
    const onDisk = new Set(await list());
    let cleared = 0;
    for (const [file, slot] of Object.entries(dropped)) {
      if (used.has(file) || !slot?.source || !onDisk.has(file)) {
        delete dropped[file];
        cleared++;
        continue;
      }
      if (!bin || hold.has(file)) continue;
      try {
        const members = prestaged.get(file) ?? (await stageMembers(file, slot));
        await bin.put(
          { kind: 'po33.sound', name: soundName(slot), origin: { appStore: KIT_STORE_ID, recordId: file }, members },
          async () => {
            await files!.remove(file);
            forget(file);
          },
        );
        delete dropped[file];
        cleared++;
      } catch {
        // Stays in "dropped" for the next save or start-up.
      }
    }
    await db.put('dropped', dropped);
    return cleared;
  }

  function toStored(slot: Po33KitSlot, source: StoredSource | null): StoredSlot {
    const record: StoredSlot = { slot: slot.slot, source, edits: slot.edits, slices: slot.slices, longSample: slot.longSample };
    if (source) record.length = slotLength(slot);
    if (slot.restoredBy !== undefined) record.restoredBy = slot.restoredBy;
    return record;
  }

  async function save(slots: readonly Po33KitSlot[], hold: ReadonlySet<string> = new Set()): Promise<void> {
    if (!files) {
      await putKit(slots.map((s) => ({ ...s, source: s.source ? { sampleRate: s.source.sampleRate, name: s.source.name, data: s.source.data } : null })));
      return;
    }
    const onDisk = new Set(await files.list());
    const records: StoredSlot[] = [];
    const used = new Set<string>();
    for (const slot of slots) {
      const source = slot.source;
      if (!source) {
        records.push(toStored(slot, null));
        continue;
      }
      let file = source.file;
      if (!isKitFileName(file) || removed.has(file) || !onDisk.has(file)) {
        file = `slot-${slot.slot}-${newId()}.f32`;
        await writeChecked(file, floatsToBytes(source.data));
        source.file = file;
      }
      samplesOf.set(file, source.data);
      used.add(file);
      records.push(toStored(slot, { sampleRate: source.sampleRate, name: source.name, file, frames: source.data.length }));
    }

    const previous = await getKit();
    const dropped = await loadDropped();
    const prestaged = new Map<string, KitBinMember[]>();
    if (isV2(previous)) {
      for (const old of previous.slots) {
        const file = old?.source?.file;
        if (!isKitFileName(file) || used.has(file) || !onDisk.has(file)) continue;
        dropped[file] = old;
        if (!bin || hold.has(file)) continue;
        try {
          prestaged.set(file, await stageMembers(file, old));
        } catch {
          // Staged again when it is binned.
        }
      }
    }
    for (const file of Object.keys(dropped)) if (used.has(file)) delete dropped[file];
    await db.put('dropped', dropped);
    await putKit({ version: 2, slots: records } satisfies StoredKit);
    await binDropped(used, prestaged, hold);

    const stillDropped = await loadDropped();
    for (const file of onDisk) {
      if (!isKitFileName(file) || used.has(file) || file in stillDropped) continue;
      try {
        await files.remove(file);
        forget(file);
      } catch {
        // Left for the next save's sweep.
      }
    }
  }

  async function load(): Promise<Po33KitSlot[]> {
    const stored = await getKit();
    if (stored === undefined || stored === null) return completeSlots([], (s) => s);
    if (Array.isArray(stored)) {
      const slots = completeSlots(stored as Partial<Po33KitSlot>[], (slot, s) => {
        const src = s.source as (KitSource & { data: ArrayLike<number> }) | null | undefined;
        return { ...slot, source: src ? { sampleRate: src.sampleRate, name: src.name, data: Float32Array.from(src.data ?? []) } : null };
      });
      if (files) await queued(() => save(slots)).catch(() => {});
      return slots;
    }
    if (isV2(stored)) {
      if (!files) throw new KitLoadError('this kit is saved on disk, which this build cannot read');
      const slots = completeSlots(stored.slots, (s) => withoutLength(s as Po33KitSlot & { length?: unknown }) as Po33KitSlot);
      const sources = slots.map((slot) => slot.source as unknown as StoredSource | null);
      for (const src of sources) if (src && !isKitFileName(src.file)) throw new KitLoadError(`bad kit file name: ${src.file}`);
      // All files are asked for at once (one round trip each would add up); a failure is
      // reported for the first slot that has one, as a read in order would.
      const reads = await Promise.all(sources.map((src) => (src ? files.read(src.file).then(
        (bytes) => ({ bytes, err: null }),
        (err: unknown) => ({ bytes: null, err }),
      ) : null)));
      const loaded = slots.map((slot, i) => {
        const src = sources[i];
        const read = reads[i];
        if (!src || !read) return { ...slot, source: null };
        if (!read.bytes) throw new KitLoadError(`${src.file} could not be read: ${errorText(read.err)}`);
        const bytes = read.bytes;
        if (bytes.length !== src.frames * 4) throw new KitLoadError(`${src.file} is ${bytes.length} bytes, expected ${src.frames * 4}`);
        const data = ownFloats(bytes);
        samplesOf.set(src.file, data);
        return { ...slot, source: { sampleRate: src.sampleRate, name: src.name, data, file: src.file } };
      });
      if (stored.slots.some((s) => s?.source && keptLength(s) === undefined)) void queued(() => keepLengths(loaded)).catch(() => {});
      return loaded;
    }
    throw new KitLoadError('the saved kit is in a format this version does not know');
  }

  /** A kit saved before lengths were kept gets them, for slots still holding the sounds just read. */
  async function keepLengths(loaded: readonly Po33KitSlot[]): Promise<void> {
    const stored = await getKit();
    if (!isV2(stored)) return;
    let changed = false;
    const slots = stored.slots.map((s) => {
      const now = s && loaded[s.slot - 1];
      if (!s?.source || keptLength(s) !== undefined || !now?.source || now.source.file !== s.source.file) return s;
      const sameSettings = JSON.stringify([s.edits, s.slices, s.longSample]) === JSON.stringify([now.edits, now.slices, now.longSample]);
      if (!sameSettings || now.source.data.length !== s.source.frames) return s;
      changed = true;
      return { ...s, length: slotLength(now) };
    });
    if (changed) await putKit({ ...stored, slots });
  }

  async function preview(): Promise<SlotPreview[] | null> {
    await getKit();
    return lastPreview;
  }

  async function writeBack(entry: KitBinEntry, opId: string): Promise<string> {
    if (!files) throw new Error('PO-33 kit sounds restore in the desktop or mobile app.');
    const file = entry.item.origin.recordId;
    if (!isKitFileName(file)) throw new Error(`bad kit file name: ${file}`);
    if (!bin) throw new Error('PO-33 kit sounds restore in the desktop or mobile app.');
    const record = JSON.parse(new TextDecoder().decode(await bin.readMember(entry, 'slot'))) as StoredSlot;
    const audio = await bin.readMember(entry, 'audio');
    const stored = await getKit();
    let slots: StoredSlot[];
    if (stored === undefined || stored === null) slots = completeSlots([], (s) => s) as unknown as StoredSlot[];
    else if (isV2(stored)) slots = completeSlots(stored.slots, (s) => s) as unknown as StoredSlot[];
    else throw new Error('Open PO-33 Samples once, then restore this sound.');
    const empty = (n: number) => !slots[n - 1].source;
    const numbers = slots.map((s) => s.slot);
    const own = Number(record.slot);
    const target = (own >= 1 && own <= SLOT_COUNT && empty(own) ? own : undefined)
      ?? numbers.find((n) => empty(n) && slotKind(n) === slotKind(own))
      ?? numbers.find(empty);
    if (target === undefined) throw new Error('Every PO-33 kit slot has a sound. Clear one, then restore this sound.');
    await writeChecked(file, audio);
    removed.delete(file);
    const source = record.source ? { ...record.source, file } : null;
    // A kept length is the old slot's: a slot of the other kind renders to another length.
    slots[target - 1] = { ...withoutLength(record), source, slot: target, restoredBy: opId };
    await putKit({ version: 2, slots } satisfies StoredKit);
    return `PO-33 Samples, Slot ${target}`;
  }

  async function storedKit(): Promise<StoredKit | null> {
    const stored = await getKit();
    return isV2(stored) ? stored : null;
  }

  return {
    loadKit: load,
    loadPreview: preview,
    cachedPreview: () => lastPreview,
    saveKit: (slots, options) => queued(() => save(slots, options?.hold)),
    moveDroppedToBin: () => (files ? queued(async () => {
      const kit = await storedKit();
      if (!kit) return 0;
      const used = new Set(kit.slots.map((s) => s?.source?.file).filter(isKitFileName));
      return binDropped(used, new Map());
    }) : Promise.resolve(0)),
    writeBackKitSound: (entry, op) => queued(() => writeBack(entry, op.opId)),
    records: {
      exists: async (file) => !!files && (await files.list()).includes(file),
      async remove(file) {
        if (!files || !isKitFileName(file)) return;
        const kit = await storedKit();
        if (kit?.slots.some((s) => s?.source?.file === file)) return;
        await files.remove(file);
        forget(file);
      },
      restoredBy: async (file) => (await storedKit())?.slots.find((s) => s?.source?.file === file)?.restoredBy,
    },
  };
}

/** The store "po33-kit" of the page's database. */
export const kestrineKitDb: KitDb = {
  get: (key) => dbGet('po33-kit', key),
  put: (key, value) => dbPut('po33-kit', key, value),
};
