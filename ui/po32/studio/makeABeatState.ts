// Make a Beat's panel state: sets, locks, roles and what a save writes. Pure, so the panel
// stays layout and wiring. Remembered until the application closes.
import {
  beatSet, beatToPattern, lockRow, varyBeat, beatGenre, type Beat, type BeatLock, type BeatRole, type BeatVoice,
} from '@kestrine/dsp';
import { DENSITY_CHOICES, FILL_CHOICES, beatVoices, genreTiming, guessRoles, loopVariation } from '../makeABeat';
import type { BeatToSave } from './studioController';

export type DensityChoice = keyof typeof DENSITY_CHOICES;
export type FillChoice = keyof typeof FILL_CHOICES;

export interface BeatSetState {
  number: number;
  /** Set with locks: the beat the variations come from. */
  base: Beat | null;
  locks: BeatLock[];
}

export interface PanelMemory {
  genre: string;
  density: DensityChoice;
  fills: FillChoice;
  current: BeatSetState;
  history: BeatSetState[];
  /** The locks being edited (for the next set), per kit. */
  locks: BeatLock[];
  kitKey: string;
}

const memory = new Map<string, BeatRole[]>();
let panel: PanelMemory | null = null;

export const kitKeyOf = (names: readonly string[]): string => names.join('\u0000');

/** The panel's remembered choices; locks are kept only for the same kit. */
export function panelMemory(names: readonly string[]): PanelMemory {
  const kitKey = kitKeyOf(names);
  panel ??= { genre: 'house', density: 'medium', fills: 'some', current: { number: 1, base: null, locks: [] }, history: [], locks: [], kitKey };
  if (panel.kitKey !== kitKey) panel = { ...panel, locks: [], current: { ...panel.current, base: null, locks: [] }, history: [], kitKey };
  return panel;
}

export function rememberPanel(next: PanelMemory): void {
  panel = next;
}

/** The user's role edits for this set of names, else the guesses. */
export function rolesFor(names: readonly string[]): { roles: BeatRole[]; fromHouseKit: boolean; edited: boolean } {
  const guess = guessRoles(names);
  const edited = memory.get(kitKeyOf(names));
  return edited ? { roles: [...edited], fromHouseKit: guess.fromHouseKit, edited: true } : { ...guess, edited: false };
}

export function rememberRoles(names: readonly string[], roles: BeatRole[] | null): void {
  if (roles) memory.set(kitKeyOf(names), [...roles]);
  else memory.delete(kitKeyOf(names));
}

export function beatOptions(density: DensityChoice, fills: FillChoice) {
  return { density: DENSITY_CHOICES[density], fills: FILL_CHOICES[fills] };
}

/** The six beats of a set: a plain set, or variations of the base keeping the set's locks. */
export function beatsOf(genre: string, voices: readonly BeatVoice[], set: BeatSetState, options: { density: number; fills: number }): Beat[] {
  if (voices.length === 0) return [];
  if (set.locks.length > 0 && set.base) {
    return Array.from({ length: 6 }, (_, u) => varyBeat(set.base!, voices, set.locks, set.number * 6 + u, options));
  }
  return beatSet(genre, voices, set.number, options);
}

const same = (a: BeatLock, b: BeatLock) => a.step === b.step && a.voice === b.voice;

/** Toggles a group of locks: a group already fully locked is unlocked, else all of it is locked. */
export function toggleLocks(locks: readonly BeatLock[], group: readonly BeatLock[]): BeatLock[] {
  const all = group.every((g) => locks.some((l) => same(l, g)));
  if (all) return locks.filter((l) => !group.some((g) => same(l, g)));
  return [...locks, ...group.filter((g) => !locks.some((l) => same(l, g)))];
}

export const rowLocks = (voices: readonly BeatVoice[], voice: number | 'accent') => lockRow(voices, voice);

export function isLocked(locks: readonly BeatLock[], step: number, voice: number | 'accent'): boolean {
  return locks.some((l) => l.step === step && l.voice === voice);
}

/** Locks on sounds whose role changed are dropped. */
export function dropChangedLocks(locks: readonly BeatLock[], before: readonly BeatRole[], after: readonly BeatRole[]): { locks: BeatLock[]; dropped: number } {
  const kept = locks.filter((l) => l.voice === 'accent' || before[l.voice - 1] === after[l.voice - 1]);
  return { locks: kept, dropped: locks.length - kept.length };
}

export function timingOf(genreId: string, useGenre: boolean, studioTempo: number, studioSwing: number): { tempo: number; swing: number } {
  const genre = beatGenre(genreId);
  if (!useGenre || !genre) return { tempo: studioTempo, swing: studioSwing };
  return genreTiming(genre);
}

/** What saving writes: one pattern, or a 4-Bar Loop's A and B with A, A, A, B appended. */
export function beatsToSave(
  beat: Beat, voices: readonly BeatVoice[], options: { density: number; fills: number }, tempo: number, loop: { a: number; b: number } | null, target: number,
): { beats: BeatToSave[]; append?: number[] } {
  const patternOf = (b: Beat) => ({ ...beatToPattern(b), tempo });
  if (!loop) return { beats: [{ target, pattern: patternOf(beat) }] };
  const variation = loopVariation(beat, voices, options);
  return {
    beats: [{ target: loop.a, pattern: patternOf(beat) }, { target: loop.b, pattern: patternOf(variation) }],
    append: [loop.a, loop.a, loop.a, loop.b],
  };
}

export { beatVoices };
