// The audio worklet scope for Vitest: a processor base whose port keeps what it posts, and a
// registry, so tests import the processors' own modules and drive them.

export interface TestPort {
  onmessage: ((event: { data: unknown }) => void) | null;
  /** What the processor posted, in order. */
  posted: unknown[];
  postMessage(message: unknown): void;
}

/** The processors registered so far, by name. */
export const registeredProcessors = new Map<string, unknown>();

class AudioWorkletProcessor {
  readonly port: TestPort = {
    onmessage: null,
    posted: [],
    postMessage(message) {
      this.posted.push(message);
    },
  };
}

Object.assign(globalThis, {
  AudioWorkletProcessor,
  registerProcessor: (name: string, processor: unknown) => registeredProcessors.set(name, processor),
});

/** A processor's port as the tests see it. */
export const portOf = (processor: { port: unknown }) => processor.port as TestPort;
