// The simple onset list and the tempo estimate shown beside the slicer.
import { type AudioBufferLike, monoMix } from '../processing/audio';
import { DEFAULT_MIN_INTERVAL_MS, DEFAULT_SENSITIVITY, thresholdFactor } from './analyse';
import { meanAndDeviation, onsetCurve, type OnsetAlgorithm } from './curves';

export interface Onset {
  time: number;
  strength: number;
  sampleIndex: number;
  type: 'beat' | 'attack' | 'onset';
}

export interface DetectOptions {
  sensitivity?: number;
  minIntervalMs?: number;
  algorithm?: OnsetAlgorithm;
  refineToCrossing?: boolean;
}

export interface Tempo {
  bpm: number;
  confidence: number;
  beats: number[];
  timeSignature: '4/4' | '3/4' | 'unknown';
}

const onsetType = (strength: number): Onset['type'] => (strength > 0.7 ? 'beat' : strength > 0.3 ? 'attack' : 'onset');

/** Nearest sign change within w of i (the first found on ties); i when none. */
function nearestSignChange(x: Float32Array, i: number, w: number): number {
  let best = i;
  let bestDistance = Infinity;
  for (let j = Math.max(1, i - w); j <= Math.min(x.length - 1, i + w); j++) {
    if ((x[j] < 0) === (x[j - 1] < 0)) continue;
    const d = Math.abs(j - i);
    if (d < bestDistance) {
      best = j;
      bestDistance = d;
    }
  }
  return best;
}

export function detectOnsets(audio: AudioBufferLike, options: DetectOptions = {}): Onset[] {
  const R = audio.sampleRate;
  const x = monoMix(audio);
  const n = x.length;
  if (n < 3) return [];
  const D = Math.floor(((options.minIntervalMs ?? DEFAULT_MIN_INTERVAL_MS) / 1000) * R);
  const curve = onsetCurve(x, R, options.algorithm ?? 'combined');
  const { mean, std } = meanAndDeviation(curve);
  const threshold = mean + std * thresholdFactor(options.sensitivity ?? DEFAULT_SENSITIVITY);
  const peaks: number[] = [];
  for (let i = 1; i < n - 1; i++) {
    const v = curve[i];
    if (!(v > threshold && v > curve[i - 1] && v > curve[i + 1])) continue;
    const last = peaks[peaks.length - 1];
    if (last === undefined || i - last >= D) peaks.push(i);
    else if (v > curve[last]) peaks[peaks.length - 1] = i;
  }
  let highest = 0;
  for (const p of peaks) highest = Math.max(highest, curve[p]);
  const refine = options.refineToCrossing ?? true;
  const w = Math.floor(R * 0.005);
  return peaks.map((p) => {
    const strength = highest > 0 ? curve[p] / highest : 0;
    const sampleIndex = refine ? nearestSignChange(x, p, w) : p;
    return { time: sampleIndex / R, strength, sampleIndex, type: onsetType(strength) };
  });
}

export function estimateTempo(audio: AudioBufferLike, options: DetectOptions = {}): Tempo {
  const onsets = detectOnsets(audio, { ...options, sensitivity: Math.max(options.sensitivity ?? DEFAULT_SENSITIVITY, 0.6) });
  if (onsets.length < 4) return { bpm: 120, confidence: 0, beats: [], timeSignature: 'unknown' };
  const intervals: number[] = [];
  for (let i = 1; i < onsets.length; i++) {
    const d = onsets[i].time - onsets[i - 1].time;
    if (d > 0.1 && d < 2) intervals.push(d);
  }
  if (intervals.length < 3) return { bpm: 120, confidence: 0, beats: onsets.map((o) => o.time), timeSignature: 'unknown' };
  const votes = new Array<number>(140).fill(0);
  for (const d of intervals) {
    for (const bpm of [60 / d, 120 / d, 30 / d]) {
      if (bpm >= 60 && bpm < 200) votes[Math.floor(bpm - 60)]++;
    }
  }
  const sorted = [...intervals].sort((a, b) => a - b);
  const medianBpm = 60 / sorted[Math.floor(sorted.length / 2)];
  let bin = 0;
  for (let b = 1; b < votes.length; b++) {
    if (votes[b] > votes[bin] || (votes[b] === votes[bin] && Math.abs(b + 60 - medianBpm) < Math.abs(bin + 60 - medianBpm))) bin = b;
  }
  const tempo = bin + 60;
  const confidence = Math.min(1, votes[bin] / intervals.length);
  let timeSignature: Tempo['timeSignature'] = 'unknown';
  if (confidence > 0.5) {
    let four = 0;
    let three = 0;
    for (const o of onsets) {
      const p = o.time / (60 / tempo);
      const m4 = p % 4;
      const m3 = p % 3;
      if (m4 < 0.2 || m4 > 3.8) four++;
      if (m3 < 0.2 || m3 > 2.8) three++;
    }
    if (four > 1.2 * three) timeSignature = '4/4';
    else if (three > 1.2 * four) timeSignature = '3/4';
  }
  return { bpm: Math.round(tempo), confidence, beats: onsets.filter((o) => o.type === 'beat').map((o) => o.time), timeSignature };
}
