// The page's pure decisions: what a failed read tells the user, how takes get their native
// ids back, how merged takes become one WAV, and how a restore check compares.
import { parseWavFile, wavSeconds, writePcmWavHeader } from '@kestrine/dsp';
import { Po33Error, asPo33Error, type DecodedBackup, type JoinedSpan } from '../engine';
import type { PendingTake } from '../store';
import { phaseGap, writeTurned, type PcmTake } from './splice';
import { pageTexts, po33CodeText, type NoticeKind } from './texts';

/** A thrown value's text, for the log. */
export const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface Notice {
  text: string;
  kind: NoticeKind;
}

/** A compressed recording's kind from its first bytes, or null. */
export function compressedKind(bytes: Uint8Array): string | null {
  const text = (at: number, n: number) => String.fromCharCode(...bytes.subarray(at, at + n));
  if (bytes.length >= 8 && text(4, 4) === 'ftyp') return 'M4A';
  if (text(0, 3) === 'ID3') return 'MP3';
  if (text(0, 5) === '#!AMR') return 'AMR';
  if (text(0, 4) === 'OggS') return 'Ogg';
  if (bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3) return 'WebM';
  if (bytes.length >= 2 && bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0) return (bytes[1] & 0x06) === 0 ? 'AAC' : 'MP3';
  return null;
}

const FILE_CODES = new Set(['mono', 'not-wav', 'wav-format', 'sample-rate', 'too-long', 'too-large']);

/** The notice for a read that failed; `log` hears the failures that are ours, not the recording's. */
export function decodeFailureNotice(
  error: unknown, source: 'recording' | 'file', gaps: number, log: (message: string) => void,
): Notice {
  const code = error instanceof Po33Error ? error.code : 'internal';
  // Skips the page counted explain a missing part, and they smear what is left as a codec would.
  if ((code === 'not-found' || code === 'compressed') && source === 'recording' && gaps > 0) {
    return { text: pageTexts.gapsFailed, kind: 'other' };
  }
  if (code === 'internal' || code === 'upload' || code === 'no-memory') {
    log(`PO-33 decode failed: ${error instanceof Error ? error.message : String(error)}`);
    return { text: code === 'internal' ? pageTexts.decodeFailed : po33CodeText(code), kind: 'decode' };
  }
  const kind: NoticeKind = source === 'file' && FILE_CODES.has(code) ? 'file' : 'other';
  let text = po33CodeText(code);
  if (source === 'file' && code === 'mono') text = pageTexts.monoFile;
  if (source === 'file' && code === 'not-found') text = pageTexts.notFoundFile;
  return { text, kind };
}

export type DecodeTake = (wav: Uint8Array, keptIds: readonly number[]) => Promise<DecodedBackup>;

/**
 * Gives every take of the chain its native id, reading them again in order when any
 * lacks one. Answers the last take's merged reply when it merged, else null.
 */
export async function ensureTakeIds(chain: PendingTake[], decodeTake: DecodeTake): Promise<DecodedBackup | null> {
  if (chain.every((t) => t.id !== undefined)) return null;
  const ids: number[] = [];
  let merged: DecodedBackup | null = null;
  for (let i = 0; i < chain.length; i++) {
    const take = chain[i];
    let reply: DecodedBackup;
    try {
      reply = await decodeTake(take.wav, [...ids]);
    } catch (err) {
      const e = asPo33Error(err);
      if (e.take === undefined) throw e;
      take.id = e.take;
      ids.push(e.take);
      continue;
    }
    if (i !== chain.length - 1 || !reply.merge) throw new Po33Error('internal', 'a kept take read on its own');
    take.id = reply.merge.takes[reply.merge.takes.length - 1];
    ids.push(take.id);
    merged = reply;
  }
  return merged;
}

/**
 * One PCM WAV of the merge's joined spans, or null when a take is not plain PCM, the takes
 * differ in layout, or a span lies outside its take. The first span is copied as it is;
 * each later one is turned to the carrier phase of the span before it at the splice.
 */
