// The help dictionary's entries on the Studio's controls, shown by the contextual help while a
// control is pointed at or focused.
import type { ReactNode } from 'react';
import { useHelpTarget } from '@kestrine/ui';
import { helpEntry } from '@kestrine/app-services';

export function useStudioHelp(key: string) {
  const entry = helpEntry(key);
  const target = useHelpTarget(entry?.title ?? '', entry?.description ?? '');
  return entry ? { ...target, 'data-help': key } : { 'data-help': key };
}

export function Help({ k, children, className }: { k: string; children: ReactNode; className?: string }) {
  return <div className={className} {...useStudioHelp(k)}>{children}</div>;
}
