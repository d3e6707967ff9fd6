// Mono mix and frame ranges of decoded assets.
import type { AudioAsset } from './audio';
import { inPieces } from './pieces';

/** Adds every channel into out[start, end), then divides by the channel count. */
function mixRange(asset: AudioAsset, out: Float32Array, start: number, end: number): void {
  for (const channel of asset.channels) {
    const m = Math.min(end, channel.length);
    for (let i = start; i < m; i++) out[i] += channel[i];
  }
  const count = asset.channels.length;
  if (count > 0) for (let i = start; i < end; i++) out[i] /= count;
}

export function downmixToMono(asset: AudioAsset): AudioAsset {
  if (asset.channels.length === 1) return asset;
  const out = new Float32Array(asset.frameCount);
  mixRange(asset, out, 0, asset.frameCount);
  return { channels: [out], sampleRate: asset.sampleRate, frameCount: asset.frameCount };
}

/** `downmixToMono` in pieces, for sounds long enough to hold up a frame. */
export async function downmixToMonoInPieces(asset: AudioAsset): Promise<AudioAsset> {
  if (asset.channels.length === 1) return asset;
  const out = new Float32Array(asset.frameCount);
  await inPieces(asset.frameCount, (start, end) => mixRange(asset, out, start, end));
  return { channels: [out], sampleRate: asset.sampleRate, frameCount: asset.frameCount };
}

export function sliceFrames(asset: AudioAsset, start: number, end: number): AudioAsset {
  const n = asset.frameCount;
  let s = Number.isFinite(start) ? Math.trunc(start) : 0;
  let e = Number.isFinite(end) ? Math.trunc(end) : n;
  s = Math.min(Math.max(s, 0), n);
  e = Math.min(Math.max(e, s), n);
  return {
    channels: asset.channels.map((c) => c.slice(s, e)),
    sampleRate: asset.sampleRate,
    frameCount: e - s,
  };
}
