import { afterEach, describe, expect, it, vi } from 'vitest';
import { FLUSH_WAIT_MS, INPUT_HEAD_START_AT_MS, type CaptureEnv } from '@kestrine/capture';
import { InputRateError, MonoInputError, StereoRecorder } from './stereoRecorder';
import { portOf, registeredProcessors } from '../../packages/dsp/src/worklet.test-support';
import { STEREO_CAPTURE_FRAMES, STEREO_CAPTURE_NAME } from './stereoCapture';
import { StereoCaptureProcessor } from './stereoCapture.worklet';

interface TrackOptions {
  rate?: number;
  channels?: number;
  maxChannels?: number;
  label?: string;
  contextRate?: number;
  worklet?: boolean;
  ownRate?: boolean;
  headStartMs?: number;
}

/** Web Audio stand-ins: enough graph for the recorder, with the worklet's port under test control. */
function fakeEnv(o: TrackOptions = {}) {
  const track = {
    label: o.label ?? 'USB Line In',
    stop: vi.fn(),
    getSettings: () => ({ sampleRate: o.rate, channelCount: o.channels, deviceId: 'usb' }),
    getCapabilities: () => (o.maxChannels ? { channelCount: { min: 1, max: o.maxChannels } } : {}),
    getConstraints: () => ({}),
    applyConstraints: vi.fn(),
  };
  const source = { connect: vi.fn(), disconnect: vi.fn() };
  const processor = { connect: vi.fn(), disconnect: vi.fn(), onaudioprocess: null as null | ((e: unknown) => void), channelCountMode: '', channelInterpretation: '' };
  const ctx = {
    state: 'running',
    sampleRate: o.contextRate ?? o.rate ?? 48_000,
    resume: vi.fn(async () => {}),
    close: vi.fn(async () => { ctx.state = 'closed'; }),
    destination: {},
    audioWorklet: o.worklet === false ? undefined : { addModule: vi.fn(async () => {}) },
    createMediaStreamSource: () => source,
    createChannelSplitter: () => ({ connect: vi.fn(), disconnect: vi.fn() }),
    createAnalyser: () => ({ fftSize: 0, connect: vi.fn(), disconnect: vi.fn(), getFloatTimeDomainData: vi.fn() }),
    createGain: () => ({ gain: { value: 1 }, connect: vi.fn(), disconnect: vi.fn() }),
    createScriptProcessor: vi.fn(() => processor),
  };
  const port = { onmessage: null as ((e: { data: unknown }) => void) | null, postMessage: vi.fn() };
  const env: CaptureEnv = {
    getUserMedia: vi.fn(async () => ({ getAudioTracks: () => [track], getTracks: () => [track] }) as unknown as MediaStream),
    enumerateDevices: async () => [],
    createContext: vi.fn(() => ctx as unknown as AudioContext),
    ...(o.ownRate === undefined ? {} : { capturesAtContextRate: () => o.ownRate as boolean }),
    ...(o.headStartMs === undefined ? {} : { inputHeadStartMs: () => o.headStartMs as number }),
    createWorkletNode: vi.fn(() => ({ port, connect: vi.fn(), disconnect: vi.fn() }) as unknown as AudioWorkletNode),
    requestFrame: () => 1,
    cancelFrame: vi.fn(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
  };
  return { env, ctx, track, port, processor, source };
}

const handlers = () => ({ onLevels: vi.fn(), onFull: vi.fn() });

describe('StereoRecorder start', () => {
  it('asks for two channels at 48 kHz with processing off, the device exactly, and opens the context at the track rate', async () => {
    const { env } = fakeEnv({ rate: 44_100, channels: 2 });
    const rec = new StereoRecorder(env);
    await rec.start('usb', handlers());
    expect(env.getUserMedia).toHaveBeenCalledWith({
      audio: {
        channelCount: { ideal: 2 }, sampleRate: { ideal: 48_000 },
        echoCancellation: false, noiseSuppression: false, autoGainControl: false, deviceId: { exact: 'usb' },
      },
    });
    expect(env.createContext).toHaveBeenCalledWith(44_100);
    expect(env.createWorkletNode).toHaveBeenCalledWith(expect.anything(), STEREO_CAPTURE_NAME, expect.objectContaining({
      channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'discrete',
    }));
    expect(rec.inputName).toBe('Input: USB Line In (2 channels)');
    expect(rec.sampleRate).toBe(44_100);
    await expect(rec.start('usb', handlers())).rejects.toThrow('already recording');
    rec.teardown();
  });

  it('where the engine captures at its context rate, asks for no rate and opens the context at the engine\'s own', async () => {
    const { env } = fakeEnv({ rate: 48_000, contextRate: 44_100, channels: 2, ownRate: true });
    const rec = new StereoRecorder(env);
    await rec.start(null, handlers());
    const audio = (vi.mocked(env.getUserMedia).mock.calls[0][0] as MediaStreamConstraints).audio as MediaTrackConstraints;
    expect(audio.sampleRate).toBeUndefined();
    expect(audio.channelCount).toEqual({ ideal: 2 });
    expect(env.createContext).toHaveBeenCalledWith(undefined);
    expect(rec.sampleRate).toBe(44_100);
    rec.teardown();
  });

  it.each<[string, TrackOptions, string | null]>([
    ['44.1 kHz records', { rate: 44_100, channels: 2 }, null],
    ['36 kHz is outside', { rate: 36_000, channels: 2 }, 'input runs at 36000 Hz'],
    ['96 kHz records', { rate: 96_000, channels: 2 }, null],
    ['96,001 Hz is outside', { rate: 96_001, channels: 2 }, 'input runs at 96001 Hz'],
    ['a context that opens at another rate is judged too', { channels: 2, contextRate: 32_000 }, 'input runs at 32000 Hz'],
  ])('%s', async (_name, options, failure) => {
    const { env, track } = fakeEnv(options);
    const rec = new StereoRecorder(env);
    const started = rec.start(null, handlers());
    if (failure === null) {
      await started;
      expect(rec.recording).toBe(true);
      rec.teardown();
      return;
    }
    const error = await started.then(() => null, (e: unknown) => e);
    expect(error).toBeInstanceOf(InputRateError);
    expect((error as Error).message).toBe(failure);
    expect(track.stop).toHaveBeenCalled();
    expect(rec.recording).toBe(false);
  });

  it.each<[string, TrackOptions, string | null]>([
    ['one channel in the settings', { rate: 48_000, channels: 1 }, 'mono'],
    ['no count in the settings, one at most in the capabilities', { rate: 48_000, maxChannels: 1 }, 'mono'],
    ['no count anywhere: unknown, recorded, named without a count', { rate: 48_000, label: '' }, 'Input: system default'],
    ['no count in the settings, two in the capabilities', { rate: 48_000, maxChannels: 2 }, 'Input: USB Line In (2 channels)'],
  ])('%s', async (_name, options, want) => {
    const { env, track } = fakeEnv(options);
    const rec = new StereoRecorder(env);
    const error = await rec.start(null, handlers()).then(() => null, (e: unknown) => e);
    if (want === 'mono') {
      expect(error).toBeInstanceOf(MonoInputError);
      expect(track.stop).toHaveBeenCalled();
    } else {
      expect(error).toBeNull();
      expect(rec.inputName).toBe(want);
      rec.teardown();
    }
  });
});

describe('StereoRecorder capture', () => {
  afterEach(() => vi.useRealTimers());

  it('keeps the posted buffers in order, flushes the rest, and reports the gaps the worklet saw', async () => {
    const { env, port, ctx } = fakeEnv({ rate: 48_000, channels: 2 });
    const rec = new StereoRecorder(env);
    await rec.start(null, handlers());
    port.onmessage!({ data: { left: Float32Array.of(1, 2), right: Float32Array.of(-1, -2), starvation: { gaps: 0 } } });
    port.onmessage!({ data: { left: Float32Array.of(3), right: Float32Array.of(-3), starvation: { gaps: 2 } } });
    port.postMessage.mockImplementation((m: unknown) => {
      if (m !== 'flush') return;
      port.onmessage!({ data: { left: Float32Array.of(4, 5), right: Float32Array.of(-4), starvation: { gaps: 3 } } });
      port.onmessage!({ data: { done: true, starvation: { gaps: 3 } } });
    });
    const take = await rec.stop();
    expect([...take.left]).toEqual([1, 2, 3, 4]);
    expect([...take.right]).toEqual([-1, -2, -3, -4]);
    expect(take).toMatchObject({ sampleRate: 48_000, gaps: 3 });
    expect(ctx.close).toHaveBeenCalled();
    await expect(rec.stop()).rejects.toThrow('not recording');
  });

  it('in the window the input is left unread once in the lead-in, then joined to the meters and the worklet again', async () => {
    vi.useFakeTimers();
    const { env, source } = fakeEnv({ rate: 44_100, channels: 2, headStartMs: 500 });
    const rec = new StereoRecorder(env);
    await rec.start(null, handlers());
    const wired = source.connect.mock.calls.map(([node]) => node);
    await vi.advanceTimersByTimeAsync(INPUT_HEAD_START_AT_MS);
    expect(source.disconnect).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(source.connect).toHaveBeenCalledTimes(wired.length);
    await vi.advanceTimersByTimeAsync(1);
    expect(source.connect.mock.calls.slice(wired.length).map(([node]) => node)).toEqual(wired);
    rec.teardown();
  });

  it('a worklet that sent sound and never answers the flush was starved: its tail is lost and the take says so', async () => {
    vi.useFakeTimers();
    const { env, port } = fakeEnv({ rate: 48_000, channels: 2 });
    const rec = new StereoRecorder(env);
    await rec.start(null, handlers());
    port.onmessage!({ data: { left: Float32Array.of(1, 2), right: Float32Array.of(-1, -2), starvation: { gaps: 0 } } });
    const stopping = rec.stop();
    await vi.advanceTimersByTimeAsync(FLUSH_WAIT_MS);
    const take = await stopping;
    expect([...take.left]).toEqual([1, 2]);
    expect(take.gaps).toBe(1);
  });

  it('moves a channel that fell whole quanta behind back into step', async () => {
    const { env, port } = fakeEnv({ rate: 44_100, channels: 2 });
    const rec = new StereoRecorder(env);
    await rec.start(null, handlers());
    const tone = (from: number) => Float32Array.from({ length: 4000 }, (_, i) => (i >= from && i < from + 2000 ? Math.sin(i - from) : 0));
    port.onmessage!({ data: { left: tone(1000), right: tone(1256), starvation: { gaps: 0 } } });
    port.postMessage.mockImplementation((m: unknown) => {
      if (m === 'flush') port.onmessage!({ data: { done: true } });
    });
    const take = await rec.stop();
    expect(take.slip).toBe(256);
    expect(take.left.length).toBe(3744);
    expect([...take.right]).toEqual([...take.left]);
  });

  it('without worklets a script processor copies both channels (zeros for a one-channel buffer) and stop waits for one more buffer', async () => {
    vi.useFakeTimers();
    const { env, processor, ctx } = fakeEnv({ rate: 48_000, channels: 2, worklet: false });
    const rec = new StereoRecorder(env);
    await rec.start(null, handlers());
    expect(ctx.createScriptProcessor).toHaveBeenCalledWith(STEREO_CAPTURE_FRAMES, 2, 2);
    const buffer = (chs: number[][], at: number) => ({
      playbackTime: at,
      inputBuffer: { numberOfChannels: chs.length, length: chs[0].length, getChannelData: (i: number) => Float32Array.from(chs[i]) },
    });
    processor.onaudioprocess!(buffer([[0.1, 0.2], [0.3, 0.4]], 0));
    const stopping = rec.stop();
    await vi.advanceTimersByTimeAsync(10);
    // Far later than the last buffer ended: one skipped.
    processor.onaudioprocess!(buffer([[0.5, 0.6]], 1));
    const take = await stopping;
    expect([...take.left].map((v) => Math.round(v * 10))).toEqual([1, 2, 5, 6]);
    expect([...take.right].map((v) => Math.round(v * 10))).toEqual([3, 4, 0, 0]);
    expect(take.gaps).toBe(1);
  });
});

/** The worklet's processor on a render clock the test moves. */
function loadProcessor() {
  expect(registeredProcessors.get(STEREO_CAPTURE_NAME)).toBe(StereoCaptureProcessor);
  const scope = { currentFrame: 0 };
  Object.defineProperty(globalThis, 'currentFrame', { get: () => scope.currentFrame, configurable: true });
  const node = new StereoCaptureProcessor();
  const { posted } = portOf(node);
  const run = (left: number[], right?: number[]) => {
    node.process([right ? [Float32Array.from(left), Float32Array.from(right)] : [Float32Array.from(left)]]);
    scope.currentFrame += left.length;
  };
  return { port: portOf(node), posted, scope, run };
}

describe('the po33-stereo-capture worklet', () => {
  afterEach(() => {
    delete (globalThis as { currentFrame?: number }).currentFrame;
  });

  it('posts full planar buffers, a one-channel input as a silent right channel, and the rest on flush', () => {
    const { port, posted, run } = loadProcessor();
    const quantum = 128;
    const quanta = STEREO_CAPTURE_FRAMES / quantum;
    for (let q = 0; q < quanta; q++) run(new Array(quantum).fill(0.25), new Array(quantum).fill(-0.25));
    run([0.5, 0.5]);
    expect(posted).toHaveLength(1);
    const full = posted[0] as { left: Float32Array; right: Float32Array; starvation: { gaps: number } };
    expect(full.left.length).toBe(STEREO_CAPTURE_FRAMES);
    expect(full.left[0]).toBe(0.25);
    expect(full.right[STEREO_CAPTURE_FRAMES - 1]).toBe(-0.25);
    expect(full.starvation.gaps).toBe(0);
    port.onmessage!({ data: 'flush' });
    expect(posted[1]).toMatchObject({ left: Float32Array.of(0.5, 0.5), right: Float32Array.of(0, 0), starvation: { gaps: 0 } });
    expect(posted[2]).toMatchObject({ done: true });
    port.onmessage!({ data: 'flush' });
    expect(posted[3]).toMatchObject({ done: true });
  });

  it('a quantum handed over twice on both channels is left out; one that repeats on one channel only is kept', () => {
    const { port, posted, run } = loadProcessor();
    run([0.1, 0.2], [0.3, 0.4]);
    run([0.1, 0.2], [0.3, 0.4]);
    run([0.5, 0.6], [0.7, 0.8]);
    run([0.5, 0.6], [0.9, 1]);
    run([0.2, 0.1], [0.4, 0.3]);
    port.onmessage!({ data: 'flush' });
    const { left, right, starvation: { gaps } } = posted[0] as { left: Float32Array; right: Float32Array; starvation: { gaps: number } };
    expect(Array.from(left)).toEqual([0.1, 0.2, 0.5, 0.6, 0.5, 0.6, 0.2, 0.1].map(Math.fround));
    expect(Array.from(right)).toEqual([0.3, 0.4, 0.7, 0.8, 0.9, 1, 0.4, 0.3].map(Math.fround));
    expect(gaps).toBe(0);
  });

  it('a quantum that starts after the previous one ended counts as a gap, once the input carried sound', () => {
    const { port, posted, scope, run } = loadProcessor();
    run([0, 0], [0, 0]);
    scope.currentFrame += 512;
    run([1, 1], [1, 1]);
    scope.currentFrame += 256;
    run([1, 1], [1, 1]);
    run([1, 1], [1, 1]);
    port.onmessage!({ data: 'flush' });
    expect((posted[0] as { starvation: { gaps: number } }).starvation.gaps).toBe(1);
  });
});
