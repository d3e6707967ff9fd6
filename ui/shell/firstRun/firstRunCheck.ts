// Whether the first-run acknowledgement is still needed. Read once per run: from
// "first-run.dat" inside the shell, from web storage outside it.
import { isDesktopShell, store } from '@kestrine/native';
import { readKey } from '../stores/webStorage';

export const FIRST_RUN_KEY = 'po_first_run_ack';

export function acknowledgementCounts(record: unknown): boolean {
  return !!record && typeof record === 'object' && typeof (record as { version?: unknown }).version === 'number'
    && (record as { version: number }).version >= 1;
}

let cached: Promise<boolean> | null = null;

/** Resolves true when the acknowledgement is needed; an unreadable record counts as needed. */
export function checkFirstRunNeeded(): Promise<boolean> {
  if (!cached) {
    cached = (async () => {
      try {
        if (isDesktopShell()) {
          const file = await store.load('first-run.dat', { autoSave: false });
          return !acknowledgementCounts(await file.get(FIRST_RUN_KEY));
        }
        const raw = readKey(FIRST_RUN_KEY);
        return !acknowledgementCounts(raw === null ? null : JSON.parse(raw));
      } catch {
        return true;
      }
    })();
  }
  return cached;
}
