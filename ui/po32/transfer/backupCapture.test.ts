import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BackupCapture, captureTexts, type CaptureDeps } from './backupCapture';
import type { DecodedTransfer } from '../client';
import type { TakesMerge } from './takeTexts';
import { houseKitSounds } from '../kit';
import { failureTexts } from '@kestrine/app-services';

/** A loud take with 60 ms of digital silence in its middle. */
const withDropout = () => new Float32Array(44_100).fill(0.3).fill(0, 20_011, 22_657);

const NB = '\u2011';
const fullPatches = (count = 32) => Array.from({ length: count }, (_, i) => ({ instrument: (i >> 1) + 1, side: i & 1, params: {} as never }));
const patterns = [{ patternNumber: 1, steps: [] }, { patternNumber: 2, steps: [] }];
const state = { tempo: 120, swingTimes12: 0, patternNumbers: [0, 1], morphBytes: [] };
const decode = (over: Partial<DecodedTransfer> = {}): DecodedTransfer => ({
  packetCount: 40, done: true, patches: fullPatches(), patterns, state, recovery: null, ...over,
});
const empty = decode({ patches: [], patterns: [], state: null });
const report = (gaps: Array<[number, number | null]>, reachedEnd: boolean) => ({
  packets: 1, clean: 1, repaired: 0, redemodulated: 0, ignored: 0, gaps: gaps.map(([s, e]) => ({ startSeconds: s, endSeconds: e })), reachedEnd,
});
const merge = (over: Partial<TakesMerge>): TakesMerge => ({
  outcome: 'complete', decode: decode(), missing: [], refusal: null, noTransferTake: null, takes: [], overruledRepairs: 0, ...over,
});

function setup() {
  let recorderOn = false;
  const take = (secs = 2) => ({ left: new Float32Array(44_100 * secs).fill(0.3), right: new Float32Array(0), sampleRate: 44_100 });
  const toasts: Array<[string, string, string | undefined]> = [];
  const deps = {
    recorder: {
      hasRecorder: () => recorderOn,
      start: vi.fn(async () => { recorderOn = true; return true; }),
      stop: vi.fn(async () => { recorderOn = false; return take(); }),
      abort: vi.fn(() => { recorderOn = false; }),
    },
    decodeTransfer: vi.fn(async () => decode()),
    decodeTakes: vi.fn(async () => merge({})),
    decodeAudioFileMono: vi.fn(async () => ({ samples: new Float32Array(10), sampleRate: 48_000 })),
    po33ToolsEnabled: vi.fn(() => false),
    isPo33Backup: vi.fn(async () => true),
    inputIsConnected: vi.fn(async () => true),
    refreshInputs: vi.fn(),
    saveFile: vi.fn(async (_b: Blob, name: string) => `/home/u/Downloads/${name}`),
    savedReceipt: (path: string | null, label: string) => `Saved ${label} to ${path?.slice(0, path.lastIndexOf('/'))}.`,
    writtenName: (path: string | null, name: string) => (path ? path.slice(path.lastIndexOf('/') + 1) : name),
    saveToLibrary: vi.fn(async (name: string, type: string, data: unknown) => ({ id: 'x', name, type, data }) as never),
    studio: { kit: houseKitSounds(), loadDecodeIntoKit: vi.fn(), decodeSamplesIntoKit: vi.fn(async () => decode()) },
    openStudio: vi.fn(),
    openInPo33: vi.fn(),
    statusToast: (id: string, text: string, s?: string) => void toasts.push([id, text, s]),
    now: () => new Date(2026, 11, 13, 19, 50, 7),
  };
  const capture = new BackupCapture(deps as unknown as CaptureDeps);
  return { deps, capture, toasts };
}

beforeEach(() => {
  const data = new Map<string, string>();
  vi.stubGlobal('localStorage', { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) });
});

