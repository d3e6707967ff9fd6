import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageClock, START_DIP_MS, TakeSession, type RecorderHandlers, type TakeClock, type TakeRecorderLike } from './takeRecorder';
import { PO32_PROFILE, PO33_PROFILE } from './profiles';
import { MonoRecorder, FLUSH_WAIT_MS } from './monoRecorder';
import { INPUT_HEAD_START_AT_MS, type CaptureEnv } from './captureEnv';

/** A page clock the test moves by hand; intervals run as their times pass. */
function scriptedClock() {
  let now = 0;
  const intervals = new Map<number, { fn: () => void; ms: number; next: number }>();
  let ids = 0;
  const clock: TakeClock & { advance(ms: number): void; at(): number } = {
    now: () => now,
    setInterval: (fn, ms) => {
      intervals.set(++ids, { fn, ms, next: now + ms });
      return ids;
    },
    clearInterval: (h) => void intervals.delete(h as number),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...intervals.values()].filter((i) => i.next <= end).sort((a, b) => a.next - b.next)[0];
        if (!due) break;
        now = due.next;
        due.next += due.ms;
        due.fn();
      }
      now = end;
    },
    at: () => now,
  };
  return clock;
}

/** A recorder whose take is `secs` of the given sample value at `rate`; levels come from the test. */
function fakeRecorder(rate: number, sample: (t: number) => number = () => 0.5) {
  const rec: TakeRecorderLike & { handlers?: RecorderHandlers; startedAt?: number; stoppedAt?: number; tornDown: number } = {
    recording: false,
    inputName: 'Input: USB (2 channels)',
    sampleRate: rate,
    tornDown: 0,
    async start(_id, handlers) {
      rec.handlers = handlers;
      rec.recording = true;
    },
    async stop() {
      rec.recording = false;
      const frames = Math.round(((rec.stoppedAt ?? 0) / 1000) * rate);
      const left = Float32Array.from({ length: frames }, (_, i) => sample(i / rate));
      return { left, right: left, sampleRate: rate };
    },
    teardown() {
      rec.tornDown++;
      rec.recording = false;
    },
  };
  return rec;
}

/** Drives level callbacks every 50 ms from `from` to `to` ms with level(t). */
function feed(clock: ReturnType<typeof scriptedClock>, rec: ReturnType<typeof fakeRecorder>, to: number, level: (t: number) => number) {
  while (clock.at() < to) {
    clock.advance(50);
    const l = level(clock.at());
    rec.handlers!.onLevels(l, l);
  }
}

function session(profile = PO32_PROFILE, rate = 44_100, sample?: (t: number) => number) {
  const clock = scriptedClock();
  const rec = fakeRecorder(rate, sample);
  const onSilenceStop = vi.fn();
  const onNothingHeard = vi.fn();
  const endTask = vi.fn();
  const s = new TakeSession({ createRecorder: () => rec, onSilenceStop, onNothingHeard, profile, clock, beginTask: () => endTask });
  return { clock, rec, s, onSilenceStop, onNothingHeard, endTask };
}

