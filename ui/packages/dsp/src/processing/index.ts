export { PcmBuffer, monoBuffer, monoMix, channelsOf, lengthOf } from './audio';
export type { AudioBufferLike, AudioInput } from './audio';
export { downmixToMono, downmixToMonoInPieces, sliceFrames } from './mono';
export { PIECE_LENGTH, SLICE_MS, yieldToPage, inPieces, copyInPieces } from './pieces';
export { sincTable, resampleChannels, resampleAsset } from './resample';
export type { ResampleOptions } from './resample';
export { equalSlices, equalSeams } from './slices';
export type { EqualSlice, EqualSliceOptions, SliceTransient } from './slices';
export {
  dbToGain, fadeCurve, peakOf, normaliseGain, normaliseChannels, scaleClipped, normaliseBuffer, fadeChannels, fadeInBuffer, fadeOutBuffer, reverseBuffer,
} from './buffers';
export type { FadeCurve, NormaliseOptions, FadeOptions } from './buffers';
export { addWorkletOnce, resumeContext, unlockContext } from './context';
export type { ResumableContext } from './context';
