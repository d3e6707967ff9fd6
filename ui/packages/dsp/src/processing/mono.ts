// Mono mix and frame ranges of decoded assets.
import type { AudioAsset } from './audio';

export function downmixToMono(asset: AudioAsset): AudioAsset {
  if (asset.channels.length === 1) return asset;
  const n = asset.frameCount;
  const count = asset.channels.length;
  const out = new Float32Array(n);
  for (const channel of asset.channels) {
    const m = Math.min(n, channel.length);
    for (let i = 0; i < m; i++) out[i] += channel[i];
  }
  if (count > 0) for (let i = 0; i < n; i++) out[i] /= count;
  return { channels: [out], sampleRate: asset.sampleRate, frameCount: n };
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
