// Make a Beat's generator: seeded, so the same genre, seed, options and voices always give
// the same beat. A PO-32 lane plays one sound per step, so one step never holds two sounds
// of one lane.
import { beatGenre, type BeatGenre, type BeatRole } from './beatGenres';

export const BEAT_ROLES: readonly BeatRole[] = ['kick', 'snare', 'hat', 'perc', 'bass', 'other'];
export const BEAT_ROLE_LABELS: Record<BeatRole, string> = {
  kick: 'Kick', snare: 'Snare', hat: 'Hat', perc: 'Perc', bass: 'Bass', other: 'Other',
};
/** Which role picks its sound first on a step. */
const ASSIGNMENT_ORDER: readonly BeatRole[] = ['kick', 'snare', 'bass', 'hat', 'perc', 'other'];

export interface BeatVoice {
  /** Sound number 1..16. */
  id: number;
  role: BeatRole;
  /** The lane, (id - 1) mod 4. */
  group: number;
}

export interface BeatHit {
  voice: number;
  repeat: number;
}

export interface BeatStep {
  hits: BeatHit[];
  accent: boolean;
}

export interface Beat {
  genre: string;
  seed: number;
  steps: BeatStep[];
}

export interface BeatLock {
  step: number;
  voice: number | 'accent';
}

export interface BeatOptions {
  density?: number;
  fills?: number;
  steps?: number;
  maxRepeat?: number;
}

export const BEAT_STEPS = 16;
export const MAX_ATTEMPTS = 8;
export const TOO_DENSE = 2.5;
export const TOO_SPARSE = 0.25;
export const BEAT_SET_SIZE = 6;
export const MIN_BEAT_DISTANCE = 4;
export const MAX_REPEAT = 15;
const SET_STRIDE = 2654435761;

