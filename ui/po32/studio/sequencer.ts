// The look-ahead pattern sequencer. Hits are placed on the audio clock ahead of time; timers
// only wake the scheduler and report which step is heard.
import {
  ACCENT_GAIN, CHOKE_FADE_S, PLAIN_GAIN, cellHit, fillOnsets, hitKey, stepSeconds, swungTime, type PatternLike,
} from './hits';

export const TICK_MS = 25;
export const LOOKAHEAD_S = 0.1;
export const START_DELAY_S = 0.06;

export interface ChainEntry {
  pattern: PatternLike;
  /** 1..16. */
  number: number;
  /** Its own tempo, else the Studio's. */
  tempo: number;
}

export interface AuditionPattern {
  pattern: PatternLike;
  tempo: number;
  /** Fraction of a step, 0..0.5. */
  swing: number;
  number?: number;
}

/** Old chain position -> new position, or -1 where the entry was removed. */
export type ChainRemap = readonly number[];

/** One scheduled hit on the audio graph. */
export interface Voice {
  readonly when: number;
  /** Linear fade to silence between two clock times, then stop at the end. */
  fadeOut(from: number, to: number): void;
  stop(): void;
  disconnect(): void;
}

export interface SequencerAudio<B> {
  now(): number;
  resume(): Promise<unknown> | void;
  play(buffer: B, when: number, gain: number): Voice;
}

export interface SequencerTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: SequencerTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export type OnStep = (step: number, chainPosition: number, patternNumber: number) => void;

interface Held {
  pattern: PatternLike;
  number: number;
}

const EMPTY: PatternLike = { lanes: [[], [], [], []], accents: [] };
const NOTHING_PENDING = Symbol('nothing pending');

export class Sequencer<B> {
  private cache: ReadonlyMap<string, B> = new Map();
  private fallbacks: ReadonlyMap<number, B> = new Map();
  private faderMorph = 0.5;
  private velocity = 100;
  private current: PatternLike = EMPTY;
  private currentNumber = -1;
  private chain: ChainEntry[] | null = null;
  private position = 0;
  /** At the next bar: a position to take instead of advancing. */
  private nextPosition: number | null = null;
  private rowGains: number[] = new Array(16).fill(1);
  private baseTempo = 120;
  private baseSwing = 0;
  private stepLen = stepSeconds(120);
  private swing = 0;
  private audition: AuditionPattern | null = null;
  private pendingAudition: AuditionPattern | null | typeof NOTHING_PENDING = NOTHING_PENDING;
  private held: Held | null = null;
  private deferredTempo: number | null = null;
  private step = 0;
  private nextTime = 0;
  private interval: unknown = null;
  private stepTimers = new Set<unknown>();
  private onStep: OnStep | null = null;
  private playing = false;
  private run = 0;
  private lastHit: (Voice | null)[] = [null, null, null, null];
  private upcoming: Voice[][] = [[], [], [], []];

  constructor(
    private readonly audio: SequencerAudio<B>,
    private readonly timers: SequencerTimers = browserTimers,
  ) {}

  get isPlaying(): boolean {
    return this.playing;
  }

  setHitBuffers(cache: ReadonlyMap<string, B>, fallbacks: ReadonlyMap<number, B>): void {
    this.cache = cache;
    this.fallbacks = fallbacks;
  }

  setHitContext(faderMorph: number, velocity: number): void {
    this.faderMorph = faderMorph;
    this.velocity = velocity;
  }

  setPattern(lanes: PatternLike['lanes'], accents: PatternLike['accents'], number = -1): void {
    this.current = { lanes, accents };
    this.currentNumber = number;
  }

  setRowGains(gains: readonly number[]): void {
    this.rowGains = [...gains];
  }

  setTempo(bpm: number): void {
    this.baseTempo = bpm;
    if (this.audition) return;
    if (this.playing && this.held) {
      this.deferredTempo = bpm;
      return;
    }
    this.stepLen = stepSeconds(bpm);
  }

  setSwing(fraction: number): void {
    this.baseSwing = fraction;
    if (!this.audition) this.swing = fraction;
  }

