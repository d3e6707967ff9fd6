import { describe, expect, it, vi } from 'vitest';
import {
  createZipWriter, dosDateTime, exportKitForCorvel, kitEntryName, kitExportLabel, kitZipExport, ZIP_PIECE_BYTES, type KitExportStream,
} from './kitZip';
import { slotRenderer } from './slotRenderer';
import { defaultSlot, renderSlot, type Po33KitSlot } from './slots';

function sink() {
  const pieces: Uint8Array[] = [];
  return {
    pieces,
    write: (b: Uint8Array) => {
      pieces.push(b.slice());
    },
    bytes() {
      const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of pieces) {
        out.set(p, at);
        at += p.length;
      }
      return out;
    },
  };
}

/** Reads an archive by its end record and central directory, checking each local header against it. */
function readZip(bytes: Uint8Array) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  expect(v.getUint32(end, true)).toBe(0x06054b50);
  expect([v.getUint16(end + 4, true), v.getUint16(end + 6, true), v.getUint16(end + 20, true)]).toEqual([0, 0, 0]);
  const count = v.getUint16(end + 8, true);
  expect(v.getUint16(end + 10, true)).toBe(count);
  const cdSize = v.getUint32(end + 12, true);
  const cdStart = v.getUint32(end + 16, true);
  expect(cdStart + cdSize).toBe(end);
  const entries = [];
  let at = cdStart;
  for (let i = 0; i < count; i++) {
    expect(v.getUint32(at, true)).toBe(0x02014b50);
    const fixed = [4, 6, 8, 10].map((o) => v.getUint16(at + o, true));
    expect(fixed).toEqual([20, 20, 2048, 0]);
    const nameLength = v.getUint16(at + 28, true);
    expect([30, 32, 34, 36].map((o) => v.getUint16(at + o, true))).toEqual([0, 0, 0, 0]);
    expect(v.getUint32(at + 38, true)).toBe(0);
    const e = {
      time: v.getUint16(at + 12, true), date: v.getUint16(at + 14, true), crc: v.getUint32(at + 16, true),
      size: v.getUint32(at + 20, true), size2: v.getUint32(at + 24, true), offset: v.getUint32(at + 42, true),
      name: new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength)),
    };
    const h = e.offset;
    expect(v.getUint32(h, true)).toBe(0x04034b50);
    expect([4, 6, 8].map((o) => v.getUint16(h + o, true))).toEqual([20, 2048, 0]);
    expect([v.getUint16(h + 10, true), v.getUint16(h + 12, true)]).toEqual([e.time, e.date]);
    expect([v.getUint32(h + 14, true), v.getUint32(h + 18, true), v.getUint32(h + 22, true)]).toEqual([e.crc, e.size, e.size]);
    expect([v.getUint16(h + 26, true), v.getUint16(h + 28, true)]).toEqual([nameLength, 0]);
    const data = bytes.subarray(h + 30 + nameLength, h + 30 + nameLength + e.size);
    entries.push({ ...e, data });
    at += 46 + nameLength;
  }
  return entries;
}

// Bitwise CRC-32 (reflected 0xEDB88320), independent of the library the writer uses.
function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

const when = new Date(2024, 6, 9, 13, 45, 31);

