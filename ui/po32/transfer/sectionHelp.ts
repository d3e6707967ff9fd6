// The help entry of a Transfer section, shown while the pointer or focus is inside it.
import { useHelpTarget } from '@kestrine/ui';
import { helpEntry } from '@kestrine/app-services';

export function useSectionHelp(key: 'transfer.send' | 'transfer.backup' | 'transfer.microtonic') {
  const entry = helpEntry(key);
  const props = useHelpTarget(entry?.title ?? '', entry?.description ?? '');
  return entry ? props : undefined;
}