describe('the countdown on the page\'s own clock, its timer throttled', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // The page's timer as a hidden or busy page gets it: one run a minute (or none at all),
  // while the recorder's levels keep coming every frame.
  async function throttled(timerEveryMs: number) {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'performance'] });
    const rec = fakeRecorder(48_000);
    const onNothingHeard = vi.fn();
    const clock: TakeClock = { ...pageClock, setInterval: (fn) => pageClock.setInterval(fn, timerEveryMs) };
    const s = new TakeSession({ createRecorder: () => rec, onSilenceStop: vi.fn(), onNothingHeard, profile: PO33_PROFILE, clock });
    await s.start(null);
    const shown: [number, number | null][] = [];
    let tornDownInFrame = false;
    const frames = async (until: number) => {
      while (performance.now() < until) {
        await vi.advanceTimersByTimeAsync(16);
        if (!s.getView().recording) return;
        const before = rec.tornDown;
        rec.handlers!.onLevels(0.02, 0.02);
        tornDownInFrame ||= rec.tornDown !== before;
        const last = shown.at(-1);
        if (last?.[1] !== s.getView().leadInSecs) shown.push([Math.round(performance.now()), s.getView().leadInSecs]);
      }
    };
    return { s, rec, onNothingHeard, shown, frames, tornDownInFrame: () => tornDownInFrame };
  }

  it('counts down by the clock with each frame, so a timer held back for 57 s never freezes it', async () => {
    const t = await throttled(60_000);
    const start = performance.now();
    await t.frames(start + 5100);
    expect(t.shown.map(([, secs]) => secs)).toEqual([5, 4, 3, 2, 1, null]);
    // Each second shows within a frame of its time on the clock, never late by the timer.
    t.shown.slice(1).forEach(([at], i) => expect(at - start - 1000 * (i + 1)).toBeLessThanOrEqual(16));
    expect(t.s.getView().armed).toBe(true);
  });

  it('gives up when the armed wait ends by the clock, after the frame that saw it, with the timer held back', async () => {
    const t = await throttled(600_000);
    const start = performance.now();
    await t.frames(start + 5000 + 74_900);
    expect(t.onNothingHeard).not.toHaveBeenCalled();
    await t.frames(start + 5000 + 75_100);
    expect(t.onNothingHeard).toHaveBeenCalledWith(75);
    expect(t.rec.tornDown).toBe(1);
    expect(t.tornDownInFrame()).toBe(false);
  });

  it('a timer that runs once after 57 s with no frames meanwhile shows the take armed, not the lead-in', async () => {
    const t = await throttled(57_000);
    await vi.advanceTimersByTimeAsync(57_000);
    expect(t.s.getView()).toMatchObject({ recording: true, leadInSecs: null, armed: true });
  });
});

