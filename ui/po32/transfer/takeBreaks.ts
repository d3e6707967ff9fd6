// Where a recorded take broke off on the computer's side. The PO-32's carrier never stops
// while it sends, and no microphone or line in gives exact zeros while sound comes in, so a
// run of digital silence inside a take's sound is input the computer lost, whether or not
// the page's own watch saw it go.

/** A shorter run of zeros can be a carrier's zero crossings rounded to 16 bits. */
export const SILENT_RUN_MS = 1;
/** The sound starts and ends where the level first and last reaches this. */
const SOUND_FLOOR = 0.01;

/** The runs of exact zeros inside the take's sound, as [first, end) sample indices. */
export function silentRuns(samples: ArrayLike<number>, sampleRate: number): Array<[number, number]> {
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) >= SOUND_FLOOR) {
      if (first < 0) first = i;
      last = i;
    }
  }
  const min = Math.max(2, Math.round((sampleRate * SILENT_RUN_MS) / 1000));
  const runs: Array<[number, number]> = [];
  let start = -1;
  for (let i = first + 1; first >= 0 && i <= last; i++) {
    if (samples[i] === 0) {
      if (start < 0) start = i;
    } else if (start >= 0) {
      if (i - start >= min) runs.push([start, i]);
      start = -1;
    }
  }
  return runs;
}

/** A take read this loud was heard: it never needs the volume turned up. */
export const HEARD_PEAK = 0.05;

// The transfer's carrier: three cycles a symbol at 15625/13 symbols a second. Its sign flips
// with the data, so its square is a steady tone at twice the carrier, whose phase runs on
// unbroken for as long as the device sends. Samples the computer lost shift every later one.
const CARRIER_HZ = (3 * 15625) / 13;
const WINDOW = 256;
/** Windows each side of a step, averaged: a room's echo of a sign flip passes, a lost stretch stays. */
const SIDE = 8;
/** The least phase step told apart from a steady take's wobble. */
const STEP_RAD = 0.35;

const wrap = (a: number) => a - 2 * Math.PI * Math.round(a / (2 * Math.PI));

/**
 * Where the squared carrier's phase steps, in samples: a stretch of input the computer lost
 * without leaving silence in its place. A lost stretch that happens to be a whole number of
 * the squared carrier's periods long leaves no step, and is not seen.
 */
export function carrierSkips(samples: ArrayLike<number>, sampleRate: number): number[] {
  const count = Math.floor(samples.length / WINDOW);
  const step = (2 * Math.PI * 2 * CARRIER_HZ) / sampleRate;
  const turnC = Math.cos(step);
  const turnS = Math.sin(step);
  const phase: number[] = new Array(count);
  const valid: boolean[] = new Array(count);
  for (let w = 0; w < count; w++) {
    let re = 0;
    let im = 0;
    let energy = 0;
    const from = w * WINDOW;
    // The reference tone's phasor from the window's first sample, turned one sample at a time.
    let c = Math.cos((step * from) % (2 * Math.PI));
    let s = Math.sin((step * from) % (2 * Math.PI));
    for (let i = from; i < from + WINDOW; i++) {
      const p = samples[i] * samples[i];
      energy += p;
      re += p * c;
      im -= p * s;
      const next = c * turnC - s * turnS;
      s = s * turnC + c * turnS;
      c = next;
    }
    // A carrier alone puts half its energy into the tone; noise or music far less.
    valid[w] = energy / WINDOW > 1e-4 && Math.hypot(re, im) > 0.35 * energy;
    phase[w] = Math.atan2(im, re);
  }
  // The clock's offset from the device's turns the phase steadily: take it out.
  const turns: number[] = [];
  for (let w = 1; w < count; w++) if (valid[w] && valid[w - 1]) turns.push(wrap(phase[w] - phase[w - 1]));
  if (turns.length < 2 * SIDE) return [];
  turns.sort((a, b) => a - b);
  const drift = turns[turns.length >> 1];
  const mean = (from: number, to: number): number | null => {
    let re = 0;
    let im = 0;
    let n = 0;
    for (let w = from; w < to; w++) {
      if (w < 0 || w >= count || !valid[w]) continue;
      re += Math.cos(phase[w] - drift * w);
      im += Math.sin(phase[w] - drift * w);
      n++;
    }
    return n >= SIDE - 2 && Math.hypot(re, im) > 0.8 * n ? Math.atan2(im, re) : null;
  };
  const skips: number[] = [];
  for (let w = SIDE; w + SIDE + 1 < count; w++) {
    const before = mean(w - SIDE, w);
    const after = mean(w + 2, w + 2 + SIDE);
    if (before === null || after === null || Math.abs(wrap(after - before)) < STEP_RAD) continue;
    // The step is where the two sides part most.
    let best = w;
    let most = Math.abs(wrap(after - before));
    for (let v = w + 1; v < w + SIDE && v + SIDE + 1 < count; v++) {
      const b = mean(v - SIDE, v);
      const a = mean(v + 2, v + 2 + SIDE);
      if (b === null || a === null) continue;
      const size = Math.abs(wrap(a - b));
      if (size > most) { most = size; best = v; }
    }
    skips.push(best * WINDOW);
    w = best + SIDE + 1;
  }
  return skips;
}
