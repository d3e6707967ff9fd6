// WAVs as DAWs export them (16, 24 or 32-bit integer or 32-bit float PCM, any channel
// count a decoder mixes, extensible headers, RF64), read straight into one mono channel:
// their samples need no decoder, so a worker can read a long file without the page's audio
// context. Plain 16- or 24-bit mono or stereo files can also be decoded in pieces.
import { plainPcmHeader, type WavHeader } from './wav';

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

export interface MonoPcm {
  samples: Float32Array;
  sampleRate: number;
}

/**
 * The header of a whole, plain 16- or 24-bit PCM WAV, mono or stereo, with its frame size;
 * else null. `size` is the whole file's length when `bytes` holds only its start.
 */
export function plainPcmWav(bytes: Uint8Array, size = bytes.length): (WavHeader & { block: number }) | null {
  const header = plainPcmHeader(bytes);
  if (!header || (header.bitsPerSample !== 16 && header.bitsPerSample !== 24) || (header.channels !== 1 && header.channels !== 2)) return null;
  if (!(header.sampleRate >= 3000 && header.sampleRate <= 768000)) return null;
  const block = header.channels * (header.bitsPerSample / 8);
  // Only data that lies whole inside the file, in whole frames: the platform reads it the same way.
  if (header.dataEnd > size || header.dataSize % block !== 0) return null;
  return { ...header, block };
}

/** How a readable WAV's samples are stored, as the native resampler names it ("s24le" ...). */
export type WavSampleKind = 's16le' | 's24le' | 's32le' | 'f32le';

/** A WAV whose samples this toolkit reads itself: where they lie and how. */
export interface ReadableWav {
  kind: WavSampleKind;
  channels: number;
  sampleRate: number;
  /** Bytes per frame. */
  block: number;
  dataStart: number;
  frames: number;
}

/** The most channels a decoder mixes (the web platform's audio buffers' limit). */
export const MAX_READ_CHANNELS = 32;

const fourCC = (b: Uint8Array, at: number): string => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
// Bytes 2..15 of every KSDATAFORMAT_SUBTYPE GUID; the first two carry the format code.
const SUBTYPE_SUFFIX = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

/**
 * The layout of a WAV of 16, 24 or 32-bit integer or 32-bit float samples, 1 to 32 channels,
 * at 3 to 768 kHz, with at least one frame whose data lies whole in the file, in whole frames
 * (RIFF, RF64 or BW64; a data size of 0xFFFFFFFF runs to the file's end); else null, without
 * a word, for the decoder to take. `size` is the whole file's length when `bytes` holds only its start.
 */
export function readableWav(bytes: Uint8Array, size = bytes.length): ReadableWav | null {
  if (bytes.length < 12 || fourCC(bytes, 8) !== 'WAVE') return null;
  const container = fourCC(bytes, 0);
  const wide = container === 'RF64' || container === 'BW64';
  if (container !== 'RIFF' && !wide) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let fmt: { code: number; channels: number; rate: number; bits: number } | null = null;
  let wideData: number | null = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = fourCC(bytes, at);
    const chunk = view.getUint32(at + 4, true);
    if (id === 'ds64' && at + 32 <= bytes.length) {
      wideData = view.getUint32(at + 16, true) + view.getUint32(at + 20, true) * 2 ** 32;
    } else if (id === 'fmt ') {
      if (at + 24 > bytes.length) return null;
      let code = view.getUint16(at + 8, true);
      if (code === 0xfffe) {
        const guid = at + 32;
        if (chunk < 40 || guid + 16 > bytes.length || !SUBTYPE_SUFFIX.every((v, i) => bytes[guid + 2 + i] === v)) return null;
        code = view.getUint16(guid, true);
      }
      fmt = { code, channels: view.getUint16(at + 10, true), rate: view.getUint32(at + 12, true), bits: view.getUint16(at + 22, true) };
    } else if (id === 'data') {
      if (!fmt) return null;
      const { code, channels, rate, bits } = fmt;
      const kind: WavSampleKind | null = code === 1
        ? (bits === 16 ? 's16le' : bits === 24 ? 's24le' : bits === 32 ? 's32le' : null)
        : code === 3 && bits === 32 ? 'f32le' : null;
      if (!kind || !(channels >= 1 && channels <= MAX_READ_CHANNELS) || !(rate >= 3000 && rate <= 768000)) return null;
      const block = channels * (bits / 8);
      const dataStart = at + 8;
      let dataSize = wide && chunk === 0xffffffff ? wideData : chunk;
      // A writer that never came back to fill in the size: the data runs to the file's end.
      if (dataSize === null || (chunk === 0xffffffff && !wide)) dataSize = Math.floor((size - dataStart) / block) * block;
      if (dataStart + dataSize > size || dataSize % block !== 0 || dataSize === 0) return null;
      return { kind, channels, sampleRate: rate, block, dataStart, frames: dataSize / block };
    }
    at += 8 + chunk + (chunk & 1);
  }
  return null;
}

const WIDTH: Record<WavSampleKind, number> = { s16le: 2, s24le: 3, s32le: 4, f32le: 4 };

/**
 * Frames [first, end) of `data` (the WAV's frames from its first) mixed to mono into
 * out[first, end), as the platform's decode and `downmixToMono` give them: each sample as
 * f32 (integers over 2^15, 2^23 or 2^31), the channels added in f32, then divided by their count.
 */
