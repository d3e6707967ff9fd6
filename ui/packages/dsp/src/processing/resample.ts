// Band-limited resampling through a windowed-sinc table shared by every call.
import type { AudioAsset } from './audio';

const ZERO_CROSSINGS = 16;
const POINTS = 512;
const TABLE_SIZE = ZERO_CROSSINGS * POINTS + 2;

let table: Float64Array | null = null;

/** The kernel: sinc under a Blackman window taken from its centre, 8,194 entries. */
export function sincTable(): Float64Array {
  if (table) return table;
  const t = new Float64Array(TABLE_SIZE);
  for (let i = 0; i < TABLE_SIZE; i++) {
    const r = i / POINTS;
    if (r >= ZERO_CROSSINGS) continue;
    const sinc = r === 0 ? 1 : Math.sin(Math.PI * r) / (Math.PI * r);
    const o = 0.5 + r / (2 * ZERO_CROSSINGS);
    const w = 0.42 - 0.5 * Math.cos(2 * Math.PI * o) + 0.08 * Math.cos(4 * Math.PI * o);
    t[i] = sinc * w;
  }
  table = t;
  return t;
}

/** Resamples float channels advancing `step` input samples per output sample. */
export function resampleChannels(input: Float32Array[], step: number, outFrames: number): Float32Array[] {
  if (!(Number.isFinite(step) && step > 0)) throw new Error('step must be a positive number');
  if (!(Number.isFinite(outFrames) && outFrames >= 0)) throw new Error('outFrames must be a finite, non-negative number');
  const frames = Math.floor(outFrames);
  const out = input.map(() => new Float32Array(frames));
  if (!input.length) return out;
  const kernel = sincTable();
  const length = input[0].length;
  const u = step > 1 ? 1 / step : 1;
  const half = Math.ceil(ZERO_CROSSINGS / u);
  const scale = u * POINTS;
  const last = TABLE_SIZE - 1;
  const weights = new Float64Array(2 * half + 1);
  const mono = input.length === 1 ? input[0] : null;
  const sums = new Float64Array(input.length);
  for (let x = 0; x < frames; x++) {
    const b = x * step;
    if (b >= length + half) break;
    const fb = Math.floor(b);
    const c0 = Math.max(0, fb - half + 1);
    const c1 = Math.min(length - 1, fb + half);
    // One set of weights per output frame, applied to every channel.
    let count = 0;
    for (let c = c0; c <= c1; c++) {
      const j = Math.abs(c - b) * scale;
      const jf = Math.floor(j);
      if (jf >= last) {
        weights[count++] = 0;
        continue;
      }
      const t0 = kernel[jf];
      weights[count++] = t0 + (kernel[jf + 1] - t0) * (j - jf);
    }
    if (mono) {
      let sum = 0;
      for (let k = 0; k < count; k++) sum += mono[c0 + k] * weights[k];
      out[0][x] = sum * u;
    } else {
      sums.fill(0);
      for (let k = 0; k < count; k++) {
        const w = weights[k];
        for (let ch = 0; ch < input.length; ch++) sums[ch] += input[ch][c0 + k] * w;
      }
      for (let ch = 0; ch < input.length; ch++) out[ch][x] = sums[ch] * u;
    }
  }
  return out;
}

export interface ResampleOptions {
  targetRate?: number;
  frames?: number;
}

/** Changes speed by `ratio` (2 = twice as fast) and the rate to `targetRate`. */
export function resampleAsset(asset: AudioAsset, ratio: number, options: ResampleOptions = {}): AudioAsset {
  if (!(Number.isFinite(ratio) && ratio > 0)) throw new Error('ratio must be a positive number');
  const targetRate = options.targetRate ?? asset.sampleRate;
  if (!(targetRate > 0)) throw new Error('targetRate must be positive');
  const step = ratio * (asset.sampleRate / targetRate);
  const frames = options.frames ?? (asset.frameCount > 0 ? Math.max(1, Math.floor(asset.frameCount / step)) : 0);
  const channels = resampleChannels(asset.channels.map((c) => c.subarray(0, asset.frameCount)), step, frames);
  return { channels, sampleRate: targetRate, frameCount: Math.floor(frames) };
}
