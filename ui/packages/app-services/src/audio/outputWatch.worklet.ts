// The output watch worklet: a silent node on the transfers' context that times each render
// quantum until the page asks for its report.
import { worklet, type ProcessorOptions } from '@kestrine/dsp/worklet';
import { OUTPUT_WATCH_NAME, OutputWatch } from './outputWatch';

export class OutputWatchProcessor extends worklet.AudioWorkletProcessor {
  private readonly watch: OutputWatch;
  private running = true;

  constructor(options: ProcessorOptions) {
    super(options);
    this.watch = new OutputWatch(worklet.sampleRate ?? 48000, options.processorOptions?.allowanceMs ?? null);
    this.port.onmessage = (event: MessageEvent) => {
      if (typeof event.data?.allowanceMs === 'number') this.watch.allow(event.data.allowanceMs);
      if (event.data !== 'report') return;
      this.running = false;
      this.port.postMessage(this.watch.report());
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    this.watch.block(outputs[0]?.[0]?.length ?? 128, Date.now());
    return this.running;
  }
}

worklet.registerProcessor(OUTPUT_WATCH_NAME, OutputWatchProcessor);
