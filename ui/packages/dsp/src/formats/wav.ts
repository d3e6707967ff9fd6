// WAV files, read and written in one place: headers and chunk walks, the 16-bit mono files
// the application saves, the 24-bit files of the toolkit's exports and of the takes sent to
// the native decoder (which reads 24-bit PCM losslessly), and the plain PCM header of joined
// takes. Header refusals are console lines and null, never throws.

const fourCC = (b: Uint8Array, at: number): string => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);

const writeFourCC = (out: Uint8Array, at: number, s: string) => {
  for (let i = 0; i < 4; i++) out[at + i] = s.charCodeAt(i) & 0xff;
};

export interface PcmLayout {
  channels: number;
  sampleRate: number;
  bitsPerSample: number;
}

/** The 44-byte RIFF/WAVE header of plain PCM (format code 1) at the start of `out`; `riffExtra` counts bytes after the data. */
export function writePcmWavHeader(out: Uint8Array, layout: PcmLayout, dataBytes: number, riffExtra = 0): void {
  const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
  const block = layout.channels * (layout.bitsPerSample / 8);
  writeFourCC(out, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes + riffExtra, true);
  writeFourCC(out, 8, 'WAVE');
  writeFourCC(out, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, layout.channels, true);
  view.setUint32(24, layout.sampleRate, true);
  view.setUint32(28, layout.sampleRate * block, true);
  view.setUint16(32, block, true);
  view.setUint16(34, layout.bitsPerSample, true);
  writeFourCC(out, 36, 'data');
  view.setUint32(40, dataBytes, true);
}

/**
 * Walks the chunks of a RIFF/WAVE file, calling `visit` with each chunk's id, start and
 * declared size until it answers true. False when the bytes are not RIFF/WAVE.
 */
export function walkWavChunks(b: Uint8Array, visit: (id: string, at: number, size: number, view: DataView) => boolean | void): boolean {
  if (b.length < 12 || fourCC(b, 0) !== 'RIFF' || fourCC(b, 8) !== 'WAVE') return false;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  for (let at = 12; at + 8 <= b.length;) {
    const size = view.getUint32(at + 4, true);
    if (visit(fourCC(b, at), at, size, view)) break;
    at += 8 + size + (size & 1);
  }
  return true;
}

/** The channel count of a WAV's "fmt " chunk, or null for anything else. */
export function wavChannelCount(bytes: Uint8Array): number | null {
  let channels: number | null = null;
  walkWavChunks(bytes, (id, at, _size, view) => {
    if (id !== 'fmt ' || at + 12 > bytes.length) return false;
    channels = view.getUint16(at + 10, true);
    return true;
  });
  return channels;
}

/** A WAV's length in seconds: its data (clipped to the file) over the byte rate; null when unknown. */
export function wavSeconds(bytes: Uint8Array): number | null {
  let byteRate = 0;
  let seconds: number | null = null;
  walkWavChunks(bytes, (id, at, size, view) => {
    if (id === 'fmt ' && at + 20 <= bytes.length) byteRate = view.getUint32(at + 16, true);
    if (id !== 'data' || byteRate <= 0) return false;
    seconds = Math.min(size, bytes.length - at - 8) / byteRate;
    return true;
  });
  return seconds;
}

// ---- the 16-bit mono writer -------------------------------------------------------------

/** RIFF/WAVE bytes of 16-bit PCM mono; samples are clamped to -1..1 and truncated toward zero. */
export function writeMonoWav16(samples: ArrayLike<number>, sampleRate: number): Uint8Array {
  const n = samples.length;
  const bytes = new Uint8Array(44 + 2 * n);
  const view = new DataView(bytes.buffer);
  writePcmWavHeader(bytes, { channels: 1, sampleRate, bitsPerSample: 16 }, 2 * n);
  // Written through an Int16Array on little-endian hosts: one store per sample.
  const pcm = new Int16Array(bytes.buffer, 44, n);
  const le = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
  for (let i = 0; i < n; i++) {
    let x = samples[i];
    x = x > 1 ? 1 : x < -1 ? -1 : x;
    // `| 0` truncates toward zero; NaN fails both comparisons above and stores 0.
    const v = x < 0 ? (x * 32768) | 0 : (x * 32767) | 0;
    if (le) pcm[i] = v;
    else view.setInt16(44 + 2 * i, v, true);
  }
  return bytes;
}

