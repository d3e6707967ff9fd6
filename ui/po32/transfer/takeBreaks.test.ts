import { describe, expect, it } from 'vitest';
import { silentRuns } from './takeBreaks';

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
