// The "pcm-capture" worklet, carried as source text so the page adds it from a blob URL:
// no network request, and nothing for the bundler to move or inline.

import { STARVATION_WATCH_SOURCE } from './starvation';

export const PCM_CAPTURE_NAME = 'pcm-capture';
export const CAPTURE_FRAMES = 16384;

/**
 * Worklet source of RepeatFilter. WebKitGTK's capture hands a render quantum over a
 * second time when its input ran late, and a phase-keyed transfer does not survive the
 * extra frames. A sounding quantum equal sample for sample to the one before, while the
 * ones around that pair differ, is such a copy: a real input carries noise and never
 * repeats exactly, and a steady tone or DC repeats in longer runs, which are all kept.
 * Leaving the copy out joins the signal seamlessly. Each quantum is held back by one to
 * see the next.
 */
export const REPEAT_FILTER_SOURCE = `
class RepeatFilter {
  constructor() {
    this.held = null;
    this.spare = null;
    this.heldSame = false;
    this.beforeSame = false;
  }

  static same(a, b) {
    if (a.length !== b.length) return false;
    for (let c = 0; c < a.length; c++) {
      const x = a[c];
      const y = b[c];
      if (x.length !== y.length) return false;
      for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
    }
    return true;
  }

  static sounding(q) {
    for (let c = 0; c < q.length; c++) for (let i = 0; i < q[c].length; i++) if (q[c][i] !== 0) return true;
    return false;
  }

  /** Takes a quantum; hands the one received before it to take unless that was a copy. */
  push(input, take) {
    const same = this.held !== null && RepeatFilter.same(this.held, input) && RepeatFilter.sounding(input);
    if (this.held !== null && !(this.heldSame && !this.beforeSame && !same)) take(this.held);
    this.beforeSame = this.heldSame;
    this.heldSame = same;
    let next = this.spare;
    if (!next || next.length !== input.length || next.some((ch, c) => ch.length !== input[c].length)) {
      next = input.map((ch) => new Float32Array(ch.length));
    }
    for (let c = 0; c < input.length; c++) next[c].set(input[c]);
    this.spare = this.held;
    this.held = next;
  }

  /** Hands on the quantum held back. */
  drain(take) {
    if (this.held !== null) take(this.held);
    this.spare = this.held;
    this.held = null;
    this.heldSame = false;
    this.beforeSame = false;
  }
}
`;

/**
 * Worklet source of watchBlock(watch, input): hands a quantum to the watch with the render
 * clock's frame and the wall clock. Outside a worklet scope (tests) the frame is counted.
 */
export const WATCH_BLOCK_SOURCE = `${STARVATION_WATCH_SOURCE}
function watchRate() {
  return typeof sampleRate === 'number' ? sampleRate : 48000;
}
function watchBlock(watch, input, own) {
  const frames = input[0].length;
  const frame = typeof currentFrame === 'number' ? currentFrame : own.frame;
  own.frame = frame + frames;
  watch.block(frame, frames, Date.now(), StarvationWatch.sounding(input));
}
`;

/**
 * Worklet source of CaptureProcessor, the part both captures share: the starvation watch,
 * the repeat filter and the flush. A subclass allocates its buffers, keeps each quantum in
 * append(input) and hands `frames` of them on in post(frames).
 */
export const CAPTURE_PROCESSOR_SOURCE = `${REPEAT_FILTER_SOURCE}
${WATCH_BLOCK_SOURCE}
class CaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.filled = 0;
    this.rejoined = false;
    this.watch = new StarvationWatch(watchRate());
    this.own = { frame: 0 };
    this.repeats = new RepeatFilter();
    this.keep = (input) => this.append(input);
    this.port.onmessage = (event) => {
      // The page left the input unread on purpose and joins it again: the clock's jump
      // across that pause is no starvation, so the watch starts afresh with the input.
      if (event.data === 'rejoin') this.rejoined = true;
      if (event.data !== 'flush') return;
      this.repeats.drain(this.keep);
      if (this.filled > 0) this.post(this.filled);
      this.port.postMessage({ done: true, starvation: this.watch.report() });
    };
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    if (this.rejoined) {
      this.rejoined = false;
      this.watch = new StarvationWatch(watchRate());
    }
    watchBlock(this.watch, input, this.own);
    this.repeats.push(input, this.keep);
    return true;
  }
}
`;

export const PCM_CAPTURE_SOURCE = `${CAPTURE_PROCESSOR_SOURCE}
class PcmCaptureProcessor extends CaptureProcessor {
  // With processorOptions.pair it keeps the first two channels apart ({left, right}, a
  // single channel on both) for the page to line up; else the mean of every channel.
  constructor(options) {
    super();
    this.pair = !!(options && options.processorOptions && options.processorOptions.pair);
    this.fresh();
  }

  fresh() {
    this.buffer = new Float32Array(${CAPTURE_FRAMES});
    this.right = this.pair ? new Float32Array(${CAPTURE_FRAMES}) : null;
  }

  post(frames) {
    const cut = (b) => (frames === ${CAPTURE_FRAMES} ? b : b.slice(0, frames));
    if (this.pair) {
      const left = cut(this.buffer);
      const right = cut(this.right);
      this.port.postMessage({ left, right }, [left.buffer, right.buffer]);
    } else {
      const part = cut(this.buffer);
      this.port.postMessage(part, [part.buffer]);
    }
    // The take so far, so the page knows a starved take even if the flush never answers.
    if (frames === ${CAPTURE_FRAMES}) this.port.postMessage({ starvation: this.watch.report() });
    this.fresh();
    this.filled = 0;
  }

  append(input) {
    const channels = input.length;
    const frames = input[0].length;
    const second = input[channels > 1 ? 1 : 0];
    for (let i = 0; i < frames; i++) {
      if (this.pair) {
        this.buffer[this.filled] = input[0][i];
        this.right[this.filled] = second[i];
      } else {
        let sum = 0;
        for (let c = 0; c < channels; c++) sum += input[c][i];
        this.buffer[this.filled] = sum / channels;
      }
      if (++this.filled === ${CAPTURE_FRAMES}) this.post(this.filled);
    }
  }
}
registerProcessor('${PCM_CAPTURE_NAME}', PcmCaptureProcessor);
`;