describe('useTakeRecorder on a scripted level clock', () => {
  it('counts the lead-in down, starts on a sound held for 1 s, and stops after 5 s of silence', async () => {
    const { clock, rec, s, onSilenceStop, endTask } = session();
    expect(await s.start('mic')).toBe(true);
    expect(await s.start('mic')).toBe(false);
    expect(s.getView().leadInSecs).toBe(5);
    feed(clock, rec, 1000, () => 0.05);
    expect(s.getView().leadInSecs).toBe(4);
    feed(clock, rec, 5000, () => 0.05);
    expect(s.getView()).toMatchObject({ leadInSecs: null, armed: true, startedBy: null });
    feed(clock, rec, 7000, () => 0.05);
    feed(clock, rec, 7950, () => 0.7);
    expect(s.getView().startedBy).toBeNull();
    feed(clock, rec, 8050, () => 0.7);
    expect(s.getView()).toMatchObject({ startedBy: 'sound', armed: false });
    feed(clock, rec, 20000, () => 0.7);
    expect(s.getView().elapsed).toBeCloseTo(13, 0);
    expect(Math.max(...s.getView().history)).toBeCloseTo(0.7);
    expect(s.getView().history[40]).toBe(0);
    feed(clock, rec, 24950, () => 0.01);
    expect(onSilenceStop).not.toHaveBeenCalled();
    feed(clock, rec, 25050, () => 0.01);
    expect(onSilenceStop).toHaveBeenCalledTimes(1);
    feed(clock, rec, 30000, () => 0.01);
    expect(onSilenceStop).toHaveBeenCalledTimes(1);
    expect(endTask).not.toHaveBeenCalled();
    rec.stoppedAt = clock.at();
    const take = await s.stop();
    expect(endTask).toHaveBeenCalledTimes(1);
    expect(s.hasRecorder()).toBe(false);
    expect(rec.tornDown).toBe(1);
    // No sound in the lead-in: the take is kept from the lead-in's end.
    expect(take!.left.byteOffset / 4).toBe(5 * 44_100);
    expect(await s.stop()).toBeNull();
  });

  it('sound already playing in the lead-in keeps 2 s before it and starts once the lead-in ends', async () => {
    const { clock, rec, s } = session(PO32_PROFILE, 1000);
    await s.start(null);
    feed(clock, rec, 3000, () => 0.05);
    feed(clock, rec, 5950, () => 0.8);
    expect(s.getView().startedBy).toBeNull();
    feed(clock, rec, 6000, () => 0.8);
    expect(s.getView().startedBy).toBe('sound');
    feed(clock, rec, 9000, () => 0.8);
    rec.stoppedAt = 9000;
    const take = await s.stop();
    // The sound began at 3,050 ms: kept from 1,050 ms (the whole take holds sound; one frame of rounding).
    expect(Math.abs(take!.left.byteOffset / 4 - 1050)).toBeLessThanOrEqual(1);
    expect(take!.left.byteOffset / 4 + take!.left.length).toBe(9000);
  });

  it('sound that never goes quiet ends the take once the budget is used up, and the take says so', async () => {
    const { clock, rec, s, onSilenceStop } = session(PO32_PROFILE, 1000);
    const onFull = vi.fn();
    await s.start(null, onFull);
    feed(clock, rec, 6000, () => 0.9);
    expect(s.getView().startedBy).toBe('sound');
    const started = 5000;
    feed(clock, rec, started + 39_700, () => 0.9);
    expect(onFull).not.toHaveBeenCalled();
    feed(clock, rec, started + 40_300, () => 0.9);
    expect(onFull).toHaveBeenCalledTimes(1);
    expect(s.getView().elapsed).toBe(40);
    feed(clock, rec, started + 45_000, () => 0.9);
    expect(onFull).toHaveBeenCalledTimes(1);
    expect(onSilenceStop).not.toHaveBeenCalled();
    rec.stoppedAt = clock.at();
    expect(await s.stop()).toMatchObject({ atLimit: true });
    // The next take starts afresh.
    await s.start(null, onFull);
    feed(clock, rec, clock.at() + 8000, () => 0.9);
    rec.stoppedAt = clock.at();
    expect((await s.stop())?.atLimit).toBeUndefined();
  });

  it('a sound at the very start never keeps audio from before the lead-in began', async () => {
    const { clock, rec, s } = session(PO32_PROFILE, 1000);
    await s.start(null);
    feed(clock, rec, 7000, () => 0.9);
    rec.stoppedAt = 7000;
    const take = await s.stop();
    expect(take!.left.byteOffset).toBe(0);
  });

  it('a quiet input never stops by itself; Record Now starts it; a take never started is trimmed from its beginning', async () => {
    const quiet = session();
    await quiet.s.start(null);
    feed(quiet.clock, quiet.rec, 6000, () => 0.3);
    quiet.s.recordNow();
    expect(quiet.s.getView().startedBy).toBe('manual');
    feed(quiet.clock, quiet.rec, 40_000, (t) => (t < 20_000 ? 0.35 : 0.01));
    expect(quiet.onSilenceStop).not.toHaveBeenCalled();

    const never = session(PO32_PROFILE, 1000);
    await never.s.start(null);
    never.s.recordNow();
    expect(never.s.getView().startedBy).toBeNull();
    feed(never.clock, never.rec, 3000, () => 0.05);
    never.rec.stoppedAt = 3000;
    const take = await never.s.stop();
    expect(take!.left.byteOffset).toBe(0);
  });

  // A busy computer's input drops to digital silence for a display frame now and then.
  const soundFrom = (at: number, level: (t: number) => number) => (t: number) => (t < at ? 0.05 : level(t));
  it.each([
    ['one-frame dips to silence every 500 ms keep the hold, so the take starts 1 s after the sound', soundFrom(7000, (t) => (t % 500 === 0 ? 0 : 0.9)), 8050],
    [`a pause longer than ${START_DIP_MS} ms ends the sound: the hold starts again after it`, soundFrom(7000, (t) => (t > 7500 && t <= 7700 ? 0 : 0.9)), 8750],
    ['a quiet sound with dips, from the lead-in on, starts 1 s after the lead-in ends', soundFrom(3000, (t) => (t % 400 === 0 ? 0 : 0.4)), 6050],
  ])('%s', async (_name, level, startsAt) => {
    const { clock, rec, s } = session();
    await s.start(null);
    feed(clock, rec, startsAt - 50, level);
    expect(s.getView().startedBy).toBeNull();
    feed(clock, rec, startsAt, level);
    expect(s.getView().startedBy).toBe('sound');
  });

  it('a callback gap of 600 ms restarts the silence clock', async () => {
    const { clock, rec, s, onSilenceStop } = session();
    await s.start(null);
    feed(clock, rec, 5000, () => 0.05);
    feed(clock, rec, 7000, () => 0.9);
    expect(s.getView().startedBy).toBe('sound');
    feed(clock, rec, 10_000, () => 0.01);
    clock.advance(600);
    rec.handlers!.onLevels(0.01, 0.01);
    feed(clock, rec, 15_550, () => 0.01);
    expect(onSilenceStop).not.toHaveBeenCalled();
    feed(clock, rec, 15_650, () => 0.01);
    expect(onSilenceStop).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['PO-32', PO32_PROFILE, 44_100],
    ['PO-33 at 48,000 Hz', PO33_PROFILE, 48_000],
  ])('%s: with nothing heard the hook waits 75 s after the lead-in, then gives up', async (_n, profile, rate) => {
    const { clock, rec, s, onNothingHeard, endTask } = session(profile, rate);
    await s.start(null);
    expect(s.getView().armedWaitSecs).toBe(75);
    feed(clock, rec, 5000 + 74_900, () => 0.02);
    expect(onNothingHeard).not.toHaveBeenCalled();
    feed(clock, rec, 5000 + 75_000, () => 0.02);
    expect(onNothingHeard).toHaveBeenCalledWith(75);
    expect(s.getView().recording).toBe(false);
    expect(rec.tornDown).toBe(1);
    expect(endTask).toHaveBeenCalled();
    expect(s.hasRecorder()).toBe(false);
  });

  it('a failing start tears the recorder down and passes the failure on; a recorder replaced meanwhile answers false', async () => {
    const refused = Object.assign(new Error('no'), { name: 'NotAllowedError' });
    const teardown = vi.fn();
    const s = new TakeSession({
      createRecorder: () => ({ recording: false, inputName: '', sampleRate: null, start: async () => { throw refused; }, stop: vi.fn(), teardown }),
      onSilenceStop: vi.fn(), onNothingHeard: vi.fn(), clock: scriptedClock(),
    });
    await expect(s.start(null)).rejects.toBe(refused);
    expect(teardown).toHaveBeenCalled();
    expect(s.hasRecorder()).toBe(false);

    let release!: () => void;
    const slow = { recording: false, inputName: '', sampleRate: null, start: () => new Promise<void>((r) => { release = r; }), stop: vi.fn(), teardown: vi.fn() };
    const t = new TakeSession({ createRecorder: () => slow, onSilenceStop: vi.fn(), onNothingHeard: vi.fn(), clock: scriptedClock() });
    const starting = t.start(null);
    t.abort();
    release();
    expect(await starting).toBe(false);
    expect(slow.teardown).toHaveBeenCalled();
  });
});