function mixFrames(wav: ReadableWav, data: Uint8Array, out: Float32Array, first: number, end: number): void {
  const { channels, kind } = wav;
  const width = WIDTH[kind];
  const at = data.byteOffset;
  const aligned = littleEndian && at % width === 0 && kind !== 's24le';
  const whole = aligned ? null : data;
  // Aligned little-endian data is read through a typed array of its own kind: many times
  // faster than a DataView over a long file.
  const words = !aligned ? null
    : kind === 's16le' ? new Int16Array(data.buffer, at, data.byteLength / 2)
      : kind === 's32le' ? new Int32Array(data.buffer, at, data.byteLength / 4)
        : new Float32Array(data.buffer, at, data.byteLength / 4);
  const scale = kind === 's16le' ? 1 / 32768 : kind === 's24le' ? 1 / 8388608 : kind === 's32le' ? 1 / 2147483648 : 1;
  const view = whole && new DataView(whole.buffer, whole.byteOffset, whole.byteLength);
  // Mono and stereo, nearly every file, get loops of their own: a call per sample costs
  // several times the conversion over a long file.
  if (words && channels <= 2) {
    if (channels === 1) for (let i = first; i < end; i++) out[i] = words[i] * scale;
    else for (let i = first, j = 2 * first; i < end; i++, j += 2) out[i] = Math.fround(Math.fround(words[j] * scale) + Math.fround(words[j + 1] * scale)) / 2;
    return;
  }
  if (kind === 's24le' && channels <= 2) {
    const b = data;
    if (channels === 1) {
      for (let i = first, k = 3 * first; i < end; i++, k += 3) out[i] = (b[k] | (b[k + 1] << 8) | ((b[k + 2] << 24) >> 8)) * scale;
    } else {
      for (let i = first, k = 6 * first; i < end; i++, k += 6) {
        const l = (b[k] | (b[k + 1] << 8) | ((b[k + 2] << 24) >> 8)) * scale;
        const r = (b[k + 3] | (b[k + 4] << 8) | ((b[k + 5] << 24) >> 8)) * scale;
        out[i] = Math.fround(l + r) / 2;
      }
    }
    return;
  }
  const sample = words
    ? (i: number) => words[i] * scale
    : kind === 's24le'
      ? (i: number) => { const b = 3 * i; return (whole![b] | (whole![b + 1] << 8) | ((whole![b + 2] << 24) >> 8)) * scale; }
      : kind === 's16le' ? (i: number) => view!.getInt16(2 * i, true) * scale
        : kind === 's32le' ? (i: number) => view!.getInt32(4 * i, true) * scale
          : (i: number) => view!.getFloat32(4 * i, true);
  if (channels === 1) {
    for (let i = first; i < end; i++) out[i] = sample(i);
  } else if (channels === 2) {
    for (let i = first, j = 2 * first; i < end; i++, j += 2) out[i] = Math.fround(Math.fround(sample(j)) + Math.fround(sample(j + 1))) / 2;
  } else {
    for (let i = first, j = channels * first; i < end; i++) {
      let sum = 0;
      for (let c = 0; c < channels; c++, j++) sum = Math.fround(sum + Math.fround(sample(j)));
      out[i] = sum / channels;
    }
  }
}

/**
 * The file's samples mixed to mono, as the platform's decode and `downmixToMono` give them;
 * null when the file is not a WAV this toolkit reads (see `readableWav`).
 */
export function readPcmWavMono(bytes: Uint8Array, options: { inPlace?: boolean } = {}): MonoPcm | null {
  const wav = readableWav(bytes);
  if (!wav) return null;
  const { frames, block } = wav;
  let start = bytes.byteOffset + wav.dataStart;
  let data = bytes.subarray(wav.dataStart, wav.dataStart + frames * block);
  // Data at an offset its samples can't be read from as words is moved to one they can:
  // within the file's own buffer when it may be written over (the header's bytes before it
  // are read already), else into a new one. Fresh memory costs more in first-touch page
  // faults than the conversion itself.
  const width = WIDTH[wav.kind];
  if (littleEndian && wav.kind !== 's24le' && start % width !== 0) {
    if (options.inPlace) {
      const to = wav.dataStart - (start % 4);
      bytes.copyWithin(to, wav.dataStart, wav.dataStart + data.length);
      data = bytes.subarray(to, to + data.length);
      start = bytes.byteOffset + to;
    } else data = data.slice();
  }
  // A frame of four bytes or more and its mono float: frame i is read before its float is
  // written over it, so the samples can take the file's own memory.
  const inPlace = options.inPlace && littleEndian && block >= 4 && data.buffer === bytes.buffer && start % 4 === 0;
  const out = inPlace ? new Float32Array(bytes.buffer, start, frames) : new Float32Array(frames);
  mixFrames(wav, data, out, 0, frames);
  return { samples: out, sampleRate: wav.sampleRate };
}

/** How much of a file is read first to see whether it is a plain PCM WAV. */
const HEAD_BYTES = 1 << 16;

/**
 * `readPcmWavMono` of a file, reading the rest only when its start shows a plain PCM WAV;
 * the samples may lie inside the buffer the file was read into.
 */
export async function readPcmWavFileMono(file: Blob): Promise<MonoPcm | null> {
  const head = new Uint8Array(await file.slice(0, HEAD_BYTES).arrayBuffer());
  if (!readableWav(head, file.size)) return null;
  // The file's buffer is this reader's own: the samples may be written over its bytes.
  return readPcmWavMono(new Uint8Array(await file.arrayBuffer()), { inPlace: true });
}
