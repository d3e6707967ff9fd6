import { describe, expect, it } from 'vitest';
import {
  captureWavName, isPartialDecode, partName, soundKeys, recordedTakeName, recoveredText, resultSummary, takeRow, takeTexts, takesCard,
  type MissingSpan, type TakeReport, type TakesMerge,
} from './takeTexts';
import type { DecodedTransfer } from '../client';

const NB = '\u2011';
const report = (gaps: Array<[number, number | null]>, reachedEnd: boolean): TakeReport => ({
  packets: 40, clean: 40, repaired: 0, redemodulated: 0, ignored: 0,
  gaps: gaps.map(([startSeconds, endSeconds]) => ({ startSeconds, endSeconds })), reachedEnd,
});
const merge = (over: Partial<TakesMerge>): TakesMerge => ({
  outcome: 'incomplete', decode: null, missing: [], refusal: null, noTransferTake: null, takes: [], overruledRepairs: 0, ...over,
});
const pattern = (number: number) => ({ kind: 'pattern' as const, number });
const patch = (instrument: number, side: number) => ({ kind: 'patch' as const, instrument, side });

describe('missing parts by their neighbours', () => {
  it.each<[MissingSpan | undefined, string]>([
    [{ after: pattern(3), before: pattern(5) }, 'the part between patterns 3 and 5'],
    [{ after: patch(16, 1), before: pattern(1) }, 'the part between sound 16 B and pattern 1'],
    [{ after: { kind: 'state' }, before: patch(2, 0) }, 'the part between the tempo and swing and sound 2 A'],
    [{ after: null, before: patch(1, 0) }, 'the start, before sound 1 A'],
    [{ after: pattern(16), before: null }, 'the end, after pattern 16'],
    [{ after: null, before: null }, 'the whole backup'],
    [undefined, 'the whole backup'],
  ])('%j is "%s"', (span, text) => {
    expect(partName(span)).toBe(text);
  });
});

describe('take rows', () => {
  it.each<[TakeReport | undefined, number, string, string]>([
    [report([], true), 35, 'Came through in full', '35 seconds long, all of it came through'],
    [report([], false), 65, 'Good up to 1:05', '1 minute 5 seconds long, all of it came through'],
    [report([[12.4, null]], false), 30, 'Good up to 0:12', '30 seconds long, missing from 12 seconds to the end'],
    [report([[7, 9.6], [20, null]], false), 61, 'Gap at 0:07', '1 minute 1 second long, missing 7 seconds to 10 seconds, and from 20 seconds to the end'],
    [undefined, 8, 'No backup sound', '8 seconds long, all of it came through'],
  ])('%#: "%s"', (r, secs, text, label) => {
    expect(takeRow(r, secs)).toEqual({ text: text === 'No backup sound' ? takeTexts.rowNoBackup : text, label });
  });
});

