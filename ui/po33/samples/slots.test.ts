import { describe, expect, it } from 'vitest';
import { normaliseChannels } from '@kestrine/dsp';
import {
  NORMALISE, applyEdits, clipSlices, defaultSlot, drumCells, editedPeak, kitBudget, playsWholeSource, renderSlot, slotKind, slotLength, slotTrimRange,
  type Po33KitSlot, type SliceRange,
} from './slots';

const tone = (seconds: number, rate: number, amp = 0.5) =>
  Float32Array.from({ length: Math.round(seconds * rate) }, (_, i) => amp * Math.sin((2 * Math.PI * 220 * i) / rate));

function slot(n: number, data: Float32Array, rate: number, patch: Partial<Po33KitSlot> = {}): Po33KitSlot {
  return { ...defaultSlot(n), source: { sampleRate: rate, name: 'x', data }, ...patch };
}

describe('renderSlot', () => {
  it.each([
    ['Long Sample off', false, 192000, 4, 0],
    ['Long Sample 12 semitones', true, 96000, 2, 2],
  ])('renders a melodic 4 s at 44.1 kHz with %s', (_, enabled, frames, seconds, saved) => {
    const r = renderSlot(slot(1, tone(4, 44100), 44100, { longSample: { enabled, semitones: 12 } }))!;
    expect(r.audio.length).toBe(frames);
    expect(r.seconds).toBe(seconds);
    expect(r.originalSeconds).toBe(4);
    expect(kitBudget([r]).savedSeconds).toBeCloseTo(saved, 9);
  });

  it('leaves 48 kHz audio without Long Sample as it is, normalised to -1 dBFS', () => {
    const data = tone(0.5, 48000, 0.25);
    const r = renderSlot(slot(2, data, 48000))!;
    expect(r.audio.length).toBe(data.length);
    expect(Math.max(...r.audio)).toBeCloseTo(10 ** (-1 / 20), 4);
    expect(r.audio[100] / data[100]).toBeCloseTo(10 ** (-1 / 20) / 0.25, 3);
  });

  it('renders drum slices of 0.1, 0.3 and 0.2 s as 16 cells of 0.32 s (5.12 s)', () => {
    const data = tone(1, 48000);
    const slices: SliceRange[] = [{ start: 0, end: 4800 }, { start: 4800, end: 19200 }, { start: 19200, end: 28800 }];
    const r = renderSlot(slot(9, data, 48000, { slices, edits: { ...defaultSlot(9).edits, normalise: false } }))!;
    expect(r.audio.length).toBe(16 * 15360);
    expect(r.seconds).toBeCloseTo(5.12, 9);
    expect(r.shortened).toBe(false);
    // Each slice at the start of its cell, the rest silent; the drum fade-out of 5 ms ends each slice at 0.
    expect(r.audio[15360 + 100]).toBeCloseTo(data[4800 + 100], 6);
    expect(Math.abs(r.audio[15360 + 14399])).toBe(0);
    expect(r.audio.subarray(3 * 15360).every((v) => v === 0)).toBe(true);
  });

  it('cuts a drum hit of 3 s to 2.5 s and says so', () => {
    const r = renderSlot(slot(10, tone(3, 48000), 48000, { slices: [{ start: 0, end: 144000 }] }))!;
    expect(r.shortened).toBe(true);
    expect(r.audio.length).toBe(16 * (120000 + 960));
  });

  it('cuts an unsliced drum slot into 16 equal parts of its trimmed range', () => {
    const data = tone(1.6, 48000);
    const r = renderSlot(slot(12, data, 48000, { edits: { ...defaultSlot(12).edits, trimStart: 0.8, normalise: false } }))!;
    const cell = r.audio.length / 16;
    expect(Number.isInteger(cell)).toBe(true);
    expect(cell).toBeGreaterThanOrEqual(2400 + 960);
    expect(cell).toBeLessThanOrEqual(2400 + 240 + 960);
    expect(r.audio[1]).toBeCloseTo(data[38401], 6);
  });

  it('reverses, then fades in and out, on a copy', () => {
    const data = Float32Array.from([0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1]);
    const out = applyEdits(data, 10000, { ...defaultSlot(3).edits, reverse: true, fadeInMs: 0.4, fadeOutMs: 0.5 });
    expect(Array.from(out).map((v) => +v.toFixed(4))).toEqual([0, 0.3, 0.5333, 0.7, 0.6, 0.5, 0.3, 0.15, 0.05, 0]);
    expect(data[0]).toBeCloseTo(0.1, 6);
  });

  it.each([
    ['no source', defaultSlot(4)],
    ['no samples', slot(4, new Float32Array(0), 48000)],
    ['nothing left after trimming', slot(4, tone(1, 48000), 48000, { edits: { ...defaultSlot(4).edits, trimStart: 0.5, trimEnd: 0.5 } })],
    ['every slice outside the trim', slot(14, tone(1, 48000), 48000, { slices: [{ start: 0, end: 4800 }], edits: { ...defaultSlot(14).edits, trimStart: 0.5 } })],
  ])('renders nothing for %s', (_, s) => {
    expect(renderSlot(s)).toBeNull();
  });
});

