// What Make a Beat's panel computes besides the beats: timing, save targets, the 4-Bar Loop's
// room and its variation, and the panel's texts.
import { varyBeat, lockStep, type Beat, type BeatGenre, type BeatOptions, type BeatVoice } from '@kestrine/dsp';
import { tempoHint } from '../kit/tempo';

export const CHAIN_MAX = 16;
export const LOOP_ENTRIES = 4;

export const DENSITY_CHOICES = { sparse: 0.25, medium: 0.5, busy: 0.8 } as const;
export const FILL_CHOICES = { off: 0, some: 0.3, more: 0.7 } as const;

const two = (n: number) => String(n).padStart(2, '0');
const round = (x: number) => Math.floor(x + 0.5);

/** The genre's own timing: the middle of its tempo range and its swing in twelfths. */
export function genreTiming(genre: BeatGenre): { tempo: number; swing: number } {
  return { tempo: round((genre.tempo[0] + genre.tempo[1]) / 2), swing: round(genre.swing * 12) };
}

export interface SaveTarget {
  number: number;
  empty: boolean;
  label: string;
}

/** Patterns 1..16, empty ones first, each group in order; the first is the default. */
export function saveTargets(patternEmpty: readonly boolean[]): SaveTarget[] {
  const all = Array.from({ length: 16 }, (_, i) => ({ number: i + 1, empty: patternEmpty[i] ?? true }));
  return [...all.filter((t) => t.empty), ...all.filter((t) => !t.empty)].map((t) => ({
    ...t,
    label: `Pattern ${two(t.number)} ${t.empty ? '(empty)' : '(has steps)'}`,
  }));
}

export type LoopOffer = { offered: true } | { offered: false; reason: string };

/** A 4-Bar Loop needs four free chain entries and a second pattern. */
export function loopOffer(chainLength: number, hasSecondPattern: boolean): LoopOffer {
  const room = Math.max(0, CHAIN_MAX - chainLength);
  if (room < LOOP_ENTRIES) return { offered: false, reason: beatTexts.loopNoRoom(room) };
  if (!hasSecondPattern) return { offered: false, reason: beatTexts.loopNeedsTwo };
  return { offered: true };
}

/** Pattern B of a 4-Bar Loop: bars 1..12 kept, a fuller fill, the next seed. */
export function loopVariation(beat: Beat, voices: readonly BeatVoice[], options: BeatOptions = {}): Beat {
  const locks = Array.from({ length: 12 }, (_, step) => lockStep(voices, step)).flat();
  const fills = Math.min(1, (options.fills ?? 0.3) + 0.4);
  return varyBeat(beat, voices, locks, (beat.seed + 1) >>> 0, { ...options, fills });
}

function swingWords(genre: BeatGenre): string {
  if (genre.swing <= 0) return 'no swing';
  if (genre.swing <= 0.25) return 'light swing';
  return `swing ${genreTiming(genre).swing}`;
}

const lowerFirst = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);

