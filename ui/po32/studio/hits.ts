// What a rendered drum hit depends on, the timing shared by playback and bounce, and the
// small pool that renders hits a few at a time.
import type { StepCell } from '../kit';

export const HIT_SAMPLE_RATE = 44100;
export const MAX_HIT_KINDS = 128;
export const RENDER_CONCURRENCY = 4;
export const ACCENT_VELOCITY = 127;
export const ACCENT_GAIN = 1.0;
export const PLAIN_GAIN = 0.7;
/** The lane choke fades the previous hit out over this long before the new one. */
export const CHOKE_FADE_S = 0.005;

export interface HitSpec {
  instrument: number;
  /** Quantised to 1/32 to bound the number of kinds. */
  morph: number;
  velocity: number;
}

export interface PatternLike {
  lanes: StepCell[][];
  accents: boolean[];
}

export const quantiseMorph = (m: number) => Math.round(Math.min(1, Math.max(0, m)) * 32) / 32;

export function clampVelocity(v: number): number {
  return Math.min(127, Math.max(1, Math.round(Number.isFinite(v) ? v : 100)));
}

export function hitKey(spec: HitSpec): string {
  return `${spec.instrument}:${spec.morph}:${spec.velocity}`;
}

export function cellHit(cell: StepCell, accent: boolean, faderMorph: number, velocity: number): HitSpec {
  return {
    instrument: cell.instrument,
    morph: quantiseMorph(cell.morph ?? faderMorph),
    velocity: accent ? ACCENT_VELOCITY : clampVelocity(velocity),
  };
}

/** A sixteenth note: 0.125 s at 120 BPM. */
export function stepSeconds(bpm: number): number {
  return 60 / Math.max(1, bpm) / 4;
}

/** Swing in twelfths as a fraction of a step, 0..0.5. */
export function swingFraction(twelfths: number): number {
  return Math.min(0.5, Math.max(0, twelfths / 24));
}

/** When a step sounds: odd steps are late by the swing's part of a step. */
export function swungTime(step: number, time: number, stepLen: number, swing: number): number {
  return step % 2 === 1 ? time + swing * stepLen : time;
}

export function clampFill(fill: number | undefined): number {
  if (fill === undefined || !Number.isFinite(fill)) return 1;
  return Math.min(15, Math.max(1, Math.round(fill)));
}

/** The onsets of a step's f hits, equally spaced across the step. */
export function fillOnsets(start: number, stepLen: number, fill: number | undefined): number[] {
  const f = clampFill(fill);
  const out: number[] = [];
  for (let j = 0; j < f; j++) out.push(start + (j * stepLen) / f);
  return out;
}

/**
 * The distinct hits of some patterns in order of appearance, at most 128: first one per
 * instrument, then the rest, so every instrument has at least a stand-in.
 */
export function neededHits(patterns: readonly PatternLike[], faderMorph: number, velocity: number): HitSpec[] {
  const seen = new Set<string>();
  const firsts: HitSpec[] = [];
  const rest: HitSpec[] = [];
  const instruments = new Set<number>();
  for (const p of patterns) {
    for (let step = 0; step < 16; step++) {
      for (const lane of p.lanes) {
        const cell = lane[step];
        if (!cell || cell.instrument === 0) continue;
        const spec = cellHit(cell, p.accents[step] === true, faderMorph, velocity);
        const key = hitKey(spec);
        if (seen.has(key)) continue;
        seen.add(key);
        if (instruments.has(spec.instrument)) rest.push(spec);
        else {
          instruments.add(spec.instrument);
          firsts.push(spec);
        }
      }
    }
  }
  return [...firsts, ...rest].slice(0, MAX_HIT_KINDS);
}

/**
 * Runs `work` over the items, at most `limit` at once, in order; stops starting new items once
 * `wanted()` is false. The first failure rejects after the running items settle.
 */
export async function runPool<T>(items: readonly T[], work: (item: T) => Promise<void>, wanted: () => boolean = () => true, limit = RENDER_CONCURRENCY): Promise<void> {
  let next = 0;
  let failure: { error: unknown } | null = null;
  const lane = async () => {
    while (next < items.length && failure === null && wanted()) {
      const item = items[next++];
      try {
        await work(item);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  if (failure) throw (failure as { error: unknown }).error;
}
