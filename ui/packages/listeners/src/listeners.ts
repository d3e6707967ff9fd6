// One listener set for every store the screens subscribe to: add hands back its own
// removal, and a notify calls the listeners present when it began.

export class Listeners<A extends unknown[] = []> {
  private readonly set = new Set<(...args: A) => void>();

  /** With failed, one listener's throw is handed to it and the rest are still called. */
  constructor(private readonly failed?: (error: unknown) => void) {}

  add = (listener: (...args: A) => void): (() => void) => {
    this.set.add(listener);
    return () => {
      this.set.delete(listener);
    };
  };

  notify(...args: A): void {
    for (const listener of [...this.set]) {
      if (!this.failed) {
        listener(...args);
        continue;
      }
      try {
        listener(...args);
      } catch (error) {
        this.failed(error);
      }
    }
  }

  clear(): void {
    this.set.clear();
  }

  get size(): number {
    return this.set.size;
  }
}

/** A store read through useSyncExternalStore: every change counts up the version. */
export class Versioned {
  protected version = 0;
  private readonly listeners = new Listeners();

  subscribe = (listener: () => void): (() => void) => this.listeners.add(listener);

  getVersion = (): number => this.version;

  changed(): void {
    this.version++;
    this.listeners.notify();
  }
}
