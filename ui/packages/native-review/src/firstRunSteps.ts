// Whether the first-run steps (the acknowledgement and, where asked, the device picker)
// have finished in this run. The first-run gate reports it; a run that needs no
// acknowledgement reports it at start.
import { Listeners } from '@kestrine/native';
type Listener = (done: boolean) => void;

let finished = false;
const listeners = new Listeners<[boolean]>();

export function firstRunFinished(): boolean {
  return finished;
}

export function noteFirstRunFinished(): void {
  if (finished) return;
  finished = true;
  listeners.notify(true);
}

export function subscribeFirstRun(listener: Listener): () => void {
  return listeners.add(listener);
}
