// The words of Get from PO-32: take rows and cards, the result's summary, names of takes.
import { plural } from '@kestrine/ui';
import { durationWords, minSec } from '@kestrine/capture';
import type { DecodedTransfer } from '../client';
import { HEARD_PEAK } from './takeBreaks';

const NB = '\u2011';
const PO32 = `PO${NB}32`;

export type PacketKey =
  | { kind: 'patch'; instrument: number; side: number }
  | { kind: 'pattern'; number: number }
  | { kind: 'state' };

export interface MissingSpan {
  after: PacketKey | null;
  before: PacketKey | null;
}

export interface SignalGap {
  startSeconds: number | null;
  endSeconds: number | null;
}

export interface TakeReport {
  packets: number;
  clean: number;
  repaired: number;
  redemodulated: number;
  ignored: number;
  gaps: SignalGap[];
  reachedEnd: boolean;
}

export type Refusal =
  | { reason: 'takesDisagree'; key: PacketKey | null }
  | { reason: 'repairsDisagree'; key: PacketKey }
  | { reason: 'repeatedInTake'; take: number; key: PacketKey };

/** `po32_decode_takes`' reply as the capture flow reads it. */
export interface TakesMerge {
  outcome: 'complete' | 'incomplete' | 'refused' | 'noTransfer';
  decode: DecodedTransfer | null;
  missing: MissingSpan[];
  refusal: Refusal | null;
  noTransferTake: number | null;
  takes: TakeReport[];
  overruledRepairs: number;
}

export function packetName(key: PacketKey): string {
  if (key.kind === 'patch') return `sound ${key.instrument} ${key.side === 0 ? 'A' : 'B'}`;
  if (key.kind === 'pattern') return `pattern ${key.number}`;
  return 'the tempo and swing';
}

/** A missing span named by its neighbours. */
export function partName(span: MissingSpan | undefined): string {
  if (!span) return 'the whole backup';
  const { after, before } = span;
  if (after && before) {
    if (after.kind === 'pattern' && before.kind === 'pattern') return `the part between patterns ${after.number} and ${before.number}`;
    return `the part between ${packetName(after)} and ${packetName(before)}`;
  }
  if (before) return `the start, before ${packetName(before)}`;
  if (after) return `the end, after ${packetName(after)}`;
  return 'the whole backup';
}

const nextTimes = (next: number) => (next === 3 ? 'a third time' : 'once more');

