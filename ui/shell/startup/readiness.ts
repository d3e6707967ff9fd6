// The one readiness signal of a run: the splash waits for it. It resolves once the start
// route has been redirected, the fonts have loaded and the first-run check has settled.

let resolveReady: () => void = () => {};
export const readiness: Promise<void> = new Promise<void>((resolve) => {
  resolveReady = resolve;
});

let started = false;

/** Called when the location is no longer "/"; starts the wait once. */
export function markStartRouteLeft(firstRunCheck: Promise<unknown>): void {
  if (started) return;
  started = true;
  const fonts = typeof document !== 'undefined' && document.fonts ? document.fonts.ready : Promise.resolve();
  Promise.allSettled([fonts, firstRunCheck]).then(() => resolveReady());
}