describe('kitZipExport', () => {
  it('writes stored entries, central directory and end record as the format lays them out', async () => {
    const s = sink();
    const zip = kitZipExport(s, when);
    const digits = new TextEncoder().encode('123456789');
    await zip.add('03 Kick.wav', digits);
    await zip.add('09 Zoë.wav', new Uint8Array(0));
    await zip.finish();
    const entries = readZip(s.bytes());
    expect(entries.map((e) => e.name)).toEqual(['03 Kick.wav', '09 Zoë.wav']);
    expect(entries[0].crc).toBe(0xcbf43926);
    expect(Array.from(entries[0].data)).toEqual(Array.from(digits));
    expect(entries[1]).toMatchObject({ crc: 0, size: 0, size2: 0, offset: 30 + 11 + 9 });
    expect(entries[0].time).toBe((13 << 11) | (45 << 5) | 15);
    expect(entries[0].date).toBe((44 << 9) | (7 << 5) | 9);
  });

  it('hands the sink pieces of exactly 4 MiB, the last one shorter', async () => {
    const s = sink();
    const zip = kitZipExport(s, when);
    const big = Uint8Array.from({ length: 5_000_000 }, (_, i) => (i * 7) & 255);
    await zip.add('a.wav', big);
    await zip.add('b.wav', big.subarray(0, 4_000_000));
    expect(s.pieces.map((p) => p.length)).toEqual([ZIP_PIECE_BYTES, ZIP_PIECE_BYTES]);
    await zip.finish();
    expect(s.pieces.slice(0, 2).map((p) => p.length)).toEqual([ZIP_PIECE_BYTES, ZIP_PIECE_BYTES]);
    expect(s.pieces[2].length).toBeLessThan(ZIP_PIECE_BYTES);
    const entries = readZip(s.bytes());
    expect(entries.map((e) => e.crc)).toEqual([crc32(big), crc32(big.subarray(0, 4_000_000))]);
  });

  it.each([
    ['an entry that would pass the largest offset', { maxOffset: 74, maxEntries: 65535 }, 'add'],
    ['an end record that would pass it', { maxOffset: 30 + 5 + 40 + 46 + 5 + 21, maxEntries: 65535 }, 'finish'],
    ['more entries than the format counts', { maxOffset: 0xffffffff, maxEntries: 0 }, 'finish'],
  ] as const)('refuses %s without writing half an entry', async (_, limits, step) => {
    const s = sink();
    const zip = createZipWriter(s, when, limits);
    const add = zip.add('a.wav', new Uint8Array(40));
    if (step === 'add') {
      await expect(add).rejects.toThrow('the export is too large for a ZIP file');
      await zip.finish();
      expect(s.bytes().length).toBe(22);
      return;
    }
    await add;
    await expect(zip.finish()).rejects.toThrow('the export is too large for a ZIP file');
    expect(s.bytes().length).toBe(0);
  });

  it('refuses entries after finish, and a second finish does nothing', async () => {
    const s = sink();
    const zip = kitZipExport(s, when);
    await zip.finish();
    await zip.finish();
    expect(s.bytes().length).toBe(22);
    await expect(zip.add('a.wav', new Uint8Array(1))).rejects.toThrow('the archive is already finished');
  });

  it('dates before 1980 as year 0', () => {
    expect(dosDateTime(new Date(1975, 0, 2, 0, 0, 1)).date).toBe((1 << 5) | 2);
  });
});

describe('kit entries', () => {
  it.each([
    [3, 'Kick', '03 Kick.wav'],
    [9, 'a/b', '09 a_b.wav'],
    [9, '', '09 Slot 9.wav'],
    [12, ' <?> ', '12 ___.wav'],
    [16, ' \\:*"| ', '16 _____.wav'],
    [1, '  pad  ', '01 pad.wav'],
  ])('slot %s with %j is %s', (slot, name, entry) => {
    expect(kitEntryName(slot, name)).toBe(entry);
  });

  it.each([[1, '1 sound for Corvel'], [2, '2 sounds for Corvel']])('labels %s', (n, label) => {
    expect(kitExportLabel(n)).toBe(label);
  });
});

