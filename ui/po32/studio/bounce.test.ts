import { describe, expect, it } from 'vitest';
import { emptyPattern, laneOf } from '../kit';
import { bounceToPcm, limiterCurve, mixBounce } from './bounce';
import type { HitSpec } from './hits';

const SR = 44100;
const gains = new Array(16).fill(1);

function pat(cells: { instrument: number; step: number; fill?: number }[], accents: number[] = [], tempo?: number) {
  const p = emptyPattern();
  for (const c of cells) p.lanes[laneOf(c.instrument)][c.step] = { instrument: c.instrument, fill: c.fill ?? 1, morph: null };
  for (const s of accents) p.accents[s] = true;
  if (tempo !== undefined) p.tempo = tempo;
  return p;
}

/** A constant hit of `level` lasting `seconds`. */
const flat = (level: number, seconds = 0.5) => new Float32Array(Math.round(seconds * SR)).fill(level);

describe('bounceToPcm', () => {
  it('fails with "nothing to bounce" without patterns', async () => {
    await expect(bounceToPcm([], { tempo: 120, swing: 0, rowGains: gains }, async () => flat(1))).rejects.toThrow('nothing to bounce');
  });

  it('a mix that peaks at 2.0 comes out with peak 0.98', async () => {
    const p = pat([{ instrument: 1, step: 0 }, { instrument: 2, step: 0 }], [0]);
    const out = await bounceToPcm([p], { tempo: 120, swing: 0, rowGains: gains }, async () => flat(1));
    let peak = 0;
    for (const v of out) peak = Math.max(peak, Math.abs(v));
    expect(peak).toBeCloseTo(0.98, 6);
    expect(out[0]).toBeCloseTo(0.98, 6);
  });

  it('renders each distinct hit once, at the accent velocity on accented steps', async () => {
    const asked: HitSpec[] = [];
    const p = pat([{ instrument: 1, step: 0 }, { instrument: 1, step: 4 }, { instrument: 1, step: 8 }], [4]);
    await bounceToPcm([p, p], { tempo: 120, swing: 0, rowGains: gains, morph: 0.3, velocity: 90 }, async (spec) => {
      asked.push(spec);
      return flat(0.1);
    });
    expect(asked).toEqual([{ instrument: 1, morph: 0.3125, velocity: 90 }, { instrument: 1, morph: 0.3125, velocity: 127 }]);
  });
});

describe('mixBounce', () => {
  const settings = { tempo: 120, swing: 0, rowGains: gains };

  it('a pattern lasts 16 steps of its own tempo, and the output covers the last hit', () => {
    const a = pat([], [], 60);
    const b = pat([{ instrument: 3, step: 15 }]);
    const out = mixBounce([a, b], settings, () => flat(0.5, 1));
    const start = Math.round((4 + 15 * 0.125) * SR);
    expect(out.length).toBe(start + SR);
    expect([out[start - 1], out[start]]).toEqual([0, Math.fround(0.35)]);
  });

  it('swing 12 puts odd steps half a step late; fills chop the step; each hit chokes the one before with a 5 ms fade', () => {
    const p = pat([{ instrument: 1, step: 1, fill: 4 }], [1]);
    const out = mixBounce([p], { ...settings, swing: 12 }, () => flat(1));
    const t0 = 0.125 + 0.0625;
    const onsets = [0, 1, 2, 3].map((j) => Math.round((t0 + j * 0.03125) * SR));
    expect(out[onsets[0] - 1]).toBe(0);
    const fadeFrom = Math.round((t0 + 0.03125 - 0.005) * SR);
    expect(out[fadeFrom - 1]).toBe(1);
    expect(out[fadeFrom]).toBe(1);
    expect(out[onsets[1] - 1]).toBeLessThan(0.01);
    expect(out[onsets[1]]).toBe(1);
    expect(out[Math.floor((fadeFrom + onsets[1]) / 2)]).toBeCloseTo(0.5, 1);
    expect(out[onsets[3] + SR * 0.4]).toBe(1);
  });

  it('a row gain of 0 leaves the sound out; other lanes do not choke each other', () => {
    const p = pat([{ instrument: 1, step: 0 }, { instrument: 2, step: 1 }, { instrument: 5, step: 2 }]);
    const out = mixBounce([p], { ...settings, rowGains: gains.map((_, i) => (i === 4 ? 0 : 1)) }, (spec) => flat(spec.instrument / 10, 1));
    const at = (s: number) => Math.round(s * 0.125 * SR);
    expect(out[at(2) + 10]).toBeCloseTo(0.7 * 0.1 + 0.7 * 0.2, 6);
  });
});

describe('limiterCurve', () => {
  // As a wave shaper reads it: the input halved onto -1..1, then read between the points.
  const curve = limiterCurve();
  const shaped = (s: number) => {
    const pos = ((Math.min(1, Math.max(-1, s / 2)) + 1) / 2) * (curve.length - 1);
    const i = Math.min(curve.length - 2, Math.floor(pos));
    return curve[i] + (curve[i + 1] - curve[i]) * (pos - i);
  };

  it.each([0, 0.25, -0.5, 0.9, -0.97, 0.979])('leaves %f as it is', (s) => {
    expect(shaped(s)).toBeCloseTo(s, 6);
  });

  it.each([1, 1.2, -1.4, 2, 3.5])('bends %f to within full scale, keeping its sign', (s) => {
    const v = shaped(s);
    expect(Math.abs(v)).toBeLessThanOrEqual(1);
    expect(Math.abs(v)).toBeGreaterThan(0.98);
    expect(Math.sign(v)).toBe(Math.sign(s));
  });

  it('never turns back: louder in, never quieter out', () => {
    for (let i = 1; i < curve.length; i++) expect(curve[i]).toBeGreaterThanOrEqual(curve[i - 1]);
  });
});
