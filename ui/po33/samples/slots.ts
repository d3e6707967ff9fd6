// The sixteen sample slots, how a slot becomes the audio played into the PO-33, and the
// device's sample-memory budget.
import { equalSeams, fadeChannels, monoBuffer, normaliseChannels, peakOf, resampleChannels, type NormaliseOptions } from '@kestrine/dsp';

export const SLOT_COUNT = 16;
export const SAMPLE_MEMORY_SECONDS = 40;
export const OUTPUT_RATE = 48000;
export const MAX_DRUM_SLICES = 16;
export const MAX_SLICE_SECONDS = SAMPLE_MEMORY_SECONDS / MAX_DRUM_SLICES;
export const CELL_GAP_SECONDS = 0.02;
/** The 300 ms hold before playing plus 0.2 s around the key press, for every sampled slot. */
export const PER_SLOT_OVERHEAD_SECONDS = 0.5;

export type SlotKind = 'melodic' | 'drum';

export const slotKind = (slot: number): SlotKind => (slot <= 8 ? 'melodic' : 'drum');

export interface SlotEdits {
  trimStart: number;
  trimEnd: number | null;
  fadeInMs: number;
  fadeOutMs: number;
  normalise: boolean;
  reverse: boolean;
}

export interface SliceRange {
  start: number;
  end: number;
}

export interface KitSource {
  sampleRate: number;
  name: string;
  data: Float32Array;
  /** The kit file the samples were read from or last written to. */
  file?: string;
}

export interface LongSample {
  enabled: boolean;
  semitones: number;
}

export interface Po33KitSlot {
  slot: number;
  source: KitSource | null;
  edits: SlotEdits;
  slices: SliceRange[];
  longSample: LongSample;
  restoredBy?: string;
}

export function defaultEdits(slot: number): SlotEdits {
  return { trimStart: 0, trimEnd: null, fadeInMs: 0, fadeOutMs: slotKind(slot) === 'drum' ? 5 : 0, normalise: true, reverse: false };
}

export function defaultSlot(slot: number): Po33KitSlot {
  return { slot, source: null, edits: defaultEdits(slot), slices: [], longSample: { enabled: false, semitones: 12 } };
}

export const defaultSlots = (): Po33KitSlot[] => Array.from({ length: SLOT_COUNT }, (_, i) => defaultSlot(i + 1));

export function slotTrimRange(edits: SlotEdits, rate: number, n: number): SliceRange {
  const start = Math.min(Math.max(Math.round(edits.trimStart * rate), 0), n);
  const end = edits.trimEnd === null ? n : Math.min(Math.max(Math.round(edits.trimEnd * rate), start), n);
  return { start, end };
}

export interface ClippedSlices {
  kept: SliceRange[];
  dropped: number;
  attackCut: boolean;
}

export function clipSlices(slices: readonly SliceRange[], range: SliceRange, rate: number): ClippedSlices {
  const kept: SliceRange[] = [];
  let dropped = 0;
  let attackCut = false;
  for (const slice of slices.slice(0, MAX_DRUM_SLICES)) {
    const start = Math.max(slice.start, range.start);
    const end = Math.min(slice.end, range.end);
    const length = end - start;
    if (length <= 0 || length < Math.min(Math.round(0.005 * rate), slice.end - slice.start)) {
      dropped++;
      continue;
    }
    if (!kept.length) attackCut = start - slice.start > Math.round(0.001 * rate);
    kept.push({ start, end });
  }
  return { kept, dropped, attackCut };
}

/** Sixteen equal parts of the range, their seams on nearby zero crossings (5 ms search). */
export function equalDrumSlices(data: Float32Array, rate: number, range: SliceRange): SliceRange[] {
  const length = range.end - range.start;
  if (length <= 0) return [];
  const seams = equalSeams(monoBuffer(data.subarray(range.start, range.end), rate), MAX_DRUM_SLICES);
  const bounds = [0, ...seams, length].map((b) => b + range.start);
  const slices: SliceRange[] = [];
  for (let i = 0; i + 1 < bounds.length; i++) slices.push({ start: bounds[i], end: bounds[i + 1] });
  return slices;
}

/** Reverse, then a linear fade-in and fade-out, on a copy. */
export function applyEdits(samples: Float32Array, rate: number, edits: SlotEdits): Float32Array {
  return editInPlace(samples.slice(), rate, edits);
}

function editInPlace(out: Float32Array, rate: number, edits: SlotEdits): Float32Array {
  if (!out.length) return out;
  if (edits.reverse) out.reverse();
  fadeChannels([out], rate, 'in', { duration: edits.fadeInMs / 1000 });
  fadeChannels([out], rate, 'out', { duration: edits.fadeOutMs / 1000 });
  return out;
}

