// The one gate every navigation of the shell passes. A page registers a handler while
// it must not be left without asking; the handler decides whether (and when) to go on.
export type NavigationAction = () => void;
export type GuardHandler = (proceed: NavigationAction) => void;

let current: GuardHandler | null = null;
/** The address the current handler holds the page at. */
let held: { url: string; state: unknown } | null = null;
let passing = false;

const here = () => window.location.pathname + window.location.search + window.location.hash;

function onPop(event: PopStateEvent): void {
  const handler = current;
  if (passing || !handler || !held) return;
  // The router must not see a step that is held.
  event.stopImmediatePropagation();
  const wanted = here();
  const wantedState = window.history.state;
  // Put the address back where it was, and let the handler repeat the step.
  window.history.pushState(held.state, '', held.url);
  handler(() => {
    passing = true;
    try {
      window.history.pushState(wantedState, '', wanted);
      window.dispatchEvent(new PopStateEvent('popstate', { state: wantedState }));
    } finally {
      passing = false;
    }
  });
}

// Listening from the first import on puts this listener ahead of the router's, which is
// added when the router mounts: listeners on the window are called in the order added.
if (typeof window !== 'undefined') window.addEventListener('popstate', onPop);

/** Holds only the latest handler; returns the function that releases it. */
export function registerNavigationGuard(handler: GuardHandler): () => void {
  current = handler;
  held = typeof window === 'undefined' ? null : { url: here(), state: window.history.state };
  return () => {
    if (current !== handler) return;
    current = null;
    held = null;
  };
}

export function runGuarded(action: NavigationAction): void {
  if (current) current(action);
  else action();
}
