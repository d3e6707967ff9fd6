// The header's actions: each as a labelled button or an icon with its tooltip, the rest in
// "More", and focus kept on the same action when they change between the two.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { ActionIcon, Button } from '@mantine/core';
import { HoverTooltip } from '../controls';
import { ActionMenu } from '../dialogs/ActionMenu';
import { MoreIcon } from '../dialogs/MoreIcon';
import type { HeaderActionSplit, ShellAction } from './destinations';
import { cls, type ShellClassNames } from './shellSlots';

function HeaderActionButton({ a, labelled }: { a: ShellAction; labelled: boolean }) {
  if (labelled) {
    return (
      <Button
        variant="subtle" className="fnw-AdaptiveShell-labelledAction" leftSection={a.icon} data-action-id={a.id} disabled={a.disabled}
        data-fnw-destructive={a.destructive || undefined} color={a.destructive ? 'red' : undefined} onClick={a.onClick}
      >
        {a.label}
      </Button>
    );
  }
  return (
    <HoverTooltip label={a.label}>
      <ActionIcon
        variant="subtle" size={44} aria-label={a.label} data-action-id={a.id} disabled={a.disabled}
        data-fnw-destructive={a.destructive || undefined} color={a.destructive ? 'red' : undefined} onClick={a.onClick}
      >
        {a.icon}
      </ActionIcon>
    </HoverTooltip>
  );
}

function MoreMenu({ items }: { items: readonly ShellAction[] }) {
  // The kit's menu: groups split at the first destructive action, which draws the divider.
  const menuItems = items.map((a) => ({
    id: a.id, label: a.label, destructive: a.destructive, disabled: a.disabled, onClick: a.onClick,
    icon: a.icon ? <span className="fnw-AdaptiveShell-menuIcon" aria-hidden>{a.icon}</span> : undefined,
  }));
  return (
    <ActionMenu title="More" label="More" items={menuItems}>
      <ActionIcon variant="subtle" size={44} aria-label="More" data-action-id="more"><MoreIcon size={20} /></ActionIcon>
    </ActionMenu>
  );
}

/**
 * Focus tracked by action id: across a switch of labels it stays on the same action; a
 * vanished action hands it to the title. Gives the id of the action that has focus.
 */
export function useActionFocus(
  rootRef: RefObject<HTMLElement | null>, titleRef: RefObject<HTMLElement | null>, split: HeaderActionSplit, labelled: boolean,
): RefObject<string | null> {
  const focusedAction = useRef<string | null>(null);
  useLayoutEffect(() => {
    const id = focusedAction.current;
    if (!id || (document.activeElement && document.activeElement !== document.body)) return;
    const root = rootRef.current;
    const again = root?.querySelector<HTMLElement>(`header [data-action-id="${CSS.escape(id)}"]`);
    if (again) again.focus();
    else titleRef.current?.focus();
  }, [split, labelled]); // eslint-disable-line react-hooks/exhaustive-deps
  return focusedAction;
}

export interface HeaderActionsProps {
  actionsRef: RefObject<HTMLDivElement | null>;
  classNames?: ShellClassNames;
  split: HeaderActionSplit;
  labelled: boolean;
  focusedAction: RefObject<string | null>;
}

export function HeaderActions({ actionsRef, classNames, split, labelled, focusedAction }: HeaderActionsProps) {
  return (
    <div
      ref={actionsRef} className={cls('actions', classNames)} data-labelled={labelled || undefined}
      onFocus={(e) => { focusedAction.current = (e.target as HTMLElement).closest('[data-action-id]')?.getAttribute('data-action-id') ?? null; }}
      onBlur={(e) => {
        // Focus moving on to somewhere else forgets the action; focus lost with its element does not.
        const next = e.relatedTarget as Node | null;
        if (next && !e.currentTarget.contains(next)) focusedAction.current = null;
      }}
    >
      {split.shown.map((a) => <HeaderActionButton key={a.id} a={a} labelled={labelled} />)}
      {split.more.length > 0 && <MoreMenu items={split.more} />}
    </div>
  );
}
