// Linear prediction residuals and energy ratios: they find where a new hit starts inside
// the ringing of an earlier one, which a level threshold cannot.

export interface Residual {
  /** Sample index of data[0]. */
  start: number;
  data: Float64Array;
  /** Final prediction error over r0; 1 for raw samples. */
  error: number;
}

const ORDER = 8;

export function predictionResidual(x: Float32Array, rate: number, fitStart: number, s: number, e: number): Residual {
  const n = x.length;
  const a = Math.ceil(rate * 0.003) + 1;
  const outStart = Math.max(0, s - a);
  const outEnd = Math.min(n - 1, e + a);
  const count = Math.max(0, outEnd - outStart + 1);
  const raw = (): Residual => ({ start: outStart, data: Float64Array.from(x.subarray(outStart, outStart + count)), error: 1 });
  const fitLo = Math.max(fitStart, s - Math.round(rate * 0.02), 0);
  const len = s - fitLo;
  if (len < 32 || outStart < ORDER) return raw();
  const w = new Float64Array(len);
  for (let i = 0; i < len; i++) w[i] = x[fitLo + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * (i + 0.5)) / len));
  const r = new Float64Array(ORDER + 1);
  for (let k = 0; k <= ORDER; k++) {
    let sum = 0;
    for (let i = k; i < len; i++) sum += w[i] * w[i - k];
    r[k] = sum;
  }
  if (r[0] <= 0) return raw();
  r[0] *= 1 + 1e-9;
  // Levinson-Durbin: coef[i] predicts x(j) from x(j - i).
  const coef = new Float64Array(ORDER + 1);
  const prev = new Float64Array(ORDER + 1);
  let err = r[0];
  for (let k = 1; k <= ORDER; k++) {
    let acc = r[k];
    for (let i = 1; i < k; i++) acc -= coef[i] * r[k - i];
    const refl = acc / err;
    prev.set(coef);
    coef[k] = refl;
    for (let i = 1; i < k; i++) coef[i] = prev[i] - refl * prev[k - i];
    err *= 1 - refl * refl;
    if (!(err > 0)) return raw();
  }
  const data = new Float64Array(count);
  for (let j = 0; j < count; j++) {
    const idx = outStart + j;
    let p = 0;
    for (let i = 1; i <= ORDER; i++) p += coef[i] * x[idx - i];
    data[j] = x[idx] - p;
  }
  return { start: outStart, data, error: err / r[0] };
}

export interface RatioResult {
  index: number;
  ratio: number;
}

/** The index in [s, e] where the energy of the next r samples most exceeds that of the r before. */
export function energyRatioOnset(signal: Residual, s: number, e: number, r: number): RatioResult {
  const sigEnd = signal.start + signal.data.length - 1;
  const start = Math.max(signal.start, 1, s - r);
  const end = Math.min(sigEnd, e + r);
  const j0 = Math.max(s, start + r);
  const j1 = Math.min(e, end - r);
  if (j0 > j1) return { index: e, ratio: 0 };
  const d = signal.data;
  const off = signal.start;
  let before = 0;
  let after = 0;
  for (let k = j0 - r; k < j0; k++) before += d[k - off] * d[k - off];
  for (let k = j0; k < j0 + r; k++) after += d[k - off] * d[k - off];
  let best = j0;
  let bestRatio = (after + 1e-12) / (before + 1e-12);
  for (let j = j0 + 1; j <= j1; j++) {
    const out = d[j - 1 - off];
    const enter = d[j + r - 1 - off];
    const leave = d[j - r - 1 - off];
    before += out * out - leave * leave;
    after += enter * enter - out * out;
    const ratio = (Math.max(after, 0) + 1e-12) / (Math.max(before, 0) + 1e-12);
    if (ratio > bestRatio) {
      best = j;
      bestRatio = ratio;
    }
  }
  return { index: best, ratio: bestRatio };
}

/** RMS of the signal over the r samples from index (clipped to what it holds). */
export function residualRms(signal: Residual, index: number, r: number): number {
  const lo = Math.max(index - signal.start, 0);
  const hi = Math.min(index + r - signal.start, signal.data.length);
  if (hi <= lo) return 0;
  let sum = 0;
  for (let k = lo; k < hi; k++) sum += signal.data[k] * signal.data[k];
  return Math.sqrt(sum / (hi - lo));
}
