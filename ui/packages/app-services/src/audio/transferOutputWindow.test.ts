// Which output a transfer takes: the window's native stream, the served page's own context.
import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '@kestrine/native';

const native = vi.hoisted(() => ({ kind: 'webkit' as 'webkit' | 'loopback', server: true, played: vi.fn(), page: vi.fn() }));

vi.mock('@kestrine/native', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@kestrine/native')>()),
  currentTransport: () => ({ kind: native.kind, invokeKey: 'k', ipcBase: '', eventsUrl: null, platform: 'linux' }),
  transferOutput: {
    playSamples: async (samples: Float32Array, rate: number) => {
      native.played(samples.length, rate);
      if (!native.server) throw new InvokeError('plugin:transfer-output|play', 'command', 'Connection refused', 400, { code: 'no-sound-server', message: 'Connection refused' });
      return { id: 1, duration: 1 };
    },
    status: async () => ({ state: 'ended', position: 1, duration: 1, underflows: 1 }),
    stop: async () => null,
  },
}));
// The page's own output: reached only by the served page.
vi.stubGlobal('AudioContext', class {
  constructor() {
    native.page();
    throw new Error('the page played the transfer');
  }
});

import { playTransfer } from './transferOutput';

const playTransferPcm = (samples: Float32Array, sampleRate: number) => playTransfer({ samples, sampleRate });

describe('a transfer in the window', () => {
  it('plays on the native stream and takes its gaps from the stream', async () => {
    const played = await playTransferPcm(new Float32Array(100), 44100).done;
    expect(native.played).toHaveBeenCalledWith(100, 44100);
    expect(native.page).not.toHaveBeenCalled();
    expect(played).toEqual({ ended: true, interrupted: true });
  });

  it('with no sound server it fails with the reason and plays nothing in the page', async () => {
    native.server = false;
    await expect(playTransferPcm(new Float32Array(100), 44100).done).rejects.toThrow('Connection refused');
    expect(native.played).toHaveBeenCalledTimes(2);
    expect(native.page).not.toHaveBeenCalled();
  });

  it('the served page plays it itself', () => {
    native.kind = 'loopback';
    expect(() => playTransferPcm(new Float32Array(100), 44100)).toThrow('the page played the transfer');
    expect(native.played).toHaveBeenCalledTimes(2);
  });
});
