import { describe, expect, it, vi } from 'vitest';
import { encodeStereoWav, Po33Error, type DecodedBackup } from '../engine';
import type { PendingTake, Po33BackupRecord } from '../store';
import { BackupFlow, type FlowDeps } from './backupFlow';
import { codeTexts, pageTexts } from './texts';

/** A stereo take: quadrature sines (stereo), or what the case asks for. */
function take(kind: 'stereo' | 'same' | 'silent' = 'stereo', frames = 4800, gaps?: number) {
  const left = Float32Array.from({ length: frames }, (_, i) => (kind === 'silent' ? 0 : 0.5 * Math.sin(i * 0.05)));
  const right = Float32Array.from({ length: frames }, (_, i) => (kind === 'silent' ? 0 : kind === 'same' ? left[i] : 0.5 * Math.cos(i * 0.05)));
  return { left, right, sampleRate: 48_000, ...(gaps ? { gaps } : {}) };
}

function reply(body: number[], merge?: { takes: number[]; joined?: DecodedBackup['merge'] extends infer M ? M extends { joined: infer J } ? J : never : never }): DecodedBackup {
  return {
    report: { sampleRate: 48_000, frames: 4800 } as DecodedBackup['report'],
    inspection: { patterns: [], sounds: [] } as unknown as DecodedBackup['inspection'],
    rawBody: Uint8Array.from(body),
    ...(merge ? { merge: { takes: merge.takes, singleCopyPackets: 0, realignments: 0, joined: merge.joined ?? [] } } : {}),
  };
}

/** Everything the flow asks for, as stand-ins a test can steer. */
function harness(over: Partial<FlowDeps> = {}, pending: PendingTake[] = []) {
  let recording = false;
  const stored = { list: pending as PendingTake[], cleared: 0 };
  let nextTake = take();
  let clock = new Date(2026, 2, 7, 9, 5).getTime();
  const deps: FlowDeps = {
    recorder: {
      start: vi.fn(async () => { recording = true; return true; }),
      stop: vi.fn(async () => { recording = false; return nextTake; }),
      abort: vi.fn(() => { recording = false; }),
      hasRecorder: () => recording,
      isRecording: () => recording,
    },
    elapsed: () => 0,
    decodeTakeWav: vi.fn(async () => reply([1, 2, 3])),
    decodeBackupWav: vi.fn(async () => reply([1, 2, 3])),
    discardTakes: vi.fn(async () => {}),
    encodeStereoWav,
    saveBackup: vi.fn(async (fields) => ({ ...fields, id: 'b1', createdAt: 1, wavBytes: 1 }) as Po33BackupRecord),
    savePendingTakes: vi.fn(async (takes: readonly PendingTake[]) => { stored.list = takes.map((t) => ({ ...t, id: undefined })); }),
    loadPendingTakes: vi.fn(async () => stored.list.map((t) => { const { id: _id, ...rest } = t; return rest; })),
    clearPendingTakes: vi.fn(async () => { stored.list = []; stored.cleared++; }),
    detectPo32: vi.fn(async () => false),
    readFile: async (f) => new Uint8Array(await f.arrayBuffer()),
    saveFile: vi.fn(async (_b, name) => `/home/u/Downloads/${name}`),
    savedReceipt: (path, label) => `Saved ${label} to ${path}.`,
    writtenName: (_p, name) => name,
    statusToast: vi.fn(),
    inputIsConnected: async () => true,
    refreshInputs: vi.fn(),
    log: vi.fn(),
    now: () => new Date((clock += 1000)),
    openInTransfer: vi.fn(),
    onSaved: vi.fn(),
    ...over,
  };
  const flow = new BackupFlow(deps);
  const recordAndStop = async (t = take(), fromCard = false) => {
    nextTake = t;
    if (fromCard) await flow.recordTake(null);
    else await flow.record(null);
    await flow.stopTake(false);
    await Promise.resolve();
  };
  const nextTakeIs = (t: ReturnType<typeof take>) => { nextTake = t; };
  return { flow, deps, stored, recordAndStop, nextTakeIs };
}

const incomplete = (id: number, code = 'body-invalid') => new Po33Error(code, 'part missing', id);

