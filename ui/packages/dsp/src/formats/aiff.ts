// AIFF and AIFF-C read by hand: the platform decoders of the web views disagree on it.
import type { AudioAsset } from './audioAsset';

export interface AiffMarker {
  id: number;
  position: number;
  name: string;
}

export interface AiffAppl {
  signature: string;
  bytes: Uint8Array;
}

export interface AiffResult {
  asset: AudioAsset;
  bitDepth: number;
  isAifc: boolean;
  compressionType?: string;
  markers: AiffMarker[];
  appl: AiffAppl[];
}

function fourCC(b: Uint8Array, at: number): string {
  return String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
}

/** The 80-bit IEEE extended float of the COMM chunk's rate. */
function extended(view: DataView, at: number): number {
  const signExp = view.getUint16(at);
  const hi = view.getUint32(at + 2);
  const lo = view.getUint32(at + 6);
  const exponent = signExp & 0x7fff;
  if (exponent === 0 && hi === 0 && lo === 0) return 0;
  const mantissa = hi * 2 ** 32 + lo;
  const value = mantissa * 2 ** (exponent - 16383 - 63);
  return signExp & 0x8000 ? -value : value;
}

export function readAiff(input: Uint8Array): AiffResult {
  const b = input;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (b.length < 12 || fourCC(b, 0) !== 'FORM') throw new Error('not an AIFF (no FORM)');
  const formType = fourCC(b, 8);
  if (formType !== 'AIFF' && formType !== 'AIFC') throw new Error(`unexpected FORM type ${formType}`);
  const isAifc = formType === 'AIFC';

  let channels = 0;
  let frameCount = 0;
  let bits = 0;
  let rate = 0;
  let compressionType: string | undefined;
  let sound: { start: number; end: number } | null = null;
  const markers: AiffMarker[] = [];
  const appl: AiffAppl[] = [];

  for (let at = 12; at + 8 <= b.length;) {
    const id = fourCC(b, at);
    const size = view.getUint32(at + 4);
    const d = at + 8;
    const end = Math.min(b.length, d + size);
    if (id === 'COMM' && d + 18 <= b.length) {
      channels = view.getUint16(d);
      frameCount = view.getUint32(d + 2);
      bits = view.getUint16(d + 6);
      rate = extended(view, d + 8);
      if (isAifc && size >= 22 && d + 22 <= b.length) compressionType = fourCC(b, d + 18);
    } else if (id === 'SSND') {
      const offset = d + 8 <= b.length ? view.getUint32(d) : 0;
      if (size < 8 || offset > size - 8) throw new Error('invalid SSND chunk');
      const start = d + 8 + offset;
      // A file cut short keeps the whole frames it still holds.
      sound = { start: Math.min(start, b.length), end: Math.min(b.length, start + size - 8 - offset) };
    } else if (id === 'MARK' && d + 2 <= end) {
      const count = view.getUint16(d);
      let m = d + 2;
      for (let i = 0; i < count && m + 7 <= end; i++) {
        const length = b[m + 6];
        let name = '';
        for (let k = 0; k < length && m + 7 + k < end; k++) name += String.fromCharCode(b[m + 7 + k]);
        markers.push({ id: view.getUint16(m), position: view.getUint32(m + 2), name });
        const entry = 7 + length;
        m += entry + (entry & 1);
      }
    } else if (id === 'APPL' && d + 4 <= end) {
      appl.push({ signature: fourCC(b, d), bytes: b.slice(d + 4, end) });
    }
    at = d + size + (size & 1);
  }

  if (!sound) throw new Error('AIFF has no SSND');
  if (channels < 1) throw new Error('AIFF COMM declares no channels');

  type Reader = (at: number) => number;
  let width: number;
  let read: Reader;
  const type = compressionType;
  if (type === undefined || type === 'NONE' || type === 'none' || type === 'twos' || type === 'sowt') {
    if (bits < 1 || bits > 32) throw new Error(`unsupported AIFF sample size ${bits} bits`);
    width = Math.ceil(bits / 8);
    const le = type === 'sowt';
    switch (width) {
      case 1: read = (p) => view.getInt8(p) / 128; break;
      case 2: read = (p) => view.getInt16(p, le) / 32768; break;
      case 3: read = le
        ? (p) => (((b[p + 2] << 24) | (b[p + 1] << 16) | (b[p] << 8)) >> 8) / 8388608
        : (p) => (((b[p] << 24) | (b[p + 1] << 16) | (b[p + 2] << 8)) >> 8) / 8388608;
        break;
      default: read = (p) => view.getInt32(p, le) / 2147483648;
    }
  } else if (type === 'fl32' || type === 'FL32') {
    width = 4;
    read = (p) => view.getFloat32(p);
  } else if (type === 'fl64' || type === 'FL64') {
    width = 8;
    read = (p) => view.getFloat64(p);
  } else {
    throw new Error(`unsupported AIFF-C compression type '${type}'`);
  }

  const frameBytes = width * channels;
  const whole = Math.floor((sound.end - sound.start) / frameBytes);
  const frames = frameCount === 0 ? whole : Math.min(frameCount, whole);
  const out: Float32Array[] = [];
  for (let c = 0; c < channels; c++) out.push(new Float32Array(frames));
  for (let f = 0, p = sound.start; f < frames; f++) {
    for (let c = 0; c < channels; c++, p += width) out[c][f] = read(p);
  }
  return {
    asset: { channels: out, sampleRate: rate, frameCount: frames },
    bitDepth: bits,
    isAifc,
    ...(compressionType !== undefined ? { compressionType } : {}),
    markers,
    appl,
  };
}
