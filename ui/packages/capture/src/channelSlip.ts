// WebKitGTK's window reads each channel of a capture from a queue of its own. While those
// queues run near empty (before the input's head start) a read can take a render quantum
// from one channel and find the other empty, and the two then run that many frames apart
// for the rest of the take: mixed as they are, they smear the sound.
const QUANTUM = 128;
const MAX_QUANTA = 8;
const START_TOLERANCE = 8;

/** The first frame at a quarter of the channel's peak or above; -1 when it never sounds. */
function soundStart(x: Float32Array): number {
  let peak = 0;
  for (let i = 0; i < x.length; i++) peak = Math.max(peak, Math.abs(x[i]));
  if (peak < 0.001) return -1;
  const level = 0.25 * peak;
  for (let i = 0; i < x.length; i++) if (Math.abs(x[i]) >= level) return i;
  return -1;
}

/**
 * How many frames the right channel runs behind the left (negative: the left behind the
 * right). Both channels of a device's sound start on the same frame, so starts one to eight
 * whole quanta apart are such a slip; any other difference is the recording's own (0).
 */
export function channelSlip(left: Float32Array, right: Float32Array): number {
  const l = soundStart(left);
  const r = soundStart(right);
  if (l < 0 || r < 0) return 0;
  const d = r - l;
  const quanta = Math.round(d / QUANTUM);
  const slip = quanta * QUANTUM;
  if (quanta === 0 || Math.abs(quanta) > MAX_QUANTA || Math.abs(d - slip) > START_TOLERANCE) return 0;
  return slip;
}

/** The mean of the two channels, the later one moved back by its slip. */
export function mixAligned(left: Float32Array, right: Float32Array): Float32Array {
  const slip = channelSlip(left, right);
  const n = Math.max(0, Math.min(left.length, right.length) - Math.abs(slip));
  const l = slip < 0 ? -slip : 0;
  const r = slip > 0 ? slip : 0;
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = (left[l + i] + right[r + i]) / 2;
  return out;
}
