// Buffer operations of the toolkit; each returns a new buffer and leaves its input alone.
import { type AudioBufferLike, PcmBuffer } from './audio';

export const dbToGain = (db: number) => 10 ** (db / 20);

export type FadeCurve = 'linear' | 'exponential' | 'logarithmic' | 's-curve' | 'equal-power';

export function fadeCurve(curve: FadeCurve, x: number): number {
  switch (curve) {
    case 'exponential':
      return x * x * x;
    case 'logarithmic':
      return Math.cbrt(x);
    case 's-curve':
      return (Math.sin((x - 0.5) * Math.PI) + 1) / 2;
    case 'equal-power':
      return Math.sqrt(x);
    default:
      return x;
  }
}

function copyOf(buffer: AudioBufferLike): PcmBuffer {
  const channels: Float32Array[] = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c).slice(0, buffer.length));
  return new PcmBuffer(channels, buffer.sampleRate);
}

export interface NormaliseOptions {
  mode?: 'peak' | 'rms' | 'lufs';
  targetLevel?: number;
}

/** The largest magnitude of `samples` over [from, to), or of `start` if larger (NaN when one is NaN). */
export function peakOf(samples: Float32Array, start = 0, from = 0, to = samples.length): number {
  let peak = start;
  for (let i = from; i < to; i++) peak = Math.max(peak, Math.abs(samples[i]));
  return peak;
}

/**
 * Gain that brings the channels' measure to the target; 0 when the measure is 0. `peak`: the
 * channels' `peakOf` when already known (mode 'peak' only).
 */
export function normaliseGain(channels: Float32Array[], options: NormaliseOptions = {}, peak?: number): number {
  const mode = options.mode ?? 'peak';
  let measure = 0;
  if (mode === 'peak') {
    if (peak !== undefined) measure = peak;
    else for (const ch of channels) measure = peakOf(ch, measure);
  } else {
    let sum = 0;
    let count = 0;
    for (const ch of channels) {
      for (let i = 0; i < ch.length; i++) sum += ch[i] * ch[i];
      count += ch.length;
    }
    measure = count ? Math.sqrt(sum / count) : 0;
    if (mode === 'lufs') measure *= 0.85;
  }
  return measure === 0 ? 0 : dbToGain(options.targetLevel ?? -1) / measure;
}

/** Scales samples [from, to) in place by `gain`, clipped to -1..1: the normalise's one step. */
export function scaleClipped(ch: Float32Array, gain: number, from = 0, to = ch.length): void {
  for (let i = from; i < to; i++) {
    const v = ch[i] * gain;
    ch[i] = v > 1 ? 1 : v < -1 ? -1 : v;
  }
}

/** Scales channels in place by the normalising gain, clipped to -1..1. */
export function normaliseChannels(channels: Float32Array[], options: NormaliseOptions = {}, peak?: number): void {
  const gain = normaliseGain(channels, options, peak);
  if (gain === 0) return;
  for (const ch of channels) scaleClipped(ch, gain);
}

export function normaliseBuffer(buffer: AudioBufferLike, options: NormaliseOptions = {}): PcmBuffer {
  const out = copyOf(buffer);
  normaliseChannels(out.channels, options);
  return out;
}

export interface FadeOptions {
  curve?: FadeCurve;
  duration?: number;
}

/** Fades channels in place: the first (or last) floor(duration × rate) samples. */
export function fadeChannels(channels: Float32Array[], rate: number, direction: 'in' | 'out', options: FadeOptions = {}): void {
  const curve = options.curve ?? 'linear';
  const duration = options.duration ?? 0.01;
  for (const ch of channels) {
    const n = Math.min(Math.max(Math.floor(duration * rate), 0), ch.length);
    if (n === 0) continue;
    if (n === 1) {
      ch[direction === 'in' ? 0 : ch.length - 1] *= 0;
      continue;
    }
    const base = direction === 'in' ? 0 : ch.length - n;
    for (let i = 0; i < n; i++) {
      const x = direction === 'in' ? i / (n - 1) : 1 - i / (n - 1);
      ch[base + i] *= fadeCurve(curve, x);
    }
  }
}

export function fadeInBuffer(buffer: AudioBufferLike, options: FadeOptions = {}): PcmBuffer {
  const out = copyOf(buffer);
  fadeChannels(out.channels, out.sampleRate, 'in', options);
  return out;
}

export function fadeOutBuffer(buffer: AudioBufferLike, options: FadeOptions = {}): PcmBuffer {
  const out = copyOf(buffer);
  fadeChannels(out.channels, out.sampleRate, 'out', options);
  return out;
}

export function reverseBuffer(buffer: AudioBufferLike): PcmBuffer {
  const out = copyOf(buffer);
  for (const ch of out.channels) ch.reverse();
  return out;
}
