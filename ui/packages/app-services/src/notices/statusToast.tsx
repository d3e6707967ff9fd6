// Status notices of the PO-32 screens: one per id, a newer one replacing the older.
import { Check } from 'lucide-react';
import { notifications } from '../shellServices';

export type StatusState = 'done' | 'partial' | 'failed';

const colours: Record<StatusState, string> = { done: 'green', partial: 'yellow', failed: 'red' };

/** Only "done" closes by itself; the others wait for Dismiss. */
export function statusToast(id: string, text: string, state: StatusState = 'done', timeoutMs = 6000): void {
  notifications.show({
    id,
    message: text,
    color: colours[state],
    icon: state === 'done' ? <Check size={16} aria-hidden /> : undefined,
    autoClose: state === 'done' ? timeoutMs : false,
    closeButtonLabel: 'Dismiss',
  });
}