describe('Get from PO-32: recording takes', () => {
  it('a whole take is ready at once, saves as a backup and counts as kept', async () => {
    const { capture, deps, toasts } = setup();
    await capture.record('usb');
    expect(capture.phase).toBe('recording');
    expect(deps.refreshInputs).toHaveBeenCalled();
    await capture.stopTake(true);
    expect(capture.phase).toBe('done');
    expect(capture.stoppedBySilence).toBe(true);
    expect(capture.name).toBe('PO-32 Backup, 13 Dec 2026, 19:50');
    expect(capture.summary).toBe('16 sounds, 2 patterns and the timing came through.');
    expect(capture.unkeptMicTake).toBe(true);
    capture.setName('  My Set ');
    await capture.saveBackup();
    expect(deps.saveToLibrary).toHaveBeenCalledWith('My Set', 'snapshot', expect.objectContaining({ version: 1, tempo: 120 }));
    expect(toasts.at(-1)).toEqual(['transfer-capture', 'Saved backup “My Set” to the Library: all 16 sounds, 2 patterns, tempo and swing.', 'done']);
    expect(capture.unkeptMicTake).toBe(false);
  });

  it('a take that broke off asks for one more play, and the second take fills the gap', async () => {
    const { capture, deps } = setup();
    deps.decodeTransfer.mockResolvedValueOnce(decode({ done: false, patches: fullPatches(30) }));
    deps.decodeTakes.mockResolvedValueOnce(merge({ outcome: 'incomplete', decode: decode({ done: false }), missing: [{ after: { kind: 'pattern', number: 2 }, before: null }], takes: [report([[21, null]], false)] }));
    await capture.record(null);
    await capture.stopTake(false);
    expect(capture.phase).toBe('takes');
    expect(capture.card?.title).toBe('One More Play Needed');
    expect(capture.card?.sub).toContain('breaks off at 0:21');
    await capture.record(null, true);
    deps.decodeTakes.mockResolvedValueOnce(merge({ takes: [report([[21, null]], false), report([], true)] }));
    await capture.stopTake(true);
    expect(deps.decodeTakes).toHaveBeenLastCalledWith([expect.objectContaining({ seq: 1 }), expect.objectContaining({ seq: 2 })]);
    expect(capture.phase).toBe('done');
    expect(capture.resultFromTakes).toBe(true);
    expect(capture.newestWhole).toBe(true);
    await capture.loadInStudio();
    expect(deps.studio.loadDecodeIntoKit).toHaveBeenCalled();
    expect(deps.openStudio).toHaveBeenCalled();
  });

  it('a recorded first take is decoded to be kept, so its merge need not send it again; an opened file is not', async () => {
    const { capture, deps } = setup();
    deps.decodeTransfer.mockResolvedValueOnce(decode({ done: false, patches: fullPatches(30) }));
    deps.decodeTakes.mockResolvedValueOnce(merge({ outcome: 'incomplete', decode: decode({ done: false }), takes: [report([[21, null]], false)] }));
    await capture.record(null);
    await capture.stopTake(false);
    expect(deps.decodeTransfer).toHaveBeenLastCalledWith(expect.any(Float32Array), 44_100, { keepTake: true });
    const [[firstTake]] = deps.decodeTakes.mock.calls[0] as unknown as [Array<{ samples: unknown }>];
    expect(firstTake.samples).toBe((deps.decodeTransfer.mock.calls[0] as unknown[])[0]);
    await capture.openFile(new File([new Uint8Array(4)], 'take.wav'));
    expect(deps.decodeTransfer).toHaveBeenLastCalledWith(expect.any(Float32Array), 48_000);
  });

  it('a partial take whose merge is not needed is done, read in part', async () => {
    const { capture, deps } = setup();
    deps.decodeTransfer.mockResolvedValueOnce(decode({ done: false }));
    deps.decodeTakes.mockRejectedValueOnce(new Error('boom'));
    await capture.record(null);
    await capture.stopTake(false);
    expect(capture.phase).toBe('done');
    expect(capture.partial).toBe(true);
  });

  it.each([
    ['the newest take', 1, 'takes', "Take 2 Didn't Pick Up the Backup"],
    ['an earlier take', 0, 'failed', captureTexts.earlierNoBackup],
  ])('a take without a backup: %s', async (_n, index, phase, text) => {
    const { capture, deps } = setup();
    deps.decodeTransfer.mockResolvedValueOnce(decode({ done: false }));
    deps.decodeTakes.mockResolvedValueOnce(merge({ outcome: 'incomplete', decode: decode({ done: false }), takes: [report([[5, null]], false)] }));
    await capture.record(null);
    await capture.stopTake(false);
    await capture.record(null, true);
    deps.decodeTakes.mockResolvedValueOnce(merge({ outcome: 'noTransfer', decode: null, noTransferTake: index }));
    await capture.stopTake(false);
    expect(capture.phase).toBe(phase);
    expect(phase === 'takes' ? capture.card?.title : capture.error?.text).toBe(text);
    if (phase === 'takes') expect(capture.backupTakes).toHaveLength(2);
  });

  it('nothing that reads as a backup fails with its text, and the take stays saveable as a WAV', async () => {
    const { capture, deps, toasts } = setup();
    deps.decodeTransfer.mockResolvedValueOnce(empty);
    await capture.record(null);
    await capture.stopTake(false);
    expect(capture.phase).toBe('failed');
    expect(capture.error).toEqual({ title: "Couldn't Read the Backup", text: `Nothing in the recording read as a PO${NB}32 backup. Check the PO${NB}32 is close to the microphone, or its output runs to the input you chose, and try again.` });
    await capture.saveWavs();
    expect(deps.saveFile).toHaveBeenCalledWith(expect.any(Blob), 'po32-capture-2026-12-13T19-50-07.wav');
    expect(toasts.at(-1)).toEqual(['transfer-capture', 'Saved po32-capture-2026-12-13T19-50-07.wav to /home/u/Downloads.', 'done']);
  });

  it.each([
    ['starved, nothing read', { gaps: 12 }, empty, null, captureTexts.starved],
    ['starved, the decode failed', { gaps: 3 }, new Error('boom'), null, captureTexts.starved],
    ['loud to the budget, nothing read', { atLimit: true }, empty, null, captureTexts.tooLoud('0:40')],
    ['loud to the budget on a starved machine', { atLimit: true, gaps: 4 }, empty, null, captureTexts.tooLoud('0:40')],
    ['starved and read in part: the takes card says why', { gaps: 5 }, decode({ done: false }), 'takes', captureTexts.starved],
    // Digital silence in the take's sound: the input broke off though the watch saw nothing.
    ['broken off and read in part: the takes card says why', { left: withDropout() }, decode({ done: false }), 'takes', captureTexts.starved],
    ['broken off, the decode failed', { left: withDropout() }, new Error('decode_f32 failed (status -7)'), null, captureTexts.starved],
    ['broken off, nothing read', { left: withDropout() }, empty, null, captureTexts.starved],
    // A take heard at a good level is never asked for more volume.
    ['heard well, the decode failed', {}, new Error('decode_f32 failed (status -7)'), null, captureTexts.unreadMic],
    ['heard faintly, the decode failed', { left: new Float32Array(44_100).fill(0.02) }, new Error('decode_f32 failed (status -7)'), null, failureTexts.recording],
  ])('a take the recorder flags tells why it did not read (%s), and stays saveable', async (_n, flags, decoded, phase, text) => {
    const { capture, deps } = setup();
    deps.recorder.stop.mockResolvedValueOnce({ left: new Float32Array(44_100).fill(0.3), right: new Float32Array(0), sampleRate: 44_100, ...flags } as never);
    if (decoded instanceof Error) deps.decodeTransfer.mockRejectedValueOnce(decoded);
    else deps.decodeTransfer.mockResolvedValueOnce(decoded);
    deps.decodeTakes.mockResolvedValueOnce(merge({ outcome: 'incomplete', decode: decode({ done: false }), takes: [report([[5, null]], false)] }));
    await capture.record(null);
    await capture.stopTake(false);
    if (phase === 'takes') {
      expect(capture.phase).toBe('takes');
      expect(capture.card).toMatchObject({ title: 'One More Play Needed', note: text, noteKind: 'warning' });
    } else {
      expect(capture.phase).toBe('failed');
      expect(capture.error).toEqual({ title: "Couldn't Read the Backup", text });
    }
    expect(capture.unkeptMicTake).toBe(true);
    expect(capture.current?.gaps).toBe((flags as { gaps?: number }).gaps);
    if (text === captureTexts.unreadMic) expect(capture.error?.text).not.toMatch(/volume/);
  });

  it('saves several takes as numbered WAVs; a cancelled save stops the rest and keeps nothing', async () => {
    const { capture, deps, toasts } = setup();
    deps.decodeTransfer.mockResolvedValueOnce(decode({ done: false }));
    deps.decodeTakes.mockResolvedValueOnce(merge({ outcome: 'incomplete', takes: [report([[5, null]], false)] }));
    await capture.record(null);
    await capture.stopTake(false);
    await capture.record(null, true);
    deps.decodeTakes.mockResolvedValueOnce(merge({ outcome: 'incomplete', takes: [report([[5, null]], false), report([[5, null]], false)] }));
    await capture.stopTake(false);
    await capture.saveWavs();
    expect(deps.saveFile.mock.calls.map((c) => c[1])).toEqual(['po32-capture-2026-12-13T19-50-07-take1.wav', 'po32-capture-2026-12-13T19-50-07-take2.wav']);
    expect(toasts.at(-1)?.[1]).toBe('Saved 2 takes to /home/u/Downloads.');
    deps.saveFile.mockClear();
    const fresh = setup();
    fresh.deps.saveFile.mockResolvedValueOnce('cancelled' as never);
    await fresh.capture.record(null);
    await fresh.capture.stopTake(false);
    await fresh.capture.saveWavs();
    expect(fresh.capture.unkeptMicTake).toBe(true);
    expect(fresh.capture.close()).toBe(false);
    expect(fresh.capture.askDiscard).toBe(true);
  });

  it('a cancelled decode drops its late result', async () => {
    const { capture, deps } = setup();
    let answer!: (d: DecodedTransfer) => void;
    deps.decodeTransfer.mockImplementationOnce(() => new Promise((r) => { answer = r; }));
    await capture.record(null);
    const stopping = capture.stopTake(false);
    await vi.waitFor(() => expect(capture.phase).toBe('processing'));
    capture.cancel();
    answer(decode());
    await stopping;
    expect(capture.phase).toBe('idle');
    expect(capture.result).toBeNull();
    expect(capture.unkeptMicTake).toBe(true);
  });

  it('nothing heard says so with the wait as minutes:seconds', () => {
    const { capture } = setup();
    capture.nothingHeard(75);
    expect(capture.error?.title).toBe('Nothing Heard');
    expect(capture.error?.text).toBe(`Nothing came in from the PO${NB}32 in 1:15, so nothing was recorded. Check you pressed write + sound, and the PO${NB}32 is close to the microphone or its output runs to the input you chose with its volume up, then try again.`);
  });
});

