// Radix-2 complex FFT with its twiddle and bit-reversal tables cached per size.

interface Plan {
  size: number;
  cos: Float64Array;
  sin: Float64Array;
  reverse: Uint32Array;
}

const plans = new Map<number, Plan>();

function plan(size: number): Plan {
  let p = plans.get(size);
  if (p) return p;
  if (size < 2 || (size & (size - 1)) !== 0) throw new Error(`FFT size ${size} is not a power of two`);
  const half = size / 2;
  const cos = new Float64Array(half);
  const sin = new Float64Array(half);
  for (let i = 0; i < half; i++) {
    cos[i] = Math.cos((2 * Math.PI * i) / size);
    sin[i] = -Math.sin((2 * Math.PI * i) / size);
  }
  const bits = Math.log2(size);
  const reverse = new Uint32Array(size);
  for (let i = 0; i < size; i++) {
    let r = 0;
    for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
    reverse[i] = r;
  }
  p = { size, cos, sin, reverse };
  plans.set(size, p);
  return p;
}

/** In-place forward transform of (re, im). */
export function fft(re: Float64Array, im: Float64Array): void {
  const size = re.length;
  const { cos, sin, reverse } = plan(size);
  for (let i = 0; i < size; i++) {
    const j = reverse[i];
    if (j > i) {
      let t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
  for (let len = 2; len <= size; len <<= 1) {
    const half = len >> 1;
    const stride = size / len;
    for (let start = 0; start < size; start += len) {
      for (let k = 0; k < half; k++) {
        const wr = cos[k * stride];
        const wi = sin[k * stride];
        const a = start + k;
        const b = a + half;
        const xr = re[b] * wr - im[b] * wi;
        const xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
}

/**
 * Magnitudes of bins 0..size/2 - 1 of two real frames at once: one transform of a + ib,
 * then the two spectra are separated by their conjugate symmetry.
 */
export function pairMagnitudes(a: Float64Array, b: Float64Array, magA: Float64Array, magB: Float64Array): void {
  const size = a.length;
  const re = a;
  const im = b;
  fft(re, im);
  for (let k = 0; k < size / 2; k++) {
    const nk = (size - k) & (size - 1);
    const zr = re[k];
    const zi = im[k];
    const wr = re[nk];
    const wi = im[nk];
    // Math.hypot is several times slower here and its overflow care is not needed.
    const ar = zr + wr;
    const ai = zi - wi;
    const br = zi + wi;
    const bi = zr - wr;
    magA[k] = Math.sqrt(ar * ar + ai * ai) / 2;
    magB[k] = Math.sqrt(br * br + bi * bi) / 2;
  }
}
