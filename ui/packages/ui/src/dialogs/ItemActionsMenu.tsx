// The More button of a list row: an ActionMenu titled with the item's name.
import type { MouseEvent, PointerEvent, ReactNode } from 'react';
import { ActionIcon } from '@mantine/core';
import { ActionMenu } from './ActionMenu';
import { MoreIcon } from './MoreIcon';
import type { ActionItem } from './actionTypes';

export interface ItemActionsMenuProps {
  items: ActionItem[];
  itemName: string;
  label?: string;
  description?: ReactNode;
  icon?: ReactNode;
  opened?: boolean;
  onOpenChange?: (opened: boolean) => void;
  position?: 'bottom-end' | 'bottom-start' | 'bottom' | 'top-end' | 'top-start' | 'top';
  disabled?: boolean;
  zIndex?: number;
  className?: string;
  focusFallback?: () => HTMLElement | null | undefined;
  dropdownAttributes?: Record<string, unknown>;
}

export function ItemActionsMenu({ items, itemName, label = 'More Actions', description, icon, opened, onOpenChange, position = 'bottom-end', disabled, zIndex, className, focusFallback, dropdownAttributes }: ItemActionsMenuProps) {
  const name = `${label} for ${itemName}`;
  // The row behind the button must not see its presses.
  const stop = (e: MouseEvent | PointerEvent) => e.stopPropagation();
  return (
    <ActionMenu
      title={itemName}
      label={name}
      description={description}
      icon={icon}
      items={items}
      opened={opened}
      onOpenChange={onOpenChange}
      position={position}
      disabled={disabled}
      zIndex={zIndex}
      focusFallback={focusFallback}
      dropdownAttributes={dropdownAttributes}
    >
      <ActionIcon variant="subtle" color="gray" size={44} aria-label={name} className={className} disabled={disabled} onClick={stop} onPointerDown={stop}>
        <MoreIcon size={20} />
      </ActionIcon>
    </ActionMenu>
  );
}
