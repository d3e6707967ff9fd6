import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { levelOf } from './level';
import { Spool, SpoolPool } from './spool';
import { trimToSound } from './trim';
import { PO32_PROFILE, PO33_PROFILE, captureBudgetSecs } from './profiles';
import { durationWords, minSec } from './timeText';
import { describeMicError, inputDisconnected, isMediaError, micAlertTitle, MIC_NOT_ALLOWED_TITLE } from './micErrors';
import { InputLister, MIC_DENIED_KEY, inputOptions, listInputsQuietly, pickInput } from './inputs';
import { alignChannels, mixAligned } from './channelSlip';
import type { CaptureEnv } from './captureEnv';
import { portOf, registeredProcessors } from '../../dsp/src/worklet.test-support';
import type { ProcessorOptions } from '@kestrine/dsp/worklet';
import { PCM_CAPTURE_NAME } from './pcmCapture';
import { PcmCaptureProcessor } from './pcmCapture.worklet';

describe('level', () => {
  it.each([
    [[0, 0], 0],
    [[0.001, -0.0005], 0],
    [[0.0001], 0],
    [[-1], 1],
    [[2], 1],
  ])('block %j reads %d', (block, level) => {
    expect(levelOf(block)).toBe(level);
  });

  it('a peak of 0.5 reads about 0.9', () => {
    expect(levelOf([0.1, -0.5])).toBeCloseTo(0.8997, 3);
  });
});

describe('times in texts', () => {
  it.each([
    [0, '0 seconds', '0:00'],
    [1, '1 second', '0:01'],
    [7.4, '7 seconds', '0:07'],
    [59.5, '1 minute', '1:00'],
    [65, '1 minute 5 seconds', '1:05'],
    [120, '2 minutes', '2:00'],
    [181, '3 minutes 1 second', '3:01'],
  ])('%d s is "%s" and %s', (secs, words, clock) => {
    expect(durationWords(secs)).toBe(words);
    expect(minSec(secs)).toBe(clock);
  });
});

describe('capture budget and waits', () => {
  it.each([
    [44_100, 360, 75],
    [48_000, 360, 75],
    [88_200, 337, 52],
    [96_000, 312, 27],
  ])('%d Hz: %d s budget, PO-33 armed wait %d s', (rate, budget, wait) => {
    expect(captureBudgetSecs(rate)).toBe(budget);
    expect(PO33_PROFILE.armedWaitSecs(rate)).toBe(wait);
  });

  it('the PO-33 wait before the rate is known is that of 96,000 Hz; the PO-32 waits 75 s always', () => {
    expect(PO33_PROFILE.armedWaitSecs(null)).toBe(27);
    expect(PO32_PROFILE.armedWaitSecs(96_000)).toBe(75);
    expect(PO32_PROFILE.armedWaitSecs(null)).toBe(75);
  });
});

describe('Spool', () => {
  it.each([
    [() => new Spool(0), 'Spool budget must be a positive whole frame count'],
    [() => new Spool(10.5), 'Spool budget must be a positive whole frame count'],
    [() => new Spool(10, { chunkFrames: 0 }), 'Spool chunk size must be a positive whole frame count'],
    [() => new Spool(10, { chunkFrames: 4, pool: new SpoolPool(8) }), "Spool chunkFrames 4 does not match its pool's 8"],
    [() => new Spool(10).append([1], [1], -1), 'Spool append needs whole, non-negative frame counts'],
    [() => new Spool(10).append([1], [1], 1, 0.5), 'Spool append needs whole, non-negative frame counts'],
  ])('refuses %#', (make, text) => {
    expect(make).toThrow(text);
  });

  it('keeps frames across chunks up to its budget and hands chunks back on reset', () => {
    const pool = new SpoolPool(4);
    const spool = new Spool(10, { pool });
    const left = Float32Array.from({ length: 12 }, (_, i) => i);
    const right = Float32Array.from({ length: 12 }, (_, i) => -i);
    expect(spool.append(left, right, 3, 1)).toBe(3);
    expect(spool.append(left, right, 9, 3)).toBe(7);
    expect(spool.full).toBe(true);
    expect(spool.append(left, right, 2)).toBe(0);
    const { left: l, right: r, frames } = spool.toChannels();
    expect(frames).toBe(10);
    expect([...l]).toEqual([1, 2, 3, 3, 4, 5, 6, 7, 8, 9]);
    expect([...r]).toEqual([-1, -2, -3, -3, -4, -5, -6, -7, -8, -9]);
    expect([...spool.toInterleaved().samples.slice(0, 6)]).toEqual([1, -1, 2, -2, 3, -3]);
    spool.reset();
    expect(spool.frames).toBe(0);
    expect(pool.available).toBe(3);
  });
});

