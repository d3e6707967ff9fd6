// What an audio worklet's global scope gives its processors. The DOM library types only the
// page's side, so processors reach their scope through this typed view. Only worklet modules
// import this: a processor class extends the scope's base class when its module is read.

/** The part of a processor the engine calls. */
export interface Processor {
  readonly port: MessagePort;
  process(inputs: Float32Array[][], outputs: Float32Array[][], parameters: Record<string, Float32Array>): boolean;
}

export type ProcessorOptions = AudioWorkletNodeOptions;

interface WorkletScope {
  AudioWorkletProcessor: abstract new (options?: ProcessorOptions) => { readonly port: MessagePort };
  registerProcessor(name: string, processor: new (options: ProcessorOptions) => Processor): void;
  /** The context's rate; missing outside a worklet. */
  sampleRate?: number;
  /** The render clock's frame of the quantum being processed; missing outside a worklet. */
  currentFrame?: number;
}

export const worklet = globalThis as unknown as WorkletScope;
