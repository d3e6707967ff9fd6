// Snapping a hand-placed position to the nearest zero crossing, so slices start without a click.
import { type AudioBufferLike } from '../processing/audio';

export function snapToZeroCrossing(audio: AudioBufferLike, t: number, radius?: number): number {
  const n = audio.length;
  if (!Number.isFinite(t) || n <= 0) return t;
  const w = radius ?? Math.round(audio.sampleRate * 0.005);
  const i = Math.min(Math.max(Math.round(t), 0), n - 1);
  if (w <= 0 || n < 2 || audio.numberOfChannels < 1) return i;
  const lo = Math.max(0, i - w - 1);
  const hi = Math.min(n, i + w + 1);
  const mix = new Float64Array(hi - lo);
  for (let c = 0; c < audio.numberOfChannels; c++) {
    const data = audio.getChannelData(c);
    for (let k = lo; k < hi; k++) mix[k - lo] += data[k] || 0;
  }
  for (let k = 0; k < mix.length; k++) mix[k] /= audio.numberOfChannels;
  const at = (k: number) => mix[k - lo];
  let best = -1;
  let bestDistance = Infinity;
  let bestJump = -1;
  for (let j = Math.max(1, i - w); j < Math.min(n, i + w); j++) {
    if ((at(j) < 0) === (at(j - 1) < 0)) continue;
    const d = Math.abs(j - i);
    const jump = Math.min(Math.abs(at(j) - at(j - 1)), 0.1);
    if (d < bestDistance || (d === bestDistance && jump > bestJump)) {
      best = j;
      bestDistance = d;
      bestJump = jump;
    }
  }
  return best < 0 ? i : best;
}
