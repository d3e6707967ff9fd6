import { describe, expect, it } from 'vitest';
import { defaultParams } from '../client/params';
import { emptyPattern, houseKitSounds } from '../kit';
import {
  SEMITONE, defaultDoc, docFromSnapshot, gridOf, isPatternEmpty, patternHasSound, patternSteps, pitchedSound,
  snapshotFromDecode, snapshotOf, toggleStepIn,
} from './studioModel';

const blankNames = new Array(16).fill('');

describe('toggleStepIn: sounds of one lane stack', () => {
  // Each row toggles one sound (1-based) on step index 2 of the previous row's pattern.
  const rows: { sound: number; plays: number; waiting: number[]; status: string | null }[] = [
    { sound: 1, plays: 1, waiting: [], status: null },
    { sound: 5, plays: 5, waiting: [1], status: 'Step 3: sound 5 plays; sound 1 waits under it.' },
    { sound: 5, plays: 1, waiting: [], status: 'Step 3: sound 1 plays again.' },
    { sound: 9, plays: 9, waiting: [1], status: 'Step 3: sound 9 plays; sound 1 waits under it.' },
    { sound: 13, plays: 13, waiting: [1, 9], status: 'Step 3: sound 13 plays; sound 9 waits under it.' },
    { sound: 5, plays: 5, waiting: [1, 9, 13], status: 'Step 3: sound 5 plays; sound 13 waits under it.' },
    { sound: 9, plays: 5, waiting: [1, 13], status: 'Step 3: sound 5 plays again.' },
    { sound: 5, plays: 13, waiting: [1], status: 'Step 3: sound 13 plays again.' },
    { sound: 13, plays: 1, waiting: [], status: 'Step 3: sound 1 plays again.' },
    { sound: 1, plays: 0, waiting: [], status: null },
  ];
  it('follows the table, the grid showing only the sound that plays', () => {
    let pattern = emptyPattern();
    for (const row of rows) {
      const result = toggleStepIn(pattern, row.sound - 1, 2);
      pattern = result.pattern;
      const cell = pattern.lanes[0][2];
      expect([row.sound, cell.instrument, cell.stack ?? []]).toEqual([row.sound, row.plays, row.waiting]);
      expect(result.status).toBe(row.status);
      const on = gridOf(pattern).map((r) => r[2]);
      expect(on.flatMap((v, i) => (v ? [i + 1] : []))).toEqual(row.plays ? [row.plays] : []);
    }
  });

  it('keeps the fill and morph of a filled cell and does not touch the input', () => {
    const p = emptyPattern();
    p.lanes[1][0] = { instrument: 2, fill: 4, morph: 0.25 };
    const { pattern } = toggleStepIn(p, 5, 0);
    expect(pattern.lanes[1][0]).toEqual({ instrument: 6, fill: 4, morph: 0.25, stack: [2] });
    expect(p.lanes[1][0]).toEqual({ instrument: 2, fill: 4, morph: 0.25 });
  });
});

describe('pitchedSound', () => {
  const withFreq = (v: number) => {
    const s = houseKitSounds()[0];
    for (const end of [s.left, s.right]) {
      end.oscFreq = 0.5;
      end.nfilFrq = 0.5;
      end.eqFreq = 0.5;
    }
    s.left.oscFreq = v;
    return s;
  };

  it('at oscFreq 0.99, +15 moves every pitched value by at most 0.01 and stores the reached pitch', () => {
    const before = withFreq(0.99);
    const after = pitchedSound(before, 15)!;
    expect(after.left.oscFreq).toBeCloseTo(1, 12);
    expect(after.right.eqFreq - before.right.eqFreq).toBeCloseTo(0.01, 12);
    expect(after.pitch).toBeCloseTo(0.01 / SEMITONE, 9);
    expect(after.pitch).toBeLessThan(15);
    expect(pitchedSound(after, 15)).toBeNull();
  });

  it.each([
    { start: 0.5, target: 2, pitch: 2 },
    { start: 0.5, target: 40, pitch: 15 },
    { start: 0.5, target: -15, pitch: -15 },
  ])('from the middle, target $target gives pitch $pitch', ({ start, target, pitch }) => {
    const after = pitchedSound(withFreq(start), target)!;
    expect(after.pitch).toBe(pitch);
    expect(after.left.oscFreq).toBeCloseTo(start + pitch * SEMITONE, 12);
    expect(after.left.level).toBe(houseKitSounds()[0].left.level);
  });

  it('back to 0 drops the pitch key', () => {
    const up = pitchedSound(withFreq(0.5), 3)!;
    const back = pitchedSound(up, 0)!;
    expect('pitch' in back).toBe(false);
    expect(back.left.oscFreq).toBeCloseTo(0.5, 12);
  });
});