describe('Get from PO-32: start failures', () => {
  it.each([
    ['NotAllowedError', true, 'Microphone Access Blocked', '1'],
    ['OverconstrainedError', false, 'Audio Input Disconnected', null],
    ['NotReadableError', true, 'Microphone In Use', null],
  ])('%s', async (name, connected, title, denied) => {
    const { capture, deps } = setup();
    deps.recorder.start.mockRejectedValueOnce(Object.assign(new Error('x'), { name }));
    deps.inputIsConnected.mockResolvedValueOnce(connected);
    await capture.record('usb');
    expect(capture.micError?.title).toBe(title);
    expect(capture.phase).toBe('idle');
    expect(localStorage.getItem('po_mic_denied')).toBe(denied);
  });

  it('another failure is a red "Capture" alert with the microphone text', async () => {
    const { capture, deps } = setup();
    deps.recorder.start.mockRejectedValueOnce(new Error("The audio input didn't start. Tap Record again."));
    await capture.record(null);
    expect(capture.error).toEqual({ title: 'Capture', text: "I couldn't use the microphone. Check it's connected and allowed in your settings, then try again." });
  });
});

describe('Get from PO-32: opening a WAV', () => {
  const file = () => new File([new Uint8Array(8)], 'po33-backup.wav');
  it('with the PO-33 tools on, a PO-33 backup is recognised and handed over', async () => {
    const { capture, deps } = setup();
    deps.po33ToolsEnabled.mockReturnValue(true);
    await capture.openFile(file());
    expect(capture.error).toEqual({ title: 'This Is a PO-33 Backup', text: captureTexts.po33Text });
    capture.openPo33();
    expect(deps.openInPo33).toHaveBeenCalled();
    expect(capture.phase).toBe('idle');
  });

  it('with the PO-33 tools off it is decoded as a PO-32 transfer and fails with the WAV text', async () => {
    const { capture, deps } = setup();
    deps.decodeTransfer.mockResolvedValueOnce(empty);
    await capture.openFile(file());
    expect(deps.isPo33Backup).not.toHaveBeenCalled();
    expect(deps.decodeTransfer).toHaveBeenCalledWith(expect.any(Float32Array), 48_000);
    expect(capture.error).toEqual({ title: undefined, text: `Nothing in this WAV read as a PO${NB}32 backup. Check it's a recording of one.` });
  });

  it('a file that will not decode shows the transfer-file text; a good one is named by the file', async () => {
    const { capture, deps } = setup();
    deps.decodeAudioFileMono.mockRejectedValueOnce(new Error('EncodingError'));
    await capture.openFile(file());
    expect(capture.error?.text).toBe("I couldn't find a PO-32 transfer in that file. Check it's a transfer or backup recording and try again.");
    await capture.openFile(new File([new Uint8Array(8)], 'kit send.wav'));
    expect(capture.phase).toBe('done');
    expect(capture.name).toBe('kit send');
    expect(capture.unkeptMicTake).toBe(false);
    await capture.saveKit();
    expect(deps.saveToLibrary).toHaveBeenCalledWith('kit send', 'kit', { instruments: expect.any(Array) });
  });
});

