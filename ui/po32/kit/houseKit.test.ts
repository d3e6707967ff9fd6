import { describe, expect, it } from 'vitest';
import { PARAM_KEYS } from '../client/params';
import {
  HOUSE_KIT_CHAIN, HOUSE_KIT_TEMPO, houseKitNames, houseKitPatternName, houseKitPatterns, houseKitSounds, patternStyle,
} from './houseKit';
import { clampTempo, tempoHint } from './tempo';
import type { Pattern } from './pattern';

/** Which steps each instrument plays, read back from the lanes. */
function stepsBySound(p: Pattern): Record<string, number[]> {
  const out: Record<string, number[]> = {};
  p.lanes.forEach((lane, l) => lane.forEach((cell, s) => {
    if (cell.instrument === 0) return;
    expect((cell.instrument - 1) % 4).toBe(l);
    expect(cell).toEqual({ instrument: cell.instrument, fill: 1, morph: null });
    (out[houseKitNames[cell.instrument - 1]] ??= []).push(s);
  }));
  return out;
}

const accentSteps = (p: Pattern) => p.accents.flatMap((a, s) => (a ? [s] : []));

describe('House Kit sounds', () => {
  it('has 16 named sounds whose B ends differ only where listed', () => {
    const sounds = houseKitSounds();
    expect(sounds.map((s) => s.instrument)).toEqual(Array.from({ length: 16 }, (_, i) => i + 1));
    expect(houseKitNames[0]).toBe('Kick');
    expect(houseKitNames[15]).toBe('Sub Boom');
    for (const s of sounds) expect(Object.keys(s.left)).toEqual([...PARAM_KEYS]);
    const kick = sounds[0];
    expect(kick.left).toMatchObject({ oscFreq: 0.138324, oscDcy: 0.604304, modAmt: 0.788675, level: 0.840984, modVel: 0.1 });
    const changed = PARAM_KEYS.filter((k) => kick.left[k] !== kick.right[k]);
    expect(changed).toEqual(['oscFreq', 'oscDcy', 'modAmt', 'distAmt', 'level']);
    expect(kick.right).toMatchObject({ oscFreq: 0.126737, oscDcy: 0.680464, modAmt: 0.806186, distAmt: 0.35, level: 0.83198 });
    expect(sounds[13].right).toMatchObject({ nenvAtk: 0.34156, nenvDcy: 0.347131, level: 0.638475 });
    expect(sounds[12].left.oscWave).toBe(1);
  });

  it('gives fresh records on every call', () => {
    const a = houseKitSounds();
    a[0].left.level = 0;
    expect(houseKitSounds()[0].left.level).toBe(0.840984);
    const p = houseKitPatterns();
    p[0].lanes[0][0].instrument = 0;
    expect(houseKitPatterns()[0].lanes[0][0].instrument).toBe(1);
  });
});

describe('House Kit patterns', () => {
  it('has nine patterns with their tempos, the kit at 124 with its chain', () => {
    const patterns = houseKitPatterns();
    expect(patterns.map((p) => p.tempo)).toEqual([124, 124, 124, 124, 80, 120, 140, 70, 172]);
    expect(HOUSE_KIT_TEMPO).toBe(124);
    expect(HOUSE_KIT_CHAIN).toEqual([1, 1, 2, 1, 3, 3, 1, 4]);
  });

  it('writes each sound into its lane', () => {
    const [house, , breakdown, fill, hipHop] = houseKitPatterns();
    expect(stepsBySound(house)).toEqual({
      Kick: [0, 4, 8, 12], 'Closed Hat': [0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15], Snare: [12], 'Open Hat': [2, 6, 10, 14], Clap: [4, 12],
    });
    expect(accentSteps(house)).toEqual([0, 4, 8, 12]);
    expect(stepsBySound(breakdown)).toEqual({
      Shaker: Array.from({ length: 16 }, (_, s) => s), 'Open Hat': [2, 6, 10, 14], Clap: [4, 12], 'Sub Boom': [0],
    });
    expect(stepsBySound(fill)).toMatchObject({ 'Low Tom': [14, 15], 'Mid Tom': [11, 13], 'High Tom': [10] });
    expect(stepsBySound(hipHop)).toEqual({
      Kick: [0, 7, 10], Rim: [15], 'Closed Hat': [0, 2, 4, 6, 8, 10, 12, 14], Snare: [4, 12], 'Sub Boom': [0, 10],
    });
    expect(accentSteps(hipHop)).toEqual([4, 12]);
  });

  it('patterns 5 to 9 carry their style while they play as shipped', () => {
    const patterns = houseKitPatterns();
    expect(patterns.map((p, i) => patternStyle(i, p))).toEqual([null, null, null, null, 'HIP HOP', 'DISCO', 'TENCHO', 'HALF-TIME', 'DNB']);
    const hipHop = patterns[4];
    expect(houseKitPatternName(4, hipHop)).toBe('Hip Hop');
    hipHop.tempo = 95;
    expect(patternStyle(4, hipHop)).toBe('HIP HOP');
    hipHop.lanes[1][1] = { instrument: 6, fill: 1, morph: null };
    expect(patternStyle(4, hipHop)).toBeNull();
    const disco = houseKitPatterns()[5];
    disco.accents[0] = true;
    expect(patternStyle(5, disco)).toBeNull();
    // The same beat in another slot has no style.
    expect(patternStyle(3, houseKitPatterns()[4])).toBeNull();
  });
});

describe('tempo', () => {
  const cases: Array<[unknown, number | null]> = [
    [124, 124], [300, 240], [59.4, 60], [124.5, 125], [Number.NaN, null], [Infinity, null], ['120', null],
  ];
  it.each(cases)('clampTempo(%s) = %s', (v, expected) => {
    expect(clampTempo(v)).toBe(expected);
  });

  const hints: Array<[number, string]> = [
    [124, 'Hold bpm and turn B to 124 BPM'],
    [80, 'Press bpm until your PO-32 shows HIP HOP (80)'],
    [120, 'Press bpm until your PO-32 shows DISCO (120)'],
    [140, 'Press bpm until your PO-32 shows TENCHO (140)'],
  ];
  it.each(hints)('tempoHint(%s)', (bpm, text) => {
    expect(tempoHint(bpm)).toBe(text);
  });
});
