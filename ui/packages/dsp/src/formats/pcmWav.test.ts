import { describe, expect, it, vi } from 'vitest';
import { downmixToMono } from '../processing/mono';
import { plainPcmWav, readableWav, readPcmWavMono } from './pcmWav';
import { writePcmWavHeader } from './wav';

/** A PCM WAV of integer frames (one array per channel), written by hand; float frames for code 3. */
function wav(bits: number, rate: number, channels: number[][], code = 1): Uint8Array {
  const frames = channels[0].length;
  const bytes = bits / 8;
  const data = frames * channels.length * bytes;
  const out = new Uint8Array(44 + data);
  writePcmWavHeader(out, { channels: channels.length, sampleRate: rate, bitsPerSample: bits }, data);
  const view = new DataView(out.buffer);
  view.setUint16(20, code, true);
  for (let i = 0, at = 44; i < frames; i++) {
    for (const ch of channels) {
      if (code === 3 && bits === 32) view.setFloat32(at, ch[i], true);
      else if (code === 3 && bits === 64) view.setFloat64(at, ch[i], true);
      else for (let b = 0; b < bytes; b++) out[at + b] = (ch[i] >> (8 * b)) & 0xff;
      at += bytes;
    }
  }
  return out;
}

/** `file` with its fmt chunk made WAVE_FORMAT_EXTENSIBLE of subformat `code` (40 bytes, channel mask 0x3). */
function extensible(file: Uint8Array, code: number, guidTail = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71]): Uint8Array {
  const out = new Uint8Array(file.length + 24);
  out.set(file.subarray(0, 36));
  const view = new DataView(out.buffer);
  view.setUint32(4, out.length - 8, true);
  view.setUint32(16, 40, true);
  view.setUint16(20, 0xfffe, true);
  view.setUint16(36, 22, true);
  view.setUint16(38, view.getUint16(34, true), true);
  view.setUint32(40, 3, true);
  view.setUint16(44, code, true);
  out.set(guidTail, 46);
  out.set(file.subarray(36), 60);
  return out;
}

/** `file` as RF64: its sizes 0xFFFFFFFF, the real ones in a ds64 chunk before fmt. */
function rf64(file: Uint8Array): Uint8Array {
  const out = new Uint8Array(file.length + 36);
  out.set(new TextEncoder().encode('RF64'), 0);
  const view = new DataView(out.buffer);
  view.setUint32(4, 0xffffffff, true);
  out.set(new TextEncoder().encode('WAVEds64'), 8);
  view.setUint32(16, 28, true);
  view.setUint32(20, out.length - 8, true);
  view.setUint32(28, file.length - 44, true);
  out.set(file.subarray(12), 48);
  view.setUint32(48 + 28, 0xffffffff, true);
  return out;
}

/** What the decoder's floats (integers over 2^(bits-1), floats as they are) and `downmixToMono` make of the same frames. */
function expected(bits: number, channels: number[][], code = 1): Float32Array {
  const scale = code === 3 ? 1 : 2 ** (bits - 1);
  const floats = channels.map((ch) => Float32Array.from(ch, (x) => x / scale));
  return downmixToMono({ channels: floats, sampleRate: 44100, frameCount: floats[0].length }).channels[0];
}

const int16 = [-32768, -32767, -1, 0, 1, 12345, 32767, -12345, 32767];
const int24 = [-8388608, -8388607, -255, 0, 511, 3160575, 8388607, -3160320, 8388607];

const int32 = [-2147483648, -2147483647, -255, 0, 511, 1234567891, 2147483647, -987654321, 16777217];
const floats = [-1, -0.5, 0, 1e-9, 0.25, 0.999, 1.5, -1.25, 0.333];
const rev = (xs: number[]) => [...xs].reverse();