describe('Get from PO-32: leaving the page', () => {
  /** A mic take decoded to done, unkept. */
  async function unkept() {
    const s = setup();
    await s.capture.record(null);
    await s.capture.stopTake(true);
    return s;
  }

  it.each([
    ['Discard drops the take and goes on', 'discard', 1, 'idle', false],
    ['Keep stays with the take and its dialog', 'keep', 0, 'done', true],
  ] as const)('%s', async (_, answer, proceeded, phaseAfter, takeAfter) => {
    const { capture } = await unkept();
    const proceed = vi.fn();
    capture.askLeave(proceed);
    expect(capture.askDiscard).toBe(true);
    expect(proceed).not.toHaveBeenCalled();
    if (answer === 'discard') capture.discard();
    else capture.keepTake();
    expect(proceed).toHaveBeenCalledTimes(proceeded);
    expect(capture.askDiscard).toBe(false);
    expect(capture.phase).toBe(phaseAfter);
    expect(capture.unkeptMicTake).toBe(takeAfter);
    // A later close asks again and, answered Keep, goes nowhere.
    if (takeAfter) {
      capture.close();
      capture.keepTake();
      expect(proceed).toHaveBeenCalledTimes(proceeded);
    }
  });

  it.each([
    ['with nothing recorded', async () => setup()],
    ['once the take was saved as a WAV', async () => {
      const s = await unkept();
      await s.capture.saveWavs();
      return s;
    }],
  ])('goes at once %s', async (_, make) => {
    const { capture } = await make();
    const proceed = vi.fn();
    capture.askLeave(proceed);
    expect(proceed).toHaveBeenCalledTimes(1);
    expect(capture.askDiscard).toBe(false);
  });
});
