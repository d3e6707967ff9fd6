import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeAudio, installFakeStorage, type FakeGain } from './fakeAudio.test-support';

let fake: ReturnType<typeof installFakeAudio>;
// The first import transforms the whole module graph once; on a busy machine that alone can
// take longer than a test may.
beforeAll(async () => {
  installFakeAudio();
  await load();
  vi.unstubAllGlobals();
}, 120_000);
beforeEach(() => {
  vi.resetModules();
  fake = installFakeAudio();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const load = async () => ({ ...(await import('./audio')), ...(await import('../shellServices')) });
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('master volume', () => {
  const cases: Array<[string, string | null, number]> = [
    ['nothing stored reads 16', null, 16],
    ['a stored step', '7', 7],
    ['step 1', '1', 1],
    ['below the range', '0', 16],
    ['above the range', '17', 16],
    ['not whole', '7.5', 16],
    ['not a number', 'loud', 16],
  ];
  it.each(cases)('%s', async (_name, stored, step) => {
    installFakeStorage(stored === null ? {} : { po_master_volume: stored });
    const { masterVolumeStep } = await load();
    expect(masterVolumeStep()).toBe(step);
  });

  it('gains 2.5 dB a step below 0 dB at 16', async () => {
    const { masterVolumeGain } = await load();
    expect(masterVolumeGain(16)).toBe(1);
    expect(masterVolumeGain(12)).toBeCloseTo(10 ** (-10 / 20), 12);
    expect(masterVolumeGain(1)).toBeCloseTo(10 ** (-37.5 / 20), 12);
  });

  it('the master gain follows the stored step and a change at once', async () => {
    const stored = installFakeStorage({ po_master_volume: '12' });
    const { masterGain, setMasterVolumeStep } = await load();
    const node = masterGain() as unknown as FakeGain;
    expect(node.gain.value).toBeCloseTo(10 ** (-10 / 20), 12);
    expect(node.outputs).toEqual([fake.context().destination]);
    setMasterVolumeStep(16);
    expect(node.gain.value).toBe(1);
    expect(stored.get('po_master_volume')).toBe('16');
    expect(masterGain()).toBe(node);
  });
});

describe('playPcm', () => {
  it('plays an empty reply as one frame and resolves done at its end', async () => {
    const { playPcm } = await load();
    const started = vi.fn();
    const playback = playPcm(new Float32Array(0), 44100, undefined, started);
    await flush();
    const ctx = fake.context();
    const [source] = ctx.sources;
    expect(source.buffer?.length).toBe(1);
    expect(source.outputs).toEqual([ctx.destination]);
    expect(source.startedAt).toBe(0);
    expect(started).toHaveBeenCalledWith(ctx);
    source.end();
    await expect(playback.done).resolves.toBeUndefined();
  });

  it('copies the samples at their rate into the given destination', async () => {
    const { playPcm, masterGain } = await load();
    const gain = masterGain();
    playPcm([0.5, -0.25], 22050, gain);
    await flush();
    const [source] = fake.context().sources;
    expect(Array.from(source.buffer!.getChannelData())).toEqual([0.5, -0.25]);
    expect(source.buffer!.sampleRate).toBe(22050);
    expect(source.outputs).toEqual([gain]);
  });

  it('stopping before the context has resumed resolves done without playing', async () => {
    const { playPcm, sharedAudioContext } = await load();
    const ctx = sharedAudioContext() as unknown as import('./fakeAudio.test-support').FakeContext;
    ctx.state = 'suspended';
    let open!: () => void;
    ctx.resumeGate = new Promise((r) => { open = r; });
    const playback = playPcm([1], 44100);
    playback.stop();
    await expect(playback.done).resolves.toBeUndefined();
    open();
    await flush();
    expect(ctx.sources[0].startedAt).toBeNull();
  });

  it('resolves done when starting fails', async () => {
    const { playPcm, sharedAudioContext } = await load();
    (sharedAudioContext() as unknown as { failStart: boolean }).failStart = true;
    await expect(playPcm([1], 44100).done).resolves.toBeUndefined();
  });
});

describe('scheduleHit', () => {
  it('starts at the audio-clock time through its own gain into the master gain', async () => {
    const { scheduleHit, masterGain } = await load();
    const hit = scheduleHit(new Float32Array([0.1, 0.2, 0.3]), 2.5, { gain: 0.7 });
    const ctx = fake.context();
    const source = ctx.sources[0];
    expect(source.startedAt).toBe(2.5);
    expect(source.outputs).toEqual([hit.gain]);
    expect((hit.gain as unknown as FakeGain).gain.value).toBe(0.7);
    expect((hit.gain as unknown as FakeGain).outputs).toEqual([masterGain()]);
    expect(hit.duration).toBeCloseTo(3 / 44100, 12);
    hit.stop(3);
    expect(source.stoppedAt).toBe(3);
    await hit.done;
  });
});

describe('decodeAudioFileMono', () => {
  it('decodes at the context rate and averages the channels', async () => {
    const { decodeAudioFileMono, sharedAudioContext } = await load();
    const channels = [new Float32Array([1, 0.5, 0]), new Float32Array([0, 0.5, -1])];
    (sharedAudioContext() as unknown as { decodeAudioData: unknown }).decodeAudioData = async () => ({
      numberOfChannels: 2, length: 3, sampleRate: 48000, getChannelData: (c: number) => channels[c],
    });
    const { samples, sampleRate } = await decodeAudioFileMono(new Blob([new Uint8Array(8)]));
    expect(sampleRate).toBe(48000);
    expect(Array.from(samples)).toEqual([0.5, 0.5, -0.5]);
  });
});
