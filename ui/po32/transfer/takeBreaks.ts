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