describe('exportKitForCorvel', () => {
  const encodeWav = (samples: Float32Array) => new Uint8Array(44 + 2 * samples.length);
  const withSound = (n: number, name: string, seconds: number, patch: Partial<Po33KitSlot> = {}): Po33KitSlot => ({
    ...defaultSlot(n), source: { sampleRate: 48000, name, data: new Float32Array(seconds * 48000).fill(0.1) }, ...patch,
  });
  function stream(done: string | null | 'cancelled' = '/home/me/Downloads/po33-kit-for-corvel.zip') {
    const s = sink();
    const st = { ...s, done: vi.fn(async () => done), abort: vi.fn(async () => {}) } satisfies KitExportStream & object;
    return st;
  }

  it('adds the sounding slots in slot order, at their real length with Long Sample off, rate changes done by the given resampler', async () => {
    const st = stream();
    const slots = Array.from({ length: 16 }, (_, i) => defaultSlot(i + 1));
    slots[11] = withSound(12, 'Snare', 1);
    slots[2] = withSound(3, 'Pad', 2, { longSample: { enabled: true, semitones: 12 } });
    slots[0] = { ...withSound(1, 'Low', 1), source: { sampleRate: 44100, name: 'Low', data: new Float32Array(44100).fill(0.2) } };
    // Stands in for the native resampler: the right length, every sample at the input's level.
    const resample = vi.fn(async (x: Float32Array, from: number, to: number) =>
      new Float32Array(Math.floor((x.length * to) / from)).fill(x.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));
    const written: Float32Array[] = [];
    const open = vi.fn(() => st);
    const out = await exportKitForCorvel(slots, {
      open, render: slotRenderer(resample), encodeWav: (x) => (written.push(x), encodeWav(x)), now: () => when,
    });
    expect(open).toHaveBeenCalledWith('po33-kit-for-corvel.zip');
    expect(out).toEqual({ kind: 'saved', path: '/home/me/Downloads/po33-kit-for-corvel.zip', count: 3 });
    const entries = readZip(st.bytes());
    expect(entries.map((e) => e.name)).toEqual(['01 Low.wav', '03 Pad.wav', '12 Snare.wav']);
    expect(resample.mock.calls.map((c) => [c[0].length, c[1], c[2]])).toEqual([[44100, 44100, 48000]]);
    // The resampler's samples, normalised to -1 dBFS as a render is (measured at the source's rate).
    expect(written[0]).toHaveLength(48000);
    expect(written[0].every((v) => Math.abs(v - 10 ** (-1 / 20)) < 1e-6)).toBe(true);
    expect(entries[1].size).toBe(44 + 2 * 96000);
    expect(st.abort).not.toHaveBeenCalled();
  });

  it('does nothing for a kit without sounds', async () => {
    const open = vi.fn();
    expect(await exportKitForCorvel([defaultSlot(1)], { open, render: renderSlot, encodeWav })).toEqual({ kind: 'nothing' });
    expect(open).not.toHaveBeenCalled();
  });

  it('aborts when every slot is empty after trimming', async () => {
    const st = stream();
    const slot = withSound(2, 'x', 1, { edits: { ...defaultSlot(2).edits, trimStart: 1 } });
    expect(await exportKitForCorvel([slot], { open: () => st, render: renderSlot, encodeWav })).toEqual({ kind: 'allEmpty' });
    expect(st.abort).toHaveBeenCalledOnce();
    expect(st.done).not.toHaveBeenCalled();
  });

  it.each([
    ['the writer', { encodeWav: () => { throw new Error('disk full'); } }, 'disk full'],
    ['the resampler', { render: async () => { throw new Error('po33_resample failed'); } }, 'po33_resample failed'],
  ])('aborts on a failure of %s, logs a failed abort, and passes the failure on', async (_, failing, message) => {
    const st = stream();
    st.abort.mockRejectedValueOnce(new Error('busy'));
    const logFailure = vi.fn();
    await expect(exportKitForCorvel([withSound(1, 'a', 1)], { open: () => st, render: renderSlot, encodeWav, logFailure, ...failing })).rejects.toThrow(message);
    expect(st.abort).toHaveBeenCalledOnce();
    expect(logFailure).toHaveBeenCalledWith('Abort PO-33 kit export', expect.any(Error));
  });

  it('answers cancelled when the folder choice was cancelled', async () => {
    const st = stream('cancelled');
    expect(await exportKitForCorvel([withSound(1, 'a', 1)], { open: () => st, render: renderSlot, encodeWav })).toEqual({ kind: 'cancelled' });
  });
});
