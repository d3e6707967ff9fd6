export { SliceModel, TRIM_START, TRIM_END } from './sliceModel';
export type { SliceMode, MaxSlicesMode, SliceFrames, SliceModelInput, SliceSettings, Marker } from './sliceModel';
export { drawWaveformColumns, WaveformPyramid } from './waveformPyramid';
export { useBoxWidth } from './useBoxWidth';
export type { Extremes } from './waveformPyramid';
export { SliceEditor } from './SliceEditor';
export type { SliceEditorProps, SliceSource, CommitTarget, AuditionHandle } from './SliceEditor';