describe('renderSlot from a copy made ahead', () => {
  // Samples whose peak is a negative one inside the fade-out below, with an odd length, at the output rate.
  const data = Float32Array.from({ length: 48001 }, (_, i) => (i === 45000 ? -0.9 : 0.4 * Math.sin(i / 7)));
  const edits = defaultSlot(1).edits;
  const peakOfData = data.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  // The first sample where two renders differ (-1: none); a failure names it rather than diffing every sample.
  const firstDifference = (a: Float32Array, b: Float32Array) => (a.length !== b.length ? -2 : a.findIndex((v, i) => !Object.is(v, b[i])));

  it.each([
    ['the new sound', 1, {}, true],
    ['reversed', 1, { edits: { ...edits, reverse: true } }, true],
    ['faded in and out', 1, { edits: { ...edits, fadeInMs: 100, fadeOutMs: 250 } }, true],
    ['not normalised', 1, { edits: { ...edits, normalise: false } }, true],
    ['trimmed', 1, { edits: { ...edits, trimStart: 0.25 } }, false],
    ['a drum slot', 9, {}, false],
  ] as const)('renders %s the same, into the copy when it plays all of the source', (_n, n, patch, into) => {
    const s = slot(n, data, 48000, patch);
    const copy = { samples: data.slice(), peak: peakOfData };
    const r = renderSlot(s, copy)!;
    expect(firstDifference(r.audio, renderSlot(s)!.audio)).toBe(-1);
    expect(r.audio.buffer === copy.samples.buffer).toBe(into);
    if (!into) expect(firstDifference(copy.samples, data)).toBe(-1);
  });

  // A copy normalised as it came can only stand in for a render that normalises without fades.
  it.each([
    ['the new sound', {}, true],
    ['reversed', { reverse: true }, true],
    ['faded in', { fadeInMs: 100 }, false],
    ['not normalised', { normalise: false }, false],
    ['trimmed', { trimStart: 0.25 }, false],
  ] as const)('renders %s from a copy normalised ahead the same', (_n, patch, into) => {
    const s = slot(1, data, 48000, { edits: { ...edits, ...patch } });
    const ahead = data.slice();
    normaliseChannels([ahead], NORMALISE);
    const copy = { samples: ahead, peak: peakOfData, normalised: true };
    const r = renderSlot(s, copy)!;
    expect(firstDifference(r.audio, renderSlot(s)!.audio)).toBe(-1);
    expect(r.audio.buffer === copy.samples.buffer).toBe(into);
  });

  it('takes the copy\'s peak as the one to normalise to, and leaves a copy of another length alone', () => {
    // A wrong peak shows: the render is scaled by it.
    const r = renderSlot(slot(1, data, 48000), { samples: data.slice(), peak: 2 * peakOfData })!;
    expect(r.audio[100]).toBe(Math.fround(data[100] * (10 ** (-1 / 20) / (2 * peakOfData))));
    const short = { samples: data.slice(1), peak: 1 };
    expect(firstDifference(renderSlot(slot(1, data, 48000), short)!.audio, renderSlot(slot(1, data, 48000))!.audio)).toBe(-1);
    expect(firstDifference(short.samples, data.slice(1))).toBe(-1);
  });
});