  /** Between bars: the next step to schedule opens a bar. */
  private get midBar(): boolean {
    return this.playing && this.step !== 0;
  }

  setChain(entries: readonly ChainEntry[] | null, remap?: ChainRemap): void {
    const next = entries && entries.length > 0 ? [...entries] : null;
    const previous = this.chain;
    const playingFromChain = previous !== null && !this.audition && !this.held;
    if (!next) {
      if (previous && this.midBar && playingFromChain) {
        const entry = previous[this.position];
        if (entry) this.held = { pattern: entry.pattern, number: entry.number };
      }
      this.chain = null;
      this.position = 0;
      this.nextPosition = null;
      return;
    }
    this.chain = next;
    if (!previous) {
      this.position = 0;
      if (this.midBar) {
        if (!this.audition && !this.held) this.held = { pattern: this.current, number: this.currentNumber };
        this.nextPosition = 0;
      } else {
        this.nextPosition = null;
        this.applyEntryTempo();
      }
      return;
    }
    if (remap) {
      const mapped = remap[this.position];
      if (mapped !== undefined && mapped >= 0) {
        this.position = mapped;
      } else {
        const successor = successorOf(remap, this.position);
        if (this.midBar && playingFromChain) {
          const entry = previous[this.position];
          if (entry) this.held = { pattern: entry.pattern, number: entry.number };
          this.position = successor;
          this.nextPosition = successor;
        } else {
          this.position = successor;
          if (this.nextPosition === null && this.playing && !this.midBar) this.applyEntryTempo();
        }
      }
      if (this.nextPosition !== null && this.nextPosition !== this.position) {
        const np = remap[this.nextPosition];
        this.nextPosition = np !== undefined && np >= 0 ? np : Math.min(this.nextPosition, next.length - 1);
      }
    }
    this.position = Math.min(this.position, next.length - 1);
    if (this.nextPosition !== null) this.nextPosition = Math.min(this.nextPosition, next.length - 1);
  }

  setAudition(pattern: AuditionPattern | null): void {
    if (this.midBar) {
      this.pendingAudition = pattern;
      return;
    }
    this.pendingAudition = NOTHING_PENDING;
    this.applyAudition(pattern);
  }

  start(onStep: OnStep): void {
    if (this.playing) this.stop();
    this.onStep = onStep;
    void Promise.resolve(this.audio.resume()).catch(() => {});
    this.step = 0;
    this.position = 0;
    this.nextPosition = null;
    this.held = null;
    this.deferredTempo = null;
    if (this.pendingAudition !== NOTHING_PENDING) {
      const pending = this.pendingAudition;
      this.pendingAudition = NOTHING_PENDING;
      this.applyAudition(pending);
    }
    if (!this.audition) this.applyEntryTempo();
    this.playing = true;
    this.run++;
    this.nextTime = this.audio.now() + START_DELAY_S;
    this.interval = this.timers.setInterval(() => this.schedule(), TICK_MS);
    this.schedule();
  }

  stop(): void {
    if (this.interval !== null) this.timers.clearInterval(this.interval);
    this.interval = null;
    for (const t of this.stepTimers) this.timers.clearTimeout(t);
    this.stepTimers.clear();
    const wasPlaying = this.playing;
    this.playing = false;
    this.run++;
    this.held = null;
    let first: { error: unknown } | null = null;
    const now = this.audio.now();
    for (let lane = 0; lane < 4; lane++) {
      for (const voice of this.upcoming[lane]) {
        if (voice.when <= now) continue;
        try {
          voice.stop();
        } catch (error) {
          first ??= { error };
          try {
            voice.disconnect();
          } catch {
            // Nothing more can be done for this one.
          }
        }
        if (this.lastHit[lane] === voice) this.lastHit[lane] = null;
      }
      this.upcoming[lane] = [];
    }
    const onStep = this.onStep;
    this.onStep = null;
    if (wasPlaying) onStep?.(-1, -1, -1);
    if (first) throw first.error;
  }

