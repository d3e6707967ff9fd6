// The offline mix of patterns into one buffer: the same hits, onsets and lane choke as
// playback, summed at 44.1 kHz and scaled down only when it would clip.
import type { Pattern } from '../kit';
import {
  ACCENT_GAIN, CHOKE_FADE_S, HIT_SAMPLE_RATE, PLAIN_GAIN, cellHit, fillOnsets, hitKey, neededHits, runPool, stepSeconds,
  swingFraction, swungTime, type HitSpec,
} from './hits';

export const BOUNCE_PEAK = 0.98;

export type BouncePattern = Pick<Pattern, 'lanes' | 'accents' | 'tempo'>;

export interface BounceSettings {
  tempo: number;
  /** Twelfths, 0..12. */
  swing: number;
  rowGains: readonly number[];
  morph?: number;
  velocity?: number;
}

/** Answers a hit's samples at 44.1 kHz, rendering it when needed. */
export type HitSamples = (spec: HitSpec) => Promise<Float32Array>;

interface LaneEvent {
  time: number;
  samples: Float32Array;
  gain: number;
}

export async function bounceToPcm(patterns: readonly BouncePattern[], settings: BounceSettings, hitSamples: HitSamples): Promise<Float32Array> {
  if (patterns.length === 0) throw new Error('nothing to bounce');
  const morph = settings.morph ?? 0.5;
  const velocity = settings.velocity ?? 110;
  const specs = neededHits(patterns, morph, velocity);
  const exact = new Map<string, Float32Array>();
  const fallbacks = new Map<number, Float32Array>();
  await runPool(specs, async (spec) => {
    exact.set(hitKey(spec), await hitSamples(spec));
  });
  for (const spec of specs) if (!fallbacks.has(spec.instrument)) fallbacks.set(spec.instrument, exact.get(hitKey(spec))!);
  return mixBounce(patterns, settings, (spec) => exact.get(hitKey(spec)) ?? fallbacks.get(spec.instrument));
}

/** The mix itself, once every hit is at hand, scaled down only when it would clip. */
export function mixBounce(patterns: readonly BouncePattern[], settings: BounceSettings, lookup: (spec: HitSpec) => Float32Array | undefined): Float32Array {
  const out = mixPatterns(patterns, settings, lookup);
  const scale = headroomGain(peakOf(out));
  if (scale !== 1) for (let k = 0; k < out.length; k++) out[k] *= scale;
  return out;
}

export function peakOf(samples: Float32Array): number {
  let peak = 0;
  for (let k = 0; k < samples.length; k++) peak = Math.max(peak, Math.abs(samples[k]));
  return peak;
}

/** The gain that brings a mix peaking at `peak` within full scale, as the bounce does. */
export function headroomGain(peak: number): number {
  return peak > 1 ? BOUNCE_PEAK / peak : 1;
}

/** Where the safety limiter starts to bend: the bounce's own peak. */
const LIMIT_KNEE = BOUNCE_PEAK;

/**
 * The limiter's curve over input -2..2 (the shaper reads -1..1, so its input is halved):
 * the signal itself up to the knee, then a smooth bend that never passes full scale.
 */
export function limiterCurve(points = 8193): Float32Array<ArrayBuffer> {
  const curve = new Float32Array(points);
  for (let i = 0; i < points; i++) {
    const x = 2 * ((2 * i) / (points - 1) - 1);
    const a = Math.abs(x);
    curve[i] = a <= LIMIT_KNEE ? x : Math.sign(x) * (LIMIT_KNEE + (1 - LIMIT_KNEE) * Math.tanh((a - LIMIT_KNEE) / (1 - LIMIT_KNEE)));
  }
  return curve;
}

/** The sum of the patterns' hits, with the choke, as they play; nothing scaled. */
export function mixPatterns(patterns: readonly BouncePattern[], settings: BounceSettings, lookup: (spec: HitSpec) => Float32Array | undefined): Float32Array {
  const morph = settings.morph ?? 0.5;
  const velocity = settings.velocity ?? 110;
  const swing = swingFraction(settings.swing);
  const lanes: LaneEvent[][] = [[], [], [], []];
  let start = 0;
  for (const p of patterns) {
    const stepLen = stepSeconds(p.tempo ?? settings.tempo);
    for (let step = 0; step < 16; step++) {
      const time = swungTime(step, start + step * stepLen, stepLen, swing);
      const accent = p.accents[step] === true;
      for (let lane = 0; lane < 4; lane++) {
        const cell = p.lanes[lane]?.[step];
        if (!cell || cell.instrument === 0) continue;
        const rowGain = settings.rowGains[cell.instrument - 1] ?? 1;
        if (!(rowGain > 0)) continue;
        const samples = lookup(cellHit(cell, accent, morph, velocity));
        if (!samples) continue;
        const gain = (accent ? ACCENT_GAIN : PLAIN_GAIN) * rowGain;
        for (const onset of fillOnsets(time, stepLen, cell.fill)) lanes[lane].push({ time: onset, samples, gain });
      }
    }
    start += 16 * stepLen;
  }
  let length = Math.ceil(start * HIT_SAMPLE_RATE);
  const placed: { at: number; end: number; fadeFrom: number; event: LaneEvent }[] = [];
  for (const events of lanes) {
    events.sort((a, b) => a.time - b.time);
    events.forEach((event, i) => {
      const at = Math.round(event.time * HIT_SAMPLE_RATE);
      let end = at + event.samples.length;
      let fadeFrom = end;
      const next = events[i + 1];
      if (next) {
        const cut = Math.round(next.time * HIT_SAMPLE_RATE);
        if (cut < end) {
          end = cut;
          fadeFrom = Math.round(Math.max(event.time, next.time - CHOKE_FADE_S) * HIT_SAMPLE_RATE);
        }
      }
      placed.push({ at, end, fadeFrom, event });
      length = Math.max(length, end);
    });
  }
  const out = new Float32Array(length);
  for (const { at, end, fadeFrom, event } of placed) {
    const { samples, gain } = event;
    const plainEnd = Math.min(fadeFrom, end);
    for (let k = at; k < plainEnd; k++) out[k] += samples[k - at] * gain;
    const fadeLen = end - fadeFrom;
    for (let k = Math.max(at, fadeFrom); k < end; k++) out[k] += samples[k - at] * gain * (1 - (k - fadeFrom) / fadeLen);
  }
  return out;
}
