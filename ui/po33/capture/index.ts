export { captureBudgetSecs, po33ArmedWaitSecs, stereoVerdict, inputLabel, alignChannels } from './stereo';
export type { StereoVerdict } from './stereo';
export { po33Profile, po33Copy } from './po33Profile';
export { StereoRecorder, MonoInputError, InputRateError, stereoPool } from './stereoRecorder';
export type { StereoTake } from './stereoRecorder';
export { STEREO_CAPTURE_NAME, STEREO_CAPTURE_FRAMES } from './stereoCapture';
