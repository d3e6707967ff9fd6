// Prompts the user did not ask for wait while the first run is unanswered, the tour is open,
// the beta re-ask is showing or any dialog is open: each reason holds one busy task on the
// prompt budget, which every prompt and card waits on before it comes into view.
import { Listeners } from '@kestrine/native';
import { isVisibleLayer, onModalOpenChange } from '@kestrine/ui';
import { promptBudget } from '@kestrine/native-review';

const holds = new Map<string, () => void>();
const listeners = new Listeners();

export function setPromptHold(reason: string, held: boolean): void {
  const end = holds.get(reason);
  if (!!end === held) return;
  if (held) holds.set(reason, promptBudget.beginTask());
  else {
    holds.delete(reason);
    end!();
  }
  listeners.notify();
}

export function promptsHeld(): boolean {
  return holds.size > 0;
}

export function subscribePromptHold(listener: () => void): () => void {
  return listeners.add(listener);
}

/** A prompt's own dialog marks itself (or something inside it) with this; it holds nothing back. */
export const PROMPT_DIALOG_ATTR = 'data-prompt-dialog';

/** Whether a modal dialog other than a prompt is on screen, whatever built it. */
export function dialogOpen(doc: Document = document): boolean {
  for (const el of doc.querySelectorAll('[aria-modal="true"]')) {
    if (el.closest(`[${PROMPT_DIALOG_ATTR}]`) || el.querySelector(`[${PROMPT_DIALOG_ATTR}]`)) continue;
    if (isVisibleLayer(el)) return true;
  }
  return false;
}

/**
 * Holds prompts while any modal dialog is open: follows the document's dialogs as they come and
 * go (and the kit's modal registry). Answers the function that stops watching and lets go.
 */
export function holdPromptsForDialogs(doc: Document = document): () => void {
  const check = () => setPromptHold('dialog', dialogOpen(doc));
  const observer = new MutationObserver(check);
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-modal', 'data-open', 'hidden', 'inert'] });
  const offModals = onModalOpenChange(check);
  check();
  return () => {
    observer.disconnect();
    offModals();
    setPromptHold('dialog', false);
  };
}
