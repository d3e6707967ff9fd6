// The two shapes of audio the toolkit works on: decoded assets and buffers shaped like
// the web platform's AudioBuffer (which the platform's own buffers satisfy as they are).

import type { AudioAsset } from '../formats/audioAsset';

export type { AudioAsset };

export interface AudioBufferLike {
  readonly sampleRate: number;
  readonly length: number;
  readonly numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

export type AudioInput = AudioAsset | AudioBufferLike;

/** A plain buffer over float channels; what the buffer operations return. */
export class PcmBuffer implements AudioBufferLike {
  readonly channels: Float32Array[];
  readonly sampleRate: number;
  readonly length: number;

  constructor(channels: Float32Array[], sampleRate: number) {
    this.channels = channels;
    this.sampleRate = sampleRate;
    this.length = channels.length ? channels[0].length : 0;
  }

  get numberOfChannels(): number {
    return this.channels.length;
  }

  getChannelData(channel: number): Float32Array {
    const data = this.channels[channel];
    if (!data) throw new RangeError(`no channel ${channel}`);
    return data;
  }
}

export function monoBuffer(samples: Float32Array, sampleRate: number): PcmBuffer {
  return new PcmBuffer([samples], sampleRate);
}

function isAsset(audio: AudioInput): audio is AudioAsset {
  return Array.isArray((audio as AudioAsset).channels) && typeof (audio as AudioAsset).frameCount === 'number';
}

export function channelsOf(audio: AudioInput): Float32Array[] {
  if (isAsset(audio)) return audio.channels;
  const out: Float32Array[] = [];
  for (let c = 0; c < audio.numberOfChannels; c++) out.push(audio.getChannelData(c));
  return out;
}

export function lengthOf(audio: AudioInput): number {
  return isAsset(audio) ? audio.frameCount : audio.length;
}

/** The mono mix (sum of the channels over their count); non-finite samples count 0. */
export function monoMix(audio: AudioInput): Float32Array {
  const channels = channelsOf(audio);
  const n = lengthOf(audio);
  const out = new Float32Array(n);
  if (!channels.length) return out;
  if (channels.length === 1) {
    const src = channels[0];
    for (let i = 0; i < n; i++) {
      const v = src[i];
      out[i] = Number.isFinite(v) ? v : 0;
    }
    return out;
  }
  const count = channels.length;
  for (let i = 0; i < n; i++) {
    let sum = 0;
    for (let c = 0; c < count; c++) {
      const v = channels[c][i];
      if (Number.isFinite(v)) sum += v;
    }
    out[i] = sum / count;
  }
  return out;
}
