import { describe, expect, it } from 'vitest';
import { monoBuffer, PcmBuffer } from '../processing';
import { analyseOnsets, detectOnsets, estimateTempo, fft, peakList, pickOnsets, snapToZeroCrossing } from '.';

const R = 48000;

function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A drum-like hit: a 180 Hz tone and noise under a fast exponential decay, starting at full level. */
function addHit(x: Float32Array, at: number, gain = 0.8, seed = 1, decay = 0.04) {
  const rnd = random(seed);
  const length = Math.min(x.length - at, Math.round(R * 0.3));
  for (let i = 0; i < length; i++) {
    const env = Math.exp(-i / (R * decay));
    x[at + i] += gain * env * (0.6 * Math.sin((2 * Math.PI * 180 * i) / R + 0.3) + 0.4 * (rnd() * 2 - 1));
  }
}

function firstNonZero(x: Float32Array, from = 0) {
  for (let i = from; i < x.length; i++) if (x[i] !== 0) return i;
  return -1;
}

describe('analyseOnsets and pickOnsets', () => {
  it('finds nothing in silence at any sensitivity', () => {
    const a = analyseOnsets(monoBuffer(new Float32Array(R), R));
    expect(a.candidates).toEqual([]);
    for (const s of [0, 0.5, 1, NaN]) expect(pickOnsets(a, s)).toEqual([]);
    expect(analyseOnsets(monoBuffer(new Float32Array(2), R)).candidates).toEqual([]);
  });

  it.each([
    ['combined'], ['energy'], ['spectral'],
  ] as const)('places a single click at 1.000 s within 0.5 ms before its first sample (%s)', (algorithm) => {
    const x = new Float32Array(2 * R);
    addHit(x, R);
    const first = firstNonZero(x);
    const a = analyseOnsets(monoBuffer(x, R), { algorithm });
    expect(a.candidates).toHaveLength(1);
    const at = a.candidates[0].sampleIndex;
    expect(at).toBeLessThanOrEqual(first);
    expect(first - at).toBeLessThanOrEqual(R * 0.0005);
    expect(a.candidates[0].strength).toBeCloseTo(1, 1);
  });

  it('keeps one candidate for two hits 30 ms apart, at least as strong as the weaker', () => {
    const weakAlone = new Float32Array(R);
    addHit(weakAlone, R / 2 + 1440, 0.3, 2);
    const weak = analyseOnsets(monoBuffer(weakAlone, R)).candidates;
    const x = new Float32Array(R);
    addHit(x, R / 2, 0.8, 1);
    addHit(x, R / 2 + 1440, 0.3, 2);
    const a = analyseOnsets(monoBuffer(x, R));
    expect(a.candidates).toHaveLength(1);
    expect(Math.abs(a.candidates[0].sampleIndex - R / 2)).toBeLessThanOrEqual(R * 0.001);
    expect(a.candidates[0].strength).toBeGreaterThanOrEqual(Math.min(...weak.map((c) => c.strength)));
  });

  it('places a hit at sample 0 at 0', () => {
    const x = new Float32Array(R);
    addHit(x, 0);
    const a = analyseOnsets(monoBuffer(x, R));
    expect(a.candidates[0].sampleIndex).toBe(0);
  });

  it('finds a hit that starts over the ringing of the one before', () => {
    const x = new Float32Array(R);
    addHit(x, 4800, 0.8, 1, 0.2);
    addHit(x, 4800 + 9600, 0.8, 5, 0.05);
    const at = analyseOnsets(monoBuffer(x, R)).candidates.map((c) => c.sampleIndex);
    expect(at).toHaveLength(2);
    expect(Math.abs(at[0] - 4800)).toBeLessThanOrEqual(R * 0.0006);
    expect(Math.abs(at[1] - 14400)).toBeLessThanOrEqual(R * 0.002);
  });

  it('picks more at higher sensitivity and always keeps the strongest', () => {
    const x = new Float32Array(3 * R);
    const gains = [0.9, 0.05, 0.4, 0.08, 0.7, 0.03, 0.2, 0.6];
    gains.forEach((g, i) => addHit(x, Math.round((i + 0.5) * R * 0.35), g, i + 1));
    const a = analyseOnsets(monoBuffer(x, R));
    const strongest = a.candidates.reduce((b, c) => (c.strength > b.strength ? c : b));
    let before = Infinity;
    for (const s of [0, 0.25, 0.5, 0.75, 1]) {
      const picked = pickOnsets(a, s);
      expect(picked).toContain(strongest.sampleIndex);
      expect(picked).toEqual([...picked].sort((p, q) => p - q));
      if (before !== Infinity) expect(picked.length).toBeGreaterThanOrEqual(before);
      before = picked.length;
    }
    expect(pickOnsets(a, 1).length).toBeGreaterThan(pickOnsets(a, 0).length);
    expect(pickOnsets(a, 7)).toEqual(pickOnsets(a, 1));
  });
});

