// One open at a time per list or card: a second click while a link is opening is ignored.
import { useEffect, useMemo } from 'react';

export const GUARD_MIN_MS = 500;
export const GUARD_MAX_MS = 10_000;

export interface OpenGuard {
  /** Runs the open unless one is in flight; false when the click was ignored. */
  run(open: () => Promise<unknown>): boolean;
  dispose(): void;
  readonly busy: boolean;
}

export function createOpenGuard(clock: { now(): number; setTimeout(fn: () => void, ms: number): unknown; clearTimeout(h: unknown): void } = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
}): OpenGuard {
  let busy = false;
  let generation = 0;
  const timers: unknown[] = [];
  const clear = () => {
    busy = false;
    generation++;
    for (const t of timers.splice(0)) clock.clearTimeout(t);
  };
  return {
    get busy() {
      return busy;
    },
    run(open) {
      if (busy) return false;
      busy = true;
      const mine = ++generation;
      const start = clock.now();
      timers.push(clock.setTimeout(() => mine === generation && clear(), GUARD_MAX_MS));
      const settled = () => {
        if (mine !== generation) return;
        const left = GUARD_MIN_MS - (clock.now() - start);
        if (left <= 0) clear();
        else timers.push(clock.setTimeout(() => mine === generation && clear(), left));
      };
      let pending: Promise<unknown>;
      try {
        pending = Promise.resolve(open());
      } catch (error) {
        pending = Promise.reject(error);
      }
      pending.then(settled, settled);
      return true;
    },
    dispose: clear,
  };
}

export function useOpenGuard(): OpenGuard {
  const guard = useMemo(() => createOpenGuard(), []);
  useEffect(() => () => guard.dispose(), [guard]);
  return guard;
}

/** Opens through the guard; a throw or rejection goes to the open-error operation. */
export function guardedOpen(
  guard: OpenGuard, url: string, id: string,
  open: (url: string, id: string) => unknown, onError: (url: string, error: unknown) => void,
): boolean {
  return guard.run(async () => {
    try {
      await open(url, id);
    } catch (error) {
      onError(url, error);
    }
  });
}
