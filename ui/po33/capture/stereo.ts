// The pure side of stereo backup capture: how long a take may run at a rate, whether a
// take is true stereo, and how the chosen input is named.
import { PO33_PROFILE } from '@kestrine/capture';

export { captureBudgetSecs } from '@kestrine/capture';

/** How long the PO-33 take waits for sound after the lead-in: what the budget leaves past a full backup. */
export function po33ArmedWaitSecs(rate?: number | null): number {
  return PO33_PROFILE.armedWaitSecs(rate);
}

export type StereoVerdict = 'silent' | 'one-channel-silent' | 'same-channels' | 'stereo';

export function stereoVerdict(left: ArrayLike<number>, right: ArrayLike<number>): StereoVerdict {
  const n = Math.min(left.length, right.length);
  if (n === 0) return 'silent';
  let ll = 0;
  let rr = 0;
  let lr = 0;
  let dd = 0;
  for (let i = 0; i < n; i++) {
    const l = left[i];
    const r = right[i];
    ll += l * l;
    rr += r * r;
    lr += l * r;
    dd += (l - r) * (l - r);
  }
  const lRms = Math.sqrt(ll / n);
  const rRms = Math.sqrt(rr / n);
  const m = Math.max(lRms, rRms);
  if (m < 0.00001) return 'silent';
  if (Math.min(lRms, rRms) < 0.01 * m) return 'one-channel-silent';
  const d = Math.sqrt(dd / n);
  const c = lr / Math.sqrt(ll * rr);
  if (d < 0.01 * m || c > 0.999) return 'same-channels';
  return 'stereo';
}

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

/** "Input: {name} (2 channels)"; the count only when one is known. */
export function inputLabel(name: string | null | undefined, channels: number | null | undefined): string {
  const shown = (name ?? '').trim() || 'system default';
  const count = channels ?? 0;
  return count > 0 ? `Input: ${shown} (${count} ${count === 1 ? 'channel' : 'channels'})` : `Input: ${shown}`;
}