describe('readPcmWavMono', () => {
  it.each([
    ['16-bit mono', 16, [int16], 1],
    ['16-bit stereo', 16, [int16, rev(int16)], 1],
    ['16-bit, six channels', 16, [int16, rev(int16), int16, int16, rev(int16), int16], 1],
    ['24-bit mono', 24, [int24], 1],
    // Sums that single precision has to round, as the platform path's mix does.
    ['24-bit stereo', 24, [int24, [8388607, -8388601, 1, -3, 8388605, 8388607, -8388608, 5, 8388606]], 1],
    ['24-bit, three channels', 24, [int24, rev(int24), [8388607, -8388601, 1, -3, 8388605, 8388607, -8388608, 5, 8388606]], 1],
    ['32-bit integer stereo', 32, [int32, rev(int32)], 1],
    ['32-bit float mono', 32, [floats], 3],
    ['32-bit float stereo', 32, [floats, rev(floats)], 3],
    ['32-bit float, five channels', 32, [floats, rev(floats), floats, rev(floats), floats], 3],
  ])('%s: the same floats as the decoder and the mono mix', (_, bits, channels, code) => {
    const mono = readPcmWavMono(wav(bits, 44100, channels, code));
    expect(mono?.sampleRate).toBe(44100);
    expect(Array.from(mono!.samples)).toEqual(Array.from(expected(bits, channels, code)));
  });

  it.each([
    ['extensible 24-bit PCM', extensible(wav(24, 44100, [int24, rev(int24)]), 1), wav(24, 44100, [int24, rev(int24)])],
    ['extensible float', extensible(wav(32, 44100, [floats, rev(floats)], 3), 3), wav(32, 44100, [floats, rev(floats)], 3)],
    ['RF64 24-bit', rf64(wav(24, 44100, [int24, rev(int24)])), wav(24, 44100, [int24, rev(int24)])],
    ['a data size never filled in', (() => { const w = wav(16, 44100, [int16]); new DataView(w.buffer).setUint32(40, 0xffffffff, true); return w; })(), wav(16, 44100, [int16])],
  ])('%s: read as the plain file', (_, file, plain) => {
    expect(Array.from(readPcmWavMono(file)!.samples)).toEqual(Array.from(readPcmWavMono(plain)!.samples));
  });

  it.each([
    ['8-bit', wav(8, 44100, [[1, 2]])],
    ['64-bit float', wav(64, 44100, [[0.5, 0.25]], 3)],
    ['an extensible header of an unknown subformat', extensible(wav(16, 44100, [int16]), 1, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14])],
    ['33 channels', wav(16, 44100, Array.from({ length: 33 }, () => [1, 2]))],
    ['a rate no decoder opens at', wav(16, 1000, [[1, 2]])],
    ['data past the end of the file', wav(16, 44100, [[1, 2, 3, 4]]).subarray(0, 48)],
    ['half a frame', (() => { const w = wav(16, 44100, [[1, 2], [3, 4]]); new DataView(w.buffer).setUint32(40, 6, true); return w; })()],
    ['no data', wav(16, 44100, [[]])],
    ['no data in RF64', rf64(wav(24, 44100, [[]]))],
    ['not a WAV', new TextEncoder().encode('ID3 and then an MP3 stream of some length')],
  ])('leaves %s to the decoder, without an error in the log', (_, bytes) => {
    // The decoder reads these files or refuses them in its own words; a probe that passes them on has nothing to report.
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      expect(readPcmWavMono(bytes)).toBeNull();
      expect(readableWav(bytes)).toBeNull();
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
    ['24-bit stereo at a four-byte offset', wav(24, 44100, [int24, rev(int24)]), 0, true],
    ['float mono at a four-byte offset', wav(32, 44100, [floats], 3), 0, true],
    ['float stereo at a one-byte offset', wav(32, 44100, [floats, rev(floats)], 3), 1, true],
    ['16-bit stereo at a three-byte offset', wav(16, 44100, [int16, rev(int16)]), 3, true],
  ])('%s: the same samples as a fresh buffer', (_name, file, shift, sameBuffer) => {
    const copy = readPcmWavMono(file)!.samples;
    const owned = new Uint8Array(file.length + shift);
    owned.set(file, shift);
    const mono = readPcmWavMono(owned.subarray(shift), { inPlace: true })!;
    expect(Array.from(mono.samples)).toEqual(Array.from(copy));
    expect(mono.samples.buffer === owned.buffer).toBe(sameBuffer);
  });
});