describe('tempo', () => {
  it('reads a click train at 120 BPM as 120 with confidence near 1', () => {
    const x = new Float32Array(8 * R);
    for (let i = 0; i < 16; i++) addHit(x, R / 4 + i * (R / 2), 0.8, 7, 0.01);
    const t = estimateTempo(monoBuffer(x, R));
    expect(t.bpm).toBe(120);
    expect(t.confidence).toBeGreaterThan(0.9);
    expect(t.beats.length).toBeGreaterThan(10);
  });

  it('answers 120 with confidence 0 for fewer than 4 onsets', () => {
    const x = new Float32Array(3 * R);
    for (let i = 0; i < 3; i++) addHit(x, R / 4 + i * (R / 2), 0.8, 3, 0.01);
    expect(estimateTempo(monoBuffer(x, R))).toEqual({ bpm: 120, confidence: 0, beats: [], timeSignature: 'unknown' });
  });

  it('lists the simple onsets by strength type', () => {
    const x = new Float32Array(2 * R);
    addHit(x, R / 4, 0.9, 1, 0.01);
    addHit(x, R, 0.45, 2, 0.01);
    const onsets = detectOnsets(monoBuffer(x, R), { sensitivity: 0.5 });
    expect(onsets.map((o) => o.type)).toEqual(['beat', 'attack']);
    expect(onsets[1].time).toBeCloseTo(1, 1);
  });
});

describe('snapToZeroCrossing', () => {
  const x = Float32Array.from({ length: 4800 }, (_, i) => Math.sin((2 * Math.PI * 440 * i) / R + 0.7));
  it.each([100, 1234, 2999, 4700])('snaps %s to a sign change within 5 ms', (t) => {
    const j = snapToZeroCrossing(monoBuffer(x, R), t);
    expect(Math.abs(j - t)).toBeLessThanOrEqual(240);
    expect(x[j] < 0).not.toBe(x[j - 1] < 0);
    // The nearest one: no crossing closer to t.
    for (let k = Math.max(1, t - Math.abs(j - t) + 1); k < t + Math.abs(j - t); k++) {
      if (k !== j && Math.abs(k - t) < Math.abs(j - t)) expect(x[k] < 0).toBe(x[k - 1] < 0);
    }
  });

  it.each([
    ['a non-finite position', NaN, NaN],
    ['a position past the end, rounded and clamped, without a crossing', 99.6, 4],
  ])('answers %s', (_, t, expected) => {
    expect(snapToZeroCrossing(monoBuffer(new Float32Array(5).fill(0.5), R), t)).toBe(expected);
  });

  it('mixes the channels before looking', () => {
    const left = Float32Array.from([1, 1, 1, 1, 1, 1]);
    const right = Float32Array.from([-0.5, -0.5, -0.5, -3, -3, -3]);
    expect(snapToZeroCrossing(new PcmBuffer([left, right], R), 1, 4)).toBe(3);
  });
});

describe('helpers', () => {
  it('finds plateau peaks at their first index', () => {
    expect(peakList([0, 2, 2, 1, 3, 3, 3, 0, 5], 0.5)).toEqual([1, 4]);
  });

  it('transforms like a DFT', () => {
    const re = Float64Array.from({ length: 16 }, (_, i) => Math.cos((2 * Math.PI * 3 * i) / 16));
    const im = new Float64Array(16);
    fft(re, im);
    expect(re[3]).toBeCloseTo(8, 9);
    expect(re[13]).toBeCloseTo(8, 9);
    expect(Math.abs(re[4]) + Math.abs(im[4])).toBeLessThan(1e-9);
  });
});
