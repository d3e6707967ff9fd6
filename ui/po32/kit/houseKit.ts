// The House Kit: the sixteen factory sounds and nine patterns every new Studio starts with.
import { PARAM_KEYS, type Params } from '../client/params';
import { emptyPattern, laneOf, STEPS, type Pattern } from './pattern';

export interface SoundRecord {
  instrument: number;
  left: Params;
  right: Params;
  /** Semitones -15..15, present only when not 0. */
  pitch?: number;
}

export const HOUSE_KIT_NAME = 'House Kit';
export const HOUSE_KIT_TEMPO = 124;
export const HOUSE_KIT_SWING = 0;
/** Pattern numbers 1..16. */
export const HOUSE_KIT_CHAIN: readonly number[] = [1, 1, 2, 1, 3, 3, 1, 4];

export const houseKitNames: readonly string[] = [
  'Kick', 'Kick Short', 'Snare', 'Clap', 'Rim', 'Closed Hat', 'Open Hat', 'Ride',
  'Low Tom', 'Mid Tom', 'High Tom', 'Crash', 'Cowbell', 'Shaker', 'Clave', 'Sub Boom',
];

// A end in the order of PARAM_KEYS; B end = A with these changes.
const SOUNDS: ReadonlyArray<readonly [string, Partial<Params>]> = [
  ['0 0.138324 0 0.604304 0 0.710346 0.788675 1 0.69897 0.16902 0 0 0.058697 0.35 0.2 0.181356 0.5375 0.840984 0.2 0.2 0.1',
    { oscFreq: 0.126737, oscDcy: 0.680464, modAmt: 0.806186, distAmt: 0.35, level: 0.83198 }],
  ['0 0.154133 0 0.492374 0 0.811023 0.806186 1 0.76701 0.16902 0 0 0 0.38 0.3 0.217738 0.525 0.841388 0.2 0.2 0.1',
    { oscFreq: 0.168383, oscDcy: 0.447474, distAmt: 0.5, level: 0.846817 }],
  ['0.5 0.325908 0 0.418424 0 0.872881 0.661374 0.5 0.76701 0.139794 0 0 0.492374 0.48 0.1 0.825707 0.55 0.781779 0.2 0.2 0',
    { oscFreq: 0.340396, nenvDcy: 0.53402, level: 0.771977 }],
  ['0 0.566323 0 0 0 0.792308 0.5 0.5 0.580121 0.279588 1 0 0.518768 1 0 0.69897 0.5375 0.719843 0.2 0.2 0',
    { nfilFrq: 0.615033, level: 0.685311 }],
  ['0.5 0.471658 0 0.217738 0 1 0.75 0.5 0.69897 0.320412 0 0 0.100343 0.45 0 0.64314 0.575 0.723968 0.2 0.2 0',
    { oscFreq: 0.492374, oscDcy: 0.259384, level: 0.728645 }],
  ['0 0.774073 0 0.200687 0.5 0.964572 0.895285 1 0.825707 0.235218 0 0 0.318081 0.75 0 0.899657 0.55 0.682356 0.25 0.25 0',
    { nenvDcy: 0.246788, level: 0.690889 }],
  ['0 0.774073 0 0.492374 0.5 0.964572 0.895285 1 0.825707 0.235218 0 0 0.580121 0.75 0 0.899657 0.55 0.638876 0.25 0.25 0',
    { oscDcy: 0.551071, nenvDcy: 0.651414, level: 0.631326 }],
  ['0 0.743483 0 0.651414 0 0.792308 0.5 1 0.848023 0.190849 0 0 0.725364 0.55 0 0.884404 0.5375 0.614536 0.2 0.2 0',
    { oscFreq: 0.686899, oscDcy: 0.715376, nenvDcy: 0.69306, mix: 0.35, level: 0.669622 }],
  ['0 0.225565 0 0.580121 0 0.578651 0.644338 0 0.551071 0.180618 0 0 0.382043 0.18 0.1 0.333333 0.5 0.824871 0.2 0.2 0',
    { oscFreq: 0.259012, level: 0.825348 }],
  ['0 0.276435 0 0.551071 0 0.578651 0.644338 0 0.551071 0.180618 0 0 0.382043 0.18 0.1 0.333333 0.5 0.818262 0.2 0.2 0',
    { oscFreq: 0.309882, level: 0.817279 }],
  ['0 0.325908 0 0.526595 0 0.578651 0.644338 0 0.551071 0.180618 0 0 0.382043 0.18 0.1 0.333333 0.5 0.809295 0.2 0.2 0',
    { oscFreq: 0.359356, level: 0.808746 }],
  ['0 0.730111 0 0.666667 0.5 0.982078 0.956435 1 0.799313 0.15563 0 0 0.76701 0.9 0 0.867353 0.5375 0.65907 0.2 0.2 0',
    { oscDcy: 0.651414, nenvDcy: 0.69306, level: 0.662637 }],
  ['1 0.482386 0 0.492374 0.5 0.905422 0.625 1 0.799313 0.16902 0 0 0.333333 0 0 0.53402 0.6 0.675213 0.2 0.2 0',
    { oscFreq: 0.492374, level: 0.671647 }],
  ['0 0.23299 0 0.492374 0 0.792308 0.5 1 0.813111 0.180618 0.5 0.27465 0.281699 1 0 0.884404 0.525 0.637968 0.2 0.2 0',
    { nenvAtk: 0.34156, nenvDcy: 0.347131, level: 0.638475 }],
  ['0 0.69897 0 0.217738 0 0.792308 0.5 1 0.799313 0.16902 0 0 0.333333 0 0 0.566323 0.5 0.749931 0.2 0.2 0',
    { oscFreq: 0.680464, level: 0.748916 }],
  ['0 0.110813 0 0.751758 0 0.872881 0.676777 1 0.799313 0.16902 0 0 0.333333 0 0.15 0.566323 0.5 0.828858 0.2 0.2 0.1',
    { oscDcy: 0.799313, distAmt: 0.45, level: 0.878378 }],
];