export const takeTexts = {
  eyebrow: (n: number, total: number) => `PO-32 Backup · Take ${n} of ${total}`,
  moreTitle: 'One More Play Needed',
  moreSub: (time: string) =>
    `Take 1 is kept, but the backup didn't come through in full: it breaks off at ${time}. Play the same backup once more and I'll try to fill the gap from the new take.`,
  moreNote: `Don't change any sounds or patterns on the ${PO32} first. When the lead-in ends, press write + sound.`,
  takeKept: (n: number) =>
    (n === 2 ? "Take 1 is kept. I'll use this take to try to fill its gap." : "The earlier takes are kept. I'll use this one to try to fill the gap."),
  combining: (n: number) => (n === 2 ? 'Checking take 2 against take 1.' : `Checking take ${n} against the others.`),
  recoveredTitle: (n: number) => `Backup Recovered From ${n} Takes`,
  recoveredSub: (n: number) =>
    `${n === 2 ? 'Take 2 filled the gap in take 1' : "The takes filled each other's gaps"}. They match wherever they overlap. Load it in the Studio, or name it and save it.`,
  aloneNote: (n: number) => `Take ${n} came through complete, so the earlier ${n === 2 ? "take isn't" : "takes aren't"} needed.`,
  missingTitle: 'One Part Still Missing',
  missingSub: (count: number, part: string, next: number) =>
    `${count <= 1 ? `Every take lost ${part}` : `Every take lost ${count} parts, starting with ${part}`}. Play it ${nextTimes(next)} and I'll try to combine the takes.`,
  missingNote: 'Check the level first: the meter should move well without reaching the end. Keep the room quiet while it sends.',
  limitTitle: 'Still Missing After 3 Takes',
  limitSub: (part: string) =>
    `Every take lost ${part}, so another play won't fix it. Try another cable or input, or bring the ${PO32} closer to the microphone, then start over.`,
  disagreeSub: (thing: string, next: number | null) =>
    `The takes don't agree on ${thing}, so I can't tell which is right. ` +
    (next === null
      ? `Try another cable or input, or bring the ${PO32} closer to the microphone, then start over.`
      : `Play it ${nextTimes(next)} and I'll check it again.`),
  limitNote: 'If it keeps happening, save the takes as WAVs and send feedback from Settings.',
  differentTitle: (n: number) => `Take ${n} Is a Different Backup`,
  differentSub: (n: number) =>
    `Take ${n} doesn't match ${n === 2 ? 'take 1' : 'the earlier takes'}, so they can't be combined. This happens when a sound or pattern changes on the ${PO32} between plays.`,
  differentNote: 'Nothing has been loaded or saved. Start over and play the backup once, as it is now.',
  differentWholeNote: (n: number) =>
    `Nothing has been loaded or saved. Take ${n} came through in full on its own, so you can use it as the backup the ${PO32} holds now.`,
  takeAlone: (n: number) => `Use Take ${n}`,
  noBackupTitle: (n: number) => `Take ${n} Didn't Pick Up the Backup`,
  noBackupSub: (n: number) =>
    `There's no backup sound in take ${n}, so ${n === 2 ? 'take 1 is' : 'the earlier takes are'} still waiting. Check that the ${PO32} is close to the microphone, or that its output runs to the input you chose, then record take ${n} again.`,
  rowFull: 'Came through in full',
  rowUpTo: (time: string) => `Good up to ${time}`,
  rowGap: (time: string) => `Gap at ${time}`,
  rowNoBackup: 'No backup sound',
  recordTake: (n: number) => `Record Take ${n}`,
  saveWav: (takes: number) => (takes === 1 ? 'Save WAV' : 'Save WAVs'),
  usePart: 'Use What Came Through',
  startOver: 'Start Over',
  discardTitle: (n: number) => (n <= 1 ? 'Discard This Take?' : `Discard ${n} Takes?`),
  discardBody: (n: number, decoded: boolean) => {
    if (n <= 1) return "It hasn't been saved. Keep it to save or load it.";
    const takes = n === 2 ? 'Both takes' : `All ${n} takes`;
    return decoded
      ? `The backup hasn't been saved. ${takes} will be deleted from the app, so save them as WAVs first if you want copies.`
      : `${takes} will be deleted from the app. If you want copies, save them as WAVs first.`;
  },
};

/** A take came through whole on its own: no gaps and it reached the end. */
export function takeWhole(report: TakeReport | undefined): boolean {
  return !!report && report.gaps.length === 0 && report.reachedEnd;
}

/** The row of one take: what came through, and the take in words. */
export function takeRow(report: TakeReport | undefined, lengthSecs: number): { text: string; label: string } {
  const length = durationWords(lengthSecs);
  if (!report) return { text: takeTexts.rowNoBackup, label: `${length} long, all of it came through` };
  const first = report.gaps[0];
  let text: string;
  if (!first) text = report.reachedEnd ? takeTexts.rowFull : takeTexts.rowUpTo(minSec(lengthSecs));
  else if (first.endSeconds === null) text = takeTexts.rowUpTo(minSec(first.startSeconds ?? 0));
  else text = takeTexts.rowGap(minSec(first.startSeconds ?? 0));
  const label = report.gaps.length === 0
    ? `${length} long, all of it came through`
    : `${length} long, missing ${report.gaps
      .map((g) => (g.endSeconds === null
        ? `from ${durationWords(g.startSeconds ?? 0)} to the end`
        : `${durationWords(g.startSeconds ?? 0)} to ${durationWords(g.endSeconds)}`))
      .join(', and ')}`;
  return { text, label };
}

export type CardAction = 'saveWav' | 'usePart' | 'recordTake' | 'startOver' | 'takeAlone';