/** Web Audio stand-ins: enough graph for the recorder, with the worklet's port under test control. */
function fakeEnv(options: { worklet?: boolean; running?: boolean; headStartMs?: number; apart?: boolean } = {}) {
  const { worklet = true, running = true, headStartMs, apart } = options;
  const sources: { connect: ReturnType<typeof vi.fn>; disconnect: ReturnType<typeof vi.fn> }[] = [];
  const track = { stop: vi.fn(), getSettings: () => ({ sampleRate: 44_100, echoCancellation: false }), getConstraints: () => ({}), applyConstraints: vi.fn() };
  const ctx = {
    state: running ? 'running' : 'suspended',
    sampleRate: 44_100,
    resume: vi.fn(async () => {}),
    close: vi.fn(async () => { ctx.state = 'closed'; }),
    destination: {},
    audioWorklet: worklet ? { addModule: vi.fn(async () => {}) } : undefined,
    createMediaStreamSource: () => {
      const source = { connect: vi.fn(), disconnect: vi.fn() };
      sources.push(source);
      return source;
    },
    createAnalyser: () => ({ fftSize: 0, connect: vi.fn(), disconnect: vi.fn(), getFloatTimeDomainData: vi.fn() }),
    createGain: () => ({ gain: { value: 1 }, connect: vi.fn(), disconnect: vi.fn() }),
    createScriptProcessor: () => ({ connect: vi.fn(), disconnect: vi.fn(), onaudioprocess: null }),
  };
  const port = { onmessage: null as ((e: { data: unknown }) => void) | null, postMessage: vi.fn() };
  const env: CaptureEnv = {
    getUserMedia: vi.fn(async () => ({ getAudioTracks: () => [track], getTracks: () => [track] }) as unknown as MediaStream),
    enumerateDevices: async () => [],
    createContext: vi.fn(() => ctx as unknown as AudioContext),
    ...(headStartMs === undefined ? {} : { inputHeadStartMs: () => headStartMs }),
    ...(apart === undefined ? {} : { readsChannelsApart: () => apart }),
    createWorkletNode: vi.fn(() => ({ port, connect: vi.fn(), disconnect: vi.fn() }) as unknown as AudioWorkletNode),
    requestFrame: () => 1,
    cancelFrame: vi.fn(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
  };
  return { env, ctx, track, port, sources };
}

describe('MonoRecorder', () => {
  afterEach(() => vi.useRealTimers());

  it('asks for the device exactly with voice processing off, and joins the posted buffers in order', async () => {
    const { env, port, track, ctx } = fakeEnv();
    const rec = new MonoRecorder(env);
    await rec.start('usb', () => {});
    expect(env.getUserMedia).toHaveBeenCalledWith({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, deviceId: { exact: 'usb' } },
    });
    expect(env.createContext).toHaveBeenCalledWith(44_100);
    await expect(rec.start('usb', () => {})).rejects.toThrow('already recording');
    port.onmessage!({ data: Float32Array.of(1, 2) });
    port.onmessage!({ data: Float32Array.of(3) });
    port.postMessage.mockImplementation((m: unknown) => {
      if (m === 'flush') {
        port.onmessage!({ data: Float32Array.of(4) });
        port.onmessage!({ data: { done: true } });
      }
    });
    const take = await rec.stop();
    expect([...take.samples]).toEqual([1, 2, 3, 4]);
    expect(take.sampleRate).toBe(44_100);
    expect(track.stop).toHaveBeenCalled();
    expect(ctx.close).toHaveBeenCalled();
    await expect(rec.stop()).rejects.toThrow('not recording');
  });

  it(`a stop right after the start waits no longer than ${FLUSH_WAIT_MS} ms`, async () => {
    vi.useFakeTimers();
    const { env } = fakeEnv();
    const rec = new MonoRecorder(env);
    await rec.start('', () => {});
    const stopping = rec.stop();
    await vi.advanceTimersByTimeAsync(FLUSH_WAIT_MS - 1);
    let done = false;
    void stopping.then(() => { done = true; });
    await Promise.resolve();
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const take = await stopping;
    expect(take.samples.length).toBe(0);
    expect(take.gaps).toBeUndefined();
  });

  // The worklet reports the take so far after each buffer; the flush's own report may never come.
  it.each([
    ['a report after a buffer counts when the flush answers without one', [{ starvation: { gaps: 3 } }], { done: true }, 3],
    ['the flush report replaces the earlier one', [{ starvation: { gaps: 1 } }], { done: true, starvation: { gaps: 4 } }, 4],
    ['a worklet that sent sound and never answers the flush lost its tail', [], null, 1],
    ['a report kept when the flush never answers', [{ starvation: { gaps: 2 } }], null, 2],
    ['a healthy take stays unmarked', [{ starvation: { gaps: 0 } }], { done: true, starvation: { gaps: 0 } }, undefined],
  ])('%s', async (_name, reports, flushAnswer, gaps) => {
    vi.useFakeTimers();
    const { env, port } = fakeEnv();
    const rec = new MonoRecorder(env);
    await rec.start('', () => {});
    port.onmessage!({ data: Float32Array.of(1, 2) });
    for (const r of reports) port.onmessage!({ data: r });
    port.postMessage.mockImplementation((m: unknown) => {
      if (m === 'flush' && flushAnswer) port.onmessage!({ data: flushAnswer });
    });
    const stopping = rec.stop();
    await vi.advanceTimersByTimeAsync(FLUSH_WAIT_MS);
    const take = await stopping;
    expect([...take.samples]).toEqual([1, 2]);
    expect(take.gaps).toBe(gaps);
  });

  it('a context that will not run releases the stream and says so', async () => {
    const { env, track, ctx } = fakeEnv({ running: false });
    const rec = new MonoRecorder(env);
    await expect(rec.start('', () => {})).rejects.toThrow("The audio input didn't start. Tap Record again.");
    expect(track.stop).toHaveBeenCalled();
    expect(ctx.close).toHaveBeenCalled();
    expect(rec.recording).toBe(false);
  });

  describe('the input head start', () => {
    /** Starts a take and answers how the source stood at each time (ms after the start): connected, or left unread. */
    async function sourceAt(headStartMs: number | undefined, times: number[], options: { worklet?: boolean; stopAt?: number } = {}) {
      vi.useFakeTimers();
      const { env, sources, port } = fakeEnv({ headStartMs, worklet: options.worklet });
      const rec = new MonoRecorder(env);
      await rec.start('', () => {});
      const [source] = sources;
      const wired = source.connect.mock.calls.length;
      const states: string[] = [];
      let at = 0;
      for (const t of times) {
        if (options.stopAt !== undefined && at < options.stopAt && t >= options.stopAt) {
          await vi.advanceTimersByTimeAsync(options.stopAt - at);
          at = options.stopAt;
          rec.teardown();
        }
        await vi.advanceTimersByTimeAsync(t - at);
        at = t;
        const cut = source.disconnect.mock.calls.length;
        const joined = source.connect.mock.calls.length - wired;
        const told = port.postMessage.mock.calls.some(([m]) => m === 'rejoin') ? ', the worklet told' : '';
        states.push((cut === 0 ? 'connected' : joined === 0 ? 'unread' : `joined again to ${joined} node(s)`) + told);
      }
      return states;
    }

    it.each([
      ['the window leaves the input unread once, early in the lead-in, and joins it to the meter and the worklet again', 500, {}, ['connected', 'unread', 'unread', 'joined again to 2 node(s), the worklet told', 'joined again to 2 node(s), the worklet told']],
      ['elsewhere the input is never left unread', undefined, {}, ['connected', 'connected', 'connected', 'connected', 'connected']],
      ['a take torn down while the input is unread leaves it so', 500, { stopAt: 2600 }, ['connected', 'unread', 'unread', 'unread', 'unread']],
      ['a script processor, which would hear the pause as silence, never takes it', 500, { worklet: false }, ['connected', 'connected', 'connected', 'connected', 'connected']],
    ])('%s', async (_name, headStartMs, options, states) => {
      expect(await sourceAt(headStartMs, [INPUT_HEAD_START_AT_MS - 1, INPUT_HEAD_START_AT_MS, INPUT_HEAD_START_AT_MS + 499, INPUT_HEAD_START_AT_MS + 500, 10_000], options)).toEqual(states);
    });
  });

  // The graph then reads the input half a second behind: a stop waits for the sound up to the press.
  it.each([
    ['a stop before the head start flushes at once', INPUT_HEAD_START_AT_MS - 100, 0],
    ['a stop while the input is unread waits for it to be read', INPUT_HEAD_START_AT_MS + 100, 500],
    ['a stop long after the head start still waits for the sound up to the press', 30_000, 500],
  ])('%s', async (_name, stopAt, waits) => {
    vi.useFakeTimers();
    const { env, port } = fakeEnv({ headStartMs: 500 });
    const rec = new MonoRecorder(env);
    await rec.start('', () => {});
    await vi.advanceTimersByTimeAsync(stopAt);
    const stopping = rec.stop();
    await vi.advanceTimersByTimeAsync(Math.max(0, waits - 1));
    if (waits > 0) expect(port.postMessage).not.toHaveBeenCalledWith('flush');
    await vi.advanceTimersByTimeAsync(1);
    expect(port.postMessage).toHaveBeenCalledWith('flush');
    port.onmessage!({ data: { done: true } });
    await stopping;
  });

  it('where the engine reads the channels apart, it keeps both and lines them up before it mixes them', async () => {
    const { env, port } = fakeEnv({ apart: true });
    const rec = new MonoRecorder(env);
    await rec.start('', () => {});
    expect(env.createWorkletNode).toHaveBeenCalledWith(expect.anything(), 'pcm-capture', expect.objectContaining({ processorOptions: { pair: true } }));
    // The right channel runs one quantum late: its burst starts 128 frames after the left's.
    const burst = (late: number) => Float32Array.from({ length: 1024 }, (_, i) => (i >= 300 + late && i < 700 + late ? 0.5 : 0));
    port.onmessage!({ data: { left: burst(0), right: burst(128) } });
    port.postMessage.mockImplementation((m: unknown) => {
      if (m === 'flush') port.onmessage!({ data: { done: true } });
    });
    const take = await rec.stop();
    expect(take.samples.length).toBe(1024 - 128);
    expect([...take.samples]).toEqual([...burst(0).subarray(0, 1024 - 128)]);
  });

  it('without worklets it records through a script processor', async () => {
    const { env } = fakeEnv({ worklet: false });
    const rec = new MonoRecorder(env);
    await rec.start('', () => {});
    expect(env.createWorkletNode).not.toHaveBeenCalled();
    expect(rec.recording).toBe(true);
    rec.teardown();
    expect(rec.recording).toBe(false);
  });
});
