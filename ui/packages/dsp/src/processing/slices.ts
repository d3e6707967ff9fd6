// Equal slicing with seams moved to nearby zero crossings so no slice starts with a click.
import { type AudioInput, lengthOf, monoMix } from './audio';

export interface SliceTransient {
  time: number;
  strength: 1;
  sampleIndex: number;
  type: 'onset';
}

export interface EqualSlice {
  start: number;
  end: number;
  transient: SliceTransient;
}

export interface EqualSliceOptions {
  minSliceDurationS?: number;
  refineToCrossing?: boolean;
}

const negative = (v: number) => v < 0;

/** Nearest index j in [lo, hi) where x[j - 1] and x[j] lie on different sides of zero; -1 when none. */
function nearestCrossing(x: Float32Array, s: number, lo: number, hi: number): number {
  let best = -1;
  let bestDistance = Infinity;
  for (let j = lo; j < hi; j++) {
    if (negative(x[j - 1]) === negative(x[j])) continue;
    const d = Math.abs(j - s);
    if (d < bestDistance) {
      best = j;
      bestDistance = d;
    }
  }
  return best;
}

/** Seam frames of `count` equal slices (interior seams only), refined as equalSlices does. */
export function equalSeams(audio: AudioInput, count: number, options: EqualSliceOptions = {}): number[] {
  const n = lengthOf(audio);
  if (n <= 0) return [];
  const rate = audio.sampleRate;
  const k = Math.min(Math.max(Number.isFinite(count) ? Math.floor(count) : 1, 1), n);
  const w = Math.floor(rate * 0.005);
  const L = n / k;
  const move = (options.refineToCrossing ?? true) && L >= 4 * w
    && L - 2 * w >= Math.ceil((options.minSliceDurationS ?? 0) * rate);
  const x = move ? monoMix(audio) : null;
  const seams: number[] = [];
  let previous = 0;
  for (let i = 1; i < k; i++) {
    let s = Math.round((i * n) / k);
    if (x) {
      const next = i + 1 < k ? Math.round(((i + 1) * n) / k) : n;
      const j = nearestCrossing(x, s, Math.max(1, s - w), Math.min(n - 1, s + w));
      if (j > previous && j < next) s = j;
    }
    seams.push(s);
    previous = s;
  }
  return seams;
}

export function equalSlices(audio: AudioInput, count: number, options: EqualSliceOptions = {}): EqualSlice[] {
  const n = lengthOf(audio);
  if (n <= 0) return [];
  const rate = audio.sampleRate;
  const bounds = [0, ...equalSeams(audio, count, options), n];
  const slices: EqualSlice[] = [];
  for (let i = 0; i + 1 < bounds.length; i++) {
    const start = bounds[i];
    slices.push({
      start: start / rate,
      end: bounds[i + 1] / rate,
      transient: { time: start / rate, strength: 1, sampleIndex: start, type: 'onset' },
    });
  }
  return slices;
}
