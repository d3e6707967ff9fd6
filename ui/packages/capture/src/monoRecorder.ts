// Lossless mono capture: every sample of the input, voice processing off, copied on the
// audio render thread so a busy page never drops a buffer.
import { addWorkletOnce } from '@kestrine/dsp';
import { levelOf } from './level';
import { CAPTURE_FRAMES, PCM_CAPTURE_NAME } from './pcmCapture';
import pcmCaptureUrl from './pcmCapture.worklet?worker&url';
import { INPUT_DIDNT_START, contextRuns, rawAudioConstraints, switchOffProcessing } from './captureEnv';
import { RecorderCore } from './recorderCore';
import { mixAligned } from './channelSlip';

/**
 * How long a stop waits for the worklet's last samples. A worklet that answered nothing
 * in this time had its thread starved: what it still held is lost, and the take says so.
 */
export const FLUSH_WAIT_MS = 2000;

export interface MonoTake {
  samples: Float32Array;
  sampleRate: number;
  /** Gaps the engine did not hear (a starved capture); absent when none. */
  gaps?: number;
}

export class MonoRecorder extends RecorderCore {
  private buffers: Float32Array[] = [];
  /** The right channel's buffers where the channels are kept apart (`buffers` holds the left). */
  private rights: Float32Array[] | null = null;

  async start(deviceId: string, onLevel: (level: number) => void): Promise<void> {
    if (this.recording || this.stream) throw new Error('already recording');
    const stream = await this.env.getUserMedia({ audio: rawAudioConstraints(deviceId) });
    this.stream = stream;
    try {
      const track = stream.getAudioTracks()[0];
      await switchOffProcessing(track);
      const rate = (track?.getSettings?.() as MediaTrackSettings | undefined)?.sampleRate;
      const ctx = this.env.createContext(rate || undefined);
      this.ctx = ctx;
      if (!(await contextRuns(ctx))) throw new Error(INPUT_DIDNT_START);
      const source = ctx.createMediaStreamSource(stream);
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 256;
      source.connect(analyser);
      const silent = this.silentSink(ctx);
      this.nodes.push(source, analyser, silent);
      if (await addWorkletOnce(ctx, pcmCaptureUrl)) {
        const pair = this.env.readsChannelsApart?.() ?? false;
        this.rights = pair ? [] : null;
        const node = this.env.createWorkletNode(ctx, PCM_CAPTURE_NAME, {
          numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], ...(pair ? { processorOptions: { pair: true } } : {}),
        });
        node.port.onmessage = (event: MessageEvent) => {
          if (event.data instanceof Float32Array) {
            this.buffers.push(event.data);
            return;
          }
          if (event.data?.left instanceof Float32Array && event.data.right instanceof Float32Array) {
            this.buffers.push(event.data.left);
            this.rights?.push(event.data.right);
            return;
          }
          this.report(event.data);
          if (event.data?.done) this.flushed?.();
        };
        source.connect(node);
        node.connect(silent);
        this.worklet = node;
        this.nodes.push(node);
      } else {
        // Kept: a context that cannot add the worklet (no audioWorklet outside a secure
        // context, or a module that failed to load) must still record, without a message.
        // WebKitGTK and Chromium both have worklets on the app's origins, so only a module
        // that failed to load reaches this node.
        const processor = ctx.createScriptProcessor(CAPTURE_FRAMES, 1, 1);
        processor.onaudioprocess = (event) => {
          this.buffers.push(new Float32Array(event.inputBuffer.getChannelData(0)));
        };
        source.connect(processor);
        processor.connect(silent);
        this.nodes.push(processor);
      }
      this.takeHeadStart(source, [analyser]);
      const block = new Float32Array(analyser.fftSize);
      this.tickEachFrame(() => {
        analyser.getFloatTimeDomainData(block);
        onLevel(levelOf(block));
      });
      this.recording = true;
    } catch (error) {
      this.teardown();
      throw error;
    }
  }

  async stop(): Promise<MonoTake> {
    if (!this.recording || !this.ctx) throw new Error('not recording');
    this.stopTicks();
    if (!(await this.catchUp())) throw new Error('not recording');
    const ctx = this.ctx;
    const worklet = this.worklet;
    if (worklet) {
      await this.waitForLast(FLUSH_WAIT_MS, (done) => {
        this.flushed = done;
        worklet.port.postMessage('flush');
      }, () => {
        if (this.buffers.length > 0) this.gaps = Math.max(this.gaps, 1);
      });
    } else {
      await this.waitForLast((CAPTURE_FRAMES / ctx.sampleRate) * 1000 + 50, () => {}, () => {});
    }
    const sampleRate = ctx.sampleRate;
    const samples = this.rights ? mixAligned(joinBuffers(this.buffers), joinBuffers(this.rights)) : joinBuffers(this.buffers);
    const gaps = this.gaps;
    this.teardown();
    return { samples, sampleRate, ...(gaps > 0 ? { gaps } : {}) };
  }

  /** Releases everything; safe at any time. */
  teardown(): void {
    this.releaseAll();
    this.buffers = [];
    this.rights = null;
    this.gaps = 0;
  }
}

export function joinBuffers(buffers: readonly Float32Array[]): Float32Array {
  let total = 0;
  for (const b of buffers) total += b.length;
  const out = new Float32Array(total);
  let at = 0;
  for (const b of buffers) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}
