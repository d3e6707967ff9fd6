// Lining up a take's two channels after the capture let one fall whole quanta behind.
const QUANTUM = 128;
const MAX_QUANTA = 8;
const END_TOLERANCE = 8;

/** The last frame at a quarter of the channel's peak or above; -1 when it never sounds. */
function soundEnd(x: Float32Array): number {
  let peak = 0;
  for (let i = 0; i < x.length; i++) {
    const a = Math.abs(x[i]);
    if (a > peak) peak = a;
  }
  if (peak < 0.001) return -1;
  const level = 0.25 * peak;
  for (let i = x.length - 1; i >= 0; i--) if (Math.abs(x[i]) >= level) return i;
  return -1;
}

/**
 * WebKitGTK's capture reads each channel from a queue of its own, and under load one
 * channel can fall behind the other by whole render quanta. Both channels of a backup
 * (and a mono input copied onto two) stop sounding on the same frame, so when their ends
 * lie one to eight quanta apart the later channel is moved back by that many; `slip` is
 * how far the right channel ran late (negative: the left). Any other difference is the
 * recording's own and is left alone.
 * Can go when WebKitGTK reads both channels of a capture from one queue (2.50 still keeps
 * one per channel), so they cannot fall out of step: the window's take tests under load
 * (tests/window take-load and po33-backup) then never see a slip.
 */
export function alignChannels(left: Float32Array, right: Float32Array): { left: Float32Array; right: Float32Array; slip: number } {
  const n = Math.min(left.length, right.length);
  const l = left.subarray(0, n);
  const r = right.subarray(0, n);
  const endL = soundEnd(l);
  const endR = soundEnd(r);
  if (endL < 0 || endR < 0) return { left: l, right: r, slip: 0 };
  const d = endR - endL;
  const quanta = Math.round(d / QUANTUM);
  const slip = quanta * QUANTUM;
  if (quanta === 0 || Math.abs(quanta) > MAX_QUANTA || Math.abs(d - slip) > END_TOLERANCE || Math.abs(slip) >= n) {
    return { left: l, right: r, slip: 0 };
  }
  return slip > 0
    ? { left: l.subarray(0, n - slip), right: r.subarray(slip), slip }
    : { left: l.subarray(-slip), right: r.subarray(0, n + slip), slip };
}

/** The mean of the two channels, the later one moved back by its slip. */
export function mixAligned(left: Float32Array, right: Float32Array): Float32Array {
  const { left: l, right: r } = alignChannels(left, right);
  const out = new Float32Array(l.length);
  for (let i = 0; i < out.length; i++) out[i] = (l[i] + r[i]) / 2;
  return out;
}
