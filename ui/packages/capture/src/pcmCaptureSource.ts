// The "pcm-capture" worklet, carried as source text so the page adds it from a blob URL:
// no network request, and nothing for the bundler to move or inline.

export const PCM_CAPTURE_NAME = 'pcm-capture';
export const CAPTURE_FRAMES = 16384;

export const PCM_CAPTURE_SOURCE = `
class PcmCaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffer = new Float32Array(${CAPTURE_FRAMES});
    this.filled = 0;
    this.port.onmessage = (event) => {
      if (event.data !== 'flush') return;
      if (this.filled > 0) {
        const part = this.buffer.slice(0, this.filled);
        this.port.postMessage(part, [part.buffer]);
        this.buffer = new Float32Array(${CAPTURE_FRAMES});
        this.filled = 0;
      }
      this.port.postMessage({ done: true });
    };
  }

  process(inputs) {
    const input = inputs[0];
    const channels = input ? input.length : 0;
    if (channels === 0) return true;
    const frames = input[0].length;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < channels; c++) sum += input[c][i];
      this.buffer[this.filled++] = sum / channels;
      if (this.filled === ${CAPTURE_FRAMES}) {
        const full = this.buffer;
        this.port.postMessage(full, [full.buffer]);
        this.buffer = new Float32Array(${CAPTURE_FRAMES});
        this.filled = 0;
      }
    }
    return true;
  }
}
registerProcessor('${PCM_CAPTURE_NAME}', PcmCaptureProcessor);
`;

const added = new WeakMap<BaseAudioContext, Promise<boolean>>();

/** Adds a worklet module once per context; false when worklets are missing or adding failed. */
export function addWorkletOnce(ctx: BaseAudioContext, source: string, cache: WeakMap<BaseAudioContext, Promise<boolean>> = added): Promise<boolean> {
  const known = cache.get(ctx);
  if (known) return known;
  const attempt = (async () => {
    if (!ctx.audioWorklet || typeof URL === 'undefined' || typeof Blob === 'undefined') return false;
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    try {
      await ctx.audioWorklet.addModule(url);
      return true;
    } catch {
      return false;
    } finally {
      URL.revokeObjectURL(url);
    }
  })();
  cache.set(ctx, attempt);
  return attempt;
}
