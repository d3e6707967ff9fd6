// The part both capture worklets share: the starvation watch, the repeat filter and the flush.
// A subclass allocates its buffers, keeps each quantum in append(input) and hands `frames` of
// them on in post(frames). Read only inside a worklet: the class extends the scope's processor.
import { worklet, type ProcessorOptions } from '@kestrine/dsp/worklet';
import { RepeatFilter, type Quantum } from './repeatFilter';
import { StarvationWatch } from './starvation';

/** The context's rate; outside a worklet (tests) a stand-in. */
const watchRate = () => worklet.sampleRate ?? 48000;

export abstract class CaptureProcessor extends worklet.AudioWorkletProcessor {
  protected filled = 0;
  protected watch = new StarvationWatch(watchRate());
  private rejoined = false;
  /** The render clock's next frame where the scope has none (tests count it). */
  private ownFrame = 0;
  private readonly repeats = new RepeatFilter();
  private readonly keep = (input: Quantum) => this.append(input);

  constructor(options?: ProcessorOptions) {
    super(options);
    this.port.onmessage = (event: MessageEvent) => {
      // The page left the input unread on purpose and joins it again: the clock's jump
      // across that pause is no starvation, so the watch starts afresh with the input.
      if (event.data === 'rejoin') this.rejoined = true;
      if (event.data !== 'flush') return;
      this.repeats.drain(this.keep);
      if (this.filled > 0) this.post(this.filled);
      this.port.postMessage({ done: true, starvation: this.watch.report() });
    };
  }

  protected abstract append(input: Quantum): void;
  protected abstract post(frames: number): void;

  process(inputs: Float32Array[][]): boolean {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    if (this.rejoined) {
      this.rejoined = false;
      this.watch = new StarvationWatch(watchRate());
    }
    const frames = input[0].length;
    const frame = worklet.currentFrame ?? this.ownFrame;
    this.ownFrame = frame + frames;
    this.watch.block(frame, frames, Date.now(), StarvationWatch.sounding(input));
    this.repeats.push(input, this.keep);
    return true;
  }
}
