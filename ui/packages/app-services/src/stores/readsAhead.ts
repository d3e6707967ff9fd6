// Reads started before their reader's code has arrived (the start page's stored state while
// the page's scripts load), handed to that reader once. A write to the same key in between
// drops the early read, so a reader never gets a value older than the store's.

export class ReadsAhead {
  private readonly pending = new Map<string, Promise<unknown>>();

  /** Starts `read` for `id` unless one is already waiting to be taken. */
  start(id: string, read: () => Promise<unknown>): void {
    if (this.pending.has(id)) return;
    const result = read();
    // Its reader sees a failure when it takes it; until then it is nobody's to report.
    result.catch(() => {});
    this.pending.set(id, result);
  }

  /** The early read for `id`, once; undefined when none was started or it was taken or dropped. */
  take<T>(id: string): Promise<T> | undefined {
    const result = this.pending.get(id);
    this.pending.delete(id);
    return result as Promise<T> | undefined;
  }

  drop(id: string): void {
    this.pending.delete(id);
  }
}