export const beatTexts = {
  title: 'Make a Beat',
  intro: 'Beats for the sounds in the Studio. Nothing changes until you save.',
  set: (n: number) => `Set ${n}`,
  previousSet: 'Previous Set',
  anotherSet: 'Another Set',
  lockedStay: (n: number) => `${n === 1 ? '1 locked step stays' : `${n} locked steps stay`} in every beat of the next set.`,
  unlockAll: 'Unlock All',
  beat: (n: number) => `Beat ${n}`,
  play: 'Play',
  stop: 'Stop',
  lockHelp: "Tap a step to lock it, or a sound's name to lock its row. A locked rest stays empty.",
  lanesShared: (count: number) =>
    `${['', 'One lane holds', 'Two lanes hold', 'Three lanes hold', 'Four lanes hold'][count]} more than one main role, so those sounds take turns. `,
  guessedFromNames: 'I guessed the roles from the sound names.',
  guessedFromHouseKit: "The sound names don't say what they are, so each sound has the role of the House Kit sound in its place.",
  editRoles: 'Edit Roles',
  droppedLocks: (n: number) => `I dropped ${n} locked steps on sounds whose role changed.`,
  useTiming: (tempo: number, swing: number) => `Use ${tempo} BPM${swing > 0 ? `, Swing ${swing}` : ''}`,
  timing: (genre: BeatGenre, studioTempo: number, studioSwing: number) =>
    `${genre.label} usually sits around ${genreTiming(genre).tempo} BPM with ${swingWords(genre)}. The Studio is at ${studioTempo} BPM, swing ${studioSwing}.`,
  timingNote: "Changes the Studio's tempo and swing while you listen and when you save. Off keeps yours.",
  onDevice: (tempo: number, swing: number) =>
    `On your PO\u201132: ${lowerFirst(tempoHint(tempo))}${swing > 0 ? `, then hold bpm and turn A to swing ${swing}.` : '.'}`,
  tempoNote: "Tempo and swing aren't part of a pattern. Your PO\u201132 keeps one tempo and one swing for everything, so a pattern sent on its own plays at whatever it's set to.",
  onePattern: '1 Pattern',
  fourBarLoop: '4-Bar Loop',
  toPattern: (n: number, empty: boolean) => `To Pattern ${two(n)} ${empty ? '(empty)' : '(has steps)'}`,
  loopDescription: (beat: number, a: number, b: number, chainLength: number) =>
    `Beat ${beat} plays three times, then a variation with a fill in bar 4. It uses Patterns ${two(a)} and ${two(b)} and adds ${two(a)}, ${two(a)}, ${two(a)}, ${two(b)} to the end of your chain (${chainLength + LOOP_ENTRIES} of 16).`,
  loopNoRoom: (room: number) => `A 4-Bar Loop adds four chain entries, and your chain has room for ${room}.`,
  loopNeedsTwo: 'A 4-Bar Loop needs two patterns.',
  saveTo: (n: number) => `Save to Pattern ${two(n)}`,
  saveToBoth: (a: number, b: number) => `Save to ${two(a)} and ${two(b)}`,
  chooseBeat: 'Choose a beat to save it.',
  cancel: 'Cancel',
  replaceTitle: (n: number) => `Replace Pattern ${two(n)}?`,
  replaceBothTitle: (a: number, b: number) => `Replace Patterns ${two(a)} and ${two(b)}?`,
  replaceBody: (patterns: string, beat: number, two_: boolean) =>
    `${patterns} ${two_ ? 'have' : 'has'} steps. Saving puts Beat ${beat} there instead. You can undo it straight after.`,
  replaceAction: (n: number) => `Replace Pattern ${two(n)}`,
  replaceBoth: 'Replace Both',
  keepAction: (n: number) => `Keep Pattern ${two(n)}`,
  keepBoth: 'Keep Both',
  savedOne: (beat: number, n: number) => `Saved Beat ${beat} to Pattern ${two(n)}.`,
  savedLoop: (beat: number, a: number, b: number) =>
    `Saved Beat ${beat} to Patterns ${two(a)} and ${two(b)} and added them to the chain.`,
  roles: 'Roles',
  backToPanel: 'Back to Make a Beat',
  rolesIntro: "Roles tell me what each sound is for. I guessed them from the names; change any that are wrong. Each lane is a column of pads on your PO\u201132 and plays one sound per step.",
  lane: (n: number, sounds: readonly number[]) =>
    `Lane ${n}, sounds ${sounds.slice(0, -1).join(', ')} and ${sounds[sounds.length - 1]}`,
  roleFor: (n: number, name: string) => `Role for ${two(n)} ${name}`,
  takeTurns: (roles: string) => `${roles} take turns: a beat never puts two of them on one step.`,
  othersOut: 'Other sounds stay out of every beat. Roles stay with this kit until you close the app, and a change here makes a new set.',
  resetGuesses: 'Reset to My Guesses',
  done: 'Done',
} as const;
