import { describe, expect, it, vi } from 'vitest';
import { encodeStereoWav, Po33Error, type DecodedBackup } from '../engine';
import type { PendingTake } from '../store';
import {
  compareBodies, compressedKind, decodeFailureNotice, ensureTakeIds, gridCells, joinTakeWavs, lengthFailure, restoreSeconds,
  usedStretches, verifyJoinedWav,
} from './backupLogic';
import { codeTexts, defaultBackupName, exportNames, pageTexts, safeBackupFileName, sizeText, usedText, whenText } from './texts';

const bytes = (...v: number[]) => Uint8Array.from(v);
const ascii = (s: string, pad = 12) => Uint8Array.from([...s].map((c) => c.charCodeAt(0)).concat(new Array(pad).fill(0)));

describe('compressedKind', () => {
  it.each([
    ['M4A', Uint8Array.from([0, 0, 0, 0x20, ...ascii('ftypM4A ')])],
    ['MP3', ascii('ID3')],
    ['AMR', ascii('#!AMR')],
    ['Ogg', ascii('OggS')],
    ['WebM', bytes(0x1a, 0x45, 0xdf, 0xa3, 1)],
    ['AAC', bytes(0xff, 0xf1, 0x50)],
    ['MP3', bytes(0xff, 0xfb, 0x90)],
    [null, ascii('RIFF....WAVE')],
    [null, bytes(0xff, 0x1f)],
    [null, bytes()],
  ])('%s', (kind, data) => {
    expect(compressedKind(data)).toBe(kind);
  });
});

describe('decodeFailureNotice', () => {
  const e = (code: string) => new Po33Error(code, 'detail');
  it.each<[string, unknown, 'recording' | 'file', number, string, string, boolean]>([
    ['not-found with input gaps', e('not-found'), 'recording', 2, pageTexts.gapsFailed, 'other', false],
    ['not-found from a file', e('not-found'), 'file', 0, pageTexts.notFoundFile, 'other', false],
    ['not-found from a recording without gaps', e('not-found'), 'recording', 0, codeTexts['not-found'], 'other', false],
    ['internal is ours', e('internal'), 'recording', 0, pageTexts.decodeFailed, 'decode', true],
    ['a plain error counts as internal', new Error('boom'), 'file', 0, pageTexts.decodeFailed, 'decode', true],
    ['no-memory', e('no-memory'), 'file', 0, codeTexts['no-memory'], 'decode', true],
    ['a mono file', e('mono'), 'file', 0, pageTexts.monoFile, 'file', false],
    ['a mono recording', e('mono'), 'recording', 0, codeTexts.mono, 'other', false],
    ['a file too long', e('too-long'), 'file', 0, codeTexts['too-long'], 'file', false],
    ['a compressed or filtered recording', e('compressed'), 'recording', 0, codeTexts.compressed, 'other', false],
    ['a recording with input gaps that looks compressed', e('compressed'), 'recording', 2, pageTexts.gapsFailed, 'other', false],
    ['a compressed or filtered file', e('compressed'), 'file', 0, codeTexts.compressed, 'other', false],
    ['same channels from a file stays other', e('same-channels'), 'file', 0, codeTexts['same-channels'], 'other', false],
    ['an unknown code reads as internal', e('who-knows'), 'recording', 0, codeTexts.internal, 'other', false],
  ])('%s', (_name, error, source, gaps, text, kind, logged) => {
    const log = vi.fn();
    expect(decodeFailureNotice(error, source, gaps, log)).toEqual({ text, kind });
    expect(log.mock.calls.length > 0).toBe(logged);
    if (logged) expect(log.mock.calls[0][0]).toMatch(/^PO-33 decode failed: /);
  });
});

function decoded(body: number[], merge?: DecodedBackup['merge']): DecodedBackup {
  return {
    report: { sampleRate: 48_000, frames: 100 } as DecodedBackup['report'],
    inspection: {} as DecodedBackup['inspection'],
    rawBody: Uint8Array.from(body),
    ...(merge ? { merge } : {}),
  };
}

const take = (n: number, id?: number): PendingTake => ({ wav: bytes(n), seconds: n, recordedAt: n, ...(id === undefined ? {} : { id }) });

