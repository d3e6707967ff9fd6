// One analysis per sound finds every candidate onset with a strength, placed where the
// hit really starts; picking by sensitivity afterwards only filters the candidates.
import { type AudioBufferLike, monoMix } from '../processing/audio';
import { meanAndDeviation, onsetCurve, peakList, rmsCurve, type OnsetAlgorithm } from './curves';
import { bandFlux } from './flux';
import { energyRatioOnset, predictionResidual, residualRms, type RatioResult } from './residual';

export interface OnsetCandidate {
  sampleIndex: number;
  strength: number;
}

export interface OnsetAnalysis {
  sampleRate: number;
  length: number;
  candidates: OnsetCandidate[];
  curveMean: number;
  curveStdDev: number;
}

export interface AnalyseOptions {
  algorithm?: OnsetAlgorithm;
  minIntervalMs?: number;
  refineToCrossing?: boolean;
}

export const DEFAULT_SENSITIVITY = 0.5;
export const DEFAULT_MIN_INTERVAL_MS = 50;

/** Threshold factor in standard deviations: 4 at sensitivity 0, 1 at sensitivity 1. */
export const thresholdFactor = (sensitivity: number) => 1 + (1 - sensitivity) * 3;

const PROMINENCE = 1.12;
const PREDICTABLE = 0.05;
const RATIO_ACCEPT = 100;
const RATIO_TAIL = 10;

interface Scene {
  x: Float32Array;
  n: number;
  R: number;
  W: number;
  m: number;
  D: number;
  V: Float32Array;
  algorithm: OnsetAlgorithm;
  refine: boolean;
}

type Refined = { kind: 'onset'; index: number } | { kind: 'tail' } | { kind: 'none' };
const NONE: Refined = { kind: 'none' };
const TAIL: Refined = { kind: 'tail' };

/** Largest magnitude over [lo, hi), clipped to the sound. */
function maxAbs(x: Float32Array, lo: number, hi: number): number {
  const a = Math.max(0, lo);
  const b = Math.min(x.length, hi);
  let m = 0;
  for (let i = a; i < b; i++) {
    const v = Math.abs(x[i]);
    if (v > m) m = v;
  }
  return m;
}

export const ratioWindow = (rate: number, ms: number) => Math.max(4, Math.round((rate * ms) / 1000));

/** From t down to max(1, y, t - 5 ms): the first sample that is 0 or changes sign; t when none. */
export function crossingBefore(x: Float32Array, t: number, y: number, rate: number): number {
  const top = Math.min(t, x.length - 1);
  const lo = Math.max(1, y, top - Math.floor(rate * 0.005));
  for (let i = top; i >= lo; i--) {
    if (x[i] === 0 || (x[i] < 0) !== (x[i - 1] < 0)) return i;
  }
  return t;
}

function placeOnset(sc: Scene, index: number, floor: number): Refined {
  let t = Math.max(floor, index);
  if (sc.refine) t = crossingBefore(sc.x, t, floor, sc.R);
  return { kind: 'onset', index: Math.max(0, t) };
}