describe('the takes card', () => {
  const base = { partCameThrough: true, firstTakeSecs: 30, newestNoBackup: false };
  it('after one take: One More Play Needed, where take 1 broke off', () => {
    const card = takesCard({ ...base, n: 1, merge: merge({ takes: [report([[21.2, null]], false)], missing: [{ after: pattern(9), before: null }] }) })!;
    expect(card.eyebrow).toBe('PO-32 Backup · Take 1 of 2');
    expect(card.title).toBe('One More Play Needed');
    expect(card.sub).toContain('it breaks off at 0:21.');
    expect(card.note).toBe(`Don't change any sounds or patterns on the PO${NB}32 first. When the lead-in ends, press write + sound.`);
    expect(card.actions.map((a) => a.label)).toEqual(['Save WAV', 'Use What Came Through', 'Record Take 2']);
  });

  it('one take without a gap that did not reach the end breaks off at its length', () => {
    const card = takesCard({ ...base, n: 1, firstTakeSecs: 33, merge: merge({ takes: [report([], false)] }) })!;
    expect(card.sub).toContain('breaks off at 0:33.');
  });

  it('after two takes missing one part: a third play; repairs that disagree name the packet', () => {
    const missing = takesCard({ ...base, n: 2, merge: merge({ missing: [{ after: pattern(3), before: pattern(5) }] }) })!;
    expect(missing.sub).toBe("Every take lost the part between patterns 3 and 5. Play it a third time and I'll try to combine the takes.");
    expect(missing.noteKind).toBe('warning');
    expect(missing.actions.map((a) => a.label)).toEqual(['Save WAVs', 'Use What Came Through', 'Record Take 3']);
    const two = takesCard({ ...base, n: 2, merge: merge({ missing: [{ after: pattern(3), before: pattern(5) }, { after: pattern(9), before: null }] }) })!;
    expect(two.sub.startsWith('Every take lost 2 parts, starting with the part between patterns 3 and 5.')).toBe(true);
    const disagree = takesCard({ ...base, n: 2, merge: merge({ outcome: 'refused', refusal: { reason: 'repairsDisagree', key: patch(4, 1) } }) })!;
    expect(disagree.sub).toBe("The takes don't agree on sound 4 B, so I can't tell which is right. Play it a third time and I'll check it again.");
  });

  it('three takes all missing the same pattern: the limit, and no fourth take', () => {
    const card = takesCard({ ...base, n: 3, merge: merge({ missing: [{ after: pattern(6), before: pattern(8) }] }) })!;
    expect(card.eyebrow).toBe('PO-32 Backup · Take 3 of 3');
    expect(card.title).toBe('Still Missing After 3 Takes');
    expect(card.sub).toBe(`Every take lost the part between patterns 6 and 8, so another play won't fix it. Try another cable or input, or bring the PO${NB}32 closer to the microphone, then start over.`);
    expect(card.actions.map((a) => a.id)).toEqual(['saveWav', 'usePart', 'startOver']);
  });

  it('a second take that is a different backup, complete on its own, offers Use Take 2', () => {
    const different = merge({ outcome: 'refused', refusal: { reason: 'takesDisagree', key: patch(1, 0) }, takes: [report([[3, null]], false), report([], true)] });
    const card = takesCard({ ...base, n: 2, merge: different })!;
    expect(card.title).toBe('Take 2 Is a Different Backup');
    expect(card.sub).toBe(`Take 2 doesn't match take 1, so they can't be combined. This happens when a sound or pattern changes on the PO${NB}32 between plays.`);
    expect(card.alert).toBe(true);
    expect(card.note).toContain('Take 2 came through in full on its own');
    expect(card.actions.map((a) => a.label)).toEqual(['Save WAVs', 'Start Over', 'Use Take 2']);
    const partOnly = takesCard({ ...base, n: 3, merge: { ...different, takes: [...different.takes, report([[1, 2]], true)] } })!;
    expect(partOnly.sub).toContain("doesn't match the earlier takes");
    expect(partOnly.actions.map((a) => a.id)).toEqual(['saveWav', 'startOver']);
  });

  it("a newest take without a backup asks for the same take again; without a part there's no Use What Came Through", () => {
    const card = takesCard({ ...base, partCameThrough: false, n: 2, newestNoBackup: true, merge: null })!;
    expect(card.title).toBe("Take 2 Didn't Pick Up the Backup");
    expect(card.sub).toContain('so take 1 is still waiting');
    expect(card.actions.map((a) => a.label)).toEqual(['Save WAVs', 'Record Take 2']);
  });

  it('several takes that gave a complete result', () => {
    expect(recoveredText(2, true)).toEqual({ title: null, text: "Take 2 came through complete, so the earlier take isn't needed." });
    expect(recoveredText(3, true).text).toBe("Take 3 came through complete, so the earlier takes aren't needed.");
    expect(recoveredText(2, false)).toEqual({ title: 'Backup Recovered From 2 Takes', text: 'Take 2 filled the gap in take 1. They match wherever they overlap. Load it in the Studio, or name it and save it.' });
    expect(recoveredText(3, false).text.startsWith("The takes filled each other's gaps.")).toBe(true);
  });

  it.each([
    [1, false, 'Discard This Take?', "It hasn't been saved. Keep it to save or load it."],
    [2, true, 'Discard 2 Takes?', "The backup hasn't been saved. Both takes will be deleted from the app, so save them as WAVs first if you want copies."],
    [3, false, 'Discard 3 Takes?', 'All 3 takes will be deleted from the app. If you want copies, save them as WAVs first.'],
  ])('discarding %d take(s)', (n, decoded, title, body) => {
    expect(takeTexts.discardTitle(n)).toBe(title);
    expect(takeTexts.discardBody(n, decoded)).toBe(body);
  });

  it.each([[2, 'Take 1 is kept. I\'ll use this take to try to fill its gap.', 'Checking take 2 against take 1.'],
    [3, "The earlier takes are kept. I'll use this one to try to fill the gap.", 'Checking take 3 against the others.']])(
    'while take %d is recorded and compared', (n, kept, combining) => {
      expect(takeTexts.takeKept(n)).toBe(kept);
      expect(takeTexts.combining(n)).toBe(combining);
    });
});

