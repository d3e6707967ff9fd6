// The "po33-stereo-capture" worklet. It never downmixes: each nibble of a backup byte rides on
// its own channel. The starvation watch counts the gaps the engine did not hear (skipped,
// missing or zero-filled blocks), so a damaged take can be told apart from a bad cable. Skips
// before the input ever carried a non-zero sample lose nothing (a fresh context often jumps a
// few quanta while the stream is still filling) and are not counted. A quantum the platform
// handed over twice is left out, as the mono capture does.
import { CaptureProcessor, type Quantum } from '@kestrine/capture/worklet';
import { worklet } from '@kestrine/dsp/worklet';
import { STEREO_CAPTURE_FRAMES, STEREO_CAPTURE_NAME } from './stereoCapture';

export class StereoCaptureProcessor extends CaptureProcessor {
  private left = new Float32Array(STEREO_CAPTURE_FRAMES);
  private right = new Float32Array(STEREO_CAPTURE_FRAMES);

  protected post(frames: number): void {
    const left = frames === STEREO_CAPTURE_FRAMES ? this.left : this.left.slice(0, frames);
    const right = frames === STEREO_CAPTURE_FRAMES ? this.right : this.right.slice(0, frames);
    this.port.postMessage({ left, right, starvation: this.watch.report() }, [left.buffer, right.buffer]);
    this.left = new Float32Array(STEREO_CAPTURE_FRAMES);
    this.right = new Float32Array(STEREO_CAPTURE_FRAMES);
    this.filled = 0;
  }

  protected append(input: Quantum): void {
    const l = input[0];
    const r = input.length > 1 ? input[1] : null;
    const frames = l.length;
    for (let i = 0; i < frames; i++) {
      this.left[this.filled] = l[i];
      this.right[this.filled] = r ? r[i] : 0;
      if (++this.filled === STEREO_CAPTURE_FRAMES) this.post(this.filled);
    }
  }
}

worklet.registerProcessor(STEREO_CAPTURE_NAME, StereoCaptureProcessor);