describe('slotLength', () => {
  const trimmed = (n: number, trimStart: number, trimEnd: number | null) => ({ edits: { ...defaultSlot(n).edits, trimStart, trimEnd } });
  it.each([
    ['melodic at 44.1 kHz', slot(2, tone(1.3, 44100), 44100)],
    ['melodic trimmed, Long Sample 7 semitones', slot(3, tone(2, 48000), 48000, { ...trimmed(3, 0.25, 1.5), longSample: { enabled: true, semitones: 7 } })],
    ['an unsliced drum at 44.1 kHz', slot(11, tone(1.93, 44100), 44100)],
    ['drum slices, one over 2.5 s', slot(12, tone(4, 48000), 48000, { slices: [{ start: 0, end: 4800 }, { start: 4800, end: 4800 + 3 * 48000 }] })],
    ['drum slices clipped by the trim, Long Sample', slot(13, tone(1, 48000), 48000, {
      slices: [{ start: 0, end: 9600 }, { start: 9600, end: 30000 }], ...trimmed(13, 0.05, 0.5), longSample: { enabled: true, semitones: 12 },
    })],
    ['nothing left', slot(4, tone(1, 48000), 48000, trimmed(4, 0.5, 0.5))],
  ])('gives the lengths of the render for %s, without rendering', (_, s) => {
    const r = renderSlot(s);
    expect(slotLength(s)).toEqual(r && { seconds: r.seconds, originalSeconds: r.originalSeconds, shortened: r.shortened });
  });
});

describe('slices and trim', () => {
  const R = 48000;
  it('sees an attack cut when Start falls 2 ms into the first slice, and drops a slice outside the trim', () => {
    const range = slotTrimRange({ ...defaultSlot(9).edits, trimStart: 0.1 + 0.002, trimEnd: 0.5 }, R, R);
    const c = clipSlices([{ start: 4800, end: 9600 }, { start: 9600, end: 14400 }, { start: 30000, end: 40000 }], range, R);
    expect(c.attackCut).toBe(true);
    expect(c.dropped).toBe(1);
    expect(c.kept).toEqual([{ start: 4896, end: 9600 }, { start: 9600, end: 14400 }]);
  });

  it.each([
    ['a first slice cut by exactly 1 ms is no attack cut', 48, false, 2],
    ['a clipped remainder shorter than 5 ms is dropped', 4800 - 200, false, 1],
  ])('%s', (_, cut, attackCut, kept) => {
    const c = clipSlices([{ start: 0, end: 4800 }, { start: 4800, end: 9600 }], { start: cut, end: R }, R);
    expect(c.attackCut).toBe(attackCut);
    expect(c.kept).toHaveLength(kept);
  });

  it('keeps a short slice that is whole, and only the first 16 slices', () => {
    const slices = Array.from({ length: 20 }, (_, i) => ({ start: i * 100, end: i * 100 + 100 }));
    const c = clipSlices(slices, { start: 0, end: R }, R);
    expect(c.kept).toHaveLength(16);
    expect(c.dropped).toBe(0);
  });

  it.each([
    [{ trimStart: 0.5, trimEnd: null }, { start: 24000, end: 48000 }],
    [{ trimStart: -1, trimEnd: 2 }, { start: 0, end: 48000 }],
    [{ trimStart: 0.75, trimEnd: 0.25 }, { start: 36000, end: 36000 }],
  ])('trims %j to %j', (edits, range) => {
    expect(slotTrimRange({ ...defaultSlot(1).edits, ...edits }, R, R)).toEqual(range);
  });

  it('lays cells of the longest slice plus 20 ms', () => {
    const cells = drumCells([Float32Array.from([1, 1]), Float32Array.from([2])], 100);
    expect(cells.length).toBe(16 * 4);
    expect(Array.from(cells.subarray(0, 8))).toEqual([1, 1, 0, 0, 2, 0, 0, 0]);
  });

  it('knows melodic and drum slots and their defaults', () => {
    expect([1, 8, 9, 16].map(slotKind)).toEqual(['melodic', 'melodic', 'drum', 'drum']);
    expect(defaultSlot(8).edits.fadeOutMs).toBe(0);
    expect(defaultSlot(9).edits.fadeOutMs).toBe(5);
  });
});