export interface TakesCard {
  eyebrow: string;
  title: string;
  sub: string;
  note: string | null;
  noteKind: 'plain' | 'warning';
  alert: boolean;
  actions: Array<{ id: CardAction; label: string; take?: number }>;
}

export interface CardInput {
  /** Takes of this backup, a take without a backup counted. */
  n: number;
  /** The newest take held no backup. */
  newestNoBackup: boolean;
  merge: TakesMerge | null;
  partCameThrough: boolean;
  /** Seconds of take 1, for where it broke off when it has no gap. */
  firstTakeSecs: number;
}

/** The takes card for the state of the takes; null when no card is due. */
export function takesCard(input: CardInput): TakesCard | null {
  const { n, merge, partCameThrough } = input;
  const saveWav = { id: 'saveWav' as const, label: takeTexts.saveWav(n) };
  const usePart = partCameThrough ? [{ id: 'usePart' as const, label: takeTexts.usePart }] : [];
  const startOver = { id: 'startOver' as const, label: takeTexts.startOver };
  if (input.newestNoBackup) {
    return {
      eyebrow: takeTexts.eyebrow(n, n), title: takeTexts.noBackupTitle(n), sub: takeTexts.noBackupSub(n), note: null,
      noteKind: 'plain', alert: false,
      actions: [saveWav, ...usePart, { id: 'recordTake', label: takeTexts.recordTake(n), take: n }],
    };
  }
  if (!merge) return null;
  const refusal = merge.refusal;
  if (merge.outcome === 'refused' && refusal && refusal.reason !== 'repairsDisagree') {
    const whole = takeWhole(merge.takes[n - 1]);
    return {
      eyebrow: takeTexts.eyebrow(n, n), title: takeTexts.differentTitle(n), sub: takeTexts.differentSub(n),
      note: whole ? takeTexts.differentWholeNote(n) : takeTexts.differentNote, noteKind: 'plain', alert: true,
      actions: whole ? [saveWav, startOver, { id: 'takeAlone', label: takeTexts.takeAlone(n), take: n }] : [saveWav, startOver],
    };
  }
  if (merge.outcome === 'complete') return null;
  const disagree = refusal?.reason === 'repairsDisagree' ? packetName(refusal.key) : null;
  const part = partName(merge.missing[0]);
  if (n <= 1) {
    const gap = merge.takes[0]?.gaps[0];
    const time = minSec(gap ? gap.startSeconds ?? 0 : input.firstTakeSecs);
    return {
      eyebrow: takeTexts.eyebrow(1, 2), title: takeTexts.moreTitle, sub: takeTexts.moreSub(time), note: takeTexts.moreNote,
      noteKind: 'plain', alert: false,
      actions: [saveWav, ...usePart, { id: 'recordTake', label: takeTexts.recordTake(2), take: 2 }],
    };
  }
  if (n === 2) {
    return {
      eyebrow: takeTexts.eyebrow(2, 3), title: takeTexts.missingTitle,
      sub: disagree ? takeTexts.disagreeSub(disagree, 3) : takeTexts.missingSub(merge.missing.length, part, 3),
      note: takeTexts.missingNote, noteKind: 'warning', alert: false,
      actions: [saveWav, ...usePart, { id: 'recordTake', label: takeTexts.recordTake(3), take: 3 }],
    };
  }
  return {
    eyebrow: takeTexts.eyebrow(3, 3), title: takeTexts.limitTitle,
    sub: disagree ? takeTexts.disagreeSub(disagree, null) : takeTexts.limitSub(part),
    note: takeTexts.limitNote, noteKind: 'warning', alert: false,
    actions: [saveWav, ...usePart, startOver],
  };
}

/** What a complete result from several takes says: the newest alone, or the takes together. */
export function recoveredText(n: number, newestWhole: boolean): { title: string | null; text: string } {
  return newestWhole ? { title: null, text: takeTexts.aloneNote(n) } : { title: takeTexts.recoveredTitle(n), text: takeTexts.recoveredSub(n) };
}


