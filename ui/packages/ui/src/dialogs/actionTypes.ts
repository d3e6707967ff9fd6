// Button and menu-item records shared by rows, bars, menus and sheets.
import type { ReactElement, ReactNode } from 'react';

/** Props the kit prepares for a button or item that a caller renders itself. */
export type PreparedButtonProps = Record<string, unknown> & { children?: ReactNode };

export interface ActionSpec {
  id: string;
  label: string;
  icon?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  disabledReason?: string;
  loading?: boolean;
  destructive?: boolean;
  render?: (props: PreparedButtonProps) => ReactElement;
}

export interface ActionItem {
  id: string;
  label: string;
  icon?: ReactNode;
  trailing?: ReactNode;
  description?: string;
  ariaLabel?: string;
  destructive?: boolean;
  disabled?: boolean;
  disabledReason?: string;
  checked?: boolean;
  keepOpen?: boolean;
  onClick?: () => void;
  render?: (props: PreparedButtonProps) => ReactElement;
}

export interface ActionGroup {
  label?: string;
  items: ActionItem[];
  type?: 'radio';
  closeOnChoose?: boolean;
  labelActions?: Array<{ label: string; onClick: () => void }>;
}

/** Without explicit groups, items split at the first destructive one (unless it comes first). */
export function groupItems(items: ActionItem[] | undefined, groups: ActionGroup[] | undefined): ActionGroup[] {
  if (groups) return groups;
  const list = items ?? [];
  const cut = list.findIndex((i) => i.destructive);
  if (cut <= 0) return [{ items: list }];
  return [{ items: list.slice(0, cut) }, { items: list.slice(cut) }];
}

export const keepsOpen = (item: ActionItem, group: ActionGroup): boolean =>
  (group.type === 'radio' && !group.closeOnChoose) || item.checked !== undefined || !!item.keepOpen;

export const itemRole = (item: ActionItem, group: ActionGroup): string =>
  group.type === 'radio' ? 'menuitemradio' : item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem';