export function joinTakeWavs(takes: ReadonlyMap<number, Uint8Array>, spans: readonly JoinedSpan[]): Uint8Array | null {
  let layout: { channels: number; rate: number; bits: number } | null = null;
  const parsed = new Map<number, PcmTake & { wav: Uint8Array; block: number }>();
  for (const [id, wav] of takes) {
    const h = parseWavFile(wav);
    if (!h || h.bitsPerSample % 8 !== 0 || h.bitsPerSample > 32 || h.channels < 1) return null;
    if (layout && (layout.channels !== h.channels || layout.rate !== h.sampleRate || layout.bits !== h.bitsPerSample)) return null;
    layout ??= { channels: h.channels, rate: h.sampleRate, bits: h.bitsPerSample };
    const block = h.channels * (h.bitsPerSample / 8);
    const frames = Math.floor(h.dataSize / block);
    parsed.set(id, { wav, bytes: wav, start: h.dataStart, frames, channels: h.channels, bits: h.bitsPerSample, block });
  }
  if (!layout) return null;
  let dataBytes = 0;
  for (const s of spans) {
    const t = parsed.get(s.take);
    if (!t || !(s.startFrame >= 0 && s.startFrame < s.endFrame && s.endFrame <= t.frames)) return null;
    // A span past the file's real end (a declared size beyond it) cannot be copied.
    if (t.start + s.endFrame * t.block > t.wav.length) return null;
    dataBytes += (s.endFrame - s.startFrame) * t.block;
  }
  const out = new Uint8Array(44 + dataBytes);
  writePcmWavHeader(out, { channels: layout.channels, sampleRate: layout.rate, bitsPerSample: layout.bits }, dataBytes);
  let at = 44;
  let turns: number[] = new Array(layout.channels).fill(0);
  // The phase is compared over the first millisecond after the splice: both takes carry that
  // packet intact, and a packet lasts longer.
  const window = Math.max(1, Math.round(layout.rate / 1000));
  spans.forEach((s, i) => {
    const t = parsed.get(s.take)!;
    if (i === 0) {
      out.set(t.wav.subarray(t.start + s.startFrame * t.block, t.start + s.endFrame * t.block), at);
    } else {
      const before = spans[i - 1];
      const gaps = phaseGap(parsed.get(before.take)!, before.endFrame, t, s.startFrame, window);
      turns = turns.map((turn, ch) => turn + gaps[ch]);
      writeTurned(t, s.startFrame, s.endFrame, turns, out, at);
    }
    at += (s.endFrame - s.startFrame) * t.block;
  });
  return out;
}

export const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i]);

/** The joined WAV only when it reads back to the merged body byte for byte; any failure gives none. */
export async function verifyJoinedWav(
  joined: Uint8Array | null, rawBody: Uint8Array, decodeWav: (wav: Uint8Array) => Promise<DecodedBackup>,
): Promise<Uint8Array | null> {
  if (!joined) return null;
  try {
    return sameBytes((await decodeWav(joined)).rawBody, rawBody) ? joined : null;
  } catch {
    return null;
  }
}

/** Per kept take, the [start, end] seconds of it that the merge used. */
export function usedStretches(chain: readonly PendingTake[], spans: readonly JoinedSpan[], rate: number): [number, number][][] {
  return chain.map((t) => spans.filter((s) => s.take === t.id).map((s): [number, number] => [s.startFrame / rate, s.endFrame / rate]));
}

/** The recording's length: its data (clipped to the file) over the byte rate, else the report's frames, else 0. */
export function restoreSeconds(wav: Uint8Array | null | undefined, report?: { frames?: number; sampleRate?: number }): number {
  const seconds = wav ? wavSeconds(wav) : null;
  if (seconds !== null) return seconds;
  if (report?.frames && report.sampleRate) return report.frames / report.sampleRate;
  return 0;
}

export type CheckResult =
  | { kind: 'checked' }
  | { kind: 'differs'; atKey: number; atSecs: number }
  | { kind: 'unreadable' }
  | { kind: 'short'; bySilence: boolean; atKey: number; atSecs: number }
  | { kind: 'input'; text: string };

/** Compares the check backup's body with what was played. */
export function compareBodies(received: Uint8Array, sent: Uint8Array, restoreSecs: number): CheckResult {
  const n = Math.min(received.length, sent.length);
  let at = 0;
  while (at < n && received[at] === sent[at]) at++;
  if (at === n && received.length === sent.length && n > 0) return { kind: 'checked' };
  const f = sent.length === 0 ? 0 : Math.min(at / sent.length, 1);
  return { kind: 'differs', atKey: Math.min(Math.floor(16 * f), 15), atSecs: f * restoreSecs };
}

/** A check that gave no readable backup: unreadable once 90 % of the restore's length was recorded, else short. */
export function lengthFailure(elapsed: number, restoreSecs: number, bySilence: boolean): CheckResult {
  if (elapsed >= 0.9 * restoreSecs) return { kind: 'unreadable' };
  const f = Math.min(elapsed / Math.max(restoreSecs, 1), 1);
  return { kind: 'short', bySilence, atKey: Math.min(Math.floor(16 * f), 15), atSecs: elapsed };
}

/** Cells in a slot grid: the slot count, or more when a higher index is present. */
export function gridCells(count: number, indices: readonly number[]): number {
  return Math.max(count, ...indices.map((i) => i + 1));
}
