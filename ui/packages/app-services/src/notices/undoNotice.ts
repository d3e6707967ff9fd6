// The one undo notice's entries and countdown, apart from how it is drawn. It closes after
// 5 s; the countdown waits while a dialog, sheet or its own menu is open and then resumes
// with the time it had left, never less than a second.
export const UNDO_NOTICE_MS = 5000;
export const UNDO_RESUME_MIN_MS = 1000;

export interface UndoEntry {
  key: string;
  what: string;
  text: string;
  restore: () => boolean | Promise<boolean>;
}

export interface NoticeClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type PauseReason = 'modal' | 'menu';

/** "1 more Undo" / "{n} more Undos". */
export const moreUndosText = (n: number): string => (n === 1 ? '1 more Undo' : `${n} more Undos`);

export class UndoNoticeModel {
  entries: UndoEntry[] = [];
  private timer: unknown = null;
  private remaining = UNDO_NOTICE_MS;
  private startedAt = 0;
  private paused = new Set<PauseReason>();

  constructor(private readonly clock: NoticeClock, private readonly changed: () => void) {}

  get newest(): UndoEntry | null {
    return this.entries[this.entries.length - 1] ?? null;
  }

  /** Every entry, newest first. */
  get listed(): UndoEntry[] {
    return [...this.entries].reverse();
  }

  get more(): number {
    return Math.max(0, this.entries.length - 1);
  }

  add(entry: UndoEntry): void {
    this.entries = this.entries.filter((e) => e.key !== entry.key);
    this.entries.push(entry);
    this.remaining = UNDO_NOTICE_MS;
    this.restart();
    this.changed();
  }

  /** Takes an entry out and runs its restore; the answer says whether it was undone. */
  async undo(entry: UndoEntry): Promise<boolean> {
    if (!this.entries.includes(entry)) return false;
    this.entries = this.entries.filter((e) => e !== entry);
    if (this.entries.length === 0) this.stop();
    this.changed();
    return entry.restore();
  }

  drop(match: (entry: UndoEntry) => boolean): void {
    this.entries = this.entries.filter((e) => !match(e));
    if (this.entries.length === 0) this.stop();
    this.changed();
  }

  /** Closing forgets every entry. */
  close(): void {
    if (this.entries.length === 0 && this.timer === null) return;
    this.entries = [];
    this.stop();
    this.changed();
  }

  setPaused(reason: PauseReason, on: boolean): void {
    const was = this.paused.size > 0;
    if (on) this.paused.add(reason);
    else this.paused.delete(reason);
    const now = this.paused.size > 0;
    if (was === now || this.entries.length === 0) return;
    if (now) {
      this.remaining -= this.clock.now() - this.startedAt;
      this.clearTimer();
    } else {
      this.remaining = Math.max(this.remaining, UNDO_RESUME_MIN_MS);
      this.restart();
    }
  }

  private restart(): void {
    this.clearTimer();
    if (this.paused.size > 0) return;
    this.startedAt = this.clock.now();
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.close();
    }, this.remaining);
  }

  private stop(): void {
    this.clearTimer();
    this.remaining = UNDO_NOTICE_MS;
  }

  private clearTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
