// Takes kept between visits: written one list at a time, in order, so a later list never
// lands before an earlier one; a clear makes any list still queued from before it moot.
import type { PendingTake } from '../store';
import { message } from './backupLogic';

export interface PendingDeps {
  savePendingTakes(takes: readonly PendingTake[], written: ReadonlySet<number>): Promise<void>;
  clearPendingTakes(): Promise<void>;
  log(level: 'error' | 'warn' | 'info', message: string): void;
}

export class PendingStore {
  private generation = 0;
  private written = new Set<number>();
  private queue: Promise<unknown> = Promise.resolve();

  /** The deps are read at each write: the page hands the flow new ones as it renders. */
  constructor(private deps: () => PendingDeps) {}

  /** Takes already on disk (read back on a visit): their WAVs are not written again. */
  markWritten(takes: readonly PendingTake[]): void {
    for (const t of takes) this.written.add(t.recordedAt);
  }

  /**
   * Writes the list after any earlier write; false when it failed. `onFailed` hears whether
   * the failed list is still current (no clear came after it).
   */
  write(list: readonly PendingTake[], onFailed: (current: boolean) => void): Promise<boolean> {
    const gen = this.generation;
    const write = this.queue.then(async () => {
      if (gen !== this.generation) return true;
      try {
        await this.deps().savePendingTakes(list, this.written);
        this.markWritten(list);
        return true;
      } catch (error) {
        this.deps().log('error', `PO-33 take could not be kept: ${message(error)}`);
        onFailed(gen === this.generation);
        return false;
      }
    });
    this.queue = write;
    return write;
  }

  /** Forgets every kept take, after the writes already queued. */
  clear(): void {
    this.generation++;
    this.written = new Set();
    this.queue = this.queue.then(() => this.deps().clearPendingTakes().catch((error: unknown) => {
      this.deps().log('error', `PO-33 takes not cleared: ${message(error)}`);
    }));
  }
}