export function monoWavBlob(samples: ArrayLike<number>, sampleRate: number): Blob {
  return new Blob([writeMonoWav16(samples, sampleRate) as BlobPart], { type: 'audio/wav' });
}

// ---- the 24-bit writer -----------------------------------------------------------------

export interface AudioLike {
  numberOfChannels: number;
  length: number;
  sampleRate: number;
  getChannelData(index: number): ArrayLike<number>;
}

export interface EncodeWavOptions {
  /** RIFF INFO tags ("INAM", "ICMT", ...) to texts; empty texts are left out. */
  info?: Record<string, string>;
}

const utf8 = new TextEncoder();

function infoChunk(info: Record<string, string> | undefined): Uint8Array | null {
  const entries = Object.entries(info ?? {})
    .filter(([, value]) => typeof value === 'string' && value.length > 0)
    .map(([tag, value]) => ({ tag, text: utf8.encode(value) }));
  if (entries.length === 0) return null;
  let size = 4; // "INFO"
  for (const e of entries) size += 8 + e.text.length + 1 + ((e.text.length + 1) & 1);
  const out = new Uint8Array(8 + size);
  const view = new DataView(out.buffer);
  const ascii = (at: number, s: string) => writeFourCC(out, at, s);
  ascii(0, 'LIST');
  view.setUint32(4, size, true);
  ascii(8, 'INFO');
  let at = 12;
  for (const e of entries) {
    ascii(at, e.tag);
    view.setUint32(at + 4, e.text.length + 1, true);
    out.set(e.text, at + 8);
    at += 8 + e.text.length + 1 + ((e.text.length + 1) & 1); // the zero and pad bytes are already 0
  }
  return out;
}

export function encodeWav(audio: AudioLike, bits: 24, options: EncodeWavOptions = {}): Uint8Array {
  if (bits !== 24) throw new Error('Only 24-bit WAV files are written.');
  const channels = audio.numberOfChannels;
  const length = audio.length;
  if (!(channels >= 1)) throw new Error('Audio must contain at least one channel.');
  if (!Number.isInteger(length) || length < 0) throw new Error('Audio length must be a non-negative integer.');
  const dataSize = length * channels * 3;
  const list = infoChunk(options.info);
  const extra = list ? (dataSize & 1) + list.length : 0;
  const out = new Uint8Array(44 + dataSize + extra);
  writePcmWavHeader(out, { channels, sampleRate: audio.sampleRate, bitsPerSample: 24 }, dataSize, extra);

  const data: ArrayLike<number>[] = [];
  for (let c = 0; c < channels; c++) data.push(audio.getChannelData(c));
  const stride = channels * 3;
  for (let c = 0; c < channels; c++) {
    const src = data[c];
    const have = Math.min(src.length, length);
    let at = 44 + c * 3;
    for (let i = 0; i < have; i++, at += stride) {
      let v = src[i];
      // NaN counts as silence; everything else is clamped to full scale.
      if (!(v > -1)) v = v === v ? -1 : 0;
      else if (v > 1) v = 1;
      const s = Math.round(v < 0 ? v * 8388608 : v * 8388607);
      out[at] = s & 0xff;
      out[at + 1] = (s >> 8) & 0xff;
      out[at + 2] = (s >> 16) & 0xff;
    }
    // Missing samples stay 0: the buffer starts zeroed.
  }
  if (list) out.set(list, 44 + dataSize + (dataSize & 1));
  return out;
}

/** A two-channel 24-bit WAV of a take, the form the native take reader takes losslessly. */
export function encodeStereoWav(left: Float32Array, right: Float32Array, sampleRate: number): Uint8Array {
  const channels = [left, right];
  return encodeWav({
    numberOfChannels: 2,
    length: Math.min(left.length, right.length),
    sampleRate,
    getChannelData: (i) => channels[i],
  }, 24);
}

// ---- header reading -----------------------------------------------------------------------

