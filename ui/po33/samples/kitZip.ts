// The kit archive for Corvel: a stored-entry ZIP written as a stream of 4 MiB pieces, so
// the archive is never whole in memory.
import CRC32 from 'crc-32';
import { plural } from '@kestrine/ui';
import { OUTPUT_RATE, type Po33KitSlot, type SlotRender } from './slots';

export const KIT_ARCHIVE_NAME = 'po33-kit-for-corvel.zip';
export const ZIP_MAX_OFFSET = 0xffffffff;
export const ZIP_MAX_ENTRIES = 65535;
export const ZIP_PIECE_BYTES = 4 * 1024 * 1024;
const UTF8_NAMES = 2048;
const VERSION = 20;

export interface ZipSink {
  write(bytes: Uint8Array): Promise<void> | void;
}

export interface ZipWriter {
  add(name: string, bytes: Uint8Array): Promise<void>;
  finish(): Promise<void>;
}

interface Entry {
  name: Uint8Array;
  crc: number;
  size: number;
  offset: number;
}

export interface ZipLimits {
  maxOffset: number;
  maxEntries: number;
}

export function dosDateTime(now: Date): { time: number; date: number } {
  return {
    time: (now.getHours() << 11) | (now.getMinutes() << 5) | Math.floor(now.getSeconds() / 2),
    date: (Math.max(now.getFullYear() - 1980, 0) << 9) | ((now.getMonth() + 1) << 5) | now.getDate(),
  };
}

/** The writer with its limits open to tests; the export uses the ZIP format's own. */
export function createZipWriter(
  sink: ZipSink, now: Date, limits: ZipLimits = { maxOffset: ZIP_MAX_OFFSET, maxEntries: ZIP_MAX_ENTRIES },
): ZipWriter {
  const { time, date } = dosDateTime(now);
  const entries: Entry[] = [];
  const encoder = new TextEncoder();
  let piece = new Uint8Array(ZIP_PIECE_BYTES);
  let filled = 0;
  let offset = 0;
  let finished = false;

  const emit = async (bytes: Uint8Array) => {
    let at = 0;
    while (at < bytes.length) {
      const n = Math.min(bytes.length - at, ZIP_PIECE_BYTES - filled);
      piece.set(bytes.subarray(at, at + n), filled);
      filled += n;
      at += n;
      if (filled === ZIP_PIECE_BYTES) {
        // The next piece is made only once the sink is done with this one, so at most one
        // piece is held; a fresh one because the sink may keep what it was given.
        await sink.write(piece);
        piece = new Uint8Array(ZIP_PIECE_BYTES);
        filled = 0;
      }
    }
    offset += bytes.length;
  };

  const tooLarge = () => new Error('the export is too large for a ZIP file');

  return {
    async add(name, bytes) {
      if (finished) throw new Error('the archive is already finished');
      const nameBytes = encoder.encode(name);
      if (offset + 30 + nameBytes.length + bytes.length > limits.maxOffset) throw tooLarge();
      const crc = CRC32.buf(bytes) >>> 0;
      const header = new Uint8Array(30 + nameBytes.length);
      const v = new DataView(header.buffer);
      v.setUint32(0, 0x04034b50, true);
      v.setUint16(4, VERSION, true);
      v.setUint16(6, UTF8_NAMES, true);
      v.setUint16(8, 0, true);
      v.setUint16(10, time, true);
      v.setUint16(12, date, true);
      v.setUint32(14, crc, true);
      v.setUint32(18, bytes.length, true);
      v.setUint32(22, bytes.length, true);
      v.setUint16(26, nameBytes.length, true);
      v.setUint16(28, 0, true);
      header.set(nameBytes, 30);
      const entry = { name: nameBytes, crc, size: bytes.length, offset };
      await emit(header);
      await emit(bytes);
      entries.push(entry);
    },

    async finish() {
      if (finished) return;
      finished = true;
      const start = offset;
      for (const e of entries) {
        const central = new Uint8Array(46 + e.name.length);
        const v = new DataView(central.buffer);
        v.setUint32(0, 0x02014b50, true);
        v.setUint16(4, VERSION, true);
        v.setUint16(6, VERSION, true);
        v.setUint16(8, UTF8_NAMES, true);
        v.setUint16(10, 0, true);
        v.setUint16(12, time, true);
        v.setUint16(14, date, true);
        v.setUint32(16, e.crc, true);
        v.setUint32(20, e.size, true);
        v.setUint32(24, e.size, true);
        v.setUint16(28, e.name.length, true);
        // Extra, comment, disk, internal and external attributes stay 0.
        v.setUint32(42, e.offset, true);
        central.set(e.name, 46);
        await emit(central);
      }
      if (entries.length > limits.maxEntries || offset + 22 > limits.maxOffset) throw tooLarge();
      const end = new Uint8Array(22);
      const v = new DataView(end.buffer);
      v.setUint32(0, 0x06054b50, true);
      v.setUint16(8, entries.length, true);
      v.setUint16(10, entries.length, true);
      v.setUint32(12, offset - start, true);
      v.setUint32(16, start, true);
      await emit(end);
      if (filled > 0) {
        // A view, not a copy: a second piece-sized buffer would double what the writer holds.
        const last = piece.subarray(0, filled);
        piece = new Uint8Array(0);
        filled = 0;
        await sink.write(last);
      }
    },
  };
}

