// WAV headers read without the platform decoder: where the samples are and how they
// are coded. Refusals are console lines and null, never throws.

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

function fourCC(b: Uint8Array, at: number): string {
  return String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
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

function refuse(text: string): null {
  console.error(`[parseWavHeader] ${text}`);
  return null;
}

export function parseWavHeader(buffer: ArrayBuffer | ArrayBufferView): WavHeader | null {
  const b = asBytes(buffer);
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
