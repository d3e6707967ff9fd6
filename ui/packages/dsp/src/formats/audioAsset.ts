/** Decoded audio: one float array per channel, samples nominally in -1..1. */
export interface AudioAsset {
  channels: Float32Array[];
  sampleRate: number;
  frameCount: number;
}
