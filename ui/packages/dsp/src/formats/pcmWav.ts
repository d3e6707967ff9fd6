// Plain 16- or 24-bit PCM WAV, mono or stereo, read straight into one mono channel: its
// samples need no decoder, so a worker can read a long file without the page's audio context.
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

/**
 * The file's samples mixed to mono, as the platform's decode and `downmixToMono` give them
 * (integers over 2^15 or 2^23, channels added in single precision and halved); null when
 * the file is not a plain PCM WAV.
 */
export function readPcmWavMono(bytes: Uint8Array, options: { inPlace?: boolean } = {}): MonoPcm | null {
  const wav = plainPcmWav(bytes);
  if (!wav) return null;
  const frames = wav.dataSize / wav.block;
  if (frames === 0) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset + wav.dataStart, wav.dataSize);
  const stereo = wav.channels === 2;
  const start = bytes.byteOffset + wav.dataStart;
  // A 16-bit stereo frame and its mono float take four bytes each: frame i is read before its
  // float is written over it, so the samples can take the file's own memory (a long file's
  // fresh buffer costs more in first-touch page faults than the conversion itself).
  const inPlace = options.inPlace && littleEndian && stereo && wav.bitsPerSample === 16 && start % 4 === 0;
  const out = inPlace ? new Float32Array(bytes.buffer, start, frames) : new Float32Array(frames);
  if (wav.bitsPerSample === 16) {
    const scale = 1 / 32768;
    // Indexing an aligned Int16Array directly reads a long file many times faster than the
    // DataView or a per-sample call; data at an odd offset is copied to an aligned buffer first.
    const ints = littleEndian && start % 2 === 0
      ? new Int16Array(bytes.buffer, start, wav.dataSize / 2)
      : littleEndian ? new Int16Array(bytes.slice(wav.dataStart, wav.dataEnd).buffer) : null;
    if (ints && stereo) for (let i = 0, j = 0; i < frames; i++, j += 2) out[i] = Math.fround(ints[j] * scale + ints[j + 1] * scale) / 2;
    else if (ints) for (let i = 0; i < frames; i++) out[i] = ints[i] * scale;
    else if (stereo) for (let i = 0; i < frames; i++) out[i] = Math.fround(view.getInt16(4 * i, true) * scale + view.getInt16(4 * i + 2, true) * scale) / 2;
    else for (let i = 0; i < frames; i++) out[i] = view.getInt16(2 * i, true) * scale;
  } else {
    const scale = 1 / 8388608;
    const s24 = (at: number) => ((view.getUint8(at) | (view.getUint8(at + 1) << 8) | (view.getInt8(at + 2) << 16)) * scale);
    if (stereo) for (let i = 0, at = 0; i < frames; i++, at += 6) out[i] = Math.fround(s24(at) + s24(at + 3)) / 2;
    else for (let i = 0; i < frames; i++) out[i] = s24(i * 3);
  }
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
  if (!plainPcmWav(head, file.size)) return null;
  // The file's buffer is this reader's own: the samples may be written over its bytes.
  return readPcmWavMono(new Uint8Array(await file.arrayBuffer()), { inPlace: true });
}
