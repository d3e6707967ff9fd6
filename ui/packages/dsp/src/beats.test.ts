import { describe, expect, it } from 'vitest';
import {
  beatDistance, beatSet, beatToPattern, fnv1a32, generateBeat, lockRow, lockStep, mulberry32, varyBeat,
  type Beat, type BeatVoice,
} from './beats';
import { beatGenres, type BeatRole } from './beatGenres';

// The House Kit's sounds by role: lanes 0..3 each hold more than one main role.
const HOUSE_ROLES: BeatRole[] = [
  'kick', 'kick', 'snare', 'snare', 'perc', 'hat', 'hat', 'hat', 'perc', 'perc', 'perc', 'other', 'perc', 'perc', 'perc', 'bass',
];
const voices: BeatVoice[] = HOUSE_ROLES.flatMap((role, i) => (role === 'other' ? [] : [{ id: i + 1, role, group: i % 4 }]));
const roleOf = (id: number) => HOUSE_ROLES[id - 1];
const hitKeys = (beat: Beat) => beat.steps.flatMap((st, s) => st.hits.map((h) => `${s}:${h.voice}`));

describe('seeding', () => {
  const vectors: Array<[string, number]> = [
    ['', 0x811c9dc5], ['a', 0xe40c292c], ['foobar', 0xbf9cf968], ['€', 0xa93e2c4b], ['😀', 0xcb31c4b8],
    ['house:1:generate:0', 0x9caa7981],
  ];
  it.each(vectors)('fnv1a32(%j)', (text, hash) => {
    expect(fnv1a32(text)).toBe(hash);
  });

  it('mulberry32 draws the reference sequence', () => {
    const rng = mulberry32(1);
    expect([rng(), rng(), rng()]).toEqual([0.6270739405881613, 0.002735721180215478, 0.5274470399599522]);
  });
});

describe('generateBeat', () => {
  it('the same genre, seed, options and voices give the same beat', () => {
    for (const genre of beatGenres) {
      const a = generateBeat(genre.id, voices, 42, { density: 0.8, fills: 0.7 });
      expect(generateBeat(genre.id, voices, 42, { density: 0.8, fills: 0.7 })).toEqual(a);
      expect(a.genre).toBe(genre.id);
      expect(a.seed).toBe(42);
      expect(a.steps).toHaveLength(16);
    }
    expect(hitKeys(generateBeat('house', voices, 1))).not.toEqual(hitKeys(generateBeat('house', voices, 2)));
  });

  it('never puts two sounds of one lane on a step, nor a sound without a role', () => {
    for (const genre of beatGenres) {
      for (let seed = 0; seed < 25; seed++) {
        const beat = generateBeat(genre.id, voices, seed, { density: 1, fills: 1 });
        for (const step of beat.steps) {
          const lanes = step.hits.map((h) => (h.voice - 1) % 4);
          expect(new Set(lanes).size).toBe(lanes.length);
          for (const h of step.hits) expect(roleOf(h.voice)).not.toBe('other');
        }
        const anchor = genre.anchor.step;
        expect(beat.steps[anchor].hits.some((h) => roleOf(h.voice) === 'kick'), `${genre.id} ${seed}`).toBe(true);
      }
    }
  });

  it('accents fall on hits: always under A, never under .', () => {
    for (let seed = 0; seed < 10; seed++) {
      const beat = generateBeat('boom-bap', voices, seed);
      const marks = 'A...a...A...a...';
      beat.steps.forEach((st, s) => {
        if (marks[s] === 'A') expect(st.accent).toBe(st.hits.length > 0);
        if (marks[s] === '.' || st.hits.length === 0) expect(st.accent).toBe(false);
      });
    }
  });

  it('rolls and fills come only with fills', () => {
    for (let seed = 0; seed < 20; seed++) {
      const plain = generateBeat('trap', voices, seed, { fills: 0 });
      expect(plain.steps.flatMap((s) => s.hits).every((h) => h.repeat === 1)).toBe(true);
    }
    const repeats = Array.from({ length: 20 }, (_, seed) => generateBeat('trap', voices, seed, { fills: 1 }))
      .flatMap((b) => b.steps.flatMap((s) => s.hits.map((h) => h.repeat)));
    expect(new Set(repeats.filter((r) => r > 1))).toEqual(new Set([2, 3, 4]));
  });

  it('busier density gives more hits; options outside 0..1 are clamped', () => {
    const count = (density: number) => Array.from({ length: 20 }, (_, seed) => generateBeat('techno', voices, seed, { density }))
      .reduce((n, b) => n + hitKeys(b).length, 0);
    expect(count(0.8)).toBeGreaterThan(count(0.25));
    expect(generateBeat('house', voices, 3, { density: 7, fills: -1 })).toEqual(generateBeat('house', voices, 3, { density: 1, fills: 0 }));
    expect(generateBeat('house', voices, 3, {})).toEqual(generateBeat('house', voices, 3, { density: 0.5, fills: 0.3 }));
  });

  it('refuses an unknown genre and a bad step count', () => {
    expect(() => generateBeat('polka', voices, 1)).toThrow('Unknown beat genre: polka');
    expect(() => generateBeat('house', voices, 1, { steps: 0 })).toThrow('steps must be a positive integer, got 0');
    expect(() => generateBeat('house', voices, 1, { steps: 2.5 })).toThrow('steps must be a positive integer, got 2.5');
  });

  it('every genre line is 16 steps', () => {
    for (const g of beatGenres) {
      for (const [, line] of [...g.lines, g.fill!]) expect(line).toHaveLength(16);
      expect(g.accent).toHaveLength(16);
    }
  });
});

