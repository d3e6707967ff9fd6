// Two-channel frames kept in fixed chunks from a reusable pool, so a long take never
// grows (and copies) one big array.

export const SPOOL_CHUNK_FRAMES = 8192;

export class SpoolPool {
  private free: Array<[Float32Array, Float32Array]> = [];
  constructor(readonly chunkFrames: number = SPOOL_CHUNK_FRAMES) {
    if (!Number.isInteger(chunkFrames) || chunkFrames <= 0) throw new Error('Spool chunk size must be a positive whole frame count');
  }

  take(): [Float32Array, Float32Array] {
    return this.free.pop() ?? [new Float32Array(this.chunkFrames), new Float32Array(this.chunkFrames)];
  }

  give(chunk: [Float32Array, Float32Array]): void {
    this.free.push(chunk);
  }

  get available(): number {
    return this.free.length;
  }
}

export class Spool {
  readonly budgetFrames: number;
  readonly chunkFrames: number;
  private readonly pool: SpoolPool;
  private chunks: Array<[Float32Array, Float32Array]> = [];
  private kept = 0;

  constructor(budgetFrames: number, options: { chunkFrames?: number; pool?: SpoolPool } = {}) {
    const chunkFrames = options.chunkFrames ?? options.pool?.chunkFrames ?? SPOOL_CHUNK_FRAMES;
    if (!Number.isInteger(chunkFrames) || chunkFrames <= 0) throw new Error('Spool chunk size must be a positive whole frame count');
    if (!Number.isInteger(budgetFrames) || budgetFrames <= 0) throw new Error('Spool budget must be a positive whole frame count');
    if (options.pool && options.pool.chunkFrames !== chunkFrames) {
      throw new Error(`Spool chunkFrames ${chunkFrames} does not match its pool's ${options.pool.chunkFrames}`);
    }
    this.budgetFrames = budgetFrames;
    this.chunkFrames = chunkFrames;
    this.pool = options.pool ?? new SpoolPool(chunkFrames);
  }

  get frames(): number {
    return this.kept;
  }

  get full(): boolean {
    return this.kept >= this.budgetFrames;
  }

  /** Keeps up to `frames` frames from `offset`; answers how many the budget let in. */
  append(left: ArrayLike<number>, right: ArrayLike<number>, frames: number, offset = 0): number {
    if (!Number.isInteger(frames) || frames < 0 || !Number.isInteger(offset) || offset < 0) {
      throw new Error('Spool append needs whole, non-negative frame counts');
    }
    const take = Math.min(frames, this.budgetFrames - this.kept);
    let done = 0;
    while (done < take) {
      const at = this.kept % this.chunkFrames;
      if (at === 0) this.chunks.push(this.pool.take());
      const [l, r] = this.chunks[this.chunks.length - 1];
      const n = Math.min(take - done, this.chunkFrames - at);
      for (let i = 0; i < n; i++) {
        l[at + i] = left[offset + done + i];
        r[at + i] = right[offset + done + i];
      }
      done += n;
      this.kept += n;
    }
    return take;
  }

  toChannels(): { left: Float32Array; right: Float32Array; frames: number } {
    const left = new Float32Array(this.kept);
    const right = new Float32Array(this.kept);
    this.chunks.forEach(([l, r], i) => {
      const n = Math.min(this.chunkFrames, this.kept - i * this.chunkFrames);
      left.set(n === this.chunkFrames ? l : l.subarray(0, n), i * this.chunkFrames);
      right.set(n === this.chunkFrames ? r : r.subarray(0, n), i * this.chunkFrames);
    });
    return { left, right, frames: this.kept };
  }

  toInterleaved(): { samples: Float32Array; frames: number } {
    const samples = new Float32Array(this.kept * 2);
    this.chunks.forEach(([l, r], c) => {
      const base = c * this.chunkFrames;
      const n = Math.min(this.chunkFrames, this.kept - base);
      for (let i = 0; i < n; i++) {
        samples[(base + i) * 2] = l[i];
        samples[(base + i) * 2 + 1] = r[i];
      }
    });
    return { samples, frames: this.kept };
  }

  reset(): void {
    for (const chunk of this.chunks) this.pool.give(chunk);
    this.chunks = [];
    this.kept = 0;
  }
}
