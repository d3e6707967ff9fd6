// One backup take: a 5 s lead-in while the input settles, a start on the first sound (or
// Record Now), a give-up when nothing comes, a stop after the sound ends, and the trim.
import { Listeners } from '@kestrine/native';
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { MonoRecorder } from './monoRecorder';
import { PO33_PROFILE, type CaptureProfile } from './profiles';
import { trimToSound, type TakeChannels } from './trim';

export interface RecorderHandlers {
  onLevels(left: number, right: number): void;
  onFull?(): void;
}

/** What the take recorder asks of a recorder (stereo, or mono delivering one channel twice). */
export interface TakeRecorderLike {
  recording: boolean;
  inputName: string;
  sampleRate: number | null;
  start(deviceId: string | null, handlers: RecorderHandlers): Promise<void>;
  stop(): Promise<TakeChannels>;
  teardown(): void;
}

/** The mono recorder dressed as a two-channel one: the one level as both, the samples as both. */
export function monoTakeRecorder(mono: MonoRecorder = new MonoRecorder()): TakeRecorderLike {
  const wrapped: TakeRecorderLike = {
    get recording() {
      return mono.recording;
    },
    inputName: '',
    sampleRate: null,
    start: (deviceId, { onLevels }) => mono.start(deviceId ?? '', (level) => onLevels(level, level)),
    async stop() {
      const { samples, sampleRate, gaps } = await mono.stop();
      wrapped.sampleRate = sampleRate;
      return { left: samples, right: samples, sampleRate, ...(gaps ? { gaps } : {}) };
    },
    teardown: () => mono.teardown(),
  };
  return wrapped;
}

export const LEAD_IN_MS = 5000;
export const TICK_MS = 250;
export const SILENCE_STOP_MS = 5000;
export const HISTORY_BARS = 56;
const CALLBACK_GAP_MS = 500;
const HOLD_MS = 1000;
/**
 * A dip below the floor this short keeps a sound's candidate start. A busy computer's
 * input drops blocks to digital silence for a display frame or two in the middle of a
 * transfer; forgetting the candidate at each one would never let the take start.
 */
export const START_DIP_MS = 100;
const LOUD = 0.5;
const SOUND = 0.25;

export interface TakeClock {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const pageClock: TakeClock = {
  now: () => performance.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export type StartedBy = 'sound' | 'manual';

export interface TakeRecorderView {
  recording: boolean;
  leadInSecs: number | null;
  armed: boolean;
  startedBy: StartedBy | null;
  armedWaitSecs: number;
  levels: [number, number];
  inputName: string;
  elapsed: number;
  history: number[];
}

export interface TakeSessionDeps {
  createRecorder(): TakeRecorderLike;
  onSilenceStop(): void;
  onNothingHeard(waitSecs: number): void;
  profile?: CaptureProfile;
  clock?: TakeClock;
  /** The shell's task marker: held while recording or stopping so no prompt interrupts. */
  beginTask?: () => () => void;
}

export class TakeSession {
  private recorder: TakeRecorderLike | null = null;
  private profile: CaptureProfile;
  private clock: TakeClock;
  private listeners = new Listeners();
  private snapshot: TakeRecorderView;
  private interval: unknown = null;
  private endTask: (() => void) | null = null;
  private onFull: (() => void) | null = null;
  private disposed = false;
  // Times on the page's clock: T the take's start, S a sound start, C a candidate, R the take's counted start.
  private T = 0;
  private S: number | null = null;
  private C: number | null = null;
  private P = 0;
  private R: number | null = null;
  private lastCallback: number | null = null;
  /** When the level last fell below the floor, while it stays there. */
  private belowSince: number | null = null;
  /** When the clock's part of the view was last brought up to date. */
  private viewAt = -Infinity;
  private loudHeard = false;
  private silenceSince: number | null = null;
  private silenceFired = false;
  private limitFired = false;
  private history: number[] = new Array(HISTORY_BARS).fill(0);

  constructor(private deps: TakeSessionDeps) {
    this.profile = deps.profile ?? PO33_PROFILE;
    this.clock = deps.clock ?? pageClock;
    this.snapshot = this.idleView();
  }

  /** Callbacks change with each render of the page; the session keeps the newest. */
  update(deps: TakeSessionDeps): void {
    this.deps = deps;
    this.profile = deps.profile ?? PO33_PROFILE;
  }

  subscribe = (listener: () => void): (() => void) => {
    return this.listeners.add(listener);
  };

  getView = (): TakeRecorderView => this.snapshot;

  private idleView(): TakeRecorderView {
    return {
      recording: false, leadInSecs: null, armed: false, startedBy: null,
      armedWaitSecs: this.profile.armedWaitSecs(null), levels: [0, 0], inputName: '', elapsed: 0,
      history: new Array(HISTORY_BARS).fill(0),
    };
  }

  private set(change: Partial<TakeRecorderView>): void {
    this.snapshot = { ...this.snapshot, ...change };
    this.listeners.notify();
  }

  hasRecorder(): boolean {
    return this.recorder !== null;
  }

