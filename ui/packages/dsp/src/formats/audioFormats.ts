// Known audio containers and how to tell them apart: by their bytes first, then by the
// MIME type, then by the file name.

export type AudioFormatId =
  | 'wav' | 'aiff' | 'mp3' | 'aac' | 'm4a' | 'flac' | 'ogg' | 'opus' | 'caf' | 'mp4' | 'mov' | 'webm';

export interface AudioFormat {
  id: AudioFormatId;
  label: string;
  extensions: readonly string[];
  mimeTypes: readonly string[];
}

export const audioFormats: readonly AudioFormat[] = [
  { id: 'wav', label: 'WAV', extensions: ['wav', 'wave'], mimeTypes: ['audio/wav', 'audio/x-wav', 'audio/wave', 'audio/vnd.wave', 'audio/x-pn-wav'] },
  { id: 'aiff', label: 'AIFF', extensions: ['aif', 'aiff', 'aifc'], mimeTypes: ['audio/aiff', 'audio/x-aiff', 'audio/aifc', 'audio/x-aifc'] },
  { id: 'mp3', label: 'MP3', extensions: ['mp3'], mimeTypes: ['audio/mpeg', 'audio/mp3', 'audio/x-mp3', 'audio/mpeg3', 'audio/x-mpeg'] },
  { id: 'aac', label: 'AAC', extensions: ['aac', 'adts'], mimeTypes: ['audio/aac', 'audio/aacp', 'audio/x-aac', 'audio/x-hx-aac-adts'] },
  { id: 'm4a', label: 'M4A', extensions: ['m4a', 'm4b', 'alac'], mimeTypes: ['audio/mp4', 'audio/x-m4a', 'audio/m4a', 'audio/mp4a-latm', 'audio/x-mp4'] },
  { id: 'flac', label: 'FLAC', extensions: ['flac'], mimeTypes: ['audio/flac', 'audio/x-flac'] },
  { id: 'ogg', label: 'Ogg Vorbis', extensions: ['ogg', 'oga'], mimeTypes: ['audio/ogg', 'audio/vorbis', 'audio/x-ogg', 'application/ogg', 'audio/x-vorbis+ogg'] },
  { id: 'opus', label: 'Opus', extensions: ['opus'], mimeTypes: ['audio/opus', 'audio/x-opus+ogg'] },
  { id: 'caf', label: 'CAF', extensions: ['caf'], mimeTypes: ['audio/x-caf', 'audio/caf'] },
  { id: 'mp4', label: 'MP4 (audio)', extensions: ['mp4', 'm4v'], mimeTypes: ['video/mp4', 'video/x-m4v', 'application/mp4'] },
  { id: 'mov', label: 'MOV (audio)', extensions: ['mov', 'qt'], mimeTypes: ['video/quicktime'] },
  { id: 'webm', label: 'WebM (audio)', extensions: ['webm', 'weba'], mimeTypes: ['audio/webm', 'video/webm'] },
];

export function audioFormat(id: string): AudioFormat {
  const found = audioFormats.find((f) => f.id === id);
  if (!found) throw new Error(`Unknown audio format: ${id}`);
  return found;
}

function text(bytes: Uint8Array, at: number, length: number): string {
  if (at + length > bytes.length) return '';
  let s = '';
  for (let i = at; i < at + length; i++) s += String.fromCharCode(bytes[i]);
  return s;
}

/** Where the audio starts after an ID3v2 tag (0 without one). */
function id3End(bytes: Uint8Array): number {
  if (bytes.length < 10 || text(bytes, 0, 3) !== 'ID3') return 0;
  const size = ((bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14) | ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
  return 10 + size + ((bytes[5] & 0x10) !== 0 ? 10 : 0);
}

function isMpegAudioFrame(bytes: Uint8Array, at: number): boolean {
  if (at + 4 > bytes.length) return false;
  const b1 = bytes[at + 1];
  const b2 = bytes[at + 2];
  return bytes[at] === 0xff && (b1 & 0xe0) === 0xe0 && ((b1 >> 3) & 3) !== 1 && ((b1 >> 1) & 3) === 1
    && (b2 >> 4) !== 0 && (b2 >> 4) !== 15 && ((b2 >> 2) & 3) !== 3;
}

function isAdtsFrame(bytes: Uint8Array, at: number): boolean {
  if (at + 7 > bytes.length) return false;
  return bytes[at] === 0xff && (bytes[at + 1] & 0xf6) === 0xf0 && ((bytes[at + 2] >> 2) & 15) < 13;
}

const AUDIO_BRANDS = new Set(['M4A ', 'M4B ', 'M4P ', 'F4A ', 'F4B ']);
const IMAGE_BRANDS = new Set(['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis', 'hevm', 'hevs', 'mif1', 'msf1', 'avif', 'avis', 'jp2 ', 'jpx ', 'crx ']);
const VIDEO_BRANDS = new Set([
  'isom', 'iso2', 'iso3', 'iso4', 'iso5', 'iso6', 'iso7', 'iso8', 'iso9', 'mp41', 'mp42', 'mp71', 'avc1', 'dash',
  'M4V ', 'M4VH', 'M4VP', 'mmp4', 'f4v ', '3gp4', '3gp5', '3gp6', '3g2a', 'MSNV', 'NDAS',
]);

function ftypFormat(bytes: Uint8Array): AudioFormatId | null {
  const major = text(bytes, 8, 4);
  let boxSize = bytes.length >= 4 ? ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]) >>> 0 : 0;
  if (boxSize < 16) boxSize = 16;
  const end = Math.min(boxSize, bytes.length);
  const compatible: string[] = [];
  for (let at = 16; at + 4 <= end; at += 4) compatible.push(text(bytes, at, 4));
  if (AUDIO_BRANDS.has(major)) return 'm4a';
  if (major === 'qt  ') return 'mov';
  if (IMAGE_BRANDS.has(major)) return null;
  if (!major.startsWith('M4V') && major !== 'avc1' && compatible.some((b) => AUDIO_BRANDS.has(b))) return 'm4a';
  const majorIsVideo = VIDEO_BRANDS.has(major);
  if (majorIsVideo || compatible.some((b) => VIDEO_BRANDS.has(b))) {
    if (!majorIsVideo && compatible.some((b) => IMAGE_BRANDS.has(b))) return null;
    return 'mp4';
  }
  return null;
}

