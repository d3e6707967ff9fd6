import { beforeEach, describe, expect, it, vi } from 'vitest';
import { InvokeError, type TransferOutputStatus } from '@kestrine/native';

const native = vi.hoisted(() => ({
  kind: 'webkit' as 'webkit' | 'loopback',
  tokens: new WeakMap<ArrayBufferLike, string>(),
  playRendered: vi.fn(),
  playSamples: vi.fn(),
  playWav: vi.fn(),
  stop: vi.fn(async () => null),
  status: vi.fn(),
}));

vi.mock('@kestrine/native', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@kestrine/native')>()),
  currentTransport: () => ({ kind: native.kind, invokeKey: 'k', ipcBase: '', eventsUrl: null, platform: 'linux' }),
  replyHeaders: (buffer: ArrayBufferLike) => (native.tokens.has(buffer) ? { 'transfer-output-token': native.tokens.get(buffer)! } : undefined),
  transferOutput: {
    playRendered: native.playRendered,
    playSamples: native.playSamples,
    playWav: native.playWav,
    stop: native.stop,
    status: native.status,
  },
}));

import { nativeOutputUsable, playNatively } from './nativeTransferOutput';

const playPcmNatively = (samples: Float32Array, sampleRate: number, wait: () => Promise<void>) => playNatively({ samples, sampleRate }, wait);
const playWavNatively = (wav: Uint8Array, wait: () => Promise<void>) => playNatively({ wav }, wait);

const failure = (code: string) => new InvokeError('plugin:transfer-output|play', 'command', code, 400, { code, message: code });
const status = (state: TransferOutputStatus['state'], underflows = 0, position = 1): TransferOutputStatus => ({ state, position, duration: 2, underflows });
const now = () => Promise.resolve();

/** A render's reply as the native package hands it over: the whole buffer, with its token. */
function rendered(token = 'r7'): Float32Array {
  const samples = new Float32Array(8);
  native.tokens.set(samples.buffer, token);
  return samples;
}

beforeEach(() => {
  vi.clearAllMocks();
  native.kind = 'webkit';
  native.playRendered.mockResolvedValue({ id: 3, duration: 2 });
  native.playSamples.mockResolvedValue({ id: 4, duration: 2 });
  native.playWav.mockResolvedValue({ id: 5, duration: 2 });
});

describe('a send on the window\'s native stream', () => {
  it.each([
    ['played whole', [status('playing'), status('ended')], { ended: true, interrupted: false }],
    ['ran dry once before its end', [status('playing', 1), status('ended', 1)], { ended: true, interrupted: true }],
    ['ran dry twice', [status('ended', 2)], { ended: true, interrupted: true }],
    ['the stream failed (the sound server went away)', [status('playing'), status('failed')], { ended: true, interrupted: true }],
    ['stopped', [status('stopped')], { ended: false, interrupted: false }],
  ] as const)('%s: the stream\'s own underflow reports tell', async (_what, polls, outcome) => {
    for (const s of polls) native.status.mockResolvedValueOnce(s);
    const played = await playPcmNatively(rendered(), 44100, now).done;
    expect(played).toEqual(outcome);
    expect(native.playRendered).toHaveBeenCalledWith('r7');
    expect(native.playSamples).not.toHaveBeenCalled();
    expect(native.status).toHaveBeenCalledWith(3);
  });

  it.each([
    ['a render no longer kept', 'r1', true],
    ['samples that are not a whole render reply', null, false],
  ] as const)('%s sends its samples instead', async (_what, token, triedToken) => {
    if (token) native.playRendered.mockRejectedValueOnce(failure('unknown-token'));
    native.status.mockResolvedValueOnce(status('ended'));
    const samples = token ? rendered(token) : rendered().subarray(2);
    expect(await playPcmNatively(samples, 44100, now).done).toEqual({ ended: true, interrupted: false });
    expect(native.playRendered).toHaveBeenCalledTimes(triedToken ? 1 : 0);
    expect(native.playSamples).toHaveBeenCalledWith(samples, 44100);
  });

  it('with no sound server the send fails with the reason, and the next one asks the sound server again', async () => {
    native.playRendered.mockRejectedValueOnce(failure('no-sound-server'));
    await expect(playPcmNatively(rendered(), 44100, now).done).rejects.toMatchObject({ code: 'no-sound-server' });
    expect(native.playSamples).not.toHaveBeenCalled();
    expect(nativeOutputUsable()).toBe(true);
    native.status.mockResolvedValueOnce(status('ended'));
    expect(await playPcmNatively(rendered(), 44100, now).done).toEqual({ ended: true, interrupted: false });
  });

  it('the served page never uses it', () => {
    native.kind = 'loopback';
    expect(nativeOutputUsable()).toBe(false);
  });

  it('a stop pressed before the stream answered stops it once it does, and counts no gap', async () => {
    let answer!: (v: { id: number; duration: number }) => void;
    native.playRendered.mockReturnValueOnce(new Promise((r) => { answer = r; }));
    native.status.mockResolvedValue(status('stopped'));
    const p = playPcmNatively(rendered(), 44100, now);
    p.stop();
    answer({ id: 9, duration: 2 });
    expect(await p.done).toEqual({ ended: false, interrupted: false });
    expect(native.stop).toHaveBeenCalledWith(9);
  });
});

describe('a restore on the native stream', () => {
  it('reports where it is, and whether it ended whole, ran dry or was stopped', async () => {
    native.status.mockResolvedValueOnce(status('playing', 0, 0.5)).mockResolvedValueOnce(status('ended', 1, 2));
    const wav = new Uint8Array(44);
    const stream = playWavNatively(wav, now);
    expect(stream.position()).toBeNull();
    expect(await stream.done).toEqual({ ended: true, interrupted: true });
    expect(native.playWav).toHaveBeenCalledWith(wav);
    expect(stream.position()).toEqual({ at: 2, total: 2 });
  });

  it('rejects with the reason where the stream could not start, as a send does', async () => {
    native.playWav.mockRejectedValueOnce(failure('no-sound-server'));
    await expect(playWavNatively(new Uint8Array(44), now).done).rejects.toMatchObject({ code: 'no-sound-server' });
  });
});
