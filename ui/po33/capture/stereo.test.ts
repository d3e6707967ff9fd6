import { describe, expect, it } from 'vitest';
import { alignChannels, captureBudgetSecs, inputLabel, po33ArmedWaitSecs, po33Profile, stereoVerdict } from './index';

describe('captureBudgetSecs', () => {
  it.each([
    [36_001, 360], [44_100, 360], [48_000, 360], [88_200, 337], [96_000, 312],
  ])('%i Hz allows %i s', (rate, secs) => {
    expect(captureBudgetSecs(rate)).toBe(secs);
  });

  // The native reader's estimate for a 24-bit stereo take of the whole budget, 44-byte header.
  it.each([36_001, 44_100, 48_000, 64_000, 88_200, 96_000])('a 24-bit take of the whole budget at %i Hz passes the decoder memory estimate', (rate) => {
    const frames = Math.ceil(rate * captureBudgetSecs(rate));
    const len = 44 + frames * 6;
    const estimate = Math.max(len, frames * 6) + frames * 8 + Math.floor((frames / rate) * 7812.5 * 24) + 50_331_648;
    expect(estimate).toBeLessThanOrEqual(536_870_912);
  });
});

describe('po33ArmedWaitSecs', () => {
  it.each([
    [48_000, 75], [44_100, 75], [96_000, 27], [null, 27], [undefined, 27],
  ])('%s Hz waits %i s', (rate, secs) => {
    expect(po33ArmedWaitSecs(rate)).toBe(secs);
    expect(po33Profile.armedWaitSecs(rate)).toBe(secs);
  });
});

describe('stereoVerdict', () => {
  const wave = (n: number, f: (i: number) => number) => Float32Array.from({ length: n }, (_, i) => f(i));
  const sine = (i: number) => Math.sin(i * 0.1);
  const cosine = (i: number) => Math.cos(i * 0.1);
  it.each([
    ['no frames', new Float32Array(0), new Float32Array(0), 'silent'],
    ['zeros', new Float32Array(64), new Float32Array(64), 'silent'],
    ['a stereo cable in a mono input (right all zero)', wave(1000, sine), new Float32Array(1000), 'one-channel-silent'],
    ['right far below left', wave(1000, sine), wave(1000, (i) => 0.005 * sine(i)), 'one-channel-silent'],
    ['a mono signal on both channels', wave(1000, sine), wave(1000, sine), 'same-channels'],
    ['right the left at half amplitude', wave(1000, sine), wave(1000, (i) => 0.5 * sine(i)), 'same-channels'],
    ['left and right in quadrature', wave(1000, sine), wave(1000, cosine), 'stereo'],
    ['a longer right channel counts only its shared frames', wave(1000, sine), Float32Array.from([...wave(1000, cosine), ...new Float32Array(100000)]), 'stereo'],
  ])('%s: %s', (_name, left, right, want) => {
    expect(stereoVerdict(left, right)).toBe(want);
  });
});

describe('inputLabel', () => {
  it.each([
    ['  USB Audio CODEC ', 2, 'Input: USB Audio CODEC (2 channels)'],
    ['Built-in Mic', 1, 'Input: Built-in Mic (1 channel)'],
    ['', 2, 'Input: system default (2 channels)'],
    [null, 0, 'Input: system default'],
    ['Line In', undefined, 'Input: Line In'],
  ])('%j with %s channels', (name, channels, want) => {
    expect(inputLabel(name, channels)).toBe(want);
  });
});

describe('alignChannels', () => {
  // Two different phase-keyed channels that start and stop together, with silence around.
  const sounding = (seed: number) => {
    const x = new Float32Array(6000);
    let s = seed;
    for (let i = 1000; i < 5000; i++) {
      if (i % 6 === 0) s = (s * 1103515245 + 12345) % 2147483648;
      x[i] = 0.6 * Math.sin((2 * Math.PI * i) / 6 + ((s >> 16) % 4) * (Math.PI / 2));
    }
    return x;
  };
  const late = (x: Float32Array, by: number) => {
    const y = new Float32Array(x.length);
    y.set(x.subarray(0, x.length - by), by);
    return y;
  };

  it.each<[string, number, number]>([
    ['in step', 0, 0],
    ['right two quanta late', 256, 256],
    ['right one quantum late, ends a frame apart', 129, 128],
    ['left five quanta late', -640, -640],
    ['not a whole number of quanta', 100, 0],
    ['nine quanta is the recording\'s own', 9 * 128, 0],
  ])('%s', (_name, offset, slip) => {
    const L0 = sounding(1);
    const R0 = sounding(2);
    const left = offset < 0 ? late(L0, -offset) : L0;
    const right = offset > 0 ? late(R0, offset) : R0;
    const out = alignChannels(left, right);
    expect(out.slip).toBe(slip);
    expect(out.left.length).toBe(out.right.length);
    if (slip === 0) {
      expect(Array.from(out.left)).toEqual(Array.from(left));
      expect(Array.from(out.right)).toEqual(Array.from(right));
    } else if (Math.abs(offset) === Math.abs(slip)) {
      const lead = Math.abs(slip);
      expect(Array.from(out.left.subarray(0, 5000 - lead))).toEqual(Array.from(L0.subarray(0, 5000 - lead)));
      expect(Array.from(out.right.subarray(0, 5000 - lead))).toEqual(Array.from(R0.subarray(0, 5000 - lead)));
    }
  });

  it('leaves a silent channel alone', () => {
    const out = alignChannels(sounding(1), new Float32Array(6000));
    expect(out.slip).toBe(0);
  });

  it('a mono input copied onto two channels with one slipped is told apart as the same channels again', () => {
    const mono = sounding(3);
    const slipped = late(mono, 384);
    expect(stereoVerdict(mono, slipped)).toBe('stereo');
    const out = alignChannels(mono, slipped);
    expect(out.slip).toBe(384);
    expect(stereoVerdict(out.left, out.right)).toBe('same-channels');
  });
});