describe('ensureTakeIds', () => {
  it('leaves a chain whose takes all have ids alone', async () => {
    const decode = vi.fn();
    expect(await ensureTakeIds([take(1, 5)], decode)).toBeNull();
    expect(decode).not.toHaveBeenCalled();
  });

  it('gives each take the id its failure carries and the last the merge\'s last id, sending the ids gathered so far', async () => {
    const chain = [take(1, 9), take(2), take(3)];
    const merged = decoded([1], { takes: [11, 12, 13], singleCopyPackets: 0, realignments: 0, joined: [] });
    const decode = vi.fn()
      .mockRejectedValueOnce(new Po33Error('body-invalid', '', 11))
      .mockRejectedValueOnce({ code: 'takes-incomplete', detail: 'x', take: 12 })
      .mockResolvedValueOnce(merged);
    expect(await ensureTakeIds(chain, decode)).toBe(merged);
    expect(chain.map((t) => t.id)).toEqual([11, 12, 13]);
    expect(decode.mock.calls.map((c) => c[1])).toEqual([[], [11], [11, 12]]);
  });

  it.each<[string, unknown[], string]>([
    ['an earlier take that reads on its own', [decoded([1]), decoded([1])], 'internal: a kept take read on its own'],
    ['a last take without a merge', [new Po33Error('body-invalid', '', 1), decoded([1])], 'internal: a kept take read on its own'],
    ['a failure without a take id', [new Po33Error('no-signal', 'quiet')], 'no-signal: quiet'],
  ])('%s fails', async (_name, replies, text) => {
    const decode = vi.fn();
    for (const r of replies) {
      if (r instanceof Error) decode.mockRejectedValueOnce(r);
      else decode.mockResolvedValueOnce(r);
    }
    await expect(ensureTakeIds([take(1), take(2)], decode)).rejects.toThrow(text);
  });
});

/** A 24-bit stereo WAV whose frame f holds f on the left and -f on the right (scaled). */
function rampWav(frames: number, rate = 48_000, from = 0): Uint8Array {
  const left = Float32Array.from({ length: frames }, (_, i) => (from + i) / 1000);
  const right = left.map((v) => -v);
  return encodeStereoWav(left, right, rate);
}

/** A 24-bit stereo WAV of a 7,812.5 Hz tone starting at `phase` on the left and `phase` + 1 on the right. */
function toneWav(frames: number, phase: number, rate = 48_000): Uint8Array {
  const w = (ch: number) => Float32Array.from({ length: frames }, (_, i) => 0.5 * Math.cos((2 * Math.PI * 7812.5 * i) / rate + phase + ch));
  return encodeStereoWav(w(0), w(1), rate);
}

const samplesOf = (wav: Uint8Array, ch: number) => {
  const out: number[] = [];
  for (let at = 44 + ch * 3; at + 3 <= wav.length; at += 6) out.push((((wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16)) << 8) >> 8) / 8388608);
  return out;
};

describe('joinTakeWavs', () => {
  it('writes a 44-byte PCM header, the first span as it is, and each later span in the carrier phase of the one before', () => {
    const rate = 48_000;
    const phases = [0.3, 2.1, -1.4];
    const takes = new Map(phases.map((p, i) => [i + 1, toneWav(48_000, p, rate)]));
    const spans = [
      { take: 1, startFrame: 0, endFrame: 12_000 }, { take: 2, startFrame: 12_000, endFrame: 30_000 }, { take: 3, startFrame: 30_000, endFrame: 40_000 },
    ];
    const joined = joinTakeWavs(takes, spans)!;
    expect(joined.length).toBe(44 + 6 * 40_000);
    const v = new DataView(joined.buffer);
    expect([v.getUint32(4, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true), v.getUint32(40, true)])
      .toEqual([36 + 240_000, 2, rate, rate * 6, 6, 24, 240_000]);
    expect([...joined.subarray(44, 44 + 6 * 12_000)]).toEqual([...takes.get(1)!.subarray(44, 44 + 6 * 12_000)]);
    // Take 1's tone runs on unbroken through both splices, on each channel.
    for (const ch of [0, 1]) {
      const got = samplesOf(joined, ch);
      let worst = 0;
      for (let i = 0; i < got.length; i++) worst = Math.max(worst, Math.abs(got[i] - 0.5 * Math.cos((2 * Math.PI * 7812.5 * i) / rate + phases[0] + ch)));
      expect(worst).toBeLessThan(0.005);
    }
  });

  it.each([
    ['a span reaching past its take', [{ take: 1, startFrame: 5, endFrame: 11 }], rampWav(10)],
    ['an empty span', [{ take: 1, startFrame: 3, endFrame: 3 }], rampWav(10)],
    ['a span of a take not given', [{ take: 7, startFrame: 0, endFrame: 1 }], rampWav(10)],
    ['takes at different rates', [{ take: 1, startFrame: 0, endFrame: 1 }, { take: 2, startFrame: 0, endFrame: 1 }], rampWav(10, 44_100)],
    ['a take that is no WAV', [{ take: 1, startFrame: 0, endFrame: 1 }], bytes(1, 2, 3)],
  ])('%s gives none', (_name, spans, second) => {
    const takes = new Map<number, Uint8Array>([[1, _name === 'a take that is no WAV' ? second : rampWav(10)]]);
    if (_name === 'takes at different rates') takes.set(2, second);
    expect(joinTakeWavs(takes, spans)).toBeNull();
  });

  it('keeps the joined WAV only when it reads back to the merged body', async () => {
    const wav = rampWav(4);
    expect(await verifyJoinedWav(wav, bytes(1, 2), async () => decoded([1, 2]))).toBe(wav);
    expect(await verifyJoinedWav(wav, bytes(1, 2), async () => decoded([1, 3]))).toBeNull();
    expect(await verifyJoinedWav(wav, bytes(1, 2), async () => { throw new Error('x'); })).toBeNull();
    expect(await verifyJoinedWav(null, bytes(1, 2), async () => decoded([1, 2]))).toBeNull();
  });

  it('tells each kept take the stretches the merge used, in seconds', () => {
    expect(usedStretches([take(1, 3), take(2, 4), take(3, 5)], [
      { take: 3, startFrame: 0, endFrame: 48_000 }, { take: 4, startFrame: 96_000, endFrame: 144_000 }, { take: 3, startFrame: 240_000, endFrame: 288_000 },
    ], 48_000)).toEqual([[[0, 1], [5, 6]], [[2, 3]], []]);
  });
});