  isRecording(): boolean {
    return this.recorder !== null && this.snapshot.recording;
  }

  clearHistory(): void {
    this.history = new Array(HISTORY_BARS).fill(0);
    this.set({ history: [...this.history], elapsed: 0 });
  }

  private resetTimes(): void {
    this.S = null;
    this.C = null;
    this.P = 0;
    this.R = null;
    this.lastCallback = null;
    this.belowSince = null;
    this.loudHeard = false;
    this.silenceSince = null;
    this.silenceFired = false;
    this.limitFired = false;
    this.history = new Array(HISTORY_BARS).fill(0);
  }

  async start(deviceId: string | null, onFull?: () => void): Promise<boolean> {
    if (this.recorder) return false;
    const rec = this.deps.createRecorder();
    this.recorder = rec;
    this.resetTimes();
    this.snapshot = this.idleView();
    try {
      await rec.start(deviceId, {
        onLevels: (l, r) => this.heard(rec, l, r),
        onFull: () => {
          if (rec === this.recorder) this.onFull?.();
        },
      });
    } catch (error) {
      rec.teardown();
      if (this.recorder === rec) this.recorder = null;
      throw error;
    }
    if (this.recorder !== rec || this.disposed) {
      rec.teardown();
      return false;
    }
    this.onFull = onFull ?? null;
    this.T = this.clock.now();
    this.endTask = this.deps.beginTask?.() ?? null;
    this.interval = this.clock.setInterval(() => this.tick(), TICK_MS);
    this.set({
      recording: true, leadInSecs: 5, armed: false, startedBy: null, inputName: rec.inputName,
      armedWaitSecs: this.profile.armedWaitSecs(rec.sampleRate),
    });
    return true;
  }

  private leadInOver(now: number): boolean {
    return now - this.T >= LEAD_IN_MS;
  }

  private begin(by: StartedBy, at: number): void {
    if (this.snapshot.startedBy) return;
    this.R = at;
    if (by === 'sound') this.loudHeard = true;
    this.set({ startedBy: by, armed: false });
  }

  /** Record Now: starts an armed take at once. */
  recordNow(): void {
    if (!this.snapshot.armed) return;
    this.begin('manual', this.clock.now());
  }

  private heard(rec: TakeRecorderLike, left: number, right: number): void {
    if (rec !== this.recorder || !this.snapshot.recording) return;
    const now = this.clock.now();
    const L = Math.max(left, right);
    const first = this.lastCallback === null;
    const gap = !first && now - (this.lastCallback as number) > CALLBACK_GAP_MS;
    this.lastCallback = now;
    const floor = Math.max(SOUND, this.P + 0.1);
    if (L >= floor || gap) this.belowSince = null;
    if (L < floor) this.belowSince ??= now;
    // Below the floor for longer than a dip: the sound that made the candidate has ended.
    const ended = L < floor && now - (this.belowSince as number) > START_DIP_MS;
    if (!this.leadInOver(now)) {
      if (this.S === null) {
        if (gap) this.C = null;
        if (L >= LOUD) {
          this.S = this.C ?? now;
          this.C = null;
        } else if (first || L < floor) {
          if (first || ended) this.C = null;
          this.P = Math.max(this.P, L);
        } else {
          this.C ??= now;
          if (now - this.C >= HOLD_MS) {
            this.S = this.C;
            this.C = null;
          }
        }
      }
    } else {
      if (gap || ended) this.C = null;
      else if (L >= floor) this.C ??= now;
      if (this.C !== null && L >= floor && now - this.C >= HOLD_MS) {
        if (this.C < this.T + LEAD_IN_MS) this.S ??= this.C;
        this.begin('sound', this.C);
        this.loudHeard = true;
        this.silenceSince = null;
      }
    }
    if (this.snapshot.startedBy) {
      if (L >= LOUD) {
        this.loudHeard = true;
        this.silenceSince = null;
      } else if (this.loudHeard) {
        if (L >= SOUND) this.silenceSince = null;
        else {
          if (this.silenceSince === null || gap) this.silenceSince = now;
          if (now - this.silenceSince >= SILENCE_STOP_MS && !this.silenceFired) {
            this.silenceFired = true;
            this.deps.onSilenceStop();
          }
        }
      }
      const elapsed = (now - (this.R as number)) / 1000;
      const bar = Math.floor(elapsed / (this.profile.budgetSecs / HISTORY_BARS));
      if (bar >= 0 && bar < HISTORY_BARS) this.history[bar] = Math.max(this.history[bar], left, right);
    }
    // Levels arrive each frame, so the countdown and the clock move with them even when the
    // page's timer is throttled or late; what ends the take waits for the timer's task, run
    // at once here (never inside the recorder's own callback, which would go on after it).
    // At most as often as the timer would (the history redraws with it), sooner when the count changes.
    const { change, due } = this.clockView(now);
    const fresh = now - this.viewAt >= TICK_MS || change.leadInSecs !== this.snapshot.leadInSecs || change.armed !== this.snapshot.armed;
    if (fresh) this.viewAt = now;
    this.set(fresh ? { ...change, levels: [left, right] } : { levels: [left, right] });
    if (due) queueMicrotask(() => this.tick());
  }

