// The one gate every navigation of the shell passes. A page registers a handler while
// it must not be left without asking; the handler decides whether (and when) to go on.
export type NavigationAction = () => void;
export type GuardHandler = (proceed: NavigationAction) => void;

let current: GuardHandler | null = null;
let stopIntercepting: (() => void) | null = null;

function intercept(handler: GuardHandler): () => void {
  if (typeof window === 'undefined') return () => {};
  const heldUrl = window.location.pathname + window.location.search + window.location.hash;
  const heldState = window.history.state;
  let passing = false;
  const onPop = () => {
    if (passing) return;
    const wanted = window.location.pathname + window.location.search + window.location.hash;
    const wantedState = window.history.state;
    // Put the address back where it was, and let the handler repeat the step.
    window.history.pushState(heldState, '', heldUrl);
    handler(() => {
      passing = true;
      try {
        window.history.pushState(wantedState, '', wanted);
        window.dispatchEvent(new PopStateEvent('popstate', { state: wantedState }));
      } finally {
        passing = false;
      }
    });
  };
  window.addEventListener('popstate', onPop);
  return () => window.removeEventListener('popstate', onPop);
}

/** Holds only the latest handler; returns the function that releases it. */
export function registerNavigationGuard(handler: GuardHandler): () => void {
  stopIntercepting?.();
  current = handler;
  stopIntercepting = intercept(handler);
  return () => {
    if (current !== handler) return;
    current = null;
    stopIntercepting?.();
    stopIntercepting = null;
  };
}

export function runGuarded(action: NavigationAction): void {
  if (current) current(action);
  else action();
}