describe('restore check', () => {
  it.each([
    ['the WAV\'s data over its byte rate', rampWav(48_000), undefined, 1],
    ['a data size beyond the file is clipped', (() => { const w = rampWav(48_000); new DataView(w.buffer).setUint32(40, 1e9, true); return w; })(), undefined, 1],
    ['no WAV: the report', null, { frames: 96_000, sampleRate: 48_000 }, 2],
    ['nothing known', null, undefined, 0],
  ])('restore length: %s', (_name, wav, report, secs) => {
    expect(restoreSeconds(wav, report)).toBeCloseTo(secs, 6);
  });

  it.each([
    ['equal bodies check', [1, 2, 3, 4], [1, 2, 3, 4], 100, { kind: 'checked' }],
    ['a difference half way', [1, 2, 9, 4], [1, 2, 3, 4], 100, { kind: 'differs', atKey: 8, atSecs: 50 }],
    ['equal but shorter differs at the shorter length', [1, 2, 3], [1, 2, 3, 4], 100, { kind: 'differs', atKey: 12, atSecs: 75 }],
    ['a longer body differs at the end of what was sent', [1, 2, 3, 4, 5], [1, 2, 3, 4], 100, { kind: 'differs', atKey: 15, atSecs: 100 }],
    ['nothing sent and nothing received', [], [], 100, { kind: 'differs', atKey: 0, atSecs: 0 }],
  ])('%s', (_name, received, sent, secs, want) => {
    expect(compareBodies(Uint8Array.from(received), Uint8Array.from(sent), secs)).toEqual(want);
  });

  it.each([
    ['stopped by silence after 100 s of 200', 100, 200, true, { kind: 'short', bySilence: true, atKey: 8, atSecs: 100 }],
    ['stopped after 185 s of 200 is unreadable', 185, 200, false, { kind: 'unreadable' }],
    ['a restore of unknown length', 3, 0, false, { kind: 'unreadable' }],
  ])('%s', (_name, elapsed, secs, bySilence, want) => {
    expect(lengthFailure(elapsed, secs, bySilence)).toEqual(want);
  });
});

describe('texts', () => {
  it.each([
    ['a/b', 'a_b'],
    ['  My Backup.. ', 'My Backup'],
    ['x\\y:z*?"<>|', 'x_y_z______'],
    ['tab\there\u0001', 'tab_here_'],
    ['', 'po33-backup'],
    ['.', 'po33-backup'],
    ['..', 'po33-backup'],
    [' . . ', 'po33-backup'],
    ['Kick 1', 'Kick 1'],
  ])('safeBackupFileName %j', (name, want) => {
    expect(safeBackupFileName(name)).toBe(want);
  });

  it('export names use the safe name and three-digit selectors', () => {
    expect(exportNames.soundWav('a/b', 7)).toBe('a_b-sound-007-provisional.wav');
    expect(exportNames.object('a/b', 'pattern', 12)).toBe('a_b-pattern-012.bin');
    expect(exportNames.original('..')).toBe('po33-backup.wav');
    expect(exportNames.take('Set', 2)).toBe('Set-take2.wav');
  });

  it.each<[[number, number][], number, string]>([
    [[], 60, 'not used'],
    [[[0.2, 59.7]], 60, 'used in full'],
    [[[0, 65]], 120, 'used up to 1:05'],
    [[[60, 120]], 120, 'used from 1:00'],
    [[[10, 20], [30, 119.6]], 120, 'used 0:10 to 0:20, used from 0:30'],
  ])('used %j of %i s', (used, secs, want) => {
    expect(usedText(used, secs)).toBe(want);
  });

  it.each([[1023, '1023 bytes'], [1024, '1.0 KB'], [1536, '1.5 KB'], [0, '0 bytes']])('size %i', (n, want) => {
    expect(sizeText(n)).toBe(want);
  });

  it('names, times and grids', () => {
    const now = new Date(2026, 2, 7, 9, 5);
    expect(defaultBackupName(now)).toBe('PO-33 Backup 7 Mar 2026, 09:05');
    expect(whenText(new Date(2026, 2, 7, 8, 1).getTime(), now)).toBe('today at 08:01');
    expect(whenText(new Date(2026, 2, 6, 23, 59).getTime(), now)).toBe('on 6 Mar at 23:59');
    expect(gridCells(16, [0, 3])).toBe(16);
    expect(gridCells(16, [0, 17])).toBe(18);
    expect(gridCells(136, [])).toBe(136);
  });
});
