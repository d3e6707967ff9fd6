export { captureBudgetSecs, po33ArmedWaitSecs, stereoVerdict, inputLabel } from './stereo';
export type { StereoVerdict } from './stereo';
export { po33Profile, po33Copy } from './po33Profile';
export type { DeviceKeyCue } from './po33Profile';
