// Detection curves: one value per sample that rises where a hit begins.

export type OnsetAlgorithm = 'energy' | 'spectral' | 'combined';

const RECOMPUTE_EVERY = 65536;

/** The centred RMS over W = floor(R × 0.01) samples, by a running sum recomputed every 65,536 samples. */
export function rmsCurve(x: Float32Array, rate: number): Float32Array {
  const n = x.length;
  const W = Math.floor(rate * 0.01);
  const out = new Float32Array(n);
  if (W <= 0) {
    for (let i = 0; i < n; i++) out[i] = Math.abs(x[i]);
    return out;
  }
  const back = Math.floor(W / 2);
  const ahead = Math.ceil(W / 2);
  let sum = 0;
  let lo = 0;
  let hi = 0;
  for (let i = 0; i < n; i++) {
    const wantLo = Math.max(0, i - back);
    const wantHi = Math.min(n, i + ahead);
    if (i % RECOMPUTE_EVERY === 0) {
      sum = 0;
      for (let j = wantLo; j < wantHi; j++) sum += x[j] * x[j];
    } else {
      while (hi < wantHi) {
        sum += x[hi] * x[hi];
        hi++;
      }
      while (lo < wantLo) {
        sum -= x[lo] * x[lo];
        lo++;
      }
    }
    lo = wantLo;
    hi = wantHi;
    const count = wantHi - wantLo;
    out[i] = count > 0 && sum > 0 ? Math.sqrt(sum / count) : 0;
  }
  return out;
}

const HOP = 512;
const FRAME = 2048;

/** Energy rise between frames of 2,048 samples at a hop of 512, spread over each hop. */
export function spectralCurve(x: Float32Array): Float32Array {
  const n = x.length;
  const out = new Float32Array(n);
  const frames = n >= FRAME ? Math.floor((n - FRAME) / HOP) : 0;
  let previous = 0;
  for (let u = 0; u < frames; u++) {
    let energy = 0;
    const base = u * HOP;
    for (let i = base; i < base + FRAME; i++) energy += x[i] * x[i];
    const value = Math.max(0, energy - previous) / HOP;
    out.fill(value, base, base + HOP);
    previous = energy;
  }
  return out;
}

export function onsetCurve(x: Float32Array, rate: number, algorithm: OnsetAlgorithm): Float32Array {
  if (algorithm === 'energy') return rmsCurve(x, rate);
  const spectral = spectralCurve(x);
  if (algorithm === 'spectral') return spectral;
  const energy = rmsCurve(x, rate);
  for (let i = 0; i < spectral.length; i++) spectral[i] = 0.5 * energy[i] + 0.5 * spectral[i];
  return spectral;
}

/** Population mean and standard deviation. */
export function meanAndDeviation(c: ArrayLike<number>): { mean: number; std: number } {
  const n = c.length;
  if (!n) return { mean: 0, std: 0 };
  let sum = 0;
  for (let i = 0; i < n; i++) sum += c[i];
  const mean = sum / n;
  let sq = 0;
  for (let i = 0; i < n; i++) {
    const d = c[i] - mean;
    sq += d * d;
  }
  return { mean, std: Math.sqrt(sq / n) };
}

/** First indices of plateaus above T that rise from their left and fall after them. */
export function peakList(c: ArrayLike<number>, threshold: number): number[] {
  const n = c.length;
  const peaks: number[] = [];
  let i = 0;
  while (i < n - 1) {
    const v = c[i];
    if (v > threshold && v > (i > 0 ? c[i - 1] : 0)) {
      let j = i;
      while (j + 1 < n && c[j + 1] === v) j++;
      if (j + 1 < n && c[j + 1] < v) peaks.push(i);
      i = j + 1;
    } else {
      i++;
    }
  }
  return peaks;
}
