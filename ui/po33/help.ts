// The PO-33 Guide topics as contextual help: shown while the pointer or focus is inside the
// part of the page a topic explains.
import { useHelpTarget } from '@kestrine/ui';
import { po33Topics } from '@kestrine/app-services';

export type Po33HelpTopic = 'po33-backup' | 'po33-inspect' | 'po33-samples' | 'po33-restore';

export function usePo33Help(id: Po33HelpTopic) {
  const topic = po33Topics.find((t) => t.id === id);
  return useHelpTarget(topic?.title ?? '', topic?.body ?? '');
}