export function distinctSounds(decode: Pick<DecodedTransfer, 'patches'>): number {
  return new Set((decode.patches ?? []).map((p) => p.instrument)).size;
}

/** Sounds with both their A and B ends. */
export function soundsWithBothEnds(decode: Pick<DecodedTransfer, 'patches'>): number {
  const sides = new Map<number, Set<number>>();
  for (const p of decode.patches ?? []) {
    if (!sides.has(p.instrument)) sides.set(p.instrument, new Set());
    sides.get(p.instrument)!.add(p.side);
  }
  let both = 0;
  for (let n = 1; n <= 16; n++) if (sides.get(n)?.has(0) && sides.get(n)?.has(1)) both++;
  return both;
}

/**
 * Read in part: no end marker, something skipped, or a sound missing an end. A backup
 * (sounds with patterns) must hold all 16 sounds; a transfer of one sound or one pattern
 * holds what it was made to hold, so only the sounds it carries must be whole.
 */
export function isPartialDecode(decode: DecodedTransfer): boolean {
  if (!decode.done || (decode.recovery?.skippedEvents ?? 0) > 0) return true;
  const whole = soundsWithBothEnds(decode);
  const sounds = distinctSounds(decode);
  if (whole < sounds) return true;
  return sounds > 0 && (decode.patterns ?? []).length > 0 && whole < 16;
}

/** Key k (0-based) is lit when sound k + 1 came through, at either end; null when no sound did. */
export function soundKeys(decode: Pick<DecodedTransfer, 'patches'>): boolean[] | null {
  const patches = decode.patches ?? [];
  if (patches.length === 0) return null;
  const keys = new Array<boolean>(16).fill(false);
  for (const p of patches) if (p.instrument >= 1 && p.instrument <= 16) keys[p.instrument - 1] = true;
  return keys;
}

export function decodeIsEmpty(decode: DecodedTransfer): boolean {
  return (decode.patches ?? []).length === 0 && (decode.patterns ?? []).length === 0 && !decode.state;
}

export function peakOf(samples: ArrayLike<number>): number {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) {
    const m = Math.abs(samples[i]);
    if (m > peak) peak = m;
  }
  return peak;
}

/** The done phase's summary; `micPeak` only for a mic take. */
export function resultSummary(decode: DecodedTransfer, micPeak?: number): string {
  const sounds = plural(distinctSounds(decode), 'sound');
  const patterns = plural((decode.patterns ?? []).length, 'pattern');
  const parts = [decode.state ? `${sounds}, ${patterns} and the timing came through.` : `${sounds} and ${patterns} came through.`];
  if (!decode.done) parts.push('The recording ended early.');
  const r = decode.recovery;
  const skipped = r?.skippedEvents ?? 0;
  if (skipped > 0) parts.push(skipped === 1 ? '1 damaged part was skipped.' : `${skipped} damaged parts were skipped.`);
  else if ((r?.repairedBits ?? 0) > 0 || (r?.redemodulated ?? 0) > 0) parts.push('Some errors were repaired.');
  if (micPeak !== undefined) {
    if (micPeak >= 0.99) parts.push('It clips: lower the input level.');
    else if (micPeak > 0 && micPeak < HEARD_PEAK) parts.push('It is very quiet: raise the input level.');
  }
  return parts.join(' ');
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

/** "13 Dec 2026" */
export function dayMonthYear(date: Date): string {
  return `${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

/** "PO-32 Backup, 13 Dec 2026, 19:50" */
export function recordedTakeName(date: Date): string {
  return `PO-32 Backup, ${dayMonthYear(date)}, ${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** The opened file's name without its extension. */
export function fileTakeName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

/** "po32-capture-2026-12-13T19-50-07.wav", with "-take{n}" when several takes are saved. */
export function captureWavName(date: Date, take: number, count: number): string {
  const time = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}-${two(date.getMinutes())}-${two(date.getSeconds())}`;
  return count > 1 ? `po32-capture-${time}-take${take}.wav` : `po32-capture-${time}.wav`;
}