describe('docFromSnapshot sanitises any input', () => {
  it('cleans cells, sounds, tempo, swing and chain', () => {
    const lanes = [[
      { instrument: 5, fill: 20, morph: 2, stack: [1, 9, 9, 13, 3, 5, 'x'] },
      { instrument: 2, fill: 0.4, morph: 'a' },
      { instrument: 13, morph: -1 },
    ]];
    const { doc, patternCount } = docFromSnapshot({
      instruments: [
        { instrument: 3, left: { ...defaultParams(), level: 7, oscFreq: Number.NaN }, pitch: 40 },
        { instrument: 3, left: { level: 0.1 } },
      ],
      names: ['Kick', 4],
      patterns: [{ patternNumber: 2, lanes, accents: [true, 1], tempo: 300.4 }, { patternNumber: 16 }, { patternNumber: 1.5 }],
      patternChain: [0, 15, 16, -1, 2.5, ...new Array(20).fill(1)],
      tempo: 'fast',
      swing: 30,
    }, blankNames);
    expect(patternCount).toBe(3);
    const cells = doc.patterns[2].lanes[0];
    expect(cells[0]).toEqual({ instrument: 5, fill: 15, morph: 1, stack: [1, 9, 13] });
    expect(cells[1]).toEqual({ instrument: 0, fill: 1, morph: null });
    expect(cells[2]).toEqual({ instrument: 13, fill: 1, morph: 0 });
    expect(doc.patterns[2].accents.slice(0, 2)).toEqual([true, false]);
    expect(doc.patterns[2].tempo).toBe(240);
    expect(doc.patterns.filter((p) => !isPatternEmpty(p))).toHaveLength(1);
    const sound = doc.kit[2];
    expect(sound.left.level).toBe(1);
    expect(sound.left.oscFreq).toBe(defaultParams().oscFreq);
    expect(sound.right).toEqual(defaultParams());
    expect(sound.pitch).toBe(15);
    expect(doc.kit[0]).toEqual({ instrument: 1, left: defaultParams(), right: defaultParams() });
    expect(doc.names.slice(0, 3)).toEqual(['Kick', '', '']);
    expect(doc.chain).toEqual([1, 16, ...new Array(14).fill(2)]);
    expect([doc.tempo, doc.swing]).toEqual([120, 12]);
  });

  it('keeps the current names when the snapshot has no name list', () => {
    const names = defaultDoc().names;
    expect(docFromSnapshot({ instruments: [] }, names).doc.names).toEqual(names);
  });

  it('round-trips the House Kit through a snapshot', () => {
    const doc = defaultDoc();
    expect(docFromSnapshot(snapshotOf(doc), blankNames).doc).toEqual(doc);
    const saved = snapshotOf(doc, true);
    expect(saved.patterns.map((p) => p.patternNumber)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    expect(saved.patternChain).toEqual([0, 0, 1, 0, 2, 2, 0, 3]);
  });
});

describe('patterns', () => {
  it('an accent alone makes a pattern not empty but sends no steps', () => {
    const p = emptyPattern();
    p.accents[3] = true;
    expect([isPatternEmpty(p), patternHasSound(p), patternSteps(p)]).toEqual([false, false, []]);
  });

  it('patternSteps lists lanes in order, then steps, with morph only when set', () => {
    const p = emptyPattern();
    p.lanes[1][4] = { instrument: 2, fill: 3, morph: null };
    p.lanes[0][9] = { instrument: 5, fill: 1, morph: 0.5, stack: [1] };
    p.accents[4] = true;
    expect(patternSteps(p)).toEqual([
      { step: 9, instrument: 5, fillRate: 1, accent: false, morph: 0.5 },
      { step: 4, instrument: 2, fillRate: 3, accent: true },
    ]);
  });
});

describe('snapshotFromDecode', () => {
  const base = houseKitSounds();
  base[1].pitch = 2;

  it('lays patches, morph bytes, patterns and state over the base kit', () => {
    const left = { ...defaultParams(), level: 0.3 };
    const snapshot = snapshotFromDecode({
      patches: [{ instrument: 2, side: 0, params: left }, { instrument: 40, side: 1, params: left }],
      patterns: [{ patternNumber: 4, steps: [
        { step: 3, instrument: 6, fillRate: 2, accent: true, morph: 0.5 },
        { step: 16, instrument: 1, fillRate: 1, accent: false },
        { step: 1, instrument: 0, fillRate: 1, accent: false },
      ] }],
      state: { tempo: 99, swingTimes12: 3, patternNumbers: [4, 0], morphBytes: [1, 255, 128] },
    }, base);
    expect(snapshot.instruments[1].left.level).toBe(0.3);
    expect(snapshot.instruments[1].pitch).toBeUndefined();
    expect(snapshot.instruments[15].right.level).toBe(0.3);
    expect(snapshot.instruments[0].left).toEqual(base[0].left);
    expect(snapshot.instruments.slice(0, 3).map((s) => s.morph)).toEqual([0, 1, 127 / 254]);
    expect(snapshot.patterns[0].lanes[1][3]).toEqual({ instrument: 6, fill: 2, morph: 0.5 });
    expect(snapshot.patterns[0].accents[3]).toBe(true);
    expect([snapshot.patternChain, snapshot.tempo, snapshot.swing, 'names' in snapshot]).toEqual([[4, 0], 99, 3, false]);
  });

  it('fails with "nothing recovered" when nothing came back', () => {
    expect(() => snapshotFromDecode({ patches: [], patterns: [], state: null }, base)).toThrow('nothing recovered');
  });
});