  private applyAudition(pattern: AuditionPattern | null): void {
    this.audition = pattern;
    if (pattern) {
      this.stepLen = stepSeconds(pattern.tempo);
      this.swing = pattern.swing;
    } else {
      this.swing = this.baseSwing;
      this.stepLen = stepSeconds(this.baseTempo);
      this.applyEntryTempo();
    }
  }

  private applyEntryTempo(): void {
    const entry = this.chain?.[this.position];
    if (entry) this.stepLen = stepSeconds(entry.tempo);
  }

  private barStart(): void {
    this.held = null;
    if (this.deferredTempo !== null) {
      this.stepLen = stepSeconds(this.deferredTempo);
      this.deferredTempo = null;
    }
    if (this.pendingAudition !== NOTHING_PENDING) {
      const pending = this.pendingAudition;
      this.pendingAudition = NOTHING_PENDING;
      this.applyAudition(pending);
    }
    if (this.chain && !this.audition) {
      if (this.nextPosition !== null) this.position = this.nextPosition;
      else this.position = (this.position + 1) % this.chain.length;
      this.applyEntryTempo();
    }
    this.nextPosition = null;
  }

  /** Schedules every step that falls before now + the look-ahead. */
  schedule(): void {
    if (!this.playing) return;
    const horizon = this.audio.now() + LOOKAHEAD_S;
    while (this.nextTime < horizon) {
      this.playStep(this.step, this.nextTime);
      this.nextTime += this.stepLen;
      this.step = (this.step + 1) % 16;
      if (this.step === 0) this.barStart();
    }
  }

  private playStep(step: number, gridTime: number): void {
    let pattern: PatternLike;
    let chainPosition = -1;
    let number: number;
    if (this.audition) {
      pattern = this.audition.pattern;
      number = this.audition.number ?? -1;
    } else if (this.held) {
      pattern = this.held.pattern;
      number = this.held.number;
    } else if (this.chain) {
      const entry = this.chain[this.position];
      pattern = entry.pattern;
      number = entry.number;
      chainPosition = this.position;
    } else {
      pattern = this.current;
      number = this.currentNumber;
    }
    const time = swungTime(step, gridTime, this.stepLen, this.swing);
    const accent = pattern.accents[step] === true;
    const accentGain = accent ? ACCENT_GAIN : PLAIN_GAIN;
    for (let lane = 0; lane < pattern.lanes.length; lane++) {
      const cell = pattern.lanes[lane]?.[step];
      if (!cell || cell.instrument === 0) continue;
      const buffer = this.cache.get(hitKey(cellHit(cell, accent, this.faderMorph, this.velocity))) ?? this.fallbacks.get(cell.instrument);
      const rowGain = this.rowGains[cell.instrument - 1] ?? 1;
      if (buffer === undefined || rowGain === 0) continue;
      for (const onset of fillOnsets(time, this.stepLen, cell.fill)) this.hit(lane, buffer, onset, accentGain * rowGain);
    }
    const run = this.run;
    const delay = Math.max(0, (time - this.audio.now()) * 1000);
    const timer = this.timers.setTimeout(() => {
      this.stepTimers.delete(timer);
      if (this.playing && this.run === run) this.onStep?.(step, chainPosition, number);
    }, delay);
    this.stepTimers.add(timer);
  }

  /** A lane is monophonic: a new hit chokes the one before it with a short fade. */
  private hit(lane: number, buffer: B, when: number, gain: number): void {
    const previous = this.lastHit[lane];
    if (previous && previous.when < when) previous.fadeOut(Math.max(previous.when, when - CHOKE_FADE_S), when);
    const voice = this.audio.play(buffer, when, gain);
    this.lastHit[lane] = voice;
    const now = this.audio.now();
    this.upcoming[lane] = this.upcoming[lane].filter((v) => v.when > now);
    this.upcoming[lane].push(voice);
  }
}

/** Where the chain goes on after the entry at `position` was removed: the next surviving entry. */
function successorOf(remap: ChainRemap, position: number): number {
  for (let i = position + 1; i < remap.length; i++) if (remap[i] >= 0) return remap[i];
  return 0;
}