export function kitZipExport(sink: ZipSink, now: Date): ZipWriter {
  return createZipWriter(sink, now);
}

/** "NN name.wav", the name's unsafe characters as underscores; "Slot N" when nothing is left. */
export function kitEntryName(slot: number, soundName: string | null | undefined): string {
  const cleaned = (soundName ?? '').replace(/[\\/:*?"<>|]/g, '_').trim();
  return `${String(slot).padStart(2, '0')} ${cleaned || `Slot ${slot}`}.wav`;
}

export const kitExportLabel = (count: number) => `${plural(count, 'sound')} for Corvel`;

export interface KitExportStream extends ZipSink {
  /** Where the file went (null when the platform does not say), or "cancelled". */
  done(): Promise<string | null | 'cancelled'>;
  abort(): Promise<void>;
}

export interface KitExportDeps {
  open(fileName: string): KitExportStream;
  /** The page's slot render (rate changes done natively); asked with Long Sample off. */
  render(slot: Po33KitSlot): SlotRender | null | Promise<SlotRender | null>;
  /** The 16-bit mono WAV writer. */
  encodeWav(samples: Float32Array, sampleRate: number): Uint8Array;
  now?: () => Date;
  /** Logs a failed abort ("Abort PO-33 kit export"). */
  logFailure?(action: string, error: unknown): void;
}

export type KitExportOutcome =
  | { kind: 'nothing' }
  | { kind: 'cancelled' }
  | { kind: 'allEmpty' }
  | { kind: 'saved'; path: string | null; count: number };

/** The slot's WAV at its real pitch and length; its float render is let go before the entry is written. */
async function entryBytes(slot: Po33KitSlot, deps: KitExportDeps): Promise<Uint8Array | null> {
  const render = await deps.render({ ...slot, longSample: { ...slot.longSample, enabled: false } });
  return render ? deps.encodeWav(render.audio, OUTPUT_RATE) : null;
}

/**
 * Renders slots 1 to 16 one at a time at their real pitch and length (Long Sample off) into
 * the archive. Any failure aborts the stream, so no partial file is left, and is rethrown.
 */
export async function exportKitForCorvel(slots: readonly Po33KitSlot[], deps: KitExportDeps): Promise<KitExportOutcome> {
  if (!slots.some((s) => s.source && s.source.data.length > 0)) return { kind: 'nothing' };
  const stream = deps.open(KIT_ARCHIVE_NAME);
  const abort = async () => {
    try {
      await stream.abort();
    } catch (error) {
      deps.logFailure?.('Abort PO-33 kit export', error);
    }
  };
  try {
    const zip = kitZipExport(stream, deps.now?.() ?? new Date());
    let count = 0;
    for (const slot of [...slots].sort((a, b) => a.slot - b.slot)) {
      const wav = await entryBytes(slot, deps);
      if (!wav) continue;
      await zip.add(kitEntryName(slot.slot, slot.source?.name), wav);
      count++;
    }
    await zip.finish();
    if (count === 0) {
      await abort();
      return { kind: 'allEmpty' };
    }
    const path = await stream.done();
    if (path === 'cancelled') return { kind: 'cancelled' };
    return { kind: 'saved', path, count };
  } catch (error) {
    await abort();
    throw error;
  }
}
