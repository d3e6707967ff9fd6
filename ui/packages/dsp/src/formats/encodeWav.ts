// 24-bit PCM WAV writer: the toolkit's exports and the stereo takes sent to the native
// decoder, which reads 24-bit PCM losslessly.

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
  const ascii = (at: number, s: string) => { for (let i = 0; i < 4; i++) out[at + i] = s.charCodeAt(i) & 0xff; };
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
  const view = new DataView(out.buffer);
  const ascii = (at: number, s: string) => { for (let i = 0; i < 4; i++) out[at + i] = s.charCodeAt(i); };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataSize + extra, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, audio.sampleRate, true);
  view.setUint32(28, audio.sampleRate * channels * 3, true);
  view.setUint16(32, channels * 3, true);
  view.setUint16(34, 24, true);
  ascii(36, 'data');
  view.setUint32(40, dataSize, true);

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
