// Undo and redo over whole copies of the document. Repeated changes under one key close
// together (a knob being dragged) make a single step, until the edit is sealed.

export const UNDO_LIMIT = 50;
export const COALESCE_MS = 800;

export class UndoHistory<T> {
  private past: T[] = [];
  private future: T[] = [];
  private lastKey: string | null = null;
  private lastAt = -Infinity;
  /** A gesture (a knob held) keeps its edit one step however slowly it moves, until sealed. */
  private held = false;

  constructor(
    private readonly copy: (value: T) => T,
    private readonly limit = UNDO_LIMIT,
  ) {}

  get canUndo(): boolean {
    return this.past.length > 0;
  }

  get canRedo(): boolean {
    return this.future.length > 0;
  }

  get depth(): number {
    return this.past.length;
  }

  /** Called before a change: keeps a copy of `current` unless the same key changed within 800 ms. */
  record(current: T, key: string | undefined, now: number): void {
    if (key !== undefined && key === this.lastKey && (this.held || now - this.lastAt <= COALESCE_MS)) {
      this.lastAt = now;
      return;
    }
    this.past.push(this.copy(current));
    if (this.past.length > this.limit) this.past.shift();
    this.future = [];
    this.lastKey = key ?? null;
    this.lastAt = now;
    this.held = false;
  }

  /** The edit in progress belongs to a gesture still under way. */
  hold(): void {
    this.held = this.lastKey !== null;
  }

  /** Ends the edit in progress: the next change records a step of its own, however soon. */
  seal(): void {
    this.lastKey = null;
    this.held = false;
  }

  /** The state to restore, or null; `current` goes onto the redo list. */
  undo(current: T): T | null {
    const previous = this.past.pop();
    if (previous === undefined) return null;
    this.future.push(this.copy(current));
    this.seal();
    return previous;
  }

  redo(current: T): T | null {
    const next = this.future.pop();
    if (next === undefined) return null;
    this.past.push(this.copy(current));
    if (this.past.length > this.limit) this.past.shift();
    this.seal();
    return next;
  }

  clear(): void {
    this.past = [];
    this.future = [];
    this.seal();
  }
}