/** A fresh copy of the 16 sounds. */
export function houseKitSounds(): SoundRecord[] {
  return SOUNDS.map(([a, changes], i) => {
    const values = a.split(' ').map(Number);
    const left = {} as Params;
    PARAM_KEYS.forEach((key, k) => {
      left[key] = values[k];
    });
    return { instrument: i + 1, left, right: { ...left, ...changes } as Params };
  });
}

const ALL = Array.from({ length: STEPS }, (_, s) => s);
const ODD = ALL.filter((s) => s % 2 === 1);
const EVEN = ALL.filter((s) => s % 2 === 0);
const HATS = [0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15];
const QUARTERS = [0, 4, 8, 12];
const OFFBEATS = [2, 6, 10, 14];

interface FactoryPattern {
  name: string;
  tempo: number;
  sounds: Record<string, readonly number[]>;
  accents: readonly number[];
}

const PATTERNS: readonly FactoryPattern[] = [
  { name: 'House', tempo: 124, accents: QUARTERS,
    sounds: { Kick: QUARTERS, Clap: [4, 12], Snare: [12], 'Closed Hat': HATS, 'Open Hat': OFFBEATS } },
  { name: 'House Variation', tempo: 124, accents: QUARTERS,
    sounds: { Kick: QUARTERS, Rim: [3, 10], Clap: [4, 12, 15], Snare: [12], 'Closed Hat': HATS, 'Open Hat': OFFBEATS } },
  { name: 'House Breakdown', tempo: 124, accents: [4, 12],
    sounds: { 'Sub Boom': [0], Clap: [4, 12], Shaker: ALL, 'Open Hat': OFFBEATS } },
  { name: 'House Fill', tempo: 124, accents: QUARTERS,
    sounds: { Kick: QUARTERS, Clap: [4, 12], Snare: [12], 'Closed Hat': [0, 1, 3, 4, 5, 7, 8, 9], 'Open Hat': [2, 6],
      'High Tom': [10], 'Mid Tom': [11, 13], 'Low Tom': [14, 15] } },
  { name: 'Hip Hop', tempo: 80, accents: [4, 12],
    sounds: { Kick: [0, 7, 10], 'Sub Boom': [0, 10], Snare: [4, 12], 'Closed Hat': EVEN, Rim: [15] } },
  { name: 'Disco', tempo: 120, accents: OFFBEATS,
    sounds: { Kick: QUARTERS, 'Open Hat': OFFBEATS, Clap: [4, 12], 'Closed Hat': ODD, Cowbell: [3, 11], Clave: [7, 15] } },
  { name: 'Tencho', tempo: 140, accents: QUARTERS,
    sounds: { Kick: QUARTERS, Rim: [3, 10], 'Low Tom': [15], 'Closed Hat': ALL, Ride: OFFBEATS, Clap: [4, 12] } },
  { name: 'Half-Time', tempo: 70, accents: [8],
    sounds: { Kick: [0, 11], Snare: [8], Clap: [8], Shaker: ODD, Ride: [0, 4, 12] } },
  { name: 'Drum and Bass', tempo: 172, accents: [4, 12],
    sounds: { Kick: [0, 10], 'Sub Boom': [0, 10], Snare: [4, 7, 12], 'Closed Hat': EVEN } },
];

function build(p: FactoryPattern): Pattern {
  const pattern = emptyPattern();
  // Ascending sound order, so a higher-numbered sound would win a shared step of its lane.
  const sounds = Object.entries(p.sounds)
    .map(([name, steps]) => [houseKitNames.indexOf(name) + 1, steps] as const)
    .sort((a, b) => a[0] - b[0]);
  for (const [instrument, steps] of sounds) {
    for (const s of steps) pattern.lanes[laneOf(instrument)][s] = { instrument, fill: 1, morph: null };
  }
  for (const s of p.accents) pattern.accents[s] = true;
  pattern.tempo = p.tempo;
  return pattern;
}

/** The nine factory patterns, fresh records, each with its tempo. */
export function houseKitPatterns(): Pattern[] {
  return PATTERNS.map(build);
}

const STYLE_INDEXES = [4, 5, 6, 7, 8];

function samePlaying(a: Pattern, b: Pattern): boolean {
  for (let l = 0; l < 4; l++) {
    for (let s = 0; s < STEPS; s++) {
      const x = a.lanes[l]?.[s];
      const y = b.lanes[l][s];
      if (!x || x.instrument !== y.instrument) return false;
      // Fill and morph only matter where a sound plays.
      if (y.instrument !== 0 && (x.fill !== y.fill || (x.morph ?? null) !== y.morph)) return false;
    }
  }
  return b.accents.every((v, s) => (a.accents[s] ?? false) === v);
}

// The factory patterns as built, kept for comparing only (never handed out).
let asShipped: Pattern[] | null = null;

/** The factory name of patterns 5..9 (index 4..8) while they play exactly as shipped, else null. */
export function houseKitPatternName(index: number, pattern: Pattern): string | null {
  if (!STYLE_INDEXES.includes(index)) return null;
  asShipped ??= PATTERNS.map(build);
  return samePlaying(pattern, asShipped[index]) ? PATTERNS[index].name : null;
}

/** The pattern's style as the Studio shows it: the factory name in capitals, "DNB" for Drum and Bass. */
export function patternStyle(index: number, pattern: Pattern): string | null {
  const name = houseKitPatternName(index, pattern);
  if (name === null) return null;
  return name === 'Drum and Bass' ? 'DNB' : name.toUpperCase();
}
