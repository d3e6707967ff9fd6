// Prompts the user did not ask for wait while the first run is unanswered, the tour is open or
// the beta re-ask is showing. The prompt budget reads this when it arrives.

const holds = new Set<string>();
const listeners = new Set<() => void>();

export function setPromptHold(reason: string, held: boolean): void {
  const had = holds.has(reason);
  if (had === held) return;
  if (held) holds.add(reason);
  else holds.delete(reason);
  listeners.forEach((l) => l());
}

export function promptsHeld(): boolean {
  return holds.size > 0;
}

export function subscribePromptHold(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
