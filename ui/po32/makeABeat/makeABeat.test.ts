import { describe, expect, it } from 'vitest';
import { beatGenre, generateBeat } from '@kestrine/dsp';
import { houseKitNames } from '../kit/houseKit';
import { beatVoices, guessRoles, roleFromName, rolesSummary, sharedLaneCount } from './roles';
import { beatTexts, genreTiming, loopOffer, loopVariation, saveTargets } from './beatPanel';

const HOUSE_ROLES = [
  'kick', 'kick', 'snare', 'snare', 'perc', 'hat', 'hat', 'hat', 'perc', 'perc', 'perc', 'other', 'perc', 'perc', 'perc', 'bass',
];

describe('roles from names', () => {
  const cases: Array<[string, string | null]> = [
    ['BD 909', 'kick'], ['Bass Drum', 'kick'], ['bassdrum', 'kick'], ['Crash Kick', 'kick'], ['Kickstart', null],
    ['Vox Chop', 'other'], ['Laser', 'other'], ['Snap', 'snare'], ['CP', 'snare'], ['Hi-Hat', 'hat'], ['HH open', 'hat'],
    ['Ride Bell', 'hat'], ['808', 'bass'], ['Sub Boom', 'bass'], ['Cow Bell', 'perc'], ['Conga Hi', 'perc'], ['Thing', null],
  ];
  it.each(cases)('%j -> %s', (name, role) => {
    expect(roleFromName(name)).toBe(role);
  });

  it('a kit of unnamed sounds gets the House Kit roles', () => {
    expect(guessRoles(Array(16).fill(''))).toEqual({ roles: HOUSE_ROLES, fromHouseKit: true });
  });

  it('the House Kit names give the same roles, guessed from the names', () => {
    expect(guessRoles(houseKitNames)).toEqual({ roles: HOUSE_ROLES, fromHouseKit: false });
  });

  it('with one telling name the others stay perc', () => {
    const names = ['Kick', ...Array(15).fill('Thing')];
    const { roles, fromHouseKit } = guessRoles(names);
    expect(fromHouseKit).toBe(false);
    expect(roles).toEqual(['kick', ...Array(15).fill('perc')]);
  });

  it('summarises roles and lanes shared by main roles', () => {
    const voices = beatVoices(guessRoles(houseKitNames).roles);
    expect(voices.map((v) => v.id)).not.toContain(12);
    expect(sharedLaneCount(voices)).toBe(4);
    expect(rolesSummary(voices)).toBe('Kick 01, 02 · Snare 03, 04 · Hat 06, 07, 08 · Perc 05, 09, 10, 11, 13, 14, 15 · Bass 16');
    expect(beatTexts.lanesShared(4)).toBe('Four lanes hold more than one main role, so those sounds take turns. ');
  });
});

describe('the panel', () => {
  const cases: Array<[number, boolean, string | null]> = [
    [13, true, 'A 4-Bar Loop adds four chain entries, and your chain has room for 3.'],
    [16, true, 'A 4-Bar Loop adds four chain entries, and your chain has room for 0.'],
    [12, false, 'A 4-Bar Loop needs two patterns.'],
    [12, true, null],
    [0, true, null],
  ];
  it.each(cases)('a chain of %s entries (second pattern: %s)', (length, second, reason) => {
    const offer = loopOffer(length, second);
    if (reason === null) expect(offer).toEqual({ offered: true });
    else expect(offer).toEqual({ offered: false, reason });
  });

  it('lists empty patterns first', () => {
    const empty = Array.from({ length: 16 }, (_, i) => i >= 9);
    const targets = saveTargets(empty);
    expect(targets.slice(0, 2).map((t) => t.label)).toEqual(['Pattern 10 (empty)', 'Pattern 11 (empty)']);
    expect(targets[7].label).toBe('Pattern 01 (has steps)');
    expect(targets).toHaveLength(16);
  });

  it("uses the genre's timing and says how to set it on the device", () => {
    const lofi = beatGenre('lo-fi')!;
    expect(genreTiming(lofi)).toEqual({ tempo: 83, swing: 7 });
    expect(genreTiming(beatGenre('house')!)).toEqual({ tempo: 124, swing: 2 });
    expect(beatTexts.useTiming(124, 2)).toBe('Use 124 BPM, Swing 2');
    expect(beatTexts.useTiming(140, 0)).toBe('Use 140 BPM');
    expect(beatTexts.timing(beatGenre('house')!, 120, 0)).toBe('House usually sits around 124 BPM with light swing. The Studio is at 120 BPM, swing 0.');
    expect(beatTexts.timing(lofi, 120, 0)).toBe('Lo-Fi usually sits around 83 BPM with swing 7. The Studio is at 120 BPM, swing 0.');
    expect(beatTexts.onDevice(80, 0)).toBe('On your PO\u201132: press bpm until your PO-32 shows HIP HOP (80).');
    expect(beatTexts.onDevice(124, 2)).toBe('On your PO\u201132: hold bpm and turn B to 124 BPM, then hold bpm and turn A to swing 2.');
  });

  it('the 4-Bar Loop variation keeps bars 1 to 12 and takes the next seed', () => {
    const voices = beatVoices(guessRoles(houseKitNames).roles);
    const beat = generateBeat('house', voices, 5);
    const b = loopVariation(beat, voices, { fills: 0.3 });
    expect(b.seed).toBe(6);
    expect(b.steps.slice(0, 12)).toEqual(beat.steps.slice(0, 12));
  });
});