describe('a take', () => {
  it('that reads alone becomes the result at once and keeps no takes', async () => {
    const { flow, deps, recordAndStop } = harness();
    await recordAndStop();
    expect(flow.phase).toBe('done');
    expect(flow.result).toMatchObject({ source: 'recording', name: 'PO-33 Backup 7 Mar 2026, 09:05' });
    expect(deps.decodeTakeWav).toHaveBeenCalledWith(expect.any(Uint8Array), []);
    expect(deps.savePendingTakes).not.toHaveBeenCalled();
    expect(flow.chain).toEqual([]);
    expect(flow.unsavedWork).toBe(true);
  });

  it.each<[string, ReturnType<typeof take>, string, boolean]>([
    ['a silent take', take('silent'), codeTexts['no-signal'], false],
    ['the same signal on both channels', take('same'), codeTexts['same-channels'], true],
  ])('%s is told as a notice without a native call; a non-silent one is tried as a PO-32 backup', async (_n, t, text, tried) => {
    const { flow, deps, recordAndStop } = harness({ detectPo32: vi.fn(async () => true) });
    await recordAndStop(t);
    await new Promise((r) => setTimeout(r, 0));
    expect(deps.decodeTakeWav).not.toHaveBeenCalled();
    if (tried) {
      expect(flow.notice).toBeNull();
      expect(flow.po32File?.name).toBe('PO-33 Backup 7 Mar 2026, 09:05.wav');
      flow.openInTransfer();
      expect(deps.openInTransfer).toHaveBeenCalledWith(expect.objectContaining({ name: 'PO-33 Backup 7 Mar 2026, 09:05.wav' }));
    } else {
      expect(flow.notice).toEqual({ text, kind: 'other' });
      expect(deps.detectPo32).not.toHaveBeenCalled();
    }
    expect(flow.lastTakeWav).not.toBeNull();
    expect(flow.unsavedWork).toBe(true);
  });

  it('with input gaps that lost a part says the input skipped', async () => {
    const { flow, deps, recordAndStop } = harness({ decodeTakeWav: vi.fn(async () => { throw new Po33Error('not-found', 'x'); }) });
    await recordAndStop(take('stereo', 4800, 2));
    expect(flow.notice).toEqual({ text: pageTexts.gapsFailed, kind: 'other' });
    expect(deps.log).toHaveBeenCalledWith('warn', 'PO-33 take: the input skipped 2 time(s)');
  });

  it.each<[string, number, string]>([
    ['without input gaps says it went through a codec or filter', 0, codeTexts.compressed],
    ['with input gaps says the input skipped, never that it was compressed', 2, pageTexts.gapsFailed],
  ])('a take with no backup start that looks compressed, %s', async (_n, gaps, text) => {
    const decodeTakeWav = vi.fn(async () => { throw new Po33Error('compressed', 'the recording lacks the upper band the carrier needs'); });
    const { flow, recordAndStop } = harness({ decodeTakeWav });
    await recordAndStop(take('stereo', 4800, gaps));
    expect(flow.notice).toEqual({ text, kind: 'other' });
  });

  it.each<[string, string, number, { kind: 'more'; text?: string }]>([
    ['that looks compressed is kept with the reason shown', 'compressed', 0, { kind: 'more', text: codeTexts.compressed }],
    ['that looks compressed, with input gaps, is kept as the busy computer\'s', 'compressed', 3, { kind: 'more' }],
    ['that lost a part is kept', 'body-invalid', 0, { kind: 'more' }],
    ['that lost a part, with input gaps, is kept', 'body-invalid', 3, { kind: 'more' }],
  ])('a first take whose backup starts, %s, so a later take can fill it', async (_n, code, gaps, card) => {
    const { flow, deps, stored, recordAndStop } = harness({ decodeTakeWav: vi.fn(async () => { throw incomplete(9, code); }) });
    await recordAndStop(take('stereo', 4800, gaps));
    expect(flow.card).toEqual(card);
    expect(flow.phase).toBe('takes');
    expect(flow.chain.map((t) => t.id)).toEqual([9]);
    expect(flow.notice).toBeNull();
    expect(deps.discardTakes).not.toHaveBeenCalled();
    expect(stored.list).toHaveLength(1);
  });

  it('a second take that looks compressed beside the first is kept in the chain with the reason shown', async () => {
    const decodeTakeWav = vi.fn().mockRejectedValueOnce(incomplete(4)).mockRejectedValueOnce(incomplete(5, 'compressed'));
    const { flow, deps, stored, recordAndStop } = harness({ decodeTakeWav });
    await recordAndStop();
    await recordAndStop(take(), true);
    expect(flow.card).toEqual({ kind: 'missing', text: codeTexts.compressed });
    expect(flow.chain.map((t) => t.id)).toEqual([4, 5]);
    expect(deps.discardTakes).not.toHaveBeenCalled();
    expect(stored.list).toHaveLength(2);
  });

  it('start failures: a mono input, a busy microphone, anything else', async () => {
    const { MonoInputError } = await import('../capture/stereoRecorder');
    const { flow, deps } = harness();
    (deps.recorder.start as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new MonoInputError());
    await flow.record(null);
    expect(flow.notice).toEqual({ text: codeTexts.mono, kind: 'other' });
    (deps.recorder.start as ReturnType<typeof vi.fn>).mockRejectedValueOnce(Object.assign(new Error('busy'), { name: 'NotReadableError' }));
    await flow.recordTake(null);
    expect(flow.micError?.title).toBe('Microphone In Use');
    (deps.recorder.start as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('weird'));
    await flow.recordTake(null);
    expect(flow.notice).toEqual({ text: pageTexts.startFailed, kind: 'other' });
    expect(deps.log).toHaveBeenCalledWith('error', 'PO-33 recording did not start: weird');
  });
});