/** Sixteen cells of the longest slice plus 20 ms, each slice at the start of its cell. */
export function drumCells(slices: readonly Float32Array[], rate: number): Float32Array {
  let longest = 0;
  for (const s of slices) longest = Math.max(longest, s.length);
  const cell = longest + Math.round(CELL_GAP_SECONDS * rate);
  const out = new Float32Array(cell * MAX_DRUM_SLICES);
  slices.slice(0, MAX_DRUM_SLICES).forEach((s, i) => out.set(s, i * cell));
  return out;
}

export interface SlotRender {
  audio: Float32Array;
  seconds: number;
  originalSeconds: number;
  shortened: boolean;
}

/** The stretches of the source a slot plays: the trimmed range, or its drum slices cut to 2.5 s. */
interface SlotLayout {
  kind: SlotKind;
  pieces: SliceRange[];
  shortened: boolean;
}

/**
 * The layout over `frames` frames at `rate`; `equal` cuts a drum slot without slices into
 * its equal slices, or answers undefined when it can't (no samples at hand).
 */
function layoutOf(slot: Omit<Po33KitSlot, 'source'>, rate: number, frames: number, equal: (range: SliceRange) => SliceRange[] | undefined): SlotLayout | undefined {
  const range = slotTrimRange(slot.edits, rate, frames);
  if (slotKind(slot.slot) === 'melodic') return { kind: 'melodic', pieces: [range], shortened: false };
  const slices = slot.slices.length ? clipSlices(slot.slices, range, rate).kept : equal(range);
  if (!slices) return undefined;
  const limit = Math.round(MAX_SLICE_SECONDS * rate);
  let shortened = false;
  const pieces = slices.map((s) => {
    if (s.end - s.start <= limit) return s;
    shortened = true;
    return { start: s.start, end: s.start + limit };
  });
  return { kind: 'drum', pieces, shortened };
}

function slotLayout(slot: Po33KitSlot, source: KitSource): SlotLayout {
  return layoutOf(slot, source.sampleRate, source.data.length, (range) => equalDrumSlices(source.data, source.sampleRate, range))!;
}

/** Frames at 48 kHz of `frames` source frames, sped up by Long Sample. */
function outputFrames(slot: Pick<Po33KitSlot, 'longSample'>, rate: number, frames: number): { frames: number; step: number | null } {
  const factor = slot.longSample.enabled ? 2 ** (slot.longSample.semitones / 12) : 1;
  if (factor === 1 && rate === OUTPUT_RATE) return { frames, step: null };
  const step = factor * (rate / OUTPUT_RATE);
  return { frames: Math.floor(frames / step), step };
}

/** A render's lengths without its audio: what the meter and the tiles show. */
export type SlotLength = Omit<SlotRender, 'audio'>;

function lengthOfLayout(slot: Pick<Po33KitSlot, 'longSample'>, rate: number, layout: SlotLayout): SlotLength | null {
  let frames = 0;
  if (layout.kind === 'melodic') frames = layout.pieces[0].end - layout.pieces[0].start;
  else if (layout.pieces.length) {
    let longest = 0;
    for (const p of layout.pieces) longest = Math.max(longest, p.end - p.start);
    frames = (longest + Math.round(CELL_GAP_SECONDS * rate)) * MAX_DRUM_SLICES;
  }
  if (!frames) return null;
  const out = outputFrames(slot, rate, frames);
  return { seconds: out.frames / OUTPUT_RATE, originalSeconds: frames / rate, shortened: layout.shortened };
}

/** The lengths `renderSlot` would give, without rendering (edits never change a length). */
export function slotLength(slot: Po33KitSlot): SlotLength | null {
  const source = slot.source;
  if (!source || !source.data.length) return null;
  return lengthOfLayout(slot, source.sampleRate, slotLayout(slot, source));
}

/**
 * The same lengths from a slot's settings and its source's frame count alone, or undefined
 * when they need the samples (a drum slot cut into equal slices at zero crossings).
 */
export function slotLengthWithout(slot: Omit<Po33KitSlot, 'source'>, sampleRate: number, frames: number): SlotLength | null | undefined {
  if (!frames) return null;
  const layout = layoutOf(slot, sampleRate, frames, (range) => (range.end > range.start ? undefined : []));
  return layout && lengthOfLayout(slot, sampleRate, layout);
}

/** How a slot's render normalises. */
export const NORMALISE: NormaliseOptions = { mode: 'peak', targetLevel: -1 };

/**
 * A copy of a source's samples made ahead (as they arrived), with their `peakOf`;
 * `normalised`: the copy already holds what normalising them to that peak makes.
 */
export interface SourceCopy {
  samples: Float32Array;
  peak: number;
  normalised?: boolean;
}

/** Frames a linear fade of `ms` covers in a piece of n frames at `rate` (as `fadeChannels` counts them). */
const fadeFrames = (ms: number, rate: number, n: number) => Math.min(Math.max(Math.floor((ms / 1000) * rate), 0), n);

