// The pure side of stereo backup capture: how long a take may run at a rate, whether a
// take is true stereo, and how the chosen input is named.
import { PO33_PROFILE } from '@kestrine/capture';

export { alignChannels, captureBudgetSecs } from '@kestrine/capture';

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

/** "Input: {name} (2 channels)"; the count only when one is known. */
export function inputLabel(name: string | null | undefined, channels: number | null | undefined): string {
  const shown = (name ?? '').trim() || 'system default';
  const count = channels ?? 0;
  return count > 0 ? `Input: ${shown} (${count} ${count === 1 ? 'channel' : 'channels'})` : `Input: ${shown}`;
}
