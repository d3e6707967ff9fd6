// Band-wise spectral flux: finds soft or bright hits that the energy curve misses.
import { pairMagnitudes } from './fft';

const FRAME = 2048;
const HOP = 256;
const FIRST = -1792;
const POSITION = 1434;
const BAND_STARTS = [0, 150, 400, 1000, 2500, 6000];
const FIRST_USED_BAND = 2;

let hann: Float64Array | null = null;
function window(): Float64Array {
  if (!hann) {
    hann = new Float64Array(FRAME);
    for (let i = 0; i < FRAME; i++) hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / FRAME);
  }
  return hann;
}

function fillFrame(x: Float32Array, start: number, out: Float64Array): void {
  const w = window();
  for (let i = 0; i < FRAME; i++) {
    const j = start + i;
    out[i] = j >= 0 && j < x.length ? x[j] * w[i] : 0;
  }
}

/** The flux curve, one value per sample; null for silence. */
export function bandFlux(x: Float32Array, rate: number): Float32Array | null {
  const n = x.length;
  let peak = 0;
  for (let i = 0; i < n; i++) peak = Math.max(peak, Math.abs(x[i]));
  if (!(peak > 0)) return null;
  const g = 20 / peak;
  const bins = FRAME / 2;
  const bandOf = new Uint8Array(bins);
  for (let k = 1; k < bins; k++) {
    const f = (k * rate) / FRAME;
    let b = 0;
    while (b + 1 < BAND_STARTS.length && BAND_STARTS[b + 1] <= f) b++;
    bandOf[k] = b;
  }
  const bands = BAND_STARTS.length;
  const frames = Math.ceil((n - FIRST) / HOP);
  const rises = new Float64Array(frames * bands);
  const previous = new Float64Array(bins);
  const re = new Float64Array(FRAME);
  const im = new Float64Array(FRAME);
  const magA = new Float64Array(bins);
  const magB = new Float64Array(bins);
  const addRises = (frame: number, mag: Float64Array) => {
    const base = frame * bands;
    for (let k = 1; k < bins; k++) {
      const v = Math.log(1 + g * mag[k]);
      const rise = v - previous[k];
      if (rise > 0) rises[base + bandOf[k]] += rise;
      previous[k] = v;
    }
  };
  for (let f = 0; f < frames; f += 2) {
    fillFrame(x, FIRST + f * HOP, re);
    if (f + 1 < frames) fillFrame(x, FIRST + (f + 1) * HOP, im);
    else im.fill(0);
    pairMagnitudes(re, im, magA, magB);
    addRises(f, magA);
    if (f + 1 < frames) addRises(f + 1, magB);
  }
  const bandMax = new Float64Array(bands);
  for (let f = 0; f < frames; f++) for (let b = 0; b < bands; b++) bandMax[b] = Math.max(bandMax[b], rises[f * bands + b]);
  let usedMax = 0;
  for (let b = FIRST_USED_BAND; b < bands; b++) usedMax = Math.max(usedMax, bandMax[b]);
  const curve = new Float32Array(n);
  if (usedMax === 0) return curve;
  const floors = bandMax.map((v) => Math.max(v, 0.1 * usedMax));
  let pending = 0;
  let first = true;
  for (let f = 0; f < frames; f++) {
    let flux = 0;
    for (let b = FIRST_USED_BAND; b < bands; b++) flux = Math.max(flux, rises[f * bands + b] / floors[b]);
    const start = FIRST + f * HOP + POSITION;
    const end = start + HOP;
    if (end <= 0) {
      pending = Math.max(pending, flux);
      continue;
    }
    const lo = Math.max(0, start);
    const hi = Math.min(n, end);
    if (lo >= hi) continue;
    if (first) {
      flux = Math.max(flux, pending);
      first = false;
    }
    curve.fill(flux, lo, hi);
  }
  return curve;
}
