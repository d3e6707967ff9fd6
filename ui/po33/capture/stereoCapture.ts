// The "po33-stereo-capture" worklet's name and buffer, shared by the page and the worklet module.
export const STEREO_CAPTURE_NAME = 'po33-stereo-capture';
export const STEREO_CAPTURE_FRAMES = 16384;