describe('trimToSound', () => {
  const take = (values: number[]) => ({ left: Float32Array.from(values), right: new Float32Array(values.length), sampleRate: 4 });
  // Rate 4: the half-second margin is 2 frames.
  it.each([
    ['sound in the middle keeps two frames either side', [0, 0, 0, 0, 0.5, 0.5, 0, 0, 0, 0], 0, [2, 8]],
    ['the margin never reaches before the start', [0, 0, 0, 0, 0.5, 0, 0, 0], 1.25, [5, 8]],
    ['no sound after the start keeps everything from it', [0.5, 0, 0, 0, 0, 0], 0.5, [2, 6]],
    ['a start that is not finite counts from 0', [0, 0, 0.01, 0, 0, 0, 0, 0], Number.NaN, [0, 5]],
    ['a start past the end keeps nothing', [0.5, 0.5], 10, [2, 2]],
    ['just under the threshold is not sound', [0, 0, 0, 0.0056, 0, 0], 0, [0, 6]],
  ])('%s', (_name, values, from, [a, b]) => {
    const t = take(values);
    const out = trimToSound(t, from);
    expect(out.left.byteOffset / 4).toBe(a);
    expect(out.left.length).toBe(b - a);
    expect(out.left.buffer).toBe(t.left.buffer);
  });

  it('either channel counts as sound', () => {
    const t = { left: new Float32Array(10), right: new Float32Array(10), sampleRate: 4 };
    t.right[6] = -0.1;
    const out = trimToSound(t, 0);
    expect(out.right.byteOffset / 4).toBe(4);
    expect(out.right.length).toBe(5);
  });
});

