// The render clock against the wall clock, one render quantum at a time. Quanta come in
// bursts (the output asks for its buffer's worth at once), so a quantum is late only against
// the earliest it has been: `lag - best`. A stall that takes more than the output holds
// (`allowanceMs`) leaves the output without samples: one gap, and the output starts again
// from the late point. The engine may render the missed quanta at once when it runs again,
// so the clock can catch up after a stall: a stall seen before the allowance was known (null)
// is kept as the worst lateness and counted once the allowance comes. The output watch
// worklet runs it on the audio thread.

export const OUTPUT_WATCH_NAME = 'kestrine-output-watch';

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
    return { gaps: this.gaps, worstMs: Math.round(this.worstMs) };
  }
}