/** The peak of what the edits make of data[start, end) (reverse, then the fades), without making it. */
function editedPiecePeak(data: Float32Array, start: number, end: number, rate: number, edits: SlotEdits): number {
  const n = end - start;
  const nIn = fadeFrames(edits.fadeInMs, rate, n);
  const nOut = fadeFrames(edits.fadeOutMs, rate, n);
  const at = (p: number) => Math.abs(data[edits.reverse ? end - 1 - p : start + p]);
  const gain = (p: number) => {
    let g = 1;
    if (p < nIn) g *= nIn === 1 ? 0 : p / (nIn - 1);
    if (p >= n - nOut) g *= nOut === 1 ? 0 : 1 - (p - (n - nOut)) / (nOut - 1);
    return g;
  };
  let peak = 0;
  // Between the fades the samples keep their size, wherever the reverse puts them.
  const plainFrom = nIn;
  const plainTo = n - nOut;
  if (plainFrom < plainTo) {
    peak = edits.reverse ? peakOf(data, 0, end - plainTo, end - plainFrom) : peakOf(data, 0, start + plainFrom, start + plainTo);
  }
  for (let p = 0; p < Math.min(nIn, n); p++) peak = Math.max(peak, at(p) * gain(p));
  for (let p = Math.max(nIn, plainTo); p < n; p++) peak = Math.max(peak, at(p) * gain(p));
  return peak;
}

/**
 * The peak of the samples a slot's trims, slices and edits make at its source's own rate:
 * what its normalise measures before any rate change (0 for an empty slot).
 */
export function editedPeak(slot: Po33KitSlot): number {
  const source = slot.source;
  if (!source || !source.data.length) return 0;
  let peak = 0;
  for (const piece of slotLayout(slot, source).pieces) {
    peak = Math.max(peak, editedPiecePeak(source.data, piece.start, piece.end, source.sampleRate, slot.edits));
  }
  return peak;
}

/** The slot plays its source whole, without fades: its edited peak is the source's own. */
export function playsWholeSource(slot: Po33KitSlot): boolean {
  const source = slot.source;
  if (!source || slotKind(slot.slot) !== 'melodic' || slot.edits.fadeInMs > 0 || slot.edits.fadeOutMs > 0) return false;
  const range = slotTrimRange(slot.edits, source.sampleRate, source.data.length);
  return range.start === 0 && range.end === source.data.length;
}

/**
 * `copy`, when given, must hold the same samples as the source (normalised, when it says
 * so): a slot that plays all of them renders into it where its edits allow (it is the copy
 * the edits would make), and it is used up. `sourcePeak`, when given, is what the normalise
 * measures: the `editedPeak` of the slot at the rate its sound was read at, when `slot`
 * holds that sound taken to another rate (the level is set before the rate changes).
 */
export function renderSlot(slot: Po33KitSlot, copy?: SourceCopy, sourcePeak?: number): SlotRender | null {
  const source = slot.source;
  if (!source || !source.data.length) return null;
  const rate = source.sampleRate;
  const data = source.data;
  const layout = slotLayout(slot, source);
  let samples: Float32Array;
  let peak: number | undefined;
  let normalised = false;
  if (layout.kind === 'melodic') {
    const range = layout.pieces[0];
    // Reversing keeps the peak and commutes with the normalise's scaling; a fade does neither.
    const noFades = !(slot.edits.fadeInMs > 0) && !(slot.edits.fadeOutMs > 0);
    const whole = copy && range.start === 0 && range.end === data.length && copy.samples.length === data.length;
    if (whole && (!copy.normalised || (slot.edits.normalise && noFades))) {
      samples = editInPlace(copy.samples, rate, slot.edits);
      normalised = !!copy.normalised;
      if (noFades) peak = copy.peak;
    } else samples = applyEdits(data.subarray(range.start, range.end), rate, slot.edits);
  } else {
    const processed = layout.pieces.map((s) => applyEdits(data.subarray(s.start, s.end), rate, slot.edits));
    samples = processed.length ? drumCells(processed, rate) : new Float32Array(0);
  }
  if (!samples.length) return null;
  if (slot.edits.normalise && !normalised) normaliseChannels([samples], NORMALISE, sourcePeak ?? peak);
  const originalSeconds = samples.length / rate;
  const out = outputFrames(slot, rate, samples.length);
  const audio = out.step === null ? samples : resampleChannels([samples], out.step, out.frames)[0];
  return { audio, seconds: audio.length / OUTPUT_RATE, originalSeconds, shortened: layout.shortened };
}

export interface KitBudget {
  usedSeconds: number;
  remainingSeconds: number;
  savedSeconds: number;
  over: boolean;
}

export function kitBudget(renders: readonly { seconds: number; originalSeconds: number }[]): KitBudget {
  let used = 0;
  let saved = 0;
  for (const r of renders) {
    if (!(r.seconds > 0)) continue;
    used += r.seconds + PER_SLOT_OVERHEAD_SECONDS;
    saved += Math.max(0, r.originalSeconds - r.seconds);
  }
  return { usedSeconds: used, remainingSeconds: SAMPLE_MEMORY_SECONDS - used, savedSeconds: saved, over: used > SAMPLE_MEMORY_SECONDS };
}
