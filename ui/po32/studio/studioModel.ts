// The Studio's undo-tracked document (kit, names, patterns, chain, tempo, swing) and the pure
// operations over it. Everything here returns fresh records; the controller swaps them in.
import { PARAM_KEYS, defaultParams, type Params, type StepInput } from '../client';
import {
  HOUSE_KIT_CHAIN, HOUSE_KIT_SWING, HOUSE_KIT_TEMPO, emptyCell, emptyPattern, houseKitNames, houseKitPatterns,
  houseKitSounds, laneOf, type Pattern, type SoundRecord, type StepCell,
} from '../kit';

export const SOUNDS = 16;
export const STEPS = 16;
export const LANES = 4;
export const PATTERNS = 16;
export const CHAIN_MAX = 16;
export const PITCH_RANGE = 15;
export const MAX_WAITING = 3;
/** One semitone of a frequency parameter: oscFreq, nfilFrq and eqFreq map to 20 x 1000^v Hz. */
export const SEMITONE = 1 / (12 * Math.log2(1000));
export const PITCHED_KEYS = ['oscFreq', 'nfilFrq', 'eqFreq'] as const;

/** What undo and redo restore. */
export interface StudioDoc {
  kit: SoundRecord[];
  names: string[];
  patterns: Pattern[];
  /** Pattern numbers 1..16. */
  chain: number[];
  tempo: number;
  swing: number;
}

export interface SnapshotPattern {
  patternNumber: number;
  lanes: StepCell[][];
  accents: boolean[];
  tempo?: number;
}

export interface SnapshotInstrument extends SoundRecord {
  /** Only in snapshots assembled from a device backup: sending uses it, loading ignores it. */
  morph?: number;
}