function refineEnergyPeak(sc: Scene, P: number, Pp: number, O: number): Refined {
  const { x, n, R, W, m, D, V } = sc;
  const y = Math.max(0, Pp + 1);
  const cl = (i: number) => Math.max(y, i);
  const a = cl(sc.algorithm === 'spectral' ? P : P - 2 * m);
  const b = Math.min(sc.algorithm === 'energy' ? P + 2 * m : P + 2048, n - 1);
  if (b < a) return NONE;
  let Q = a;
  for (let i = a + 1; i <= b; i++) if (V[i] > V[Q]) Q = i;

  const S = cl(Q - D);
  let K = Q;
  for (let i = Q - 1; i >= S; i--) if (V[i] < V[K]) K = i;
  const L = cl(Q - Math.round(R * 0.25));
  // Keep walking down the valley while it still falls, at most m samples per look.
  while (K > L) {
    let best = K;
    for (let i = K - 1; i >= Math.max(L, K - m); i--) if (V[i] < V[best]) best = i;
    if (best === K) break;
    K = best;
  }

  const attackTop = Math.min(n - 1, Q + m) + 1;
  const soundBefore = (t: number) => maxAbs(x, t - 2 * m, t) > 0.1 * maxAbs(x, t, attackTop);
  let startsAtBeginning = false;
  if (soundBefore(K)) {
    const lo = Math.max(L, O >= 0 ? O + D : L);
    let K2 = K;
    for (let i = K - 1; i >= lo; i--) if (V[i] < V[K2]) K2 = i;
    if (K2 !== K && V[K2] < V[K] && V[K2] < 0.1 * V[Q] && !soundBefore(K2)) K = K2;
    else startsAtBeginning = L === 0 && soundBefore(m);
  }

  const fromStart = S === 0;
  const valley = fromStart ? 0 : V[K];
  if (V[Q] < PROMINENCE * valley) return NONE;
  if (fromStart && V[K] > 0.5 * V[Q]) K = 0;

  const T = K === 0 ? 0 : Math.max(K, y + 1);
  const Rp = maxAbs(x, Math.max(y, K - 2 * m), T);
  const A = maxAbs(x, K, attackTop);

  if (Rp > 0.1 * A) {
    // The hit starts over the sound of an earlier one: look for where the signal stops being predictable.
    const back35 = Math.round(R * 0.035);
    const p = cl(Math.min(K - m, Q - back35));
    const fitStart = O >= 0 ? cl(Math.min(O + W, p - 33)) : y;
    const first = predictionResidual(x, R, fitStart, p, Q);
    const predictable = first.error < PREDICTABLE;
    const s = predictable ? p : cl(Math.max(K - m, Q - back35));
    const residual = predictable ? first : predictionResidual(x, R, y, s, Q);
    const windows = [ratioWindow(R, 2), ratioWindow(R, 3)];
    const results = windows.map((r) => energyRatioOnset(residual, s, Q, r));
    if (startsAtBeginning && predictable && results.every((r) => r.ratio < RATIO_ACCEPT)) return { kind: 'onset', index: 0 };
    let accepted: RatioResult[] = predictable ? results.filter((r) => r.ratio >= RATIO_ACCEPT) : results;
    if (!accepted.length && predictable) {
      const s2 = cl(Math.max(O + D, Q - Math.round(R * 0.25)));
      if (s2 < s) {
        const second = predictionResidual(x, R, O >= 0 ? O + W : y, s2, Q);
        const level = 0.005 * maxAbs(x, Q - m, Q + m + 1);
        accepted = windows
          .map((r) => ({ r, hit: energyRatioOnset(second, s2, Q, r) }))
          .filter(({ r, hit }) => hit.ratio >= RATIO_ACCEPT && residualRms(second, hit.index, r) >= level)
          .map(({ hit }) => hit);
      }
    }
    if (!accepted.length) {
      const tail = predictable && O >= 0 && Q - O <= Math.round(R * 0.25) && results.every((r) => r.ratio < RATIO_TAIL);
      return tail ? TAIL : NONE;
    }
    const I = Math.min(...accepted.map((r) => r.index));
    if (O >= 0 && I - O < D) return TAIL;
    return placeOnset(sc, I - Math.round(R * 0.0004), y);
  }

  // A clean start: the first sample that reaches a fifth of the way from the pre-level to the attack.
  const level = Rp + 0.2 * Math.max(0, A - Rp);
  let F = Q;
  for (let i = K; i <= Q; i++) {
    if (Math.abs(x[i]) >= level) {
      F = i;
      break;
    }
  }
  const quiet = Math.max(1.5 * Rp, 0.000001);
  while (F > Math.max(1, K) && maxAbs(x, F - 4, F) > quiet) F--;
  return placeOnset(sc, F - Math.round(R * 0.0005), y);
}

function refineFluxPeak(sc: Scene, y: number, z: number, previous: number): number | null {
  const { x, n, R, W, D } = sc;
  const lo = Math.max(0, y - 1434, previous >= 0 ? previous + D : 0);
  const hi = Math.min(n - 1, y + 1024);
  if (lo > hi) return null;
  const residual = predictionResidual(x, R, previous >= 0 ? previous + W : 0, lo, hi);
  const predictable = residual.error < PREDICTABLE;
  let diff = 0;
  let energy = 0;
  for (let i = lo; i <= hi; i++) {
    energy += x[i] * x[i];
    if (i > 0) diff += (x[i] - x[i - 1]) ** 2;
  }
  const bright = z >= 2 && y + 2048 < n && energy > 0 && diff / energy >= 0.01;
  const threshold = predictable && !bright ? 30 : 5;
  const qualifying = (ms: number[]) => ms
    .map((w) => energyRatioOnset(residual, lo, hi, ratioWindow(R, w)))
    .filter((r) => r.ratio >= threshold)
    .map((r) => r.index);
  let found = qualifying([2, 3]);
  if (!found.length || bright) found = found.concat(qualifying([6, 10]));
  if (!found.length) return null;
  const I = Math.min(...found);
  const w10 = Math.round(R * 0.01);
  let after = 0;
  let before = 0;
  for (let i = I; i < Math.min(n, I + w10); i++) after += x[i] * x[i];
  for (let i = Math.max(0, I - w10); i < I; i++) before += x[i] * x[i];
  if (after < 0.5 * before) return null;
  const floor = previous >= 0 ? previous + 1 : 0;
  const placed = placeOnset(sc, I - Math.round(R * 0.0004), floor);
  return placed.kind === 'onset' ? placed.index : null;
}

