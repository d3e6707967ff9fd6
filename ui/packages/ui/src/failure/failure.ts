// Failures the user reads: a UserFacingError's message is shown as it is; anything
// else is logged and replaced by the page's own text.
import { logFailure as writeFailure } from '@kestrine/diagnostics';

export class UserFacingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UserFacingError';
  }
}

/** "[action] message", the message without a leading "Error: ". */
export function logFailure(action: string, error: unknown): void {
  const text = (error instanceof Error ? error.message : String(error)).replace(/^Error: /, '');
  writeFailure(action, text);
}

export function describeFailure(action: string, error: unknown, fallback: string): string {
  logFailure(action, error);
  return error instanceof UserFacingError ? error.message : fallback;
}