export interface StudioSnapshot {
  version: 1;
  instruments: SnapshotInstrument[];
  /** Absent in snapshots from a device: loading then keeps the Studio's names. */
  names?: string[];
  patterns: SnapshotPattern[];
  patternChain?: number[];
  tempo: number;
  swing: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isWhole = (v: unknown): v is number => isFiniteNumber(v) && Number.isInteger(v);

// ---- copies ------------------------------------------------------------------------------

export function copyParams(p: Params): Params {
  return { ...p };
}

export function copySound(s: SoundRecord): SoundRecord {
  const out: SoundRecord = { instrument: s.instrument, left: copyParams(s.left), right: copyParams(s.right) };
  if (s.pitch) out.pitch = s.pitch;
  return out;
}

export function copyCell(c: StepCell): StepCell {
  const out: StepCell = { instrument: c.instrument, fill: c.fill, morph: c.morph };
  if (c.stack && c.stack.length > 0) out.stack = [...c.stack];
  return out;
}

export function copyPattern(p: Pattern): Pattern {
  const out: Pattern = { lanes: p.lanes.map((lane) => lane.map(copyCell)), accents: [...p.accents] };
  if (p.tempo !== undefined) out.tempo = p.tempo;
  return out;
}

export function copyDoc(d: StudioDoc): StudioDoc {
  return {
    kit: d.kit.map(copySound),
    names: [...d.names],
    patterns: d.patterns.map(copyPattern),
    chain: [...d.chain],
    tempo: d.tempo,
    swing: d.swing,
  };
}

// ---- defaults ----------------------------------------------------------------------------

export function defaultDoc(): StudioDoc {
  const factory = houseKitPatterns();
  const patterns: Pattern[] = [];
  for (let i = 0; i < PATTERNS; i++) patterns.push(factory[i] ? copyPattern(factory[i]) : emptyPattern());
  return {
    kit: houseKitSounds().map(copySound),
    names: [...houseKitNames],
    patterns,
    chain: [...HOUSE_KIT_CHAIN],
    tempo: HOUSE_KIT_TEMPO,
    swing: HOUSE_KIT_SWING,
  };
}

// ---- sanitising ----------------------------------------------------------------------------

/** Whole BPM 60..240; anything that is not a finite number becomes 120. */
export function sanitizeTempo(v: unknown): number {
  return isFiniteNumber(v) ? clamp(Math.round(v), 60, 240) : 120;
}

export function sanitizeSwing(v: unknown): number {
  return isFiniteNumber(v) ? clamp(Math.round(v), 0, 12) : 0;
}

export function sanitizeParams(raw: unknown): Params {
  const base = defaultParams();
  if (!raw || typeof raw !== 'object') return base;
  const src = raw as Record<string, unknown>;
  for (const key of PARAM_KEYS) {
    const v = src[key];
    if (isFiniteNumber(v)) base[key] = clamp(v, 0, 1);
  }
  return base;
}

function sanitizeSound(raw: Record<string, unknown> | undefined, instrument: number): SoundRecord {
  const sound: SoundRecord = {
    instrument,
    left: raw && raw.left && typeof raw.left === 'object' ? sanitizeParams(raw.left) : defaultParams(),
    right: raw && raw.right && typeof raw.right === 'object' ? sanitizeParams(raw.right) : defaultParams(),
  };
  const pitch = raw?.pitch;
  if (isFiniteNumber(pitch) && pitch !== 0) sound.pitch = clamp(pitch, -PITCH_RANGE, PITCH_RANGE);
  return sound;
}

export function sanitizeKit(raw: unknown): SoundRecord[] {
  const list = Array.isArray(raw) ? raw : [];
  const kit: SoundRecord[] = [];
  for (let n = 1; n <= SOUNDS; n++) {
    const found = list.find((e) => e && typeof e === 'object' && (e as { instrument?: unknown }).instrument === n);
    kit.push(sanitizeSound(found as Record<string, unknown> | undefined, n));
  }
  return kit;
}

export function sanitizeCell(raw: unknown, lane: number): StepCell {
  const cell = emptyCell();
  if (!raw || typeof raw !== 'object') return cell;
  const src = raw as Record<string, unknown>;
  const inLane = (v: unknown): v is number => isWhole(v) && v >= 1 && v <= SOUNDS && laneOf(v) === lane;
  if (inLane(src.instrument)) cell.instrument = src.instrument;
  cell.fill = isFiniteNumber(src.fill) ? clamp(Math.round(src.fill), 1, 15) : 1;
  cell.morph = isFiniteNumber(src.morph) ? clamp(src.morph, 0, 1) : null;
  if (cell.instrument !== 0 && Array.isArray(src.stack)) {
    const stack: number[] = [];
    for (const v of src.stack) if (inLane(v) && v !== cell.instrument && !stack.includes(v)) stack.push(v);
    if (stack.length > 0) cell.stack = stack.slice(-MAX_WAITING);
  }
  return cell;
}

export function sanitizePattern(raw: unknown): Pattern {
  const pattern = emptyPattern();
  if (!raw || typeof raw !== 'object') return pattern;
  const src = raw as Record<string, unknown>;
  const lanes = Array.isArray(src.lanes) ? src.lanes : [];
  for (let lane = 0; lane < LANES; lane++) {
    const cells = Array.isArray(lanes[lane]) ? (lanes[lane] as unknown[]) : [];
    for (let step = 0; step < STEPS; step++) pattern.lanes[lane][step] = sanitizeCell(cells[step], lane);
  }
  const accents = Array.isArray(src.accents) ? src.accents : [];
  for (let step = 0; step < STEPS; step++) pattern.accents[step] = accents[step] === true;
  if (isFiniteNumber(src.tempo)) pattern.tempo = clamp(Math.round(src.tempo), 60, 240);
  return pattern;
}

/**
 * Any input becomes a whole document; without a name list the current names stay. Answers
 * how many pattern entries were given.
 */
export function docFromSnapshot(raw: unknown, currentNames: readonly string[]): { doc: StudioDoc; patternCount: number } {
  const src = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const kit = sanitizeKit(src.instruments);
  let names: string[] = [...currentNames];
  if (Array.isArray(src.names)) {
    const rawNames = src.names;
    names = [];
    for (let i = 0; i < SOUNDS; i++) names.push(typeof rawNames[i] === 'string' ? (rawNames[i] as string) : '');
  }
  const patterns: Pattern[] = [];
  for (let i = 0; i < PATTERNS; i++) patterns.push(emptyPattern());
  const rawPatterns = Array.isArray(src.patterns) ? src.patterns : [];
  for (const entry of rawPatterns) {
    const n = entry && typeof entry === 'object' ? (entry as { patternNumber?: unknown }).patternNumber : undefined;
    if (isWhole(n) && n >= 0 && n < PATTERNS) patterns[n] = sanitizePattern(entry);
  }
  const chain: number[] = [];
  if (Array.isArray(src.patternChain)) {
    for (const v of src.patternChain) {
      if (chain.length >= CHAIN_MAX) break;
      if (isWhole(v) && v >= 0 && v < PATTERNS) chain.push(v + 1);
    }
  }
  return {
    doc: { kit, names, patterns, chain, tempo: sanitizeTempo(src.tempo), swing: sanitizeSwing(src.swing) },
    patternCount: rawPatterns.length,
  };
}

// ---- snapshots -----------------------------------------------------------------------------

/** `forSaving` lists only the patterns that have a tempo, an accent or a step. */
export function snapshotOf(doc: StudioDoc, forSaving = false): StudioSnapshot {
  const patterns: SnapshotPattern[] = [];
  doc.patterns.forEach((p, i) => {
    if (forSaving && p.tempo === undefined && isPatternEmpty(p)) return;
    const copy = copyPattern(p);
    const entry: SnapshotPattern = { patternNumber: i, lanes: copy.lanes, accents: copy.accents };
    if (copy.tempo !== undefined) entry.tempo = copy.tempo;
    patterns.push(entry);
  });
  const snapshot: StudioSnapshot = {
    version: 1,
    instruments: doc.kit.map(copySound),
    names: [...doc.names],
    patterns,
    tempo: doc.tempo,
    swing: doc.swing,
  };
  if (doc.chain.length > 0) snapshot.patternChain = doc.chain.map((n) => n - 1);
  return snapshot;
}

// ---- patterns ------------------------------------------------------------------------------

/** Empty: no cell has an instrument and no accent is set. */
export function isPatternEmpty(p: Pattern): boolean {
  return !patternHasSound(p) && !p.accents.some(Boolean);
}

export function patternHasSound(p: Pattern): boolean {
  return p.lanes.some((lane) => lane.some((c) => c.instrument !== 0));
}

/** 16 sounds x 16 steps: a sound is on where its lane's cell plays it (waiting sounds are off). */
export function gridOf(p: Pattern): boolean[][] {
  const grid: boolean[][] = [];
  for (let s = 1; s <= SOUNDS; s++) {
    const lane = p.lanes[laneOf(s)];
    grid.push(lane.map((c) => c.instrument === s));
  }
  return grid;
}

export function patternsEqual(a: Pattern, b: Pattern): boolean {
  return JSON.stringify(copyPattern(a)) === JSON.stringify(copyPattern(b));
}

/** The steps a pattern sends: one per non-empty cell, lanes in order, steps in order. */
export function patternSteps(p: Pattern): StepInput[] {
  const steps: StepInput[] = [];
  for (const lane of p.lanes) {
    lane.forEach((cell, step) => {
      if (cell.instrument === 0) return;
      const input: StepInput = { step, instrument: cell.instrument, fillRate: cell.fill, accent: p.accents[step] === true };
      if (cell.morph !== null) input.morph = cell.morph;
      steps.push(input);
    });
  }
  return steps;
}

/** An older grid form: per lane and step the first sound of the lane (lane+1, +5, +9, +13) set there. */
export function patternFromGrid(grid: unknown, accents: unknown): { lanes: StepCell[][]; accents: boolean[] } {
  const rows = Array.isArray(grid) ? grid : [];
  const lanes: StepCell[][] = [];
  for (let lane = 0; lane < LANES; lane++) {
    const cells: StepCell[] = [];
    for (let step = 0; step < STEPS; step++) {
      const cell = emptyCell();
      for (let s = lane + 1; s <= SOUNDS; s += LANES) {
        const row = rows[s - 1];
        if (Array.isArray(row) && row[step] === true) {
          cell.instrument = s;
          break;
        }
      }
      cells.push(cell);
    }
    lanes.push(cells);
  }
  return { lanes, accents: Array.isArray(accents) ? (accents as boolean[]) : [] };
}

export interface ToggleResult {
  pattern: Pattern;
  /** The status line's text, when the cell was and stays filled with another sound playing. */
  status: string | null;
}

/** Turns sound `index` (0-based) on or off at a step; sounds of one lane stack under the newest. */
export function toggleStepIn(pattern: Pattern, index: number, step: number): ToggleResult {
  const s = index + 1;
  const lane = laneOf(s);
  const next = copyPattern(pattern);
  const cell = next.lanes[lane][step];
  const sounding = cell.instrument === 0 ? [] : [...(cell.stack ?? []), cell.instrument];
  let status: string | null = null;
  if (sounding.includes(s)) {
    const rest = sounding.filter((x) => x !== s);
    if (rest.length === 0) {
      next.lanes[lane][step] = emptyCell();
    } else {
      const playing = rest[rest.length - 1];
      next.lanes[lane][step] = withSounding(cell, rest);
      status = `Step ${step + 1}: sound ${playing} plays again.`;
    }
  } else if (sounding.length === 0) {
    next.lanes[lane][step] = { instrument: s, fill: 1, morph: null };
  } else {
    const previous = cell.instrument;
    next.lanes[lane][step] = withSounding(cell, [...sounding, s]);
    status = `Step ${step + 1}: sound ${s} plays; sound ${previous} waits under it.`;
  }
  return { pattern: next, status };
}

function withSounding(cell: StepCell, sounding: number[]): StepCell {
  const out: StepCell = { instrument: sounding[sounding.length - 1], fill: cell.fill, morph: cell.morph };
  const stack = sounding.slice(0, -1).slice(-MAX_WAITING);
  if (stack.length > 0) out.stack = stack;
  return out;
}

// ---- sounds --------------------------------------------------------------------------------

/**
 * Moves the three frequency parameters of both ends by whole or part semitones, as far as
 * they stay in 0..1. Answers the new sound, or null when nothing could move.
 */
export function pitchedSound(sound: SoundRecord, target: number): SoundRecord | null {
  const p = sound.pitch ?? 0;
  const t = clamp(Number.isFinite(target) ? target : 0, -PITCH_RANGE, PITCH_RANGE);
  const wanted = (t - p) * SEMITONE;
  const values = PITCHED_KEYS.flatMap((k) => [sound.left[k], sound.right[k]]);
  const up = 1 - Math.max(...values);
  const down = -Math.min(...values);
  const shift = clamp(wanted, down, up);
  if (shift === 0) return null;
  const next = copySound(sound);
  for (const end of [next.left, next.right]) {
    for (const k of PITCHED_KEYS) end[k] = clamp(end[k] + shift, 0, 1);
  }
  let pitch = shift === wanted ? t : p + shift / SEMITONE;
  if (Math.abs(pitch) < 1e-9) pitch = 0;
  if (pitch === 0) delete next.pitch;
  else next.pitch = pitch;
  return next;
}

/** True when an edit changed one of the six values that pitch was applied to. */
export function pitchedValuesChanged(before: SoundRecord, after: SoundRecord): boolean {
  return PITCHED_KEYS.some((k) => before.left[k] !== after.left[k] || before.right[k] !== after.right[k]);
}

/** An edited sound keeps its pitch only while the pitched values stay as they were. */
export function settlePitch(before: SoundRecord, after: SoundRecord): SoundRecord {
  if (after.pitch !== undefined && pitchedValuesChanged(before, after)) delete after.pitch;
  return after;
}

export type RandomGroup = 'Oscillator' | 'Noise' | 'Mixing' | 'Velocity';
export const RANDOM_GROUPS: readonly RandomGroup[] = ['Oscillator', 'Noise', 'Mixing', 'Velocity'];

/** Uniform values in [0, 1) for the unlocked groups; level stays loud unless Mixing is locked. */
export function randomizedParams(p: Params, keysOf: (g: RandomGroup) => readonly string[], locked: readonly string[], random: () => number): Params {
  const out = copyParams(p);
  for (const g of RANDOM_GROUPS) {
    if (locked.includes(g)) continue;
    for (const k of keysOf(g)) out[k as keyof Params] = random();
  }
  if (!locked.includes('Mixing')) out.level = 0.6 + 0.4 * random();
  return out;
}

export function mutatedParams(p: Params, keysOf: (g: RandomGroup) => readonly string[], locked: readonly string[], random: () => number): Params {
  const out = copyParams(p);
  for (const g of RANDOM_GROUPS) {
    if (locked.includes(g)) continue;
    for (const k of keysOf(g)) {
      const key = k as keyof Params;
      out[key] = clamp(out[key] + (random() * 2 - 1) * 0.08, 0, 1);
    }
  }
  return out;
}

// ---- decoded transfers ---------------------------------------------------------------------

export interface DecodeLike {
  patches?: { instrument: number; side: number; params: Params }[];
  patterns?: { patternNumber: number; steps: { step: number; instrument: number; fillRate: number; accent: boolean; morph?: number | null }[] }[];
  state?: { tempo: number; swingTimes12: number; patternNumbers: number[]; morphBytes?: number[] } | null;
}

function applyPatches(kit: SnapshotInstrument[], patches: NonNullable<DecodeLike['patches']>): void {
  for (const patch of patches) {
    const n = clamp(Math.round(patch.instrument), 1, SOUNDS);
    const sound = kit[n - 1];
    if (patch.side === 0) sound.left = sanitizeParams(patch.params);
    else sound.right = sanitizeParams(patch.params);
    delete sound.pitch;
  }
}

/** A snapshot from a decoded backup laid over a base kit. */
export function snapshotFromDecode(decode: DecodeLike, baseKit: readonly SoundRecord[]): StudioSnapshot {
  const patches = decode.patches ?? [];
  const decodedPatterns = decode.patterns ?? [];
  const state = decode.state ?? null;
  if (patches.length === 0 && decodedPatterns.length === 0 && !state) throw new Error('nothing recovered');
  const kit: SnapshotInstrument[] = [];
  for (let n = 1; n <= SOUNDS; n++) {
    const base = baseKit.find((s) => s.instrument === n);
    kit.push(base ? sanitizeSound(base as unknown as Record<string, unknown>, n) : { instrument: n, left: defaultParams(), right: defaultParams() });
  }
  applyPatches(kit, patches);
  if (state?.morphBytes) {
    state.morphBytes.forEach((byte, i) => {
      if (i < SOUNDS) kit[i].morph = clamp((Math.max(1, byte) - 1) / 254, 0, 1);
    });
  }
  const patterns: SnapshotPattern[] = decodedPatterns.map((dp) => {
    const p = emptyPattern();
    for (const st of dp.steps) {
      if (!isWhole(st.step) || st.step < 0 || st.step >= STEPS) continue;
      if (!isWhole(st.instrument) || st.instrument < 1 || st.instrument > SOUNDS) continue;
      p.lanes[laneOf(st.instrument)][st.step] = {
        instrument: st.instrument,
        fill: st.fillRate,
        morph: st.morph ?? null,
      };
      if (st.accent) p.accents[st.step] = true;
    }
    return { patternNumber: dp.patternNumber, lanes: p.lanes, accents: p.accents };
  });
  const snapshot: StudioSnapshot = {
    version: 1,
    instruments: kit,
    patterns,
    tempo: state ? state.tempo : 120,
    swing: state ? state.swingTimes12 : 0,
  };
  if (state) snapshot.patternChain = [...state.patternNumbers];
  return snapshot;
}

/**
 * A decode laid over the Studio's document: the sounds' ends and the patterns it carries
 * replace theirs, and the chain, tempo and swing change only when it carries the state. A
 * transfer of one pattern must not wipe the others.
 */
export function docWithDecode(doc: StudioDoc, decode: DecodeLike): StudioDoc {
  const received = docFromSnapshot(snapshotFromDecode(decode, doc.kit), doc.names).doc;
  const patterns = [...doc.patterns];
  for (const { patternNumber: n } of decode.patterns ?? []) {
    if (isWhole(n) && n >= 0 && n < PATTERNS) patterns[n] = received.patterns[n];
  }
  const next: StudioDoc = { ...doc, kit: received.kit, patterns };
  if (decode.state) Object.assign(next, { chain: received.chain, tempo: received.tempo, swing: received.swing });
  return next;
}

/** The kit alone from a decode, over empty slots. */
export function kitSnapshotFromDecode(decode: DecodeLike): StudioSnapshot {
  const patches = decode.patches ?? [];
  if (patches.length === 0) throw new Error('no patches recovered');
  const kit: SnapshotInstrument[] = [];
  for (let n = 1; n <= SOUNDS; n++) kit.push({ instrument: n, left: defaultParams(), right: defaultParams() });
  applyPatches(kit, patches);
  return { version: 1, instruments: kit, patterns: [], tempo: 120, swing: 0 };
}