export function sniffAudioFormat(bytes: Uint8Array): AudioFormatId | null {
  if (bytes.length < 4) return null;
  const head = text(bytes, 0, 4);
  if ((head === 'RIFF' || head === 'RF64' || head === 'BW64') && text(bytes, 8, 4) === 'WAVE') return 'wav';
  if (head === 'FORM') {
    const type = text(bytes, 8, 4);
    return type === 'AIFF' || type === 'AIFC' ? 'aiff' : null;
  }
  if (head === 'fLaC') return 'flac';
  if (head === 'caff') return 'caf';
  if (head === 'OggS') return text(bytes, 28, 8) === 'OpusHead' ? 'opus' : 'ogg';
  if (bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3) {
    return text(bytes, 0, Math.min(64, bytes.length)).includes('webm') ? 'webm' : null;
  }
  const box = text(bytes, 4, 4);
  if (box === 'ftyp') return ftypFormat(bytes);
  if (['moov', 'mdat', 'wide', 'free', 'skip', 'pnot'].includes(box)) return 'mov';
  const at = id3End(bytes);
  if (text(bytes, at, 4) === 'fLaC') return 'flac';
  if (isMpegAudioFrame(bytes, at)) return 'mp3';
  if (isAdtsFrame(bytes, at)) return 'aac';
  return at > 0 ? 'mp3' : null;
}

export interface DetectedFormat {
  format: AudioFormatId;
  from: 'bytes' | 'mime' | 'name';
}

function formatFromMime(mime: string): AudioFormatId | null {
  const [type, ...params] = mime.toLowerCase().split(';').map((p) => p.trim());
  if (type === 'audio/ogg' || type === 'application/ogg') {
    const codecs = params.find((p) => p.startsWith('codecs='));
    if (codecs && codecs.includes('opus')) return 'opus';
  }
  return audioFormats.find((f) => f.mimeTypes.includes(type))?.id ?? null;
}

function formatFromName(name: string): AudioFormatId | null {
  const last = name.split(/[\\/]/).pop() ?? '';
  const dot = last.lastIndexOf('.');
  if (dot <= 0) return null;
  const ext = last.slice(dot + 1).toLowerCase();
  return audioFormats.find((f) => f.extensions.includes(ext))?.id ?? null;
}

export function detectAudioFormat(input: { bytes?: Uint8Array | null; mime?: string | null; name?: string | null }): DetectedFormat | null {
  if (input.bytes && input.bytes.length > 0) {
    const format = sniffAudioFormat(input.bytes);
    if (format) return { format, from: 'bytes' };
  }
  if (input.mime) {
    const format = formatFromMime(input.mime);
    if (format) return { format, from: 'mime' };
  }
  if (input.name) {
    const format = formatFromName(input.name);
    if (format) return { format, from: 'name' };
  }
  return null;
}

const u32le = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

/** The file's own rate, read from a WAV "fmt " chunk or a FLAC STREAMINFO block. */
export function sniffSampleRate(bytes: Uint8Array): number | null {
  const format = sniffAudioFormat(bytes);
  if (format === 'wav') {
    for (let at = 12; at + 8 <= bytes.length;) {
      const size = u32le(bytes, at + 4);
      if (text(bytes, at, 4) === 'fmt ') {
        if (at + 8 + 16 > bytes.length) return null;
        const rate = u32le(bytes, at + 12);
        return rate > 0 ? rate : null;
      }
      at += 8 + size + (size & 1);
    }
    return null;
  }
  if (format === 'flac') {
    const at = id3End(bytes) + 4;
    if (at + 4 + 18 > bytes.length || (bytes[at] & 0x7f) !== 0) return null;
    const data = at + 4;
    const rate = (bytes[data + 10] << 12) | (bytes[data + 11] << 4) | (bytes[data + 12] >> 4);
    return rate > 0 ? rate : null;
  }
  return null;
}
