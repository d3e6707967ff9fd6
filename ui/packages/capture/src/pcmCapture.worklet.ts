// The "pcm-capture" worklet: the input's samples, copied on the audio thread.
import { worklet, type ProcessorOptions } from '@kestrine/dsp/worklet';
import { CaptureProcessor } from './captureProcessor';
import { CAPTURE_FRAMES, PCM_CAPTURE_NAME } from './pcmCapture';
import type { Quantum } from './repeatFilter';

export class PcmCaptureProcessor extends CaptureProcessor {
  // With processorOptions.pair it keeps the first two channels apart ({left, right}, a
  // single channel on both) for the page to line up; else the mean of every channel.
  private readonly pair: boolean;
  private buffer = new Float32Array(CAPTURE_FRAMES);
  private right: Float32Array | null;

  constructor(options?: ProcessorOptions) {
    super(options);
    this.pair = !!options?.processorOptions?.pair;
    this.right = this.pair ? new Float32Array(CAPTURE_FRAMES) : null;
  }

  private fresh() {
    this.buffer = new Float32Array(CAPTURE_FRAMES);
    this.right = this.pair ? new Float32Array(CAPTURE_FRAMES) : null;
  }

  protected post(frames: number): void {
    const cut = (b: Float32Array) => (frames === CAPTURE_FRAMES ? b : b.slice(0, frames));
    if (this.right) {
      const left = cut(this.buffer);
      const right = cut(this.right);
      this.port.postMessage({ left, right }, [left.buffer, right.buffer]);
    } else {
      const part = cut(this.buffer);
      this.port.postMessage(part, [part.buffer]);
    }
    // The take so far, so the page knows a starved take even if the flush never answers.
    if (frames === CAPTURE_FRAMES) this.port.postMessage({ starvation: this.watch.report() });
    this.fresh();
    this.filled = 0;
  }

  protected append(input: Quantum): void {
    const channels = input.length;
    const frames = input[0].length;
    const second = input[channels > 1 ? 1 : 0];
    for (let i = 0; i < frames; i++) {
      if (this.right) {
        this.buffer[this.filled] = input[0][i];
        this.right[this.filled] = second[i];
      } else {
        let sum = 0;
        for (let c = 0; c < channels; c++) sum += input[c][i];
        this.buffer[this.filled] = sum / channels;
      }
      if (++this.filled === CAPTURE_FRAMES) this.post(this.filled);
    }
  }
}

worklet.registerProcessor(PCM_CAPTURE_NAME, PcmCaptureProcessor);