function addFluxOnsets(sc: Scene, placed: OnsetCandidate[], curveMean: number, curveStdDev: number): void {
  const flux = bandFlux(sc.x, sc.R);
  if (!flux) return;
  const { mean, std } = meanAndDeviation(flux);
  if (std === 0) return;
  for (const y of peakList(flux, mean + std)) {
    const z = (flux[y] - mean) / std;
    const strength = Math.min(1, Math.max(0, curveMean + z * curveStdDev));
    const near = placed.find((o) => Math.abs(o.sampleIndex - y) < sc.D);
    let previous = -1;
    for (const o of placed) if (o.sampleIndex < y && o.sampleIndex > previous) previous = o.sampleIndex;
    let found: number | null = null;
    if (!near || (near.sampleIndex <= y && z >= 2)) found = refineFluxPeak(sc, y, z, previous);
    if (found === null || placed.some((o) => Math.abs(o.sampleIndex - found!) < sc.D)) {
      if (near) near.strength = Math.max(near.strength, strength);
    } else {
      placed.push({ sampleIndex: found, strength });
    }
  }
}

/** Accepts peaks strongest first, none closer than D to an accepted one (buckets of width D). */
function spacedPeaks(peaks: number[], C: Float32Array, D: number): number[] {
  const order = [...peaks].sort((a, b) => C[b] - C[a] || a - b);
  const buckets = new Map<number, number[]>();
  const accepted: number[] = [];
  for (const p of order) {
    const bucket = Math.floor(p / D);
    let clash = false;
    for (let k = bucket - 1; k <= bucket + 1 && !clash; k++) {
      for (const q of buckets.get(k) ?? []) {
        if (Math.abs(q - p) < D) {
          clash = true;
          break;
        }
      }
    }
    if (clash) continue;
    accepted.push(p);
    const list = buckets.get(bucket);
    if (list) list.push(p);
    else buckets.set(bucket, [p]);
  }
  return accepted.sort((a, b) => a - b);
}

export function analyseOnsets(audio: AudioBufferLike, options: AnalyseOptions = {}): OnsetAnalysis {
  const R = audio.sampleRate;
  const n = audio.length;
  const empty: OnsetAnalysis = { sampleRate: R, length: n, candidates: [], curveMean: 0, curveStdDev: 0 };
  if (n < 3) return empty;
  const algorithm = options.algorithm ?? 'combined';
  const x = monoMix(audio);
  const C = onsetCurve(x, R, algorithm);
  const V = algorithm === 'energy' ? C : rmsCurve(x, R);
  let Mmax = 0;
  for (let i = 0; i < n; i++) if (C[i] > Mmax) Mmax = C[i];
  if (!(Mmax > 0)) return empty;
  const { mean, std } = meanAndDeviation(C);
  const W = Math.floor(R * 0.01);
  const D = Math.max(1, Math.floor(((options.minIntervalMs ?? DEFAULT_MIN_INTERVAL_MS) / 1000) * R));
  const sc: Scene = { x, n, R, W, m: Math.max(1, Math.floor(W / 2)), D, V, algorithm, refine: options.refineToCrossing ?? true };

  const placed: OnsetCandidate[] = [];
  let previousPeak = -1;
  for (const P of spacedPeaks(peakList(C, mean + std), C, D)) {
    const strength = C[P] / Mmax;
    const last = placed.length ? placed[placed.length - 1] : null;
    const r = refineEnergyPeak(sc, P, previousPeak, last ? last.sampleIndex : -1);
    if (r.kind === 'onset') placed.push({ sampleIndex: r.index, strength });
    else if (r.kind === 'tail' && last) last.strength = Math.max(last.strength, strength);
    previousPeak = P;
  }
  const curveMean = mean / Mmax;
  const curveStdDev = std / Mmax;
  if (algorithm !== 'energy') addFluxOnsets(sc, placed, curveMean, curveStdDev);

  const candidates: OnsetCandidate[] = [];
  for (const c of [...placed].sort((a, b) => a.sampleIndex - b.sampleIndex)) {
    const kept = candidates[candidates.length - 1];
    if (kept && c.sampleIndex - kept.sampleIndex < D) {
      if (c.strength > kept.strength) candidates[candidates.length - 1] = c;
    } else {
      candidates.push(c);
    }
  }
  return { sampleRate: R, length: n, candidates, curveMean, curveStdDev };
}

/** Candidates above the sensitivity's threshold, ascending; the strongest always passes. */
export function pickOnsets(analysis: OnsetAnalysis, sensitivity: number): number[] {
  const s = Number.isFinite(sensitivity) ? Math.min(Math.max(sensitivity, 0), 1) : 0;
  let strongest = 0;
  for (const c of analysis.candidates) strongest = Math.max(strongest, c.strength);
  const threshold = Math.min(analysis.curveMean + analysis.curveStdDev * thresholdFactor(s), 0.85 * strongest);
  return analysis.candidates.filter((c) => c.strength > threshold).map((c) => c.sampleIndex);
}
