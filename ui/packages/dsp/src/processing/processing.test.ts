import { describe, expect, it } from 'vitest';
import {
  PIECE_LENGTH, PcmBuffer, copyInPieces, downmixToMono, downmixToMonoInPieces, equalSeams, inPieces, yieldToPage, equalSlices, fadeInBuffer, fadeOutBuffer, monoBuffer, normaliseBuffer,
  addWorkletOnce, resampleAsset, resumeContext, reverseBuffer, sincTable, sliceFrames, unlockContext,
} from '.';
import type { AudioAsset } from '../formats';

const asset = (channels: number[][], sampleRate = 48000): AudioAsset => ({
  channels: channels.map((c) => Float32Array.from(c)), sampleRate, frameCount: channels[0]?.length ?? 0,
});
const sine = (n: number, period: number, phase = 0) => Float32Array.from({ length: n }, (_, i) => Math.sin((2 * Math.PI * (i + phase)) / period));

describe('mono mix and frame ranges', () => {
  it('averages the channels, a short channel counting 0', () => {
    const a: AudioAsset = { channels: [Float32Array.from([1, 1, 1]), Float32Array.from([0.5])], sampleRate: 8000, frameCount: 3 };
    expect(Array.from(downmixToMono(a).channels[0])).toEqual([0.75, 0.5, 0.5]);
    const one = asset([[0.1, 0.2]]);
    expect(downmixToMono(one)).toBe(one);
  });

  it.each([
    [1.9, 3.7, [1, 2]],
    [NaN, Infinity, [0, 1, 2, 3, 4]],
    [-5, 2, [0, 1]],
    [4, 2, []],
    [3, 99, [3, 4]],
  ])('sliceFrames(%s, %s) keeps frames %j', (start, end, frames) => {
    const a = asset([[0, 1, 2, 3, 4], [10, 11, 12, 13, 14]]);
    const s = sliceFrames(a, start, end);
    expect(Array.from(s.channels[0])).toEqual(frames);
    expect(Array.from(s.channels[1])).toEqual(frames.map((f) => f + 10));
    expect(s.frameCount).toBe(frames.length);
  });
});

describe('work in pieces', () => {
  // Long enough to cross two piece boundaries, with a short channel ending inside a piece.
  const n = 2 * PIECE_LENGTH + 5;
  const wave = (length: number, k: number) => Float32Array.from({ length }, (_, i) => Math.sin(i * k) * 0.9);

  it.each([
    ['stereo', [wave(n, 0.001), wave(n, 0.0023)]],
    ['three channels, one short', [wave(n, 0.001), wave(PIECE_LENGTH + 3, 0.0031), wave(n, 0.0007)]],
  ])('downmixToMonoInPieces of %s equals downmixToMono', async (_name, channels) => {
    const a: AudioAsset = { channels, sampleRate: 44100, frameCount: n };
    const whole = downmixToMono(a).channels[0];
    const pieces = (await downmixToMonoInPieces(a)).channels[0];
    expect(pieces.length).toBe(n);
    expect(Buffer.from(pieces.buffer).equals(Buffer.from(whole.buffer))).toBe(true);
  });

  it.each([
    ['floats', wave(n, 0.01)],
    ['bytes viewed inside a larger buffer', new Uint8Array(Uint8Array.from({ length: n + 9 }, (_, i) => i * 7).buffer, 4, n)],
  ])('copyInPieces of %s is slice() in its own buffer', async (_name, source) => {
    const copy = await copyInPieces(source);
    expect(copy.constructor).toBe(source.constructor);
    expect(copy.buffer).not.toBe(source.buffer);
    expect(copy.byteLength).toBe(copy.buffer.byteLength);
    expect(Buffer.from(copy.buffer).equals(Buffer.from(source.slice().buffer))).toBe(true);
  });

  it('lets other work run once a run of pieces has taken a few ms', async () => {
    const order: Array<number | string> = [];
    const busy = (ms: number) => {
      const until = performance.now() + ms;
      while (performance.now() < until) { /* a slow piece */ }
    };
    const done = inPieces(3, (start) => {
      order.push(start);
      busy(10);
    }, 1);
    void yieldToPage().then(() => order.push('page'));
    await done;
    expect(order).toEqual([0, 1, 'page', 2]);
  });
});

