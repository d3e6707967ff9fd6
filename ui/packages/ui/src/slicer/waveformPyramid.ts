// Min/max pyramid of a sound, so drawing any zoom costs about the number of pixels.

const BASE = 64;
const FAN = 4;
const TOP = 256;

export interface Extremes {
  min: number;
  max: number;
}

export class WaveformPyramid {
  readonly length: number;
  private readonly channels: Float32Array[];
  /** levels[k] holds min/max pairs of buckets of 64 × 4^k samples. */
  private readonly levels: { min: Float32Array; max: Float32Array }[] = [];

  constructor(channels: Float32Array[]) {
    this.channels = channels;
    this.length = channels.length ? Math.min(...channels.map((c) => c.length)) : 0;
    const count0 = Math.ceil(this.length / BASE);
    const min0 = new Float32Array(count0).fill(Infinity);
    const max0 = new Float32Array(count0).fill(-Infinity);
    for (const ch of channels) {
      for (let i = 0; i < this.length; i++) {
        const b = (i / BASE) | 0;
        const v = ch[i];
        if (v < min0[b]) min0[b] = v;
        if (v > max0[b]) max0[b] = v;
      }
    }
    this.levels.push({ min: min0, max: max0 });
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

  /** Smallest and largest sample over [start, end); {0, 0} for an empty range. */
  extremes(start: number, end: number): Extremes {
    const a = Math.max(0, Math.floor(start));
    const b = Math.min(this.length, Math.ceil(end));
    if (b <= a) return { min: 0, max: 0 };
    const out = { min: Infinity, max: -Infinity };
    let level = this.levels.length - 1;
    while (level >= 0 && BASE * FAN ** level > b - a) level--;
    this.collect(level, a, b, out);
    return out;
  }

  private collect(level: number, a: number, b: number, out: Extremes): void {
    if (a >= b) return;
    if (level < 0) {
      for (const ch of this.channels) {
        for (let i = a; i < b; i++) {
          const v = ch[i];
          if (v < out.min) out.min = v;
          if (v > out.max) out.max = v;
        }
      }
      return;
    }
    const size = BASE * FAN ** level;
    const first = Math.ceil(a / size);
    const last = Math.floor(b / size);
    if (first >= last) {
      this.collect(level - 1, a, b, out);
      return;
    }
    const { min, max } = this.levels[level];
    for (let i = first; i < last; i++) {
      if (min[i] < out.min) out.min = min[i];
      if (max[i] > out.max) out.max = max[i];
    }
    this.collect(level - 1, a, first * size, out);
    this.collect(level - 1, last * size, b, out);
  }
}