const fullPatches = () => Array.from({ length: 32 }, (_, i) => ({ instrument: (i >> 1) + 1, side: i & 1, params: {} as never }));
const decode = (over: Partial<DecodedTransfer>): DecodedTransfer => ({
  packetCount: 0, done: true, patches: fullPatches(), patterns: [], state: null, recovery: null, ...over,
});

describe('the result', () => {
  const patterns = Array.from({ length: 16 }, (_, i) => ({ patternNumber: i + 1, steps: [] }));
  const state = { tempo: 120, swingTimes12: 0, patternNumbers: [1], morphBytes: [] };
  it.each<[string, DecodedTransfer, number | undefined, string]>([
    ['a whole backup', decode({ patterns, state }), 0.5, '16 sounds, 16 patterns and the timing came through.'],
    ['no state', decode({ patches: fullPatches().slice(0, 2), patterns: patterns.slice(0, 1) }), undefined, '1 sound and 1 pattern came through.'],
    ['early end, skipped parts, clipping', decode({ done: false, patterns, state, recovery: { repairedBits: 3, redemodulated: 0, skippedEvents: 2, unknownPackets: 0, foundTail: false } }), 0.995,
      '16 sounds, 16 patterns and the timing came through. The recording ended early. 2 damaged parts were skipped. It clips: lower the input level.'],
    ['repairs, quiet', decode({ patterns, state, recovery: { repairedBits: 3, redemodulated: 0, skippedEvents: 0, unknownPackets: 0, foundTail: true } }), 0.02,
      '16 sounds, 16 patterns and the timing came through. Some errors were repaired. It is very quiet: raise the input level.'],
    ['one skipped part of a file', decode({ patterns, state, recovery: { repairedBits: 0, redemodulated: 0, skippedEvents: 1, unknownPackets: 0, foundTail: true } }), undefined,
      '16 sounds, 16 patterns and the timing came through. 1 damaged part was skipped.'],
  ])('%s', (_n, d, peak, text) => {
    expect(resultSummary(d, peak)).toBe(text);
  });

  it.each<[string, DecodedTransfer, boolean]>([
    ['whole', decode({}), false],
    ['no end marker', decode({ done: false }), true],
    ['a skipped event', decode({ recovery: { repairedBits: 0, redemodulated: 0, skippedEvents: 1, unknownPackets: 0, foundTail: true } }), true],
    ['sound 16 without its B end', decode({ patches: fullPatches().slice(0, 31) }), true],
    // What the program's own one-sound and one-pattern transfers decode to: each is whole.
    ['a one-sound transfer', decode({ patches: fullPatches().slice(0, 2) }), false],
    ['a one-pattern transfer (it carries the timing)', decode({ patches: [], patterns: patterns.slice(10, 11), state }), false],
    ['a one-sound transfer without its B end', decode({ patches: fullPatches().slice(0, 1) }), true],
    ['a backup with patterns that lacks sounds 9 to 16', decode({ patches: fullPatches().slice(0, 16), patterns, state }), true],
  ])('read in part: %s', (_n, d, partial) => {
    expect(isPartialDecode(d)).toBe(partial);
  });

  it('a partial result lights the keys of the sounds that came through', () => {
    const some = fullPatches().filter((p) => p.instrument !== 4 && p.instrument !== 16);
    expect(soundKeys(decode({ patches: some }))).toEqual(Array.from({ length: 16 }, (_, i) => i !== 3 && i !== 15));
    expect(soundKeys(decode({ patches: [] }))).toBeNull();
  });

  it('names takes and their WAVs by the local time', () => {
    const at = new Date(2026, 11, 13, 19, 50, 7);
    expect(recordedTakeName(at)).toBe('PO-32 Backup, 13 Dec 2026, 19:50');
    expect(captureWavName(at, 1, 1)).toBe('po32-capture-2026-12-13T19-50-07.wav');
    expect(captureWavName(at, 2, 3)).toBe('po32-capture-2026-12-13T19-50-07-take2.wav');
  });
});
