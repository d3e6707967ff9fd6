// Whether the first-run steps (the acknowledgement and, where asked, the device picker)
// have finished in this run. The first-run gate reports it; a run that needs no
// acknowledgement reports it at start.
type Listener = (done: boolean) => void;

let finished = false;
const listeners = new Set<Listener>();

export function firstRunFinished(): boolean {
  return finished;
}

export function noteFirstRunFinished(): void {
  if (finished) return;
  finished = true;
  for (const l of [...listeners]) l(true);
}

export function subscribeFirstRun(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
