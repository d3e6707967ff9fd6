// The "pcm-capture" worklet's name and buffer, shared by the page and the worklet module.
export const PCM_CAPTURE_NAME = 'pcm-capture';
export const CAPTURE_FRAMES = 16384;
