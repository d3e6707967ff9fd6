// A stand-in for Web Audio in unit tests: records buffers, connections and starts.
import { vi } from 'vitest';

export class FakeParam {
  value = 1;
  events: Array<[string, number, number]> = [];
  setValueAtTime(v: number, t: number) { this.events.push(['set', v, t]); }
  linearRampToValueAtTime(v: number, t: number) { this.events.push(['ramp', v, t]); }
}

export class FakeNode {
  outputs: unknown[] = [];
  connect(node: unknown) { this.outputs.push(node); return node; }
  disconnect() { this.outputs = []; }
}

export class FakeBuffer {
  private data: Float32Array;
  constructor(readonly numberOfChannels: number, readonly length: number, readonly sampleRate: number) {
    this.data = new Float32Array(length);
  }
  get duration() { return this.length / this.sampleRate; }
  getChannelData() { return this.data; }
}

export class FakeGain extends FakeNode {
  gain = new FakeParam();
}

export class FakeSource extends FakeNode {
  buffer: FakeBuffer | null = null;
  onended: (() => void) | null = null;
  startedAt: number | null = null;
  stoppedAt: number | null = null;
  constructor(private ctx: FakeContext) { super(); ctx.sources.push(this); }
  start(when = 0) {
    if (this.ctx.failStart) throw new Error('start failed');
    this.startedAt = when;
  }
  stop(when = 0) {
    this.stoppedAt = when;
    queueMicrotask(() => this.onended?.());
  }
  /** Plays to the end. */
  end() { this.onended?.(); }
}

export class FakeContext {
  static instances: FakeContext[] = [];
  state: 'running' | 'suspended' | 'closed' = 'running';
  currentTime = 0;
  destination = new FakeNode();
  sources: FakeSource[] = [];
  gains: FakeGain[] = [];
  failStart = false;
  /** When set, resume() waits for this promise. */
  resumeGate: Promise<void> | null = null;
  constructor() { FakeContext.instances.push(this); }
  addEventListener() {}
  async resume() {
    if (this.resumeGate) await this.resumeGate;
    this.state = 'running';
  }
  createBuffer(channels: number, length: number, rate: number) { return new FakeBuffer(channels, length, rate); }
  createBufferSource() { return new FakeSource(this); }
  createGain() { const g = new FakeGain(); this.gains.push(g); return g; }
}

export function installFakeAudio(): { context: () => FakeContext } {
  FakeContext.instances = [];
  vi.stubGlobal('AudioContext', FakeContext);
  return { context: () => FakeContext.instances[FakeContext.instances.length - 1] };
}

export function installFakeStorage(values: Record<string, string> = {}): Map<string, string> {
  const map = new Map(Object.entries(values));
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, String(v)),
    removeItem: (k: string) => void map.delete(k),
  });
  return map;
}