describe('resampleAsset', () => {
  it('builds the kernel: 1 at 0, 0 at every other whole crossing and past the end', () => {
    const t = sincTable();
    expect(t.length).toBe(8194);
    expect(t[0]).toBeCloseTo(1, 15);
    for (const k of [1, 2, 7, 15]) expect(Math.abs(t[k * 512])).toBeLessThan(1e-12);
    expect(t[8192]).toBe(0);
    expect(t[8193]).toBe(0);
  });

  it.each([
    [1, 48000, 48000],
    [2, 48000, 24000],
    [1, 44100, 44100],
    [0.5, 22050, 44100],
  ])('44,100 frames at 44,100 Hz, ratio %s, target %s → %s frames', (ratio, targetRate, frames) => {
    const out = resampleAsset(asset([Array.from(sine(44100, 100))], 44100), ratio, { targetRate });
    expect(out.frameCount).toBe(frames);
    expect(out.channels[0].length).toBe(frames);
    expect(out.sampleRate).toBe(targetRate);
  });

  it('reproduces the input at step 1 away from the ends', () => {
    const input = sine(2000, 37.3);
    const out = resampleAsset({ channels: [input, input.map((v) => -v)], sampleRate: 48000, frameCount: 2000 }, 1).channels;
    for (let i = 20; i < 1980; i++) {
      expect(out[0][i]).toBeCloseTo(input[i], 5);
      expect(out[1][i]).toBeCloseTo(-input[i], 5);
    }
  });

  it('keeps a tone inside the band when going down, and removes one above the new Nyquist', () => {
    const rms = (x: Float32Array, from: number, to: number) => Math.sqrt(x.subarray(from, to).reduce((s, v) => s + v * v, 0) / (to - from));
    const low = resampleAsset(asset([Array.from(sine(48000, 48))]), 1, { targetRate: 16000 }).channels[0];
    const high = resampleAsset(asset([Array.from(sine(48000, 4.8))]), 1, { targetRate: 16000 }).channels[0];
    expect(rms(low, 1000, 15000)).toBeCloseTo(Math.SQRT1_2, 2);
    expect(rms(high, 1000, 15000)).toBeLessThan(0.01);
  });

  it.each([
    [0, {}, 'ratio must be a positive number'],
    [NaN, {}, 'ratio must be a positive number'],
    [1, { targetRate: 0 }, 'targetRate must be positive'],
    [1, { frames: -1 }, 'outFrames must be a finite, non-negative number'],
  ])('refuses ratio %s %j', (ratio, options, message) => {
    expect(() => resampleAsset(asset([[0, 1]]), ratio, options)).toThrow(message);
  });

  it('gives nothing for an empty asset and honours a frame count', () => {
    expect(resampleAsset(asset([[]]), 1, { targetRate: 44100 }).frameCount).toBe(0);
    expect(resampleAsset(asset([[1, 1, 1, 1]]), 1, { frames: 10 }).channels[0].length).toBe(10);
  });
});

