// Work the user is in the middle of (a take, a restore playing, a sampling pass): start-up
// prompts wait for it, and coming back to the window does not reset the page under it.
import { useEffect } from 'react';
import { promptBudget } from '@kestrine/native-review';

/** Marks a task in progress on the prompt budget; answers the function that ends it. */
export function beginPromptTask(): () => void {
  return promptBudget.beginTask();
}

const resumeHolds = new Set<object>();

/**
 * While active, coming back to the window after a long time hidden does not reset the
 * page. Answers the release (a no-op when not active); releasing twice is harmless.
 */
export function holdResumeReset(active: boolean): () => void {
  if (!active) return () => {};
  const hold = {};
  resumeHolds.add(hold);
  return () => {
    resumeHolds.delete(hold);
  };
}

/** Whether any page holds off the resume reset. */
export function resumeResetHeld(): boolean {
  return resumeHolds.size > 0;
}

/** Both holds while `active`, released when it turns false or the component goes. */
export function usePageTask(active: boolean): void {
  useEffect(() => {
    if (!active) return undefined;
    const endTask = beginPromptTask();
    const release = holdResumeReset(true);
    return () => {
      endTask();
      release();
    };
  }, [active]);
}
