// What the mono and the two-channel recorder share: the capture graph they hold, the
// level ticks, the worklet's starvation reports and the wait for its last samples.
import { INPUT_HEAD_START_AT_MS, browserCaptureEnv, releaseCaptureGraph, type CaptureEnv } from './captureEnv';
import type { StarvationReport } from './starvation';

export abstract class RecorderCore {
  recording = false;
  protected stream: MediaStream | null = null;
  protected ctx: AudioContext | null = null;
  protected nodes: AudioNode[] = [];
  protected worklet: AudioWorkletNode | null = null;
  protected frame: number | null = null;
  protected flushed: (() => void) | null = null;
  protected gaps = 0;
  private headStart: unknown = null;
  /** How far behind the input the graph reads once its head start was taken (ms). */
  private behindMs = 0;

  constructor(protected readonly env: CaptureEnv = browserCaptureEnv) {}

  /** A gain of zero into the destination: it keeps the capture nodes pulled. */
  protected silentSink(ctx: AudioContext): GainNode {
    const silent = ctx.createGain();
    silent.gain.value = 0;
    silent.connect(ctx.destination);
    return silent;
  }

  /**
   * Once, early in the take, leaves the source unread for the env's head start and then
   * joins it again to `readers` and the worklet (see `INPUT_HEAD_START_MS`). The worklet is
   * told, so it starts its starvation watch afresh when its input comes back. Only a worklet
   * takes it: a script processor would hear the pause as silence.
   */
  protected takeHeadStart(source: AudioNode, readers: AudioNode[]): void {
    const ms = this.env.inputHeadStartMs?.() ?? 0;
    const worklet = this.worklet;
    if (ms <= 0 || !worklet) return;
    const ctx = this.ctx;
    const live = () => this.ctx === ctx && this.recording;
    this.headStart = this.env.setTimeout(() => {
      this.headStart = null;
      if (!live()) return;
      source.disconnect();
      this.behindMs = ms;
      this.headStart = this.env.setTimeout(() => {
        this.headStart = null;
        if (!live()) return;
        worklet.port.postMessage('rejoin');
        for (const node of [...readers, worklet]) source.connect(node);
      }, ms);
    }, INPUT_HEAD_START_AT_MS);
  }

  /**
   * Before a stop's flush: the graph reads the input as far behind as its head start was
   * long, so the sound up to the press is still in the engine's queue for that long.
   * Answers false when the take was torn down meanwhile.
   */
  protected async catchUp(): Promise<boolean> {
    const ms = this.behindMs;
    this.behindMs = 0;
    if (ms <= 0) return true;
    const ctx = this.ctx;
    // Read from where the pause began, the sound of any moment comes in that long after it.
    await new Promise<void>((resolve) => this.env.setTimeout(resolve, ms));
    return this.ctx === ctx && this.recording;
  }

  /** Calls tick once a frame until stopped or torn down. */
  protected tickEachFrame(tick: () => void): void {
    const next = () => {
      tick();
      this.frame = this.env.requestFrame(next);
    };
    this.frame = this.env.requestFrame(next);
  }

  protected stopTicks(): void {
    if (this.frame !== null) this.env.cancelFrame(this.frame);
    this.frame = null;
  }

  /** Takes a worklet's report; each one counts the whole take so far. */
  protected report(data: { starvation?: StarvationReport; done?: boolean } | null | undefined): void {
    if (data?.starvation) {
      this.gaps = data.starvation.gaps ?? 0;
      if (data.done) console.debug(`capture: ${JSON.stringify(data.starvation)}`);
    }
  }

  /** Asks for the last samples and waits for them, at most waitMs; late runs when they never came. */
  protected waitForLast(waitMs: number, ask: (done: () => void) => void, late: () => void): Promise<void> {
    return new Promise<void>((resolve) => {
      const timer = this.env.setTimeout(() => {
        late();
        resolve();
      }, waitMs);
      ask(() => {
        this.env.clearTimeout(timer);
        resolve();
      });
    });
  }

  /** Lets go of the graph, the stream and the context. */
  protected releaseAll(): void {
    this.stopTicks();
    if (this.headStart !== null) this.env.clearTimeout(this.headStart);
    this.headStart = null;
    this.behindMs = 0;
    this.flushed = null;
    if (this.worklet) this.worklet.port.onmessage = null;
    releaseCaptureGraph(this.nodes, this.stream, this.ctx);
    this.nodes = [];
    this.worklet = null;
    this.stream = null;
    this.ctx = null;
    this.recording = false;
  }
}