describe('equalSlices', () => {
  it('keeps the nominal seams when the slices are too short to move (1,000 frames into 16)', () => {
    const audio = monoBuffer(sine(1000, 7), 48000);
    const seams = equalSeams(audio, 16);
    expect(seams.slice(0, 3)).toEqual([63, 125, 188]);
    expect(seams).toEqual(Array.from({ length: 15 }, (_, i) => Math.round(((i + 1) * 1000) / 16)));
    const slices = equalSlices(audio, 16);
    expect(slices).toHaveLength(16);
    expect(slices[0].start).toBe(0);
    expect(slices[15].end).toBe(1000 / 48000);
    expect(slices[1].transient).toEqual({ time: 63 / 48000, strength: 1, sampleIndex: 63, type: 'onset' });
  });

  it('moves each seam of 480,000 frames to a crossing within 240 frames', () => {
    const x = sine(480000, 1000, 333);
    const seams = equalSeams(monoBuffer(x, 48000), 16);
    seams.forEach((s, i) => {
      const nominal = (i + 1) * 30000;
      expect(Math.abs(s - nominal)).toBeLessThanOrEqual(240);
      expect(s).not.toBe(nominal);
      expect(x[s - 1] < 0).not.toBe(x[s] < 0);
    });
  });

  it.each([
    ['refining off', { refineToCrossing: false }],
    ['a minimum slice longer than the slices allow', { minSliceDurationS: 1 }],
  ])('keeps the nominal seams with %s', (_, options) => {
    const seams = equalSeams(monoBuffer(sine(480000, 1000, 333), 48000), 16, options);
    expect(seams).toEqual(Array.from({ length: 15 }, (_, i) => (i + 1) * 30000));
  });

  it('clamps the count to 1..n and gives nothing for empty audio', () => {
    expect(equalSlices(monoBuffer(new Float32Array(0), 48000), 4)).toEqual([]);
    expect(equalSlices(monoBuffer(new Float32Array(3), 48000), 10)).toHaveLength(3);
    expect(equalSlices(monoBuffer(new Float32Array(3), 48000), NaN)).toHaveLength(1);
  });
});

describe('buffer operations', () => {
  it('normalises a peak of 0.5 to -1 dB by ×1.7825 and leaves the input alone', () => {
    const input = new PcmBuffer([Float32Array.from([0.5, -0.25]), Float32Array.from([0.1, 0])], 48000);
    const out = normaliseBuffer(input);
    expect(out.getChannelData(0)[0]).toBeCloseTo(0.5 * 1.7825, 4);
    expect(out.getChannelData(0)[1]).toBeCloseTo(-0.25 * 1.7825, 4);
    expect(out.getChannelData(1)[0]).toBeCloseTo(0.17825, 4);
    expect(input.getChannelData(0)[0]).toBe(0.5);
  });

  it.each([
    ['rms', 10 ** (-6 / 20)],
    ['lufs', 10 ** (-6 / 20) / 0.85],
  ] as const)('normalises by %s', (mode, expected) => {
    const out = normaliseBuffer(monoBuffer(Float32Array.from([0.25, -0.25]), 48000), { mode, targetLevel: -6 });
    expect(out.getChannelData(0)[0]).toBeCloseTo(expected, 5);
    expect(out.getChannelData(0)[1]).toBeCloseTo(-expected, 5);
  });

  it('returns silence unchanged and clips what passes full scale', () => {
    expect(Array.from(normaliseBuffer(monoBuffer(new Float32Array(4), 48000)).getChannelData(0))).toEqual([0, 0, 0, 0]);
    const clipped = normaliseBuffer(monoBuffer(Float32Array.from([0.1, 0.01]), 48000), { mode: 'rms', targetLevel: 0 });
    expect(clipped.getChannelData(0)[0]).toBe(1);
  });

  it('fades 10 ms in over all of a 100-sample sound at 48 kHz', () => {
    const out = fadeInBuffer(monoBuffer(new Float32Array(100).fill(1), 48000)).getChannelData(0);
    expect(out[0]).toBe(0);
    expect(out[99]).toBe(1);
    expect(out[33]).toBeCloseTo(1 / 3, 6);
  });

  it.each([
    ['linear', 0.5],
    ['exponential', 0.125],
    ['logarithmic', Math.cbrt(0.5)],
    ['s-curve', 0.5],
    ['equal-power', Math.SQRT1_2],
  ] as const)('fades out along the %s curve', (curve, middle) => {
    const out = fadeOutBuffer(monoBuffer(new Float32Array(7).fill(1), 1000), { curve, duration: 0.005 }).getChannelData(0);
    expect(Array.from(out.subarray(0, 2))).toEqual([1, 1]);
    expect(out[2]).toBeCloseTo(1, 6);
    expect(out[4]).toBeCloseTo(middle, 6);
    expect(out[6]).toBeCloseTo(0, 6);
  });

  it('multiplies a single faded sample by 0, and changes nothing for no samples', () => {
    expect(Array.from(fadeInBuffer(monoBuffer(Float32Array.from([1, 1]), 1000), { duration: 0.001 }).getChannelData(0))).toEqual([0, 1]);
    expect(Array.from(fadeOutBuffer(monoBuffer(Float32Array.from([1, 1]), 1000), { duration: 0 }).getChannelData(0))).toEqual([1, 1]);
  });

  it('reverses every channel on a copy', () => {
    const input = new PcmBuffer([Float32Array.from([1, 2, 3]), Float32Array.from([4, 5, 6])], 48000);
    const out = reverseBuffer(input);
    expect(Array.from(out.getChannelData(1))).toEqual([6, 5, 4]);
    expect(Array.from(input.getChannelData(0))).toEqual([1, 2, 3]);
  });
});