export interface WavHeader {
  audioFormat: number;
  channels: number;
  sampleRate: number;
  bitsPerSample: number;
  dataStart: number;
  dataSize: number;
  /** dataStart + dataSize as declared; may lie beyond the file, so readers must clip. */
  dataEnd: number;
  formatString: string;
  channelMask: number;
}

const WAVE_FORMAT_EXTENSIBLE = 0xfffe;
// Bytes 2..15 of every KSDATAFORMAT_SUBTYPE GUID; the first two carry the format code.
const SUBTYPE_SUFFIX = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

export function asBytes(buffer: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (buffer instanceof Uint8Array) return buffer;
  if (ArrayBuffer.isView(buffer)) return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  return new Uint8Array(buffer);
}

function formatString(code: number, bits: number): string {
  if (code === 3) return `f${bits}`;
  switch (bits) {
    case 8: return 'u8';
    case 16: return 's16';
    case 24: return 's24';
    case 32: return 's32';
    default: return `s${bits}`;
  }
}

function loudRefusal(text: string): null {
  console.error(`[parseWavHeader] ${text}`);
  return null;
}

const quietRefusal = (): null => null;

export function parseWavHeader(buffer: ArrayBuffer | ArrayBufferView): WavHeader | null {
  return readWavHeader(asBytes(buffer), loudRefusal);
}

/**
 * The header of a plain PCM file (format code 1), else null without a word: for a probe that
 * hands every other file (float, compressed, not a WAV) to a decoder, where none of them fail.
 */
export function plainPcmHeader(buffer: ArrayBuffer | ArrayBufferView): WavHeader | null {
  const header = readWavHeader(asBytes(buffer), quietRefusal);
  return header && header.audioFormat === 1 ? header : null;
}

function readWavHeader(b: Uint8Array, refuse: (text: string) => null): WavHeader | null {
  if (b.length < 12) return refuse('Too short for a RIFF/WAVE header');
  if (fourCC(b, 0) !== 'RIFF') return refuse('Not a RIFF file');
  if (fourCC(b, 8) !== 'WAVE') return refuse('Not a WAVE file');
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let fmt: { code: number; channels: number; rate: number; bits: number; mask: number } | null = null;
  let dataStart = -1;
  let dataSize = 0;
  for (let at = 12; at < b.length - 8;) {
    const id = fourCC(b, at);
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ') {
      if (at + 24 > b.length) return refuse('Truncated fmt chunk');
      let code = view.getUint16(at + 8, true);
      let mask = 0;
      if (code === WAVE_FORMAT_EXTENSIBLE && size >= 40) {
        if (at + 32 <= b.length) mask = view.getUint32(at + 28, true);
        const guid = at + 32;
        if (guid + 16 <= b.length) {
          if (!SUBTYPE_SUFFIX.every((v, i) => b[guid + 2 + i] === v)) {
            return refuse('WAVE_FORMAT_EXTENSIBLE rejected: subformat GUID suffix does not match canonical KSDATAFORMAT_SUBTYPE');
          }
          code = view.getUint16(guid, true);
        }
      }
      fmt = { code, channels: view.getUint16(at + 10, true), rate: view.getUint32(at + 12, true), bits: view.getUint16(at + 22, true), mask };
    } else if (id === 'data') {
      dataStart = at + 8;
      dataSize = size;
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (dataStart < 0 || dataSize === 0) return refuse('No data chunk found');
  // Without a format the sample layout is unknown; nothing can be read from such a file.
  if (!fmt) return refuse('No fmt chunk found');
  return {
    audioFormat: fmt.code,
    channels: fmt.channels,
    sampleRate: fmt.rate,
    bitsPerSample: fmt.bits,
    dataStart,
    dataSize,
    dataEnd: dataStart + dataSize,
    formatString: formatString(fmt.code, fmt.bits),
    channelMask: fmt.mask,
  };
}

/** The header of a plain PCM file (format code 1), else null. */
export function parseWavFile(buffer: ArrayBuffer | ArrayBufferView): WavHeader | null {
  const header = parseWavHeader(buffer);
  if (!header) return null;
  if (header.audioFormat !== 1) {
    console.error('[parseWavFile] Not PCM format (audioFormat =', header.audioFormat, ')');
    return null;
  }
  return header;
}
