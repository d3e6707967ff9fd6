// Start-up work that the first screen does not show waits until that screen is up, so the
// page spends its first moments on what the user sees. Only the shell's start arms the wait;
// anywhere else (tests, a page mounted on its own) the work runs at once.

/** Past the splash's longest stay, the work runs whether or not the screen said so. */
export const FIRST_SCREEN_LIMIT_MS = 21_000;

let armed = false;
let shown = false;
let markShown: () => void = () => {};
const shownPromise = new Promise<void>((resolve) => {
  markShown = resolve;
});

/** Called once by the shell before anything else starts: later work waits for the first screen. */
export function holdUntilFirstScreen(limitMs = FIRST_SCREEN_LIMIT_MS): void {
  if (armed || shown) return;
  armed = true;
  setTimeout(firstScreenShown, limitMs);
}

/** The first screen is on screen (the splash has gone); what waited runs now. */
export function firstScreenShown(): void {
  if (shown) return;
  shown = true;
  markShown();
}

/** Whether work handed to `afterFirstScreen` still waits. */
export function waitingForFirstScreen(): boolean {
  return armed && !shown;
}

/**
 * Runs `task` once the first screen is up and the page has had a moment to settle after it
 * (an idle period, at most 300 ms later); at once when nothing holds it.
 */
export function afterFirstScreen<T>(task: () => T | Promise<T>): Promise<T> {
  if (!waitingForFirstScreen()) return Promise.resolve().then(task);
  return shownPromise.then(() => new Promise<void>((resolve) => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(() => resolve(), { timeout: 300 });
    else setTimeout(resolve, 0);
  })).then(task);
}
