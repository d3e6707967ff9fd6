// The "po33-stereo-capture" worklet, carried as source text so the page adds it from a
// blob URL. It never downmixes: each nibble of a backup byte rides on its own channel.
// The starvation watch counts the gaps the engine did not hear (skipped, missing or zero-filled
// blocks), so a damaged take can be told apart from a bad cable. Skips before the input
// ever carried a non-zero sample lose nothing (a fresh context often jumps a few quanta
// while the stream is still filling) and are not counted. A quantum the platform handed
// over twice is left out, as the mono capture does.
import { CAPTURE_PROCESSOR_SOURCE } from '@kestrine/capture';

export const STEREO_CAPTURE_NAME = 'po33-stereo-capture';
export const STEREO_CAPTURE_FRAMES = 16384;

export const STEREO_CAPTURE_SOURCE = `${CAPTURE_PROCESSOR_SOURCE}
class StereoCaptureProcessor extends CaptureProcessor {
  constructor() {
    super();
    this.left = new Float32Array(${STEREO_CAPTURE_FRAMES});
    this.right = new Float32Array(${STEREO_CAPTURE_FRAMES});
  }

  post(frames) {
    const left = frames === ${STEREO_CAPTURE_FRAMES} ? this.left : this.left.slice(0, frames);
    const right = frames === ${STEREO_CAPTURE_FRAMES} ? this.right : this.right.slice(0, frames);
    this.port.postMessage({ left, right, starvation: this.watch.report() }, [left.buffer, right.buffer]);
    this.left = new Float32Array(${STEREO_CAPTURE_FRAMES});
    this.right = new Float32Array(${STEREO_CAPTURE_FRAMES});
    this.filled = 0;
  }

  append(input) {
    const l = input[0];
    const r = input.length > 1 ? input[1] : null;
    const frames = l.length;
    for (let i = 0; i < frames; i++) {
      const a = l[i];
      const b = r ? r[i] : 0;
      this.left[this.filled] = a;
      this.right[this.filled] = b;
      if (++this.filled === ${STEREO_CAPTURE_FRAMES}) this.post(this.filled);
    }
  }
}
registerProcessor('${STEREO_CAPTURE_NAME}', StereoCaptureProcessor);
`;
