import { describe, expect, it } from 'vitest';
import { monoWavBlob, writeMonoWav16 } from './wav';

const samplesOf = (bytes: Uint8Array) => {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Array.from({ length: (bytes.length - 44) / 2 }, (_, i) => view.getInt16(44 + 2 * i, true));
};

describe('writeMonoWav16', () => {
  it('writes the header of 16-bit mono PCM', () => {
    const bytes = writeMonoWav16(new Float32Array(3), 44100);
    const view = new DataView(bytes.buffer);
    const text = (o: number) => new TextDecoder().decode(bytes.slice(o, o + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect({
      riff: view.getUint32(4, true), fmt: view.getUint32(16, true), pcm: view.getUint16(20, true),
      channels: view.getUint16(22, true), rate: view.getUint32(24, true), byteRate: view.getUint32(28, true),
      align: view.getUint16(32, true), bits: view.getUint16(34, true), data: view.getUint32(40, true),
    }).toEqual({ riff: 42, fmt: 16, pcm: 1, channels: 1, rate: 44100, byteRate: 88200, align: 2, bits: 16, data: 6 });
    expect(bytes.length).toBe(50);
  });

  const cases: Array<[string, number[], number[]]> = [
    ['full scale both ways and a half', [1, -1, 0.5], [32767, -32768, 16383]],
    ['negative halves scale by 32768', [-0.5, -0.25], [-16384, -8192]],
    ['values beyond full scale are clamped', [1.5, -3], [32767, -32768]],
    ['truncation toward zero', [0.99999, -0.99999, 1e-6, -1e-6], [32766, -32767, 0, 0]],
    ['NaN stores silence', [Number.NaN], [0]],
  ];
  it.each(cases)('%s', (_name, input, stored) => {
    expect(samplesOf(writeMonoWav16(input, 8000))).toEqual(stored);
  });

  it('an empty list gives a 44-byte file', () => {
    const bytes = writeMonoWav16([], 44100);
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(44);
    expect(view.getUint32(4, true)).toBe(36);
    expect(view.getUint32(40, true)).toBe(0);
  });

  it('monoWavBlob holds the same bytes as audio/wav', async () => {
    const blob = monoWavBlob([0.5], 22050);
    expect(blob.type).toBe('audio/wav');
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(writeMonoWav16([0.5], 22050));
  });
});
