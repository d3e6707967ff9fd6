import { describe, expect, it, vi } from 'vitest';
import { downmixToMono } from '../processing/mono';
import { plainPcmWav, readPcmWavMono } from './pcmWav';
import { writePcmWavHeader } from './wav';

/** A PCM WAV of integer frames (one array per channel), written by hand. */
function wav(bits: number, rate: number, channels: number[][], code = 1): Uint8Array {
  const frames = channels[0].length;
  const bytes = bits / 8;
  const data = frames * channels.length * bytes;
  const out = new Uint8Array(44 + data);
  writePcmWavHeader(out, { channels: channels.length, sampleRate: rate, bitsPerSample: bits }, data);
  new DataView(out.buffer).setUint16(20, code, true);
  for (let i = 0, at = 44; i < frames; i++) {
    for (const ch of channels) {
      for (let b = 0; b < bytes; b++) out[at++] = (ch[i] >> (8 * b)) & 0xff;
    }
  }
  return out;
}

/** What the decoder's floats (integers over 2^(bits-1)) and `downmixToMono` make of the same frames. */
function expected(bits: number, channels: number[][]): Float32Array {
  const scale = 2 ** (bits - 1);
  const floats = channels.map((ch) => Float32Array.from(ch, (x) => x / scale));
  return downmixToMono({ channels: floats, sampleRate: 44100, frameCount: floats[0].length }).channels[0];
}

const int16 = [-32768, -32767, -1, 0, 1, 12345, 32767, -12345, 32767];
const int24 = [-8388608, -8388607, -255, 0, 511, 3160575, 8388607, -3160320, 8388607];

describe('readPcmWavMono', () => {
  it.each([
    ['16-bit mono', 16, [int16]],
    ['16-bit stereo', 16, [int16, [...int16].reverse()]],
    ['24-bit mono', 24, [int24]],
    // Sums that single precision has to round, as the platform path's mix does.
    ['24-bit stereo', 24, [int24, [8388607, -8388601, 1, -3, 8388605, 8388607, -8388608, 5, 8388606]]],
  ])('%s: the same floats as the decoder and the mono mix', (_, bits, channels) => {
    const mono = readPcmWavMono(wav(bits, 44100, channels));
    expect(mono?.sampleRate).toBe(44100);
    expect(Array.from(mono!.samples)).toEqual(Array.from(expected(bits, channels)));
  });

  it.each([
    ['8-bit', wav(8, 44100, [[1, 2]])],
    ['32-bit integer', wav(32, 44100, [[1, 2]])],
    ['float', wav(32, 44100, [[0, 0]], 3)],
    ['three channels', wav(16, 44100, [[1], [2], [3]])],
    ['a rate no decoder opens at', wav(16, 1000, [[1, 2]])],
    ['data past the end of the file', wav(16, 44100, [[1, 2, 3, 4]]).subarray(0, 48)],
    ['half a frame', (() => { const w = wav(16, 44100, [[1, 2], [3, 4]]); new DataView(w.buffer).setUint32(40, 6, true); return w; })()],
    ['no data', wav(16, 44100, [[]])],
    ['not a WAV', new TextEncoder().encode('ID3 and then an MP3 stream of some length')],
  ])('leaves %s to the decoder, without an error in the log', (_, bytes) => {
    // The decoder reads these files; a probe that passes them on has nothing to report.
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      expect(readPcmWavMono(bytes)).toBeNull();
      expect(plainPcmWav(bytes)).toBeNull();
      expect(logged).not.toHaveBeenCalled();
    } finally {
      logged.mockRestore();
    }
  });

  it('judges a file from its start and its whole size', () => {
    const whole = wav(16, 48000, [[1, 2, 3, 4]]);
    const head = whole.subarray(0, 46);
    expect(plainPcmWav(head, whole.length)?.block).toBe(2);
    expect(plainPcmWav(head, whole.length - 2)).toBeNull();
  });
});

describe('readPcmWavMono at any offset', () => {
  it('reads 16-bit data that does not start on an even byte the same way', () => {
    const file = wav(16, 44100, [int16, [...int16].reverse()]);
    const shifted = new Uint8Array(file.length + 1);
    shifted.set(file, 1);
    expect(Array.from(readPcmWavMono(shifted.subarray(1))!.samples)).toEqual(Array.from(readPcmWavMono(file)!.samples));
  });
});

describe('readPcmWavMono in place', () => {
  it.each([
    ['16-bit stereo, at a four-byte offset', wav(16, 44100, [int16, [...int16].reverse()]), 0, true],
    ['16-bit stereo, at a two-byte offset', wav(16, 44100, [int16, [...int16].reverse()]), 2, false],
    ['16-bit mono', wav(16, 44100, [int16]), 0, false],
    ['24-bit stereo', wav(24, 44100, [int24, [...int24].reverse()]), 0, false],
  ])('%s: the same samples as a fresh buffer', (_name, file, shift, sameBuffer) => {
    const copy = readPcmWavMono(file)!.samples;
    const owned = new Uint8Array(file.length + shift);
    owned.set(file, shift);
    const mono = readPcmWavMono(owned.subarray(shift), { inPlace: true })!;
    expect(Array.from(mono.samples)).toEqual(Array.from(copy));
    expect(mono.samples.buffer === owned.buffer).toBe(sameBuffer);
  });
});
