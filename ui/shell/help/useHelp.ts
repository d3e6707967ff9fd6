import { useHelpTarget } from '@kestrine/ui';
import { helpEntry } from '@kestrine/app-services';

type HelpHandlers = ReturnType<typeof useHelpTarget>;

/** The hover and focus handlers that show a control's help entry; nothing for an unknown key. */
export function useHelp(key: string): Partial<HelpHandlers> {
  const entry = helpEntry(key);
  const handlers = useHelpTarget(entry?.title ?? '', entry?.description ?? '');
  return entry ? handlers : {};
}
