// Cutting a finished take down to the part that holds sound, with half a second either side.

export interface TakeChannels {
  left: Float32Array;
  right: Float32Array;
  sampleRate: number;
  /** Gaps the engine did not hear: the computer starved the capture. */
  gaps?: number;
  /** The take ran to the profile's budget without going quiet. */
  atLimit?: boolean;
}

/** A sample is sound at level 0.25 or above (-45 dBFS). */
export const SOUND_THRESHOLD = 10 ** -2.25;

/** The frames from `fromSecs` on, narrowed to the sound plus 0.5 s margins; shares the take's arrays. */
export function trimToSound<T extends TakeChannels>(take: T, fromSecs: number): T {
  const n = Math.min(take.left.length, take.right.length);
  const rate = take.sampleRate;
  const start = Number.isFinite(fromSecs) ? Math.min(n, Math.max(0, Math.floor(fromSecs * rate))) : 0;
  let first = -1;
  let last = -1;
  for (let i = start; i < n; i++) {
    if (Math.abs(take.left[i]) >= SOUND_THRESHOLD || Math.abs(take.right[i]) >= SOUND_THRESHOLD) {
      if (first < 0) first = i;
      last = i;
    }
  }
  let from = start;
  let to = n;
  if (first >= 0) {
    const margin = Math.round(0.5 * rate);
    from = Math.max(start, first - margin);
    to = Math.min(n, last + 1 + margin);
  }
  return { ...take, left: take.left.subarray(from, to), right: take.right.subarray(from, to) };
}
