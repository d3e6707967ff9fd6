// Which output a transfer takes: the window's native stream, the served page's own.
import { describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({ kind: 'webkit' as 'webkit' | 'loopback', played: vi.fn(), page: vi.fn() }));

vi.mock('@kestrine/native', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@kestrine/native')>()),
  currentTransport: () => ({ kind: native.kind, invokeKey: 'k', ipcBase: '', eventsUrl: null, platform: 'linux' }),
  transferOutput: {
    playSamples: async (samples: Float32Array, rate: number) => {
      native.played(samples.length, rate);
      return { id: 1, duration: 1 };
    },
    status: async () => ({ state: 'ended', position: 1, duration: 1, underflows: 1 }),
    stop: async () => null,
  },
}));
vi.mock('./audio', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./audio')>()),
  // The page's own output is not reached in the window.
  sharedAudioContext: () => {
    native.page();
    throw new Error('the page played a window transfer');
  },
}));

import { playTransferPcm } from './transferOutput';

describe('a transfer in the window', () => {
  it('plays on the native stream and takes its gaps from the stream', async () => {
    const played = await playTransferPcm(new Float32Array(100), 44100).done;
    expect(native.played).toHaveBeenCalledWith(100, 44100);
    expect(native.page).not.toHaveBeenCalled();
    expect(played).toEqual({ gaps: 1 });
  });

  it('the served page plays it itself', () => {
    native.kind = 'loopback';
    expect(() => playTransferPcm(new Float32Array(100), 44100)).toThrow('the page played a window transfer');
    expect(native.played).toHaveBeenCalledTimes(1);
  });
});
