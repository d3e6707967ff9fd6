import { describe, expect, it } from 'vitest';
import { captureBudgetSecs, inputLabel, po33ArmedWaitSecs, po33Profile, stereoVerdict } from './index';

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
