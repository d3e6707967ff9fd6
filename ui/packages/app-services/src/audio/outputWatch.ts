// The render clock against the wall clock, one render quantum at a time. Quanta come in
// bursts (the output asks for its buffer's worth at once), so a quantum is late only against
// the earliest it has been: `lag - best`. A stall that takes more than the output holds
// (`allowanceMs`) leaves the output without samples: one gap, and the output starts again
// from the late point. The engine may render the missed quanta at once when it runs again,
// so the clock can catch up after a stall: a stall seen before the allowance was known (null)
// is kept as the worst lateness and counted once the allowance comes.
// A stall of the sound server itself (or of what feeds it) that outlasts the server's own
// buffer is never caught up: the device played a gap, and the render clock stays behind by that
// much for good, while a late page that the output rode through catches up. So the clock's best
// lag is also kept per slice of SLICE_MS: where the best of everything after a point (at least
// AFTER_MS of it) sits STEP_MS or more behind the best of the SPAN_MS before it, the device
// heard a gap of about that length. Late bursts alone do not make it: some later burst comes
// on time.
// The output watch worklet runs it on the audio thread.

export const OUTPUT_WATCH_NAME = 'kestrine-output-watch';

/** The shortest gap a device hears that the watch tells (ms). */
export const STEP_MS = 20;
/** The render clock's best lag is kept per slice of this much wall clock (ms). */
export const SLICE_MS = 250;
/** How far before a point its best lag is taken (ms). */
export const SPAN_MS = 3000;
/** How much clock after a point a step needs to be told (ms). */
export const AFTER_MS = 1500;
/** The output settles its pace this long after the start (ms); slices begin after it. */
export const SETTLE_MS = 1000;

export interface OutputWatchReport {
  gaps: number;
  /** The longest the render clock fell behind its best (ms). */
  worstMs: number;
}

export class OutputWatch {
  private firstMs = -1;
  private frames = 0;
  private best = Infinity;
  private lag = 0;
  private worstMs = 0;
  private unknownWorstMs = 0;
  private gaps = 0;
  private sliceStart = -1;
  private sliceBest = Infinity;
  private readonly slices: number[] = [];

  /** `allowanceMs`: what the output holds (ms); null while it is not known yet. */
  constructor(private readonly rate: number, private allowanceMs: number | null) {}

  block(frames: number, nowMs: number): void {
    if (this.firstMs < 0) this.firstMs = nowMs;
    this.lag = nowMs - this.firstMs - (this.frames / this.rate) * 1000;
    this.frames += frames;
    if (this.lag < this.best) this.best = this.lag;
    const late = this.lag - this.best;
    if (late > this.worstMs) this.worstMs = late;
    if (this.allowanceMs === null) {
      if (late > this.unknownWorstMs) this.unknownWorstMs = late;
    } else if (late > this.allowanceMs) {
      this.gap();
    }
    this.slice(nowMs);
  }

  private slice(nowMs: number): void {
    if (nowMs - this.firstMs < SETTLE_MS) return;
    if (this.sliceStart < 0) this.sliceStart = nowMs;
    if (nowMs - this.sliceStart >= SLICE_MS) {
      this.slices.push(this.sliceBest);
      this.sliceStart = nowMs;
      this.sliceBest = Infinity;
    }
    if (this.lag < this.sliceBest) this.sliceBest = this.lag;
  }

  /** Steps behind that the clock kept: each a gap the device heard. */
  private steps(): number {
    const s = this.slices;
    const span = Math.round(SPAN_MS / SLICE_MS);
    const least = Math.round(AFTER_MS / SLICE_MS);
    // The best of each slice and all after it.
    const rest = new Array<number>(s.length + 1).fill(Infinity);
    for (let i = s.length - 1; i >= 0; i--) rest[i] = Math.min(s[i], rest[i + 1]);
    let steps = 0;
    let from = 0;
    for (let i = 1; i + least <= s.length; i++) {
      const before = Math.min(...s.slice(Math.max(from, i - span), i));
      if (rest[i] - before < STEP_MS) continue;
      steps++;
      // Counted once: what follows is the new pace.
      from = i;
    }
    return steps;
  }

  /** What the output holds (ms), once known. */
  allow(ms: number): void {
    const was = this.allowanceMs;
    this.allowanceMs = ms;
    if (was !== null) return;
    if (this.unknownWorstMs > ms) this.gap();
    this.unknownWorstMs = 0;
  }

  private gap() {
    this.gaps++;
    this.best = this.lag;
  }

  report(): OutputWatchReport {
    // A stall the allowance caught also leaves its step: the larger count, not both.
    return { gaps: Math.max(this.gaps, this.steps()), worstMs: Math.round(this.worstMs) };
  }
}