describe('audio context helpers', () => {
  function fakeContext(state: string, resumesTo: string | Error) {
    const listeners = new Set<() => void>();
    const ctx = {
      state,
      resumed: 0,
      async resume() {
        ctx.resumed++;
        if (resumesTo instanceof Error) throw resumesTo;
        ctx.set(resumesTo);
      },
      set(s: string) {
        ctx.state = s;
        listeners.forEach((l) => l());
      },
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    };
    return ctx;
  }

  it.each([
    ['running', 'running', true, 0],
    ['suspended', 'running', true, 1],
    ['suspended', new Error('not allowed'), false, 1],
    ['closed', 'running', false, 0],
  ] as const)('resume from %s', async (state, resumesTo, answer, calls) => {
    const ctx = fakeContext(state, resumesTo);
    expect(await resumeContext(ctx)).toBe(answer);
    expect(ctx.resumed).toBe(calls);
  });

  it('resumes an interrupted context on the next gesture, once, until removed', async () => {
    const target = new EventTarget();
    const ctx = fakeContext('running', 'running');
    const remove = unlockContext(ctx, target);
    target.dispatchEvent(new Event('pointerdown'));
    expect(ctx.resumed).toBe(0);
    ctx.set('interrupted');
    target.dispatchEvent(new Event('keydown'));
    target.dispatchEvent(new Event('pointerdown'));
    await Promise.resolve();
    expect(ctx.resumed).toBe(1);
    remove();
    ctx.set('interrupted');
    target.dispatchEvent(new Event('pointerdown'));
    expect(ctx.resumed).toBe(1);
  });

  it('adds each worklet module once per context, and says when adding failed', async () => {
    const workletContext = (fails: (url: string) => boolean) => {
      const added: string[] = [];
      const ctx = {
        audioWorklet: {
          addModule: async (url: string) => {
            added.push(url);
            if (fails(url)) throw new Error('syntax');
          },
        },
      } as unknown as BaseAudioContext;
      return { ctx, added };
    };
    const a = workletContext(() => false);
    const b = workletContext((url) => url === 'bad');
    const answers = await Promise.all([
      addWorkletOnce(a.ctx, 'one'), addWorkletOnce(a.ctx, 'two'), addWorkletOnce(a.ctx, 'one'), addWorkletOnce(b.ctx, 'one'), addWorkletOnce(b.ctx, 'bad'),
    ]);
    expect(answers).toEqual([true, true, true, true, false]);
    expect([a.added, b.added]).toEqual([['one', 'two'], ['one', 'bad']]);
    expect(await addWorkletOnce({} as BaseAudioContext, 'one')).toBe(false);
  });
});