  /** What the clock alone decides at `now`: the countdown, the take's time, and whether something ends it. */
  private clockView(now: number): { change: Partial<TakeRecorderView>; due: 'nothing' | 'full' | null } {
    const sinceStart = now - this.T;
    const leadInSecs = sinceStart >= LEAD_IN_MS ? null : 5 - Math.floor(sinceStart / 1000);
    const started = this.snapshot.startedBy !== null;
    const armed = leadInSecs === null && !started;
    const change: Partial<TakeRecorderView> = { leadInSecs, armed };
    if (started) {
      change.elapsed = Math.min(this.profile.budgetSecs, (now - (this.R as number)) / 1000);
      change.history = [...this.history];
    }
    let due: 'nothing' | 'full' | null = null;
    if (armed && sinceStart - LEAD_IN_MS >= this.snapshot.armedWaitSecs * 1000) due = 'nothing';
    // A backup is never longer than the budget: sound that runs on is not one, so the take ends there.
    else if (started && now - (this.R as number) >= this.profile.budgetSecs * 1000 && !this.limitFired) due = 'full';
    return { change, due };
  }

  private tick(): void {
    if (!this.recorder || !this.snapshot.recording) return;
    const now = this.clock.now();
    const { change, due } = this.clockView(now);
    this.viewAt = now;
    if (due === 'nothing') {
      const wait = this.snapshot.armedWaitSecs;
      this.abort();
      this.deps.onNothingHeard(wait);
      return;
    }
    this.set(change);
    if (due === 'full') {
      this.limitFired = true;
      this.onFull?.();
    }
  }

  private release(): void {
    if (this.interval !== null) this.clock.clearInterval(this.interval);
    this.interval = null;
    this.onFull = null;
  }

  /** Stops the take and answers it trimmed to its sound; null when nothing is recording. */
  async stop(): Promise<TakeChannels | null> {
    const rec = this.recorder;
    if (!rec || !this.snapshot.recording) return null;
    const now = this.clock.now();
    const started = this.snapshot.startedBy !== null;
    const atLimit = this.limitFired;
    const T = this.T;
    const keepFrom = Math.max(T, Math.min(T + LEAD_IN_MS, this.S !== null ? this.S - 2000 : T + LEAD_IN_MS));
    this.release();
    this.set({ ...this.idleView(), history: this.snapshot.history, elapsed: this.snapshot.elapsed });
    try {
      const take = await rec.stop();
      const frames = Math.min(take.left.length, take.right.length);
      const takeSecs = frames / take.sampleRate;
      const from = started ? takeSecs - (now - keepFrom) / 1000 : 0;
      const trimmed = trimToSound(take, from);
      return atLimit ? { ...trimmed, atLimit } : trimmed;
    } finally {
      rec.teardown();
      if (this.recorder === rec) this.recorder = null;
      this.endTask?.();
      this.endTask = null;
    }
  }

  /** Drops the take without a result. */
  abort(): void {
    const rec = this.recorder;
    this.recorder = null;
    this.release();
    rec?.teardown();
    this.endTask?.();
    this.endTask = null;
    this.resetTimes();
    this.set(this.idleView());
  }

  /** Mounted (again): a page that remounts its hook keeps the same session. */
  attach(): void {
    this.disposed = false;
  }

  dispose(): void {
    this.disposed = true;
    this.abort();
    this.listeners.clear();
  }
}

export interface TakeRecorderHook extends TakeRecorderView {
  hasRecorder(): boolean;
  isRecording(): boolean;
  clearHistory(): void;
  start(deviceId: string | null, onFull?: () => void): Promise<boolean>;
  recordNow(): void;
  stop(): Promise<TakeChannels | null>;
  abort(): void;
}

export function useTakeRecorder(
  createRecorder: () => TakeRecorderLike,
  onSilenceStop: () => void,
  onNothingHeard: (waitSecs: number) => void,
  profile: CaptureProfile = PO33_PROFILE,
  options: { clock?: TakeClock; beginTask?: () => () => void } = {},
): TakeRecorderHook {
  const deps: TakeSessionDeps = { createRecorder, onSilenceStop, onNothingHeard, profile, ...options };
  const ref = useRef<TakeSession | null>(null);
  ref.current ??= new TakeSession(deps);
  const session = ref.current;
  session.update(deps);
  const view = useSyncExternalStore(session.subscribe, session.getView, session.getView);
  useEffect(() => {
    session.attach();
    return () => session.dispose();
  }, [session]);
  return {
    ...view,
    hasRecorder: () => session.hasRecorder(),
    isRecording: () => session.isRecording(),
    clearHistory: () => session.clearHistory(),
    start: (deviceId, onFull) => session.start(deviceId, onFull),
    recordNow: () => session.recordNow(),
    stop: () => session.stop(),
    abort: () => session.abort(),
  };
}
