import { describe, expect, it } from 'vitest';
import { carrierSkips, silentRuns } from './takeBreaks';

const RATE = 44_100;
/** A carrier as a microphone's 16-bit take hears it, with silence around it. */
function take(secs: number, pad = 0.5): Float32Array {
  const out = new Float32Array(Math.round((secs + 2 * pad) * RATE));
  const from = Math.round(pad * RATE);
  for (let i = 0; i < secs * RATE; i++) out[from + i] = Math.round(0.8 * Math.sin((2 * Math.PI * 3605.769 * i) / RATE) * 32767) / 32767;
  return out;
}
const zero = (t: Float32Array, at: number, n: number) => { t.fill(0, at, at + n); return t; };

describe('digital silence inside a take', () => {
  it.each<[string, Float32Array, Array<[number, number]>]>([
    ['a whole carrier, silence before and after', take(1), []],
    ['a carrier that fades out to noise', (() => { const t = take(1); for (let i = 60_000; i < t.length; i++) t[i] *= 0.001; return t; })(), []],
    ['a 150 ms dropout at an odd offset', zero(take(1), 31_337, 6615), [[31_337, 37_952]]],
    ['a lost 128-frame block', zero(take(1), 40_001, 128), [[40_001, 40_129]]],
    ['two dropouts', zero(zero(take(1), 25_013, 500), 50_111, 900), [[25_013, 25_513], [50_111, 51_011]]],
    ['a run shorter than a millisecond', zero(take(1), 30_000, 20), []],
    ['zeros from the start to inside the sound are before it', zero(take(1), 0, 25_000), []],
  ])('%s', (_n, samples, runs) => {
    expect(silentRuns(samples, RATE)).toEqual(runs);
  });

  it('a take with no sound has no runs', () => {
    expect(silentRuns(new Float32Array(RATE), RATE)).toEqual([]);
  });
});

/** A sign-flipping carrier as the PO-32 sends it, `secs` long, with what a recording does to it. */
function dpsk(rate: number, secs: number, { ppm = 0, noise = 0, echo = 0 } = {}): Float32Array {
  const out = new Float32Array(Math.round(secs * rate));
  const clock = rate * (1 + ppm * 1e-6);
  const symbol = clock / (15625 / 13);
  let seed = 7;
  let sign = 1;
  let next = 0;
  for (let i = 0; i < out.length; i++) {
    if (i >= next) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      if (seed & 0x10000) sign = -sign;
      next += symbol;
    }
    seed = (seed * 1103515245 + 12345) >>> 0;
    out[i] = 0.7 * sign * Math.sin((2 * Math.PI * 3 * (15625 / 13) * i) / clock) + noise * ((seed / 2 ** 32) * 2 - 1);
  }
  if (echo) for (let i = out.length - 1; i >= 40; i--) out[i] += echo * out[i - 40];
  return out;
}
/** The take with `n` samples from `at` lost, as a starved input loses them. */
const skip = (t: Float32Array, at: number, n: number) => Float32Array.from([...t.subarray(0, at), ...t.subarray(at + n)]);

describe('a stretch of the carrier lost without silence', () => {
  it.each<[string, Float32Array, number, number[]]>([
    ['a whole take', dpsk(44_100, 3), 44_100, []],
    ['a whole take at 48 kHz', dpsk(48_000, 3), 48_000, []],
    ['noise at 20 dB', dpsk(44_100, 3, { noise: 0.12 }), 44_100, []],
    ['a clock 100 ppm fast', dpsk(44_100, 3, { ppm: 100 }), 44_100, []],
    ['a clock 100 ppm slow with noise', dpsk(48_000, 3, { ppm: -100, noise: 0.05 }), 48_000, []],
    ['a room echo', dpsk(44_100, 3, { echo: 0.5 }), 44_100, []],
    ['digital silence in place of sound', dpsk(44_100, 3).fill(0, 50_000, 54_000), 44_100, []],
    ['one lost block', skip(dpsk(44_100, 3), 61_111, 128), 44_100, [61_111]],
    ['three lost blocks at 48 kHz', skip(dpsk(48_000, 3), 70_007, 384), 48_000, [70_007]],
    ['a lost 23 ms with noise', skip(dpsk(44_100, 3, { noise: 0.05 }), 52_345, 1000), 44_100, [52_345]],
    ['two lost stretches', skip(skip(dpsk(44_100, 4), 100_003, 600), 40_009, 256), 44_100, [40_009, 99_747]],
  ])('%s', (_n, samples, rate, at) => {
    const found = carrierSkips(samples, rate);
    expect(found.length).toBe(at.length);
    // Placed within a few windows: the count is what the take's text needs.
    found.forEach((f, i) => expect(Math.abs(f - at[i])).toBeLessThan(4 * 256));
  });
});
