// Reloading after a crash: at most one in-place recovery every 10 s, and a short wait
// for a page's own save before the page is loaded again.

export const RECOVERY_INTERVAL_MS = 10_000;
export const PRE_RELOAD_WAIT_MS = 1000;

type SaveHook = () => Promise<unknown> | unknown;

const state = { lastRecovery: -Infinity, reloadPending: false, waited: null as Promise<void> | null };
let saveBeforeReload: SaveHook | null = null;

/** A page registers what must be saved before a reload (one at a time); returns the release. */
export function registerSaveBeforeReload(hook: SaveHook): () => void {
  saveBeforeReload = hook;
  return () => {
    if (saveBeforeReload === hook) saveBeforeReload = null;
  };
}

/** Once per page: the page's save or 1,000 ms, whichever ends first. */
export function preReloadWait(): Promise<void> {
  if (!state.waited) {
    const hook = saveBeforeReload;
    const saving = hook ? Promise.resolve().then(hook).then(() => undefined, () => undefined) : Promise.resolve();
    state.waited = Promise.race([saving, new Promise<void>((r) => setTimeout(r, PRE_RELOAD_WAIT_MS))]);
  }
  return state.waited;
}

export type ReloadDecision = 'ignore' | 'recover-in-place' | 'reload-page';

/** What Reload does now; records an in-place recovery or a pending reload. */
export function decideReload(codeLoadingFailure: boolean, now: number): ReloadDecision {
  if (state.reloadPending) return 'ignore';
  if (!codeLoadingFailure && now - state.lastRecovery > RECOVERY_INTERVAL_MS) {
    state.lastRecovery = now;
    return 'recover-in-place';
  }
  state.reloadPending = true;
  return 'reload-page';
}

export function markReloadPending(): void {
  state.reloadPending = true;
}

/** Test seam: a fresh page's state. */
export function resetReloadState(): void {
  state.lastRecovery = -Infinity;
  state.reloadPending = false;
  state.waited = null;
  saveBeforeReload = null;
}