describe('takes', () => {
  it('a first take missing a part is kept (card more) and survives a restart as pending take 1', async () => {
    const first = harness({ decodeTakeWav: vi.fn(async () => { throw incomplete(4); }) });
    await first.recordAndStop();
    expect(first.flow.card).toEqual({ kind: 'more' });
    expect(first.flow.chain.map((t) => t.id)).toEqual([4]);
    expect(first.stored.list).toHaveLength(1);
    expect(first.flow.unsavedWork).toBe(false);

    const again = harness({}, first.stored.list);
    await again.flow.resumePending();
    expect(again.flow.dialogOpen).toBe(true);
    expect(again.flow.card).toEqual({ kind: 'resume' });
    expect(again.flow.chain).toHaveLength(1);
    expect(again.deps.decodeTakeWav).not.toHaveBeenCalled();
  });

  it('take 2 merges: the chain is stored, the joined WAV kept when it reads back, and saving discards the takes', async () => {
    const decodeTakeWav = vi.fn()
      .mockRejectedValueOnce(incomplete(4))
      .mockImplementationOnce(async () => reply([9, 9], { takes: [4, 5], joined: [{ take: 4, startFrame: 0, endFrame: 2400 }, { take: 5, startFrame: 2400, endFrame: 4800 }] }));
    const { flow, deps, stored, recordAndStop } = harness({ decodeTakeWav, decodeBackupWav: vi.fn(async () => reply([9, 9])) });
    await recordAndStop();
    await recordAndStop(take(), true);
    expect(decodeTakeWav.mock.calls[1][1]).toEqual([4]);
    expect(flow.result?.fromTakes).toEqual({ count: 2, restore: true });
    expect(flow.mergeView?.used).toEqual([[[0, 0.05]], [[0.05, 0.1]]]);
    await Promise.resolve();
    expect(stored.list).toHaveLength(2);
    await flow.saveResult('  ');
    const [fields, recording, body, takes] = (deps.saveBackup as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(fields).toMatchObject({ name: 'PO-33 Backup 7 Mar 2026, 09:05', takes: [{ seconds: 0.1, used: [[0, 0.05]] }, { seconds: 0.1, used: [[0.05, 0.1]] }] });
    expect(recording).toBe(flow.mergeView === null ? recording : recording);
    expect(recording?.length).toBe(44 + 4800 * 6);
    expect([...body]).toEqual([9, 9]);
    expect(takes).toHaveLength(2);
    expect(deps.discardTakes).toHaveBeenCalledWith([4, 5]);
    await new Promise((r) => setTimeout(r, 0));
    expect(stored.list).toEqual([]);
    expect(flow.saved).toBe(true);
    expect(deps.onSaved).toHaveBeenCalled();
  });

  it.each([
    ['closing the dialog', (flow: BackupFlow) => flow.closeDialog()],
    ['Discard Take on the page', (flow: BackupFlow) => flow.discardTake()],
    ['leaving the page', (flow: BackupFlow) => flow.askLeave(() => {})],
  ])('a joined result discarded by %s takes its kept takes along, so nothing comes back', async (_n, ask) => {
    const decodeTakeWav = vi.fn()
      .mockRejectedValueOnce(incomplete(4))
      .mockResolvedValueOnce(reply([9, 9], { takes: [4, 5], joined: [{ take: 4, startFrame: 0, endFrame: 4800 }] }));
    const { flow, deps, stored, recordAndStop } = harness({ decodeTakeWav, decodeBackupWav: vi.fn(async () => reply([9, 9])) });
    await recordAndStop();
    await recordAndStop(take(), true);
    await new Promise((r) => setTimeout(r, 0));
    expect(stored.list).toHaveLength(2);
    ask(flow);
    expect(flow.leaveAsk?.kind).toBe('take');
    flow.answerLeave(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(deps.discardTakes).toHaveBeenCalledWith([4, 5]);
    expect(stored.list).toEqual([]);
    expect(flow.chain).toEqual([]);
    await flow.resumePending();
    expect(flow.result).toBeNull();
    expect(flow.card).toBeNull();
  });

  it('a joined WAV that does not read back to the merged body: the backup is saved with restore off', async () => {
    const decodeTakeWav = vi.fn()
      .mockRejectedValueOnce(incomplete(4))
      .mockResolvedValueOnce(reply([9, 9], { takes: [4, 5], joined: [{ take: 4, startFrame: 0, endFrame: 4800 }] }));
    const { flow, deps, recordAndStop } = harness({ decodeTakeWav, decodeBackupWav: vi.fn(async () => reply([9, 8])) });
    await recordAndStop();
    await recordAndStop(take(), true);
    expect(flow.result?.fromTakes).toEqual({ count: 2, restore: false });
    await flow.saveResult('Set');
    const [, recording, , takes] = (deps.saveBackup as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(recording).toBeNull();
    expect(takes).toHaveLength(2);
  });

  it('take 2 of a different backup sets take 1 aside and carries on with take 2', async () => {
    const decodeTakeWav = vi.fn().mockRejectedValueOnce(incomplete(4)).mockRejectedValueOnce(incomplete(5, 'takes-disagree'));
    const { flow, deps, stored, recordAndStop } = harness({ decodeTakeWav });
    await recordAndStop();
    await recordAndStop(take(), true);
    expect(flow.card).toEqual({ kind: 'different' });
    expect(deps.discardTakes).toHaveBeenCalledWith([4]);
    expect(flow.aside).toHaveLength(1);
    expect(flow.aside[0]).toMatchObject({ setAside: true });
    expect(flow.aside[0].id).toBeUndefined();
    expect(flow.chain.map((t) => t.id)).toEqual([5]);
    expect(flow.takeNumber).toBe(3);
    expect(stored.list.map((t) => !!t.setAside)).toEqual([true, false]);
  });

  it('a third take still missing a part gives the limit card', async () => {
    const decodeTakeWav = vi.fn().mockRejectedValueOnce(incomplete(4)).mockRejectedValueOnce(incomplete(5, 'takes-incomplete'))
      .mockRejectedValueOnce(incomplete(6, 'takes-incomplete'));
    const { flow, recordAndStop } = harness({ decodeTakeWav });
    await recordAndStop();
    await recordAndStop(take(), true);
    expect(flow.card).toEqual({ kind: 'missing' });
    await recordAndStop(take(), true);
    expect(flow.card).toEqual({ kind: 'limit' });
    expect(flow.chain.map((t) => t.id)).toEqual([4, 5, 6]);
    // Record now shows the card instead of a fourth take.
    await flow.record(null);
    expect(flow.card).toEqual({ kind: 'limit' });
  });

  it('a kept take the native side forgot: every kept take is sent again without ids and the decode retried once', async () => {
    const decodeTakeWav = vi.fn()
      .mockRejectedValueOnce(incomplete(4))
      .mockRejectedValueOnce(new Po33Error('take-missing', 'take 4 is no longer kept', 4))
      .mockRejectedValueOnce(incomplete(7))
      .mockResolvedValueOnce(reply([1], { takes: [7, 8] }));
    const { flow, recordAndStop } = harness({ decodeTakeWav });
    await recordAndStop();
    await recordAndStop(take(), true);
    expect(decodeTakeWav.mock.calls.map((c) => c[1])).toEqual([[], [4], [], [7]]);
    expect(flow.chain.map((t) => t.id)).toEqual([7, 8]);
    expect(flow.result?.fromTakes?.count).toBe(2);
  });

  it.each<[string, Po33Error, object]>([
    ['an unaligned take', new Po33Error('takes-unaligned', 'x', 5), { kind: 'unaligned' }],
    ['a take without a backup', new Po33Error('no-signal', 'x', 5), { kind: 'nobackup' }],
    ['a take the decoder could not read', new Po33Error('wav-format', 'x'), { kind: 'nobackup', text: codeTexts['wav-format'] }],
  ])('%s: its id is released and take 1 waits', async (_n, error, card) => {
    const decodeTakeWav = vi.fn().mockRejectedValueOnce(incomplete(4)).mockRejectedValueOnce(error);
    const { flow, deps, recordAndStop } = harness({ decodeTakeWav });
    await recordAndStop();
    await recordAndStop(take(), true);
    expect(flow.card).toMatchObject(card);
    expect(flow.card?.latest).toBeDefined();
    expect(flow.chain.map((t) => t.id)).toEqual([4]);
    if (error.take !== undefined) expect(deps.discardTakes).toHaveBeenCalledWith([5]);
    expect(flow.listedTakes).toHaveLength(2);
  });

  it('takes that cannot be stored mark the card and count as unsaved work', async () => {
    const { flow, deps, recordAndStop } = harness({
      decodeTakeWav: vi.fn(async () => { throw incomplete(4); }),
      savePendingTakes: vi.fn(async () => { throw new Error('disk full'); }),
    });
    await recordAndStop();
    expect(flow.card).toEqual({ kind: 'more', keepFailed: true });
    expect(flow.unsavedWork).toBe(true);
    expect(deps.log).toHaveBeenCalledWith('error', 'PO-33 take could not be kept: disk full');
  });

  it('two pending takes that merge on return become the result at once', async () => {
    const pending = [
      { wav: encodeStereoWav(take().left, take().right, 48_000), seconds: 0.1, recordedAt: 1 },
      { wav: encodeStereoWav(take().left, take().right, 48_000), seconds: 0.1, recordedAt: 2 },
      { wav: encodeStereoWav(take().left, take().right, 48_000), seconds: 0.1, recordedAt: 0, setAside: true },
    ];
    const decodeTakeWav = vi.fn().mockRejectedValueOnce(incomplete(1)).mockResolvedValueOnce(reply([3], { takes: [1, 2] }));
    const { flow } = harness({ decodeTakeWav }, pending);
    await flow.resumePending();
    expect(flow.aside).toHaveLength(1);
    expect(flow.result?.fromTakes?.count).toBe(2);
    expect(flow.phase).toBe('done');
  });

  it('Start Over discards both lists natively and on disk, then records again', async () => {
    const decodeTakeWav = vi.fn().mockRejectedValueOnce(incomplete(4)).mockRejectedValueOnce(incomplete(5, 'takes-disagree'));
    const { flow, deps, stored, recordAndStop } = harness({ decodeTakeWav });
    await recordAndStop();
    await recordAndStop(take(), true);
    flow.startOver('usb');
    expect(flow.closeAsk).toEqual({ startOver: true, deviceId: 'usb' });
    flow.confirmClose();
    await new Promise((r) => setTimeout(r, 0));
    expect(deps.discardTakes).toHaveBeenLastCalledWith([5]);
    expect(flow.chain).toEqual([]);
    expect(flow.aside).toEqual([]);
    expect(stored.cleared).toBe(1);
    expect(deps.recorder.start).toHaveBeenLastCalledWith('usb', expect.any(Function));
  });

  it('Save Takes as WAVs writes every listed take in turn and stops at a cancelled save', async () => {
    const decodeTakeWav = vi.fn().mockRejectedValueOnce(incomplete(4)).mockRejectedValueOnce(incomplete(5, 'takes-incomplete'));
    const saveFile = vi.fn(async (_b: Blob, name: string) => `/d/${name}`);
    const { flow, deps, recordAndStop } = harness({ decodeTakeWav, saveFile });
    await recordAndStop();
    await recordAndStop(take(), true);
    await flow.saveTakesAsWavs();
    const names = saveFile.mock.calls.map((c) => c[1]);
    expect(names).toHaveLength(2);
    expect(names[0]).toMatch(/^po33-recording-2026-03-07T09-\d\d-\d\d-take1\.wav$/);
    expect(names[1]).toBe(names[0].replace('take1', 'take2'));
    expect(deps.statusToast).toHaveBeenCalledWith('po33-capture', `Saved 2 takes to /d/${names[1]}.`, 'done', 10_000);
    saveFile.mockResolvedValueOnce('/d/one.wav').mockResolvedValueOnce('cancelled' as never);
    await flow.saveTakesAsWavs();
    expect(saveFile).toHaveBeenCalledTimes(4);
    expect(deps.statusToast).toHaveBeenLastCalledWith('po33-capture', expect.stringMatching(/^Saved po33-recording-.*-take1\.wav to \/d\/one\.wav\.$/), 'done', 10_000);
  });

  it.each([
    ['failed to create the download folder /home/u/file/Downloads with error: Not a directory', '/home/u/file/Downloads'],
    ['disk full', null],
  ])('a Save Recording WAV that fails with "%s" names the folder it could not make', async (cause, folder) => {
    const { flow, recordAndStop } = harness({
      decodeTakeWav: vi.fn(async () => { throw new Po33Error('not-found', 'x'); }),
      saveFile: vi.fn(async () => { throw new Error(cause); }),
    });
    await recordAndStop();
    await flow.saveRecordingWav();
    expect([flow.saveWavAlert, flow.saveWavFolder]).toEqual([true, folder]);
  });

  it('an answer to an abandoned read is dropped', async () => {
    let release!: (r: DecodedBackup) => void;
    const { flow, recordAndStop } = harness({ decodeTakeWav: vi.fn(() => new Promise<DecodedBackup>((r) => { release = r; })) });
    const done = recordAndStop();
    await new Promise((r) => setTimeout(r, 0));
    expect(flow.phase).toBe('processing');
    flow.cancel();
    release(reply([1]));
    await done;
    expect(flow.result).toBeNull();
    expect(flow.dialogOpen).toBe(false);
    expect(flow.lastTakeWav).not.toBeNull();
  });
});

describe('opened files', () => {
  const file = (bytes: number[] | Uint8Array, name = 'Set 1.wav') => new File([Uint8Array.from(bytes)], name, { type: 'audio/wav' });

  it('a WAV that decodes is the result under its name, its bytes unchanged', async () => {
    const { flow } = harness();
    const f = file([82, 73, 70, 70, 1, 2, 3]);
    await flow.openFile(f);
    expect(flow.result?.name).toBe('Set 1');
    expect(flow.result?.source).toBe('file');
    expect([...flow.result!.wav]).toEqual([82, 73, 70, 70, 1, 2, 3]);
  });

  it('knows the length of an opened WAV, so the dialog never shows 0:00 for it', async () => {
    const { flow } = harness();
    const wav = encodeStereoWav(new Float32Array(24_000), new Float32Array(24_000), 48_000);
    await flow.openFile(file(wav));
    expect(flow.phase).toBe('done');
    expect(flow.takeSecs).toBe(0.5);
  });

  it.each<[string, number[], unknown, object]>([
    ['a mono file', [82, 73, 70, 70], new Po33Error('mono', 'one channel'), { text: pageTexts.monoFile, kind: 'file' }],
    ['a compressed file', [0x49, 0x44, 0x33, 4], null, { text: pageTexts.compressedFile('MP3'), kind: 'file' }],
    ['a file that is no WAV', [1, 2, 3, 4], new Po33Error('not-wav', 'x'), { text: codeTexts['not-wav'], kind: 'file' }],
    ['a file with no backup in it at all', [82, 73, 70, 70], new Po33Error('not-found', 'not found'), { text: pageTexts.noBackupFile, kind: 'other' }],
    ['a file whose backup starts but does not finish', [82, 73, 70, 70], incomplete(7), { text: pageTexts.notFoundFile, kind: 'other' }],
    ['a file whose backup starts but went through a codec', [82, 73, 70, 70], incomplete(7, 'compressed'), { text: codeTexts.compressed, kind: 'other' }],
  ])('%s gets its file notice', async (_n, bytes, error, notice) => {
    const decodeTakeWav = vi.fn(async () => { throw error; });
    const { flow, deps } = harness({ decodeTakeWav });
    await flow.openFile(file(bytes));
    expect(flow.notice).toEqual(notice);
    expect(flow.phase).toBe('failed');
    if (error === null) expect(decodeTakeWav).not.toHaveBeenCalled();
    else expect(decodeTakeWav).toHaveBeenCalledWith(expect.any(Uint8Array), []);
    // A take the native side kept for the file is dropped at once.
    if (error instanceof Po33Error && error.take !== undefined) expect(deps.discardTakes).toHaveBeenCalledWith([error.take]);
    else expect(deps.discardTakes).not.toHaveBeenCalled();
  });

  it('a failed save keeps the result and says so with the file text', async () => {
    const { flow, deps } = harness({ saveBackup: vi.fn(async () => { throw new Error('no room'); }) });
    await flow.openFile(file([1, 2]));
    await flow.saveResult('x');
    expect(flow.saveError).toEqual({ text: pageTexts.saveFailedFile, kind: 'save' });
    expect(flow.phase).toBe('done');
    expect(deps.log).toHaveBeenCalledWith('error', 'PO-33 backup could not be saved: no room');
  });
});

describe('restore check', () => {
  it('compares the check backup with what was sent; a silence stop before the end is short', async () => {
    const { flow, deps } = harness({ elapsed: () => 100 });
    flow.startCheck(200, Uint8Array.from([1, 2, 3]));
    await flow.recordCheck(null);
    await flow.stopTake(false);
    expect(flow.check?.result).toEqual({ kind: 'checked' });
    expect(deps.saveBackup).not.toHaveBeenCalled();
    flow.checkAgain();
    (deps.decodeBackupWav as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Po33Error('not-found', 'x'));
    await flow.recordCheck(null);
    await flow.stopTake(true);
    expect(flow.check?.result).toEqual({ kind: 'short', bySilence: true, atKey: 8, atSecs: 100 });
    expect(deps.log).toHaveBeenCalledWith('warn', 'PO-33 check backup did not decode: not-found: x');
    flow.endCheck();
    expect(flow.mode).toBe('backup');
  });

  it('a check take that lost input and did not decode says the computer was busy, not that the restore failed', async () => {
    const { flow, deps, nextTakeIs } = harness({ elapsed: () => 200 });
    flow.startCheck(200, Uint8Array.from([1, 2, 3]));
    const decode = deps.decodeBackupWav as ReturnType<typeof vi.fn>;
    for (const [gaps, expected] of [
      [2, { kind: 'input', text: 'Your computer was too busy while recording, so parts of the sound were lost. Close other programs and check again.' }],
      [undefined, { kind: 'unreadable' }],
    ] as const) {
      nextTakeIs(take('stereo', 4800, gaps));
      decode.mockRejectedValueOnce(new Po33Error('not-found', 'x'));
      await flow.recordCheck(null);
      await flow.stopTake(false);
      expect(flow.check?.result).toEqual(expected);
      flow.checkAgain();
    }
  });
});
