import { describe, expect, it, vi } from 'vitest';

// Two channels of three frames at 48 kHz, whatever the file's bytes.
vi.mock('@kestrine/dsp', async (original) => ({
  ...(await original<typeof import('@kestrine/dsp')>()),
  decodeAudioFile: vi.fn(async () => ({
    asset: { frameCount: 3, sampleRate: 48_000, channels: [Float32Array.from([1, 0.5, -1]), Float32Array.from([0, 0.5, 0.5])] },
  })),
}));

import { registerPo32TransferDecoder } from '@kestrine/app-services';
import { detectPo32 } from './detectBackup';

describe('detectPo32 without a decoder of its own', () => {
  it('hands the channels averaged to float samples, with their rate, to the PO-32 decoder the PO-32 screens registered', async () => {
    const decode = vi.fn(async (_samples: Float32Array, _rate: number) => ({ patches: [{}], patterns: [], state: null }));
    registerPo32TransferDecoder(decode);
    expect(await detectPo32(new Blob([new Uint8Array(8)]))).toBe(true);
    expect(decode).toHaveBeenCalledOnce();
    const [samples, rate] = decode.mock.calls[0];
    expect(samples).toBeInstanceOf(Float32Array);
    expect(Array.from(samples)).toEqual([0.5, 0.5, -0.25]);
    expect(rate).toBe(48_000);
  });
});
