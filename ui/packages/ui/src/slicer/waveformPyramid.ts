// Min/max pyramid of a sound, so drawing any zoom costs about the number of pixels.

const BASE = 64;
const FAN = 4;
// The coarsest level has at most this many buckets: a query over the whole sound reads them all.
const TOP = 64;

export interface Extremes {
  min: number;
  max: number;
}

export class WaveformPyramid {
  readonly length: number;
  private readonly channels: Float32Array[];
  /** levels[k] holds min/max pairs of buckets of 64 × 4^k samples. */
  private readonly levels: { min: Float32Array; max: Float32Array }[] = [];

  /** `base`: the finest level already scanned (see `inPieces`). */
  constructor(channels: Float32Array[], base?: { min: Float32Array; max: Float32Array }) {
    this.channels = channels;
    this.length = WaveformPyramid.lengthOf(channels);
    if (base) this.levels.push(base);
    else {
      const level = WaveformPyramid.emptyBase(this.length);
      for (const ch of channels) WaveformPyramid.scan(ch, 0, this.length, level);
      this.levels.push(level);
    }
    while (this.levels[this.levels.length - 1].min.length > TOP) {
      const below = this.levels[this.levels.length - 1];
      const count = Math.ceil(below.min.length / FAN);
      const min = new Float32Array(count).fill(Infinity);
      const max = new Float32Array(count).fill(-Infinity);
      for (let i = 0; i < below.min.length; i++) {
        const b = (i / FAN) | 0;
        if (below.min[i] < min[b]) min[b] = below.min[i];
        if (below.max[i] > max[b]) max[b] = below.max[i];
      }
      this.levels.push({ min, max });
    }
  }

  private static lengthOf(channels: Float32Array[]): number {
    return channels.length ? Math.min(...channels.map((c) => c.length)) : 0;
  }

  private static emptyBase(length: number): { min: Float32Array; max: Float32Array } {
    const count = Math.ceil(length / BASE);
    return { min: new Float32Array(count).fill(Infinity), max: new Float32Array(count).fill(-Infinity) };
  }

  private static scan(ch: Float32Array, from: number, to: number, { min, max }: { min: Float32Array; max: Float32Array }): void {
    for (let i = from; i < to; i++) {
      const b = (i / BASE) | 0;
      const v = ch[i];
      if (v < min[b]) min[b] = v;
      if (v > max[b]) max[b] = v;
    }
  }

  /**
   * The same pyramid, its scan of the samples made a piece at a time with `pause` awaited
   * between pieces: a long sound's scan would otherwise hold up the page.
   */
  static async inPieces(channels: Float32Array[], pause: () => Promise<void>, piece = 1 << 18): Promise<WaveformPyramid> {
    const length = WaveformPyramid.lengthOf(channels);
    const base = WaveformPyramid.emptyBase(length);
    for (const ch of channels) {
      for (let at = 0; at < length; at += piece) {
        await pause();
        WaveformPyramid.scan(ch, at, Math.min(length, at + piece), base);
      }
    }
    return new WaveformPyramid(channels, base);
  }

  /** Smallest and largest sample over [start, end); {0, 0} for an empty range. */
  extremes(start: number, end: number): Extremes {
    const a = Math.max(0, Math.floor(start));
    const b = Math.min(this.length, Math.ceil(end));
    if (b <= a) return { min: 0, max: 0 };
    const out = { min: Infinity, max: -Infinity };
    // The coarsest level with at least one whole bucket inside the range.
    let level = this.levels.length - 1;
    let size = BASE * FAN ** level;
    while (level >= 0 && Math.floor(b / size) <= Math.ceil(a / size)) {
      level--;
      size /= FAN;
    }
    if (level < 0) {
      this.raw(a, b, out);
      return out;
    }
    let left = Math.ceil(a / size) * size;
    let right = Math.floor(b / size) * size;
    this.buckets(level, left / size, right / size, out);
    // Only the ragged ends descend, one level at a time, down to the raw samples.
    for (let l = level - 1; l >= 0; l--) {
      size /= FAN;
      const newLeft = Math.ceil(a / size) * size;
      this.buckets(l, newLeft / size, left / size, out);
      left = newLeft;
      const newRight = Math.floor(b / size) * size;
      this.buckets(l, right / size, newRight / size, out);
      right = newRight;
    }
    this.raw(a, left, out);
    this.raw(right, b, out);
    return out;
  }

  private buckets(level: number, from: number, to: number, out: Extremes): void {
    const { min, max } = this.levels[level];
    for (let i = from; i < to; i++) {
      if (min[i] < out.min) out.min = min[i];
      if (max[i] > out.max) out.max = max[i];
    }
  }

  private raw(a: number, b: number, out: Extremes): void {
    for (const ch of this.channels) {
      for (let i = a; i < b; i++) {
        const v = ch[i];
        if (v < out.min) out.min = v;
        if (v > out.max) out.max = v;
      }
    }
  }
}

/** Fills one column per pixel from `start` to `end` (samples) with the sound's extremes. */
export function drawWaveformColumns(
  ctx: CanvasRenderingContext2D, pyramid: WaveformPyramid, start: number, end: number, width: number, height: number,
): void {
  const span = Math.max(1, end - start);
  const at = (x: number) => start + (x / width) * span;
  const mid = height / 2;
  for (let x = 0; x < width; x++) {
    const { min, max } = pyramid.extremes(at(x), at(x + 1));
    const top = mid - Math.max(0, max) * mid;
    const bottom = mid - Math.min(0, min) * mid;
    ctx.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}
