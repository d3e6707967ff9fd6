import { describe, expect, it } from 'vitest';
import { houseKitNames } from '../kit';
import { beatVoices, beatsOf, beatsToSave, dropChangedLocks, isLocked, rowLocks, toggleLocks, timingOf } from './makeABeatState';
import { guessRoles } from '../makeABeat';

const voices = beatVoices(guessRoles(houseKitNames).roles);
const options = { density: 0.5, fills: 0.3 };

describe('Make a Beat panel state', () => {
  it('a set is the same for the same genre, set number, options and voices', () => {
    const a = beatsOf('house', voices, { number: 1, base: null, locks: [] }, options);
    const b = beatsOf('house', voices, { number: 1, base: null, locks: [] }, options);
    expect(a).toHaveLength(6);
    expect(a).toEqual(b);
    expect(beatsOf('house', voices, { number: 2, base: null, locks: [] }, options)).not.toEqual(a);
  });

  it('a set with locks varies its base and keeps every locked hit, rest and accent', () => {
    const base = beatsOf('techno', voices, { number: 1, base: null, locks: [] }, options)[0];
    const locks = [...rowLocks(voices, 1), { step: 3, voice: 'accent' as const }, { step: 2, voice: 6 }];
    const set = beatsOf('techno', voices, { number: 2, base, locks }, options);
    expect(set).toHaveLength(6);
    for (const beat of set) {
      for (let s = 0; s < 16; s++) {
        expect(beat.steps[s].hits.some((h) => h.voice === 1)).toBe(base.steps[s].hits.some((h) => h.voice === 1));
      }
      expect(beat.steps[3].accent).toBe(base.steps[3].accent);
      expect(beat.steps[2].hits.some((h) => h.voice === 6)).toBe(base.steps[2].hits.some((h) => h.voice === 6));
    }
  });

  it('toggles a group: partly locked locks all of it, fully locked unlocks it', () => {
    const row = rowLocks(voices, 3);
    const one = toggleLocks([], [{ step: 0, voice: 3 }]);
    const all = toggleLocks(one, row);
    expect(all).toHaveLength(16);
    expect(toggleLocks(all, row)).toEqual([]);
    expect(isLocked(all, 7, 3)).toBe(true);
  });

  it('drops locks on sounds whose role changed, keeping accents', () => {
    const roles = guessRoles(houseKitNames).roles;
    const changed = [...roles];
    changed[2] = 'other';
    const locks = [{ step: 0, voice: 3 }, { step: 1, voice: 3 }, { step: 0, voice: 1 }, { step: 0, voice: 'accent' as const }];
    expect(dropChangedLocks(locks, roles, changed)).toEqual({ locks: [locks[2], locks[3]], dropped: 2 });
  });

  it('a 4-Bar Loop writes A and its variation B, with A, A, A, B for the chain and the tempo in use', () => {
    const beat = beatsOf('house', voices, { number: 1, base: null, locks: [] }, options)[0];
    const one = beatsToSave(beat, voices, options, 124, null, 10);
    expect(one.beats.map((b) => b.target)).toEqual([10]);
    expect(one.append).toBeUndefined();
    const loop = beatsToSave(beat, voices, options, 131, { a: 10, b: 11 }, 10);
    expect(loop.beats.map((b) => [b.target, b.pattern.tempo])).toEqual([[10, 131], [11, 131]]);
    expect(loop.append).toEqual([10, 10, 10, 11]);
    // Bars 1..12 of B are A's.
    for (let s = 0; s < 12; s++) {
      for (let lane = 0; lane < 4; lane++) expect(loop.beats[1].pattern.lanes[lane][s].instrument).toBe(loop.beats[0].pattern.lanes[lane][s].instrument);
    }
  });

  it('uses the genre timing only when asked', () => {
    expect(timingOf('boom-bap', true, 124, 0)).toEqual({ tempo: 90, swing: 6 });
    expect(timingOf('boom-bap', false, 124, 3)).toEqual({ tempo: 124, swing: 3 });
  });
});
