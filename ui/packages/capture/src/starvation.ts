// Telling a capture the computer starved from a quiet one. The capture worklets feed each
// render quantum to a StarvationWatch: its frame position, its length, the wall clock and
// whether it carried sound. From the first sound on, three things give a starved take away:
// - the render clock skipped frames (a quantum starts past where the last one ended);
// - the render clock fell behind the wall clock (blocks came late, so the input's buffer
//   ran over), measured against the best lag seen, as quanta arrive in bursts: a render that
//   catches up afterwards still lost what ran over;
// - the frames handed over fell behind the wall clock for good: an engine can drop blocks
//   before the worklet with neither a skip nor zeros to show it. Counted from the first
//   block; blocks come in bursts and whole takes settle 50-70 ms behind at their start, so
//   the shortfall is the least lag of the take's last stretch over the least lag since the
//   first sound;
// - the input handed over short runs of exact zeros between sounding quanta: a real input
//   never carries digital silence in the middle of sound, a starved input stage fills with it.
//   Each counts: one 10 ms run is what a late capture thread leaves, and it loses the packet
//   it falls in without moving the frame count, so nothing else shows it.

export const LATE_MS = 150;
/** Frames missing against the clock beyond this (ms) mean the engine lost sound. */
export const SHORT_MS = 100;
/** The take's last stretch (ms) whose least lag stands for where the blocks ended up. */
export const SETTLE_MS = 500;
export const DROPOUT_MAX_MS = 250;
const LAGS_KEPT = 2048;

export class StarvationWatch {
  private heard = false;
  private startFrame = 0;
  private startMs = 0;
  private bestRenderLag = 0;
  private counted = 0;
  private lates = 0;
  private lateMs = 0;
  private next = 0;
  private firstMs = -1;
  private delivered = 0;
  private bestLag = Infinity;
  private readonly times = new Float64Array(LAGS_KEPT);
  private readonly lags = new Float64Array(LAGS_KEPT);
  private kept = 0;
  private zeroFrames = 0;
  private skips = 0;
  private skippedFrames = 0;
  private dropouts = 0;

  constructor(private readonly rate: number) {}

  /** One render quantum: its first frame, its length, the wall clock (ms), and whether any sample is non-zero. */
  block(frame: number, frames: number, nowMs: number, sounding: boolean): void {
    if (this.firstMs < 0) this.firstMs = nowMs;
    else this.delivered += frames;
    const lag = nowMs - this.firstMs - (this.delivered / this.rate) * 1000;
    const at = this.kept++ % LAGS_KEPT;
    this.times[at] = nowMs;
    this.lags[at] = lag;
    if (!this.heard) {
      if (!sounding) return;
      this.heard = true;
      this.startFrame = frame;
      this.startMs = nowMs;
      this.next = frame;
    }
    if (lag < this.bestLag) this.bestLag = lag;
    if (frame > this.next) {
      this.skips++;
      this.skippedFrames += frame - this.next;
    }
    this.next = frame + frames;
    const renderLag = nowMs - this.startMs - ((frame + frames - this.startFrame) / this.rate) * 1000;
    if (renderLag < this.bestRenderLag) this.bestRenderLag = renderLag;
    if (this.counted < this.bestRenderLag) this.counted = this.bestRenderLag;
    if (renderLag - this.counted > LATE_MS) {
      this.lates++;
      this.lateMs += renderLag - this.counted;
      this.counted = renderLag;
    } else if (renderLag < this.counted) {
      this.counted = Math.max(renderLag, this.bestRenderLag);
    }
    if (!sounding) {
      this.zeroFrames += frames;
      return;
    }
    if (this.zeroFrames > 0 && (this.zeroFrames / this.rate) * 1000 <= DROPOUT_MAX_MS) this.dropouts++;
    this.zeroFrames = 0;
  }

  /** How far the frames handed over ended up behind the clock, past the best the take did (ms). */
  shortfall(): number {
    if (!this.heard) return 0;
    const n = Math.min(this.kept, LAGS_KEPT);
    const lastAt = (this.kept - 1) % LAGS_KEPT;
    const since = this.times[lastAt] - SETTLE_MS;
    let settled = this.lags[lastAt];
    for (let i = 1; i < n; i++) {
      const at = (this.kept - 1 - i) % LAGS_KEPT;
      if (this.times[at] < since) break;
      if (this.lags[at] < settled) settled = this.lags[at];
    }
    return Math.max(0, settled - this.bestLag);
  }

  /** What went missing so far; starved when the engine lost sound it should have heard. */
  report(): StarvationReport {
    const shortMs = Math.round(this.shortfall());
    return {
      skips: this.skips,
      skippedFrames: this.skippedFrames,
      lates: this.lates,
      lateMs: Math.round(this.lateMs),
      shortMs,
      dropouts: this.dropouts,
      // A stall already counted as late is not counted again as the frames it left missing.
      gaps: this.skips + this.lates + (shortMs > SHORT_MS && this.lates === 0 ? 1 : 0) + this.dropouts,
    };
  }

  static sounding(input: ArrayLike<ArrayLike<number>>): boolean {
    for (let c = 0; c < input.length; c++) {
      const ch = input[c];
      for (let i = 0; i < ch.length; i++) if (ch[i] !== 0) return true;
    }
    return false;
  }
}

export interface StarvationReport {
  /** Times the render clock jumped ahead, and the frames it jumped. */
  skips: number;
  skippedFrames: number;
  /** Times the blocks fell more than LATE_MS behind the wall clock, and by how much in all. */
  lates: number;
  lateMs: number;
  /** How far (ms) the frames handed over fell behind the wall clock for good; over SHORT_MS is one gap. */
  shortMs: number;
  /** Short runs of exact zeros between sounding quanta. */
  dropouts: number;
  /** The gaps the engine did not hear: above 0, the take was starved. */
  gaps: number;
}

export const STARVED_TEXT = 'Your computer was too busy while recording, so parts of the sound were lost. Close other programs and record again.';