describe('locks and variations', () => {
  const base = generateBeat('house', voices, 9, { density: 0.8 });

  it('keeps every locked hit, rest and accent', () => {
    const kickStep = base.steps.findIndex((s) => s.hits.some((h) => h.voice === 1));
    const restStep = base.steps.findIndex((s) => !s.hits.some((h) => h.voice === 6));
    const locks = [...lockStep(voices, 0), ...lockRow(voices, 'accent'), { step: kickStep, voice: 1 }, { step: restStep, voice: 6 }];
    for (let seed = 0; seed < 15; seed++) {
      const v = varyBeat(base, voices, locks, seed, { density: 0.8 });
      expect(v.genre).toBe('house');
      expect(v.steps[0].hits).toEqual(expect.arrayContaining(base.steps[0].hits));
      expect(v.steps[0].hits).toHaveLength(base.steps[0].hits.length);
      expect(v.steps.map((s) => s.accent)).toEqual(base.steps.map((s) => s.accent));
      expect(v.steps[kickStep].hits).toContainEqual(base.steps[kickStep].hits.find((h) => h.voice === 1));
      expect(v.steps[restStep].hits.some((h) => h.voice === 6)).toBe(false);
    }
  });

  it('lockStep and lockRow cover a step or a row', () => {
    expect(lockStep(voices.slice(0, 2), 5)).toEqual([{ step: 5, voice: 1 }, { step: 5, voice: 2 }, { step: 5, voice: 'accent' }]);
    expect(lockRow(voices, 3).map((l) => l.step)).toEqual(Array.from({ length: 16 }, (_, s) => s));
  });
});

describe('sets', () => {
  it('gives six beats, pairwise at least 4 apart, the same every time', () => {
    const set = beatSet('house', voices, 1);
    expect(set).toHaveLength(6);
    for (let i = 0; i < set.length; i++) for (let j = i + 1; j < set.length; j++) expect(beatDistance(set[i], set[j])).toBeGreaterThanOrEqual(4);
    expect(beatSet('house', voices, 1)).toEqual(set);
    expect(set[0].seed).toBe(1);
  });

  it('counts hits present in one beat only', () => {
    const a: Beat = { genre: 'house', seed: 0, steps: [{ hits: [{ voice: 1, repeat: 1 }, { voice: 2, repeat: 1 }], accent: false }] };
    const b: Beat = { genre: 'house', seed: 0, steps: [{ hits: [{ voice: 1, repeat: 3 }, { voice: 3, repeat: 1 }], accent: true }] };
    expect(beatDistance(a, b)).toBe(2);
    expect(beatDistance(a, a)).toBe(0);
  });
});

describe('beatToPattern', () => {
  it('writes each hit into its lane with its repeat as the fill', () => {
    const beat: Beat = { genre: 'house', seed: 0, steps: Array.from({ length: 32 }, () => ({ hits: [], accent: false })) };
    beat.steps[0] = { hits: [{ voice: 1, repeat: 1 }, { voice: 6, repeat: 3 }], accent: true };
    beat.steps[15] = { hits: [{ voice: 16, repeat: 20 }], accent: false };
    beat.steps[20] = { hits: [{ voice: 2, repeat: 1 }], accent: true };
    const p = beatToPattern(beat);
    expect(p.lanes[0][0]).toEqual({ instrument: 1, fill: 1, morph: null });
    expect(p.lanes[1][0]).toEqual({ instrument: 6, fill: 3, morph: null });
    expect(p.lanes[3][15]).toEqual({ instrument: 16, fill: 15, morph: null });
    expect(p.accents.filter(Boolean)).toHaveLength(1);
    expect(p.lanes.flat().filter((c) => c.instrument !== 0)).toHaveLength(3);
  });
});
