import { describe, expect, it } from 'vitest';
import { emptyPattern } from '../kit';
import {
  chainDropIndex, datedName, duplicatePlan, patternLanes, patternSheetLine, saveDefaultName, saveMenuLabel, stripHint,
} from './studioTexts';
import { exportKitName } from '../microtonic/exportText';

const day = new Date(2026, 2, 7, 9, 5);

describe('saving names', () => {
  it.each([
    ['sound', 3, 'Snare', 'Sound 3: Snare', 'Snare'],
    ['sound', 3, '', 'Sound 3', 'Sound 3'],
    ['kit', 1, 'x', 'Kit (all 16 sounds)', 'Kit 7 Mar 2026'],
    ['pattern', 12, 'x', 'Pattern 12', 'Pattern 12, 7 Mar 2026'],
    ['backup', 1, 'x', 'Backup (sounds, patterns and timing)', 'Backup 7 Mar 2026'],
  ] as const)('%s %i %s', (kind, n, name, label, def) => {
    expect(saveMenuLabel(kind, n, name)).toBe(label);
    expect(saveDefaultName(kind, n, name, day)).toBe(def);
  });

  it('dates a name ending in a digit after a comma', () => {
    expect(datedName('Beat 2', day)).toBe('Beat 2, 7 Mar 2026');
    expect(exportKitName(day)).toBe('Kit 2026-03-07');
  });
});

describe('Duplicate', () => {
  const emptyOnly = (...ns: number[]) => (n: number) => ns.includes(n);
  it.each([
    ['empty next pattern', 3, emptyOnly(4, 9), { kind: 'direct', target: 4 }],
    ['next has steps', 3, emptyOnly(9), { kind: 'ask', title: 'Duplicate Pattern 3', lines: ['Pattern 4 already has steps.', 'Pattern 9 is empty.'], copyTo: 9, overwrite: 4 }],
    ['wraps to find an empty one', 14, emptyOnly(2), { kind: 'ask', title: 'Duplicate Pattern 14', lines: ['Pattern 15 already has steps.', 'Pattern 2 is empty.'], copyTo: 2, overwrite: 15 }],
    ['last pattern', 16, emptyOnly(1), { kind: 'ask', title: 'Duplicate Pattern 16', lines: ['This is the last pattern.', 'Pattern 1 is empty.'], copyTo: 1, overwrite: null }],
    ['nothing empty', 5, emptyOnly(), { kind: 'ask', title: 'Duplicate Pattern 5', lines: ['Pattern 6 already has steps.', 'There is no empty pattern.'], copyTo: null, overwrite: 6 }],
    ['the current one never counts as its own copy', 5, emptyOnly(5), { kind: 'ask', title: 'Duplicate Pattern 5', lines: ['Pattern 6 already has steps.', 'There is no empty pattern.'], copyTo: null, overwrite: 6 }],
  ])('%s', (_name, current, empty, plan) => {
    expect(duplicatePlan(current, empty)).toEqual(plan);
  });
});

describe('pattern sheet', () => {
  const p = emptyPattern();
  // Lane 1: sound 1 on step 1 with sound 5 waiting under it; sound 9 on step 2. Lane 2: sound 2 on step 1.
  p.lanes[0][0] = { ...p.lanes[0][0], instrument: 1, stack: [5] };
  p.lanes[0][1] = { ...p.lanes[0][1], instrument: 9 };
  p.lanes[1][0] = { ...p.lanes[1][0], instrument: 2 };

  it.each([
    [emptyPattern(), false, 'Empty'],
    [emptyPattern(), true, 'Empty · Playing now'],
    [p, false, '2 of 16 steps used · 3 sounds'],
  ])('line %#', (pattern, playing, line) => {
    expect(patternSheetLine(pattern, playing)).toBe(line);
  });

  it('lanes list their sounds with plays, waits and empty cells', () => {
    const lanes = patternLanes(p);
    expect(lanes.map((l) => l.heading)).toEqual(['Lane 1 · sounds 1, 5, 9, 13', 'Lane 2 · sounds 2, 6, 10, 14', 'Lane 3 · sounds 3, 7, 11, 15', 'Lane 4 · sounds 4, 8, 12, 16']);
    const [s1, s5, s9] = lanes[0].sounds;
    expect([s1.cells[0], s5.cells[0], s9.cells[0], s9.cells[1], s1.cells[1]]).toEqual(['plays', 'waits', 'empty', 'plays', 'empty']);
  });

  it.each([[15, 'Each pattern shows its 4 lanes, top to bottom. Tap a pattern to preview it, or + to add it to the end of the chain.'], [16, 'The chain is full (16). Tap a pattern to preview it.']])('strip hint with %i in the chain', (n, text) => {
    expect(stripHint('Tap', n)).toBe(text);
  });
});

describe('chain drag', () => {
  const centres = [10, 30, 50, 70];
  it.each([[0, 55, 2], [0, 5, 0], [3, 0, 0], [3, 35, 2], [1, 90, 3], [2, 50, 2]])('entry %i dropped at x %i lands at %i', (from, x, to) => {
    expect(chainDropIndex(centres, x, from)).toBe(to);
  });
});