/** 32-bit FNV-1a over the text's UTF-16 code units. */
export function fnv1a32(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

/** mulberry32: numbers in [0, 1) from a 32-bit state. */
export function mulberry32(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let z = Math.imul(s ^ (s >>> 15), s | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

interface Settings {
  density: number;
  fills: number;
  steps: number;
  maxRepeat: number;
}

const unit = (v: number | undefined, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : fallback;

function settings(options: BeatOptions | undefined, steps = BEAT_STEPS): Settings {
  const n = options?.steps ?? steps;
  if (!Number.isInteger(n) || n <= 0) throw new Error(`steps must be a positive integer, got ${n}`);
  return {
    density: unit(options?.density, 0.5),
    fills: unit(options?.fills, 0.3),
    steps: n,
    maxRepeat: options?.maxRepeat ?? MAX_REPEAT,
  };
}

function genreOf(id: string) {
  const genre = beatGenre(id);
  if (!genre) throw new Error(`Unknown beat genre: ${id}`);
  return genre;
}

/** What is locked on one step: voices with their hit (null = a locked rest) and the accent. */
interface StepLocks {
  voices: Map<number, BeatHit | null>;
  accent?: boolean;
}

interface HitRequest {
  role: BeatRole;
  second: boolean;
  repeat: number;
}

function voicesByRole(voices: readonly BeatVoice[]): Map<BeatRole, BeatVoice[]> {
  const map = new Map<BeatRole, BeatVoice[]>();
  for (const v of [...voices].sort((a, b) => a.id - b.id)) {
    if (v.role === 'other') continue;
    const list = map.get(v.role);
    if (list) list.push(v);
    else map.set(v.role, [v]);
  }
  return map;
}

const laneOf = (voice: number) => (voice - 1) % 4;

function attempt(
  genre: BeatGenre, byRole: Map<BeatRole, BeatVoice[]>, rng: () => number, s: Settings, seed: number,
  locks: ReadonlyArray<StepLocks | undefined>,
): Beat {
  const maybe = 0.35 + 0.6 * s.density;
  const rare = 0.6 * s.density;
  const fillOn = rng() < s.fills && genre.fill !== null;
  const steps: BeatStep[] = [];
  for (let step = 0; step < s.steps; step++) {
    const pos = step % BEAT_STEPS;
    const lines = fillOn && step >= s.steps - BEAT_STEPS ? [...genre.lines, genre.fill!] : genre.lines;
    const requests: HitRequest[] = [];
    for (const [role, pattern] of lines) {
      const symbol = pattern[pos];
      let hit: boolean;
      if (symbol === 'X' || symbol === 'V') hit = true;
      else if (symbol === 'x' || symbol === 'v' || symbol === 'r') hit = rng() < maybe;
      else if (symbol === 'o') hit = rng() < rare;
      else hit = false;
      if (!hit) continue;
      let repeat = 1;
      if (symbol === 'r' && s.maxRepeat > 1 && rng() < s.fills) repeat = Math.min(s.maxRepeat, 2 + Math.floor(rng() * 3));
      requests.push({ role, second: symbol === 'V' || symbol === 'v', repeat });
    }
    const accentDraw = rng();

    const hits: BeatHit[] = [];
    const usedVoices = new Set<number>();
    const usedLanes = new Set<number>();
    const lock = locks[step];
    if (lock) {
      for (const [voice, hit] of lock.voices) {
        usedVoices.add(voice);
        if (hit) {
          hits.push({ voice: hit.voice, repeat: hit.repeat });
          usedLanes.add(laneOf(voice));
        }
      }
    }
    requests.sort((a, b) => ASSIGNMENT_ORDER.indexOf(a.role) - ASSIGNMENT_ORDER.indexOf(b.role));
    for (const request of requests) {
      const list = byRole.get(request.role);
      if (!list || list.length === 0) continue;
      const preferred = request.second ? Math.min(1, list.length - 1) : 0;
      const candidates = [list[preferred], ...list.filter((_, i) => i !== preferred)];
      const voice = candidates.find((v) => !usedVoices.has(v.id) && !usedLanes.has(v.group));
      if (!voice) continue;
      hits.push({ voice: voice.id, repeat: request.repeat });
      usedVoices.add(voice.id);
      usedLanes.add(voice.group);
    }

    const symbol = genre.accent[pos];
    const accent = lock?.accent !== undefined
      ? lock.accent
      : hits.length > 0 && (symbol === 'A' || (symbol === 'a' && accentDraw < 0.5));
    steps.push({ hits, accent });
  }
  return { genre: genre.id, seed, steps };
}

type Problem = 'lane-clash' | 'no-anchor' | 'too-dense' | 'too-sparse';

function problems(beat: Beat, genre: BeatGenre, voices: readonly BeatVoice[], locks: ReadonlyArray<StepLocks | undefined>): Problem[] {
  const found: Problem[] = [];
  const roleOf = new Map(voices.map((v) => [v.id, v.role]));
  let total = 0;
  for (const step of beat.steps) {
    total += step.hits.length;
    const lanes = new Set(step.hits.map((h) => laneOf(h.voice)));
    if (lanes.size < step.hits.length && !found.includes('lane-clash')) found.push('lane-clash');
  }
  const { role, step } = genre.anchor;
  if (step < beat.steps.length) {
    const anchored = beat.steps[step].hits.some((h) => roleOf.get(h.voice) === role);
    const free = voices.some((v) => v.role === role && !locks[step]?.voices.has(v.id));
    if (!anchored && free) found.push('no-anchor');
  }
  const perStep = total / beat.steps.length;
  if (perStep > TOO_DENSE) found.push('too-dense');
  if (perStep < TOO_SPARSE) found.push('too-sparse');
  return found;
}

function attempts(
  genre: BeatGenre, voices: readonly BeatVoice[], seed: number, mode: string, s: Settings,
  locks: ReadonlyArray<StepLocks | undefined>,
): Beat {
  const byRole = voicesByRole(voices);
  let beat!: Beat;
  for (let n = 0; n < MAX_ATTEMPTS; n++) {
    const rng = mulberry32(fnv1a32(`${genre.id}:${seed}:${mode}:${n}`));
    beat = attempt(genre, byRole, rng, s, seed, locks);
    if (problems(beat, genre, voices, locks).every((p) => p === 'lane-clash')) return beat;
  }
  return beat;
}

export function generateBeat(genreId: string, voices: readonly BeatVoice[], seed: number, options?: BeatOptions): Beat {
  const genre = genreOf(genreId);
  return attempts(genre, voices, seed >>> 0, 'generate', settings(options), []);
}

/** A new beat of the same genre that keeps every lock (locked hits, locked rests, locked accents). */
export function varyBeat(
  beat: Beat, voices: readonly BeatVoice[], locks: readonly BeatLock[], seed: number, options?: BeatOptions,
): Beat {
  const genre = genreOf(beat.genre);
  const s = settings(options, beat.steps.length);
  const perStep: Array<StepLocks | undefined> = [];
  for (const lock of locks) {
    if (!Number.isInteger(lock.step) || lock.step < 0 || lock.step >= s.steps) continue;
    const entry: StepLocks = (perStep[lock.step] ??= { voices: new Map() });
    const base = beat.steps[lock.step];
    if (lock.voice === 'accent') {
      entry.accent = base?.accent ?? false;
    } else {
      const hit = base?.hits.find((h) => h.voice === lock.voice);
      entry.voices.set(lock.voice, hit ? { voice: hit.voice, repeat: hit.repeat } : null);
    }
  }
  // Locked hits keep the base beat's order on their step.
  perStep.forEach((entry, step) => {
    if (!entry) return;
    const order = (voice: number) => {
      const i = beat.steps[step]?.hits.findIndex((h) => h.voice === voice) ?? -1;
      return i < 0 ? Infinity : i;
    };
    entry.voices = new Map([...entry.voices].sort((a, b) => order(a[0]) - order(b[0])));
  });
  return attempts(genre, voices, seed >>> 0, `vary:${beat.seed}`, s, perStep);
}

/** The locks of every voice and of the accent on one step. */
export function lockStep(voices: readonly BeatVoice[], step: number): BeatLock[] {
  return [...voices.map((v) => ({ step, voice: v.id })), { step, voice: 'accent' as const }];
}

/** The locks of one voice (or the accent row) on every step. */
export function lockRow(_voices: readonly BeatVoice[], voice: number | 'accent', steps = BEAT_STEPS): BeatLock[] {
  return Array.from({ length: steps }, (_, step) => ({ step, voice }));
}

/** How many step-and-voice hits one beat has that the other has not. */
export function beatDistance(a: Beat, b: Beat): number {
  const keys = (beat: Beat) => new Set(beat.steps.flatMap((st, s) => st.hits.map((h) => `${s}:${h.voice}`)));
  const ka = keys(a);
  const kb = keys(b);
  let d = 0;
  for (const k of ka) if (!kb.has(k)) d++;
  for (const k of kb) if (!ka.has(k)) d++;
  return d;
}

/** Up to `size` beats, pairwise at least MIN_BEAT_DISTANCE apart. */
export function beatSet(genreId: string, voices: readonly BeatVoice[], seed: number, options?: BeatOptions, size = BEAT_SET_SIZE): Beat[] {
  const kept: Beat[] = [];
  for (let l = 0; l < 4 * size && kept.length < size; l++) {
    const beat = generateBeat(genreId, voices, (seed + Math.imul(l, SET_STRIDE)) >>> 0, options);
    if (kept.every((k) => beatDistance(k, beat) >= MIN_BEAT_DISTANCE)) kept.push(beat);
  }
  return kept;
}

export interface BeatCell {
  instrument: number;
  fill: number;
  morph: null;
}

export interface BeatPattern {
  lanes: BeatCell[][];
  accents: boolean[];
}

/** The beat as a Studio pattern: each hit in its sound's lane; steps past 16 are left out. */
export function beatToPattern(beat: Beat): BeatPattern {
  const lanes = Array.from({ length: 4 }, () =>
    Array.from({ length: BEAT_STEPS }, (): BeatCell => ({ instrument: 0, fill: 1, morph: null })));
  const accents = Array.from({ length: BEAT_STEPS }, (_, s) => beat.steps[s]?.accent ?? false);
  beat.steps.slice(0, BEAT_STEPS).forEach((step, s) => {
    for (const hit of step.hits) {
      lanes[laneOf(hit.voice)][s] = { instrument: hit.voice, fill: Math.min(15, Math.max(1, Math.round(hit.repeat))), morph: null };
    }
  });
  return { lanes, accents };
}
