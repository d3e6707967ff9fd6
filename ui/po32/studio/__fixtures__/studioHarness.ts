// Stand-ins for the audio graph, timers, the synthesiser and the session store, so the
// Studio's timing and state can be checked without Web Audio or the native side. Transfers
// go through the real transfer player, on an output that plays each one whole at once.
import type { Params } from '../../client/params';
import { createTransferPlayer, type TransferOutcome, type TransferPlayer } from '@kestrine/app-services';
import type { SequencerTimers, Voice } from '../sequencer';
import type { PreviewSound, StudioAudio } from '../studioPlayback';
import type { StudioDeps } from '../studioController';
import type { SessionStore } from '../session';

export class FakeVoice implements Voice {
  fade: [number, number] | null = null;
  stopped = false;
  constructor(readonly buffer: Float32Array, readonly when: number, readonly gain: number) {}
  fadeOut(from: number, to: number): void {
    this.fade = [from, to];
  }
  stop(): void {
    this.stopped = true;
  }
  disconnect(): void {}
}

export class FakeAudio implements StudioAudio<Float32Array> {
  time = 0;
  voices: FakeVoice[] = [];
  previews: Float32Array[] = [];
  mixGain = 1;
  now(): number {
    return this.time;
  }
  resume(): void {}
  makeBuffer(samples: Float32Array): Float32Array {
    return samples;
  }
  play(buffer: Float32Array, when: number, gain: number): FakeVoice {
    const v = new FakeVoice(buffer, when, gain);
    this.voices.push(v);
    return v;
  }
  setMixGain(gain: number): void {
    this.mixGain = gain;
  }
  preview(hit: { samples: Float32Array }): PreviewSound {
    this.previews.push(hit.samples);
    return { done: Promise.resolve(), stop() {} };
  }
}

interface Task {
  id: number;
  at: number;
  fn: () => void;
  every: number | null;
}

/** Timers that run only when advanced; advancing also moves the fake audio clock. */
export class ManualTimers implements SequencerTimers {
  ms = 0;
  private tasks: Task[] = [];
  private nextId = 1;
  constructor(private readonly audio?: FakeAudio) {}
  setInterval(fn: () => void, ms: number): unknown {
    return this.add(fn, ms, ms);
  }
  setTimeout(fn: () => void, ms: number): unknown {
    return this.add(fn, ms, null);
  }
  clearInterval(h: unknown): void {
    this.tasks = this.tasks.filter((t) => t.id !== h);
  }
  clearTimeout(h: unknown): void {
    this.clearInterval(h);
  }
  private add(fn: () => void, ms: number, every: number | null): number {
    const id = this.nextId++;
    this.tasks.push({ id, at: this.ms + Math.max(0, ms), fn, every });
    return id;
  }
  get pending(): number {
    return this.tasks.length;
  }
  advance(ms: number): void {
    const end = this.ms + ms;
    for (;;) {
      const due = this.tasks.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.ms = due.at;
      if (this.audio) this.audio.time = this.ms / 1000;
      if (due.every !== null) due.at += due.every;
      else this.tasks = this.tasks.filter((t) => t !== due);
      due.fn();
    }
    this.ms = end;
    if (this.audio) this.audio.time = end / 1000;
  }
}

/** A hit whose samples say which instrument and velocity made it: 0.1 s of a constant level. */
export function fakeHit(params: Params, velocity: number): Float32Array {
  const out = new Float32Array(4410);
  out.fill(params.level * (velocity / 127));
  return out;
}

/**
 * The real transfer player on an output that plays each transfer through on the next turn,
 * ending as `outcome` says, unless stopped first. `sent` gathers the ids it played, in order.
 */
export function playingThrough(sent: string[] = [], outcome: TransferOutcome = { ended: true, interrupted: false }): TransferPlayer {
  const player = createTransferPlayer(() => {}, () => {
    let end!: (o: TransferOutcome) => void;
    const done = new Promise<TransferOutcome>((resolve) => { end = resolve; });
    setTimeout(() => end(outcome), 0);
    return { done, stop: () => end({ ended: false, interrupted: false }), position: () => null };
  });
  player.subscribe((id) => {
    if (id !== null) sent.push(id);
  });
  return player;
}

export class MemoryStore implements SessionStore {
  records = new Map<string, unknown>();
  puts: string[] = [];
  failGet: Error | null = null;
  failPut: Error | null = null;
  /** A get that never answers. */
  hang = false;
  async get(key: string): Promise<unknown> {
    if (this.hang) return new Promise(() => {});
    if (this.failGet) throw this.failGet;
    return structuredClone(this.records.get(key));
  }
  async put(key: string, value: unknown): Promise<void> {
    if (this.failPut) throw this.failPut;
    this.puts.push(key);
    this.records.set(key, structuredClone(value));
  }
  async entries(prefix: string): Promise<[string, unknown][]> {
    return [...this.records].filter(([k]) => k.startsWith(prefix));
  }
}

export interface Harness {
  deps: StudioDeps<Float32Array>;
  audio: FakeAudio;
  timers: ManualTimers;
  logs: string[];
  toasts: { id: string; text: string; state?: string }[];
  synthCalls: { params: Params; velocity: number }[];
  rendered: string[];
  clock: { now: number };
  /** The ids the transfer player played, in order. */
  sent: string[];
}

export function harness(overrides: Partial<StudioDeps<Float32Array>> = {}): Harness {
  const audio = new FakeAudio();
  const timers = new ManualTimers(audio);
  const logs: string[] = [];
  const toasts: Harness['toasts'] = [];
  const synthCalls: Harness['synthCalls'] = [];
  const rendered: string[] = [];
  const clock = { now: 1_000_000 };
  const sent: string[] = [];
  const deps: StudioDeps<Float32Array> = {
    audio,
    timers,
    synthHit: async (params, velocity) => {
      synthCalls.push({ params, velocity });
      return fakeHit(params, velocity);
    },
    inDesktopShell: () => true,
    previewTiming: () => null,
    renderKit: async () => {
      rendered.push('kit');
      return new Float32Array(8);
    },
    renderInstrument: async (n) => {
      rendered.push(`instrument ${n}`);
      return new Float32Array(8);
    },
    renderPattern: async (_steps, n) => {
      rendered.push(`pattern ${n}`);
      return new Float32Array(8);
    },
    decodeTransfer: async () => {
      throw new Error('no decoder here');
    },
    transfers: playingThrough(sent),
    saveTransferWav: async (_s, fileName) => ({ receipt: `Saved ${fileName}.` }),
    saveWav: async (_s, fileName) => `/home/u/Downloads/${fileName}`,
    savedReceipt: (path, label) => `Saved ${label}${path ? ` to ${path.slice(0, path.lastIndexOf('/'))}` : ''}.`,
    statusToast: (id, text, state) => toasts.push({ id, text, state }),
    hideNotice: () => {},
    log: (level, message) => logs.push(`${level}: ${message}`),
    now: () => clock.now + timers.ms,
    random: () => 0.5,
    ...overrides,
  };
  return { deps, audio, timers, logs, toasts, synthCalls, rendered, clock, sent };
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