describe('kitBudget', () => {
  it.each([
    ['three slots of 10 s', [10, 10, 10], 31.5, false],
    ['a fourth of 9 s', [10, 10, 10, 9], 41, true],
    ['empty slots cost nothing', [0, 0, 5], 5.5, false],
    ['exactly 40 s is not over', [39.5], 40, false],
  ])('%s', (_, seconds, used, over) => {
    const b = kitBudget(seconds.map((s) => ({ seconds: s, originalSeconds: s })));
    expect(b.usedSeconds).toBeCloseTo(used, 9);
    expect(b.remainingSeconds).toBeCloseTo(40 - used, 9);
    expect(b.over).toBe(over);
  });
});

describe('the level set at the source\'s own rate', () => {
  // Loud at both ends, so a trim, a reverse or a fade moves the peak: a sweep from 0.9 down
  // to 0.1 and back up to 0.7.
  const rate = 48000;
  const data = Float32Array.from({ length: rate }, (_, i) => {
    const x = i / rate;
    return (x < 0.5 ? 0.9 - 1.6 * x : 0.1 + 1.2 * (x - 0.5)) * Math.sin(i * 0.37);
  });
  const edits = (patch: Partial<Po33KitSlot['edits']>) => ({ ...defaultSlot(1).edits, normalise: false, ...patch });
  it.each([
    ['the whole sound', 1, edits({}), [] as SliceRange[], true],
    ['a trim past the loud start', 1, edits({ trimStart: 0.25 }), [], false],
    ['a fade-in over the loud start', 1, edits({ fadeInMs: 300 }), [], false],
    ['a reverse, then a fade-in over what was the end', 1, edits({ reverse: true, fadeInMs: 400 }), [], false],
    ['fades longer than the sound, overlapping', 1, edits({ fadeInMs: 900, fadeOutMs: 900 }), [], false],
    ['a fade of one frame', 1, edits({ fadeOutMs: 0.03 }), [], false],
    ['drum slices with fades', 9, edits({ fadeInMs: 20, fadeOutMs: 50 }), [{ start: 100, end: 9000 }, { start: 30000, end: 47000 }], false],
    ['drum slots cut evenly', 9, edits({ trimEnd: 0.6 }), [], false],
  ])('%s: the peak of what the edits make, without making it', (_name, n, slotEdits, slices, whole) => {
    const s = slot(n, data, rate, { edits: slotEdits, slices });
    // At the output rate the render is the edited samples themselves (not normalised here).
    const made = renderSlot(s)!.audio;
    const peak = made.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    expect(editedPeak(s)).toBeCloseTo(peak, 6);
    expect(playsWholeSource(s)).toBe(whole);
  });

  it('normalises with the peak it is given: the one measured before the rate changed', () => {
    const at48 = Float32Array.from({ length: 4800 }, (_, i) => 0.5 * Math.sin(i * 0.1));
    const r = renderSlot(slot(1, at48, 48000), undefined, 0.6)!;
    const want = at48.map((x) => (x * 10 ** (-1 / 20)) / 0.6);
    expect(Array.from(r.audio)).toEqual(Array.from(want));
  });
});