describe('microphone errors', () => {
  it.each([
    ['NotAllowedError', 'Microphone Access Blocked', MIC_NOT_ALLOWED_TITLE, true],
    ['PermissionDeniedError', 'Microphone Access Blocked', MIC_NOT_ALLOWED_TITLE, true],
    ['NotFoundError', 'No Audio Input Found', 'No Audio Input Found', false],
    ['DevicesNotFoundError', 'No Audio Input Found', 'No Audio Input Found', false],
    ['NotReadableError', 'Microphone In Use', 'Microphone In Use', false],
    ['TrackStartError', 'Microphone In Use', 'Microphone In Use', false],
    ['OverconstrainedError', 'Audio Input Not Compatible', 'Audio Input Not Compatible', false],
    ['ConstraintNotSatisfiedError', 'Audio Input Not Compatible', 'Audio Input Not Compatible', false],
    ['SecurityError', 'Microphone Request Blocked', 'Microphone Request Blocked', false],
    ['AbortError', 'Microphone Request Cancelled', 'Microphone Request Cancelled', false],
  ])('%s: "%s", shown as "%s"', (name, title, shown, cta) => {
    const e = describeMicError(Object.assign(new Error('x'), { name }));
    expect(e.title).toBe(title);
    expect(e.errorName).toBe(name);
    expect(micAlertTitle(e)).toBe(shown);
    expect(!!e.cta).toBe(cta);
    if (cta) expect(e.cta?.label).toBe('Open Microphone Settings');
    expect(isMediaError({ name })).toBe(true);
  });

  it('other failures say "Audio Input Error" with their trimmed details, and are no media error', () => {
    const e = describeMicError(Object.assign(new Error('  device lost \n'), { name: 'WeirdError' }));
    expect(e.title).toBe('Audio Input Error');
    expect(e.body).toBe('Could not access the microphone. Check Settings then Privacy then Microphone, then relaunch the app. Details: device lost');
    expect(describeMicError({}).errorName).toBe('UnknownError');
    expect(describeMicError({}).body.endsWith('relaunch the app.')).toBe(true);
    expect(isMediaError({ name: 'WeirdError' })).toBe(false);
  });

  it("a caller's other title replaces every title but the refusal's", () => {
    expect(micAlertTitle(inputDisconnected(), 'Recording Stopped')).toBe('Recording Stopped');
    expect(micAlertTitle(describeMicError({ name: 'NotAllowedError' }), 'Recording Stopped')).toBe(MIC_NOT_ALLOWED_TITLE);
    expect(inputDisconnected().title).toBe('Audio Input Disconnected');
  });

  it('sends the user to Linux places, never Windows ones', () => {
    const all = ['NotAllowedError', 'NotFoundError', 'NotReadableError', 'X'].map((name) => describeMicError({ name }).body).join(' ');
    for (const windowsOnly of ['Task Manager', 'Let desktop apps', 'group policy', 'Privacy & Security', 'Windows', 'System then Sound']) {
      expect(all).not.toContain(windowsOnly);
    }
    expect(describeMicError({ name: 'NotAllowedError' }).body.match(/"[^"]+"/g)).toHaveLength(2);
  });
});

function device(kind: MediaDeviceKind, deviceId: string, label = ''): MediaDeviceInfo {
  return { kind, deviceId, label, groupId: '', toJSON: () => ({}) } as MediaDeviceInfo;
}

function listingEnv(lists: MediaDeviceInfo[][], getUserMedia: CaptureEnv['getUserMedia']): CaptureEnv {
  let i = 0;
  return {
    enumerateDevices: async () => lists[Math.min(i++, lists.length - 1)],
    getUserMedia,
  } as unknown as CaptureEnv;
}

const stream = () => ({ getTracks: () => [{ stop: vi.fn() }] }) as unknown as MediaStream;

describe('inputs', () => {
  beforeEach(() => {
    const data = new Map<string, string>();
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['no input at all', [device('audiooutput', 'o', 'Speakers')], []],
    ['labels hidden', [device('audioinput', 'a'), device('audioinput', 'b')], null],
    ['one label shown names the others "Audio input"', [device('audioinput', 'a', 'USB'), device('audioinput', 'b'), device('audioinput', '', 'x')],
      [{ deviceId: 'a', label: 'USB' }, { deviceId: 'b', label: 'Audio input' }]],
  ])('quiet listing: %s', async (_n, devices, expected) => {
    expect(await listInputsQuietly(listingEnv([devices], vi.fn()))).toEqual(expected);
  });

  it('pickInput keeps a listed choice, else the first, else none', () => {
    const list = [{ deviceId: 'a', label: 'A' }, { deviceId: 'b', label: 'B' }];
    expect(pickInput('b', list)).toBe('b');
    expect(pickInput('gone', list)).toBe('a');
    expect(pickInput(null, [])).toBeNull();
  });

  it('"Default Input" leads the options unless the platform lists "default" itself', () => {
    expect(inputOptions([{ deviceId: 'a', label: 'A' }])[0]).toEqual({ value: '', label: 'Default Input' });
    expect(inputOptions([{ deviceId: 'default', label: 'Default' }])).toEqual([{ value: 'default', label: 'Default' }]);
  });

  it('with labels hidden, permission is asked once when the chooser is seen; success clears the denial memory', async () => {
    const ask = vi.fn(async () => stream());
    const lister = new InputLister(listingEnv([[device('audioinput', 'a')], [device('audioinput', 'a')], [device('audioinput', 'a', 'Mic')]], ask));
    localStorage.setItem(MIC_DENIED_KEY, '0');
    const quiet = await lister.quietly();
    expect(quiet).toBeNull();
    const [one, two] = await Promise.all([lister.whenSeen(quiet, async () => 'prompt'), lister.whenSeen(quiet, async () => 'prompt')]);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(one).toEqual([{ deviceId: 'a', label: 'Mic' }]);
    expect(two).toEqual(one);
    expect(localStorage.getItem(MIC_DENIED_KEY)).toBeNull();
  });

  it('after a refusal the next launch does not ask by itself; a refusal by an older request changes nothing', async () => {
    const refused = Object.assign(new Error('no'), { name: 'NotAllowedError' });
    const ask = vi.fn(async () => { throw refused; });
    const lister = new InputLister(listingEnv([[device('audioinput', 'a')]], ask));
    await expect(lister.withPermission()).rejects.toBe(refused);
    expect(localStorage.getItem(MIC_DENIED_KEY)).toBe('1');
    const next = new InputLister(listingEnv([[device('audioinput', 'a')]], ask));
    expect(await next.whenSeen(null, async () => 'prompt')).toBeNull();
    expect(ask).toHaveBeenCalledTimes(1);

    localStorage.removeItem(MIC_DENIED_KEY);
    let refuse!: (e: Error) => void;
    const slow = new InputLister(listingEnv([[device('audioinput', 'a')], [device('audioinput', 'a', 'Mic')]],
      vi.fn().mockImplementationOnce(() => new Promise((_, reject) => { refuse = reject; })).mockImplementation(async () => stream())));
    const older = slow.withPermission();
    await Promise.resolve();
    await slow.withPermission();
    refuse(refused);
    await expect(older).rejects.toBe(refused);
    expect(localStorage.getItem(MIC_DENIED_KEY)).toBeNull();
  });

  it('a platform answer of "denied" keeps the chooser from asking', async () => {
    const ask = vi.fn(async () => stream());
    const lister = new InputLister(listingEnv([[device('audioinput', 'a')]], ask));
    expect(await lister.whenSeen(null, async () => 'denied')).toBeNull();
    expect(ask).not.toHaveBeenCalled();
  });
});

describe('channels that slipped apart', () => {
  // A burst after 1,000 quiet frames, and the same burst moved later by `late` frames.
  const burst = (late: number, n = 4000) => Float32Array.from({ length: n }, (_, i) => (i >= 1000 + late && i < 3000 + late ? Math.sin(i - late) * 0.5 : 0));
  it.each([
    ['the right channel a quantum late is moved back', 0, 128, 128],
    ['the left channel two quanta late is moved back', 256, 0, -256],
    ['channels that start together stay', 0, 0, 0],
    ['a difference of no whole quantum is the recording\'s own', 0, 100, 0],
    ['nine quanta apart is no slip', 0, 9 * 128, 0],
  ])('%s', (_name, leftLate, rightLate, slip) => {
    const left = burst(leftLate);
    const right = burst(rightLate);
    expect(alignChannels(left, right).slip).toBe(slip);
    const mixed = mixAligned(left, right);
    expect(mixed.length).toBe(4000 - Math.abs(slip));
    const first = Math.min(leftLate, rightLate);
    // Lined up, the mean is the burst itself wherever both channels hold it.
    if (slip !== 0 || leftLate === rightLate) for (let i = 1000; i < 3000; i += 97) expect(mixed[i + first]).toBeCloseTo(burst(0)[i], 6);
  });

  it('a channel that never sounds leaves the other as it is, at half level', () => {
    const left = burst(0);
    const mixed = mixAligned(left, new Float32Array(4000));
    expect(alignChannels(left, new Float32Array(4000)).slip).toBe(0);
    expect(mixed[1500]).toBeCloseTo(left[1500] / 2, 6);
  });
});

describe('the "pcm-capture" worklet', () => {
  function load(options?: ProcessorOptions) {
    expect(registeredProcessors.get(PCM_CAPTURE_NAME)).toBe(PcmCaptureProcessor);
    const node = new PcmCaptureProcessor(options);
    const port = portOf(node);
    // Mono buffers are read as plain lists.
    port.postMessage = (m: unknown) => port.posted.push(m instanceof Float32Array ? Array.from(m) : m);
    return { node, port, posted: port.posted };
  }

  it('keeps the mean of the channels and posts full buffers of 16,384 frames', () => {
    const { node, port, posted } = load();
    const quantum = (i: number) => [Float32Array.from({ length: 128 }, (_, k) => i * 128 + k), new Float32Array(128).fill(1)];
    for (let i = 0; i < 129; i++) expect(node.process([quantum(i)])).toBe(true);
    // Each full buffer is followed by the take's starvation report so far.
    expect(posted).toHaveLength(2);
    const first = posted[0] as number[];
    expect(first).toHaveLength(16384);
    expect(first[0]).toBe(0.5);
    expect(first[16383]).toBe((16383 + 1) / 2);
    expect(posted[1]).toMatchObject({ starvation: { gaps: 0 } });
    port.onmessage!({ data: 'flush' });
    expect(posted[2]).toEqual(Array.from({ length: 128 }, (_, k) => (16384 + k + 1) / 2));
    expect(posted[3]).toMatchObject({ done: true, starvation: { gaps: 0 } });
  });

  // Letters stand for distinct sounding quanta, 0 for a silent one.
  const quantumOf = (c: string) => (c === '0' ? [0, 0, 0, 0] : [1, 2, 3, 4].map((v) => v * (c.charCodeAt(0) - 64) / 100));
  it.each([
    ['an isolated copy of the quantum before is left out', 'ABBC', 'ABC'],
    ['a copy of the very first quantum is left out', 'AAB', 'AB'],
    ['each of two separate copies is left out', 'ABBCDDE', 'ABCDE'],
    ['a steady run is kept whole', 'ABBBC', 'ABBBC'],
    ['repeated silence is kept', 'A00B', 'A00B'],
    ['a repeat held when the flush comes is kept', 'ABB', 'ABB'],
  ])('%s (%s keeps %s)', (_name, sent, kept) => {
    const { node, port, posted } = load();
    for (const c of sent) node.process([[Float32Array.from(quantumOf(c))]]);
    port.onmessage!({ data: 'flush' });
    expect(posted.at(-1)).toMatchObject({ done: true });
    expect(posted.slice(0, -1).flat()).toEqual([...kept].flatMap((c) => quantumOf(c).map((v) => Math.fround(v))));
  });

  // '-' is a quantum with no channels (the input unread), '|' the page's word that it joins
  // the input again. Each quantum moves the render clock on.
  it.each([
    ['an input joined again after the page left it unread starts the watch afresh', 'AB--|--CD', 0],
    ['the word may come after the input is back', 'AB----C|D', 0],
    ['an input that went missing without the word keeps the clock\'s jump counted', 'AB----CD', 1],
  ])('%s, and keeps every sounding quantum', (_name, sent, skips) => {
    let frame = 0;
    Object.defineProperty(globalThis, 'currentFrame', { get: () => frame, configurable: true });
    try {
      const { node, port, posted } = load();
      for (const c of sent) {
        if (c === '|') {
          port.onmessage!({ data: 'rejoin' });
          continue;
        }
        node.process(c === '-' ? [[]] : [[Float32Array.from(quantumOf(c))]]);
        frame += 4;
      }
      port.onmessage!({ data: 'flush' });
      expect(posted.at(-1)).toMatchObject({ done: true, starvation: { skips } });
      expect((posted.at(-1) as { starvation: { gaps: number } }).starvation.gaps > 0).toBe(skips > 0);
      expect(posted.slice(0, -1).flat()).toEqual([...'ABCD'].flatMap((c) => quantumOf(c).map((v) => Math.fround(v))));
    } finally {
      delete (globalThis as { currentFrame?: number }).currentFrame;
    }
  });

  it('asked to keep the channels apart, it posts each as it came, and a single channel on both', () => {
    const { node, port, posted } = load({ processorOptions: { pair: true } });
    node.process([[Float32Array.of(1, 2), Float32Array.of(3, 4)]]);
    node.process([[Float32Array.of(5, 6)]]);
    port.onmessage!({ data: 'flush' });
    const { left, right } = posted[0] as { left: Float32Array; right: Float32Array };
    expect([...left, ...right]).toEqual([1, 2, 5, 6, 3, 4, 5, 6]);
    expect(posted[1]).toMatchObject({ done: true });
  });

  it('a flush with nothing kept answers done only; an input without channels keeps nothing', () => {
    const { node, port, posted } = load();
    expect(node.process([[]])).toBe(true);
    port.onmessage!({ data: 'flush' });
    expect(posted).toMatchObject([{ done: true, starvation: { gaps: 0 } }]);
  });
});
