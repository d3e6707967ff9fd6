// A list of actions: a Mantine Menu on larger windows, an ActionSheet in the compact class.
import {
  cloneElement, isValidElement, useCallback, useEffect, useId, useRef, useState,
  type MouseEvent as ReactMouseEvent, type ReactElement, type ReactNode, type Ref,
} from 'react';
import { Menu } from '@mantine/core';
import { useMergedRef } from '@mantine/hooks';
import { Info } from 'lucide-react';
import { useWindowSizeClass } from '../shell/sizeClass';
import { ActionSheet } from './ActionSheet';
import { CheckMark } from './CheckMark';
import { groupItems, itemRole, keepsOpen, type ActionGroup, type ActionItem } from './actionTypes';
import './dialogs.css';

export interface ActionMenuProps {
  children: ReactElement;
  title?: ReactNode;
  label?: string;
  description?: ReactNode;
  icon?: ReactNode;
  items?: ActionItem[];
  groups?: ActionGroup[];
  note?: ReactNode;
  opened?: boolean;
  onOpenChange?: (opened: boolean) => void;
  position?: 'bottom-end' | 'bottom-start' | 'bottom' | 'top-end' | 'top-start' | 'top' | 'left' | 'right';
  disabled?: boolean;
  zIndex?: number;
  focusFallback?: () => HTMLElement | null | undefined;
  dropdownAttributes?: Record<string, unknown>;
  /** Plain menus (the action row's More button) list items without group labels. */
  plain?: boolean;
  /** Width of the dropdown, for example "target" for a full-width trigger. */
  width?: number | 'target';
}

function useControlled(opened: boolean | undefined, onOpenChange: ((o: boolean) => void) | undefined) {
  const [own, setOwn] = useState(false);
  const value = opened ?? own;
  const set = useCallback((o: boolean) => {
    if (opened === undefined) setOwn(o);
    onOpenChange?.(o);
  }, [opened, onOpenChange]);
  return [value, set] as const;
}

export function ActionMenu(props: ActionMenuProps) {
  const { children, title, description, icon, items, groups, note, position = 'bottom-end', disabled, zIndex, focusFallback, dropdownAttributes, plain, width } = props;
  const label = props.label ?? (typeof title === 'string' ? title : 'Actions');
  const { sizeClass } = useWindowSizeClass();
  // Plain menus stay Mantine menus: their items may render themselves.
  const compact = sizeClass === 'compact' && !plain;
  const [opened, setOpened] = useControlled(props.opened, props.onOpenChange);
  const triggerRef = useRef<HTMLElement | null>(null);
  const childRef = isValidElement(children) ? (children.props as { ref?: Ref<HTMLElement> }).ref : undefined;
  const mergedRef = useMergedRef(triggerRef, childRef ?? null);
  const all = groupItems(items, groups);
  const ran = useRef(false);
  const ids = useId();

  useEffect(() => {
    if (opened) ran.current = false;
  }, [opened]);

  // When the menu goes away while open and focus fell to nothing, use the fallback.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !opened) {
      requestAnimationFrame(() => {
        if (compact) {
          // The sheet hands focus back to its trigger, or to the fallback when the trigger went.
          if (triggerRef.current?.isConnected) triggerRef.current.focus();
          else focusFallback?.()?.focus();
          return;
        }
        const active = document.activeElement;
        if (active && active !== document.body) return;
        focusFallback?.()?.focus();
      });
    }
    wasOpen.current = opened;
  }, [opened, compact, focusFallback]);
  useEffect(() => () => {
    if (wasOpen.current) requestAnimationFrame(() => {
      if (!document.activeElement || document.activeElement === document.body) focusFallback?.()?.focus();
    });
  }, [focusFallback]);

  if (compact) {
    const childProps = children.props as { onClick?: (e: ReactMouseEvent) => void };
    const trigger = cloneElement(children as ReactElement<Record<string, unknown>>, {
      ref: mergedRef,
      'aria-haspopup': 'menu',
      'aria-expanded': opened,
      onClick: (e: ReactMouseEvent) => {
        childProps.onClick?.(e);
        if (e.defaultPrevented || disabled) return;
        setOpened(!opened);
      },
    });
    return (
      <>
        {trigger}
        <ActionSheet
          open={opened && !disabled}
          onClose={() => setOpened(false)}
          label={label}
          title={title ?? label}
          description={description}
          icon={icon}
          groups={all}
          note={note}
          zIndex={zIndex}
        />
      </>
    );
  }

  const checkColumn = all.some((g) => g.type === 'radio' || g.items.some((i) => i.checked !== undefined));

  const renderItem = (item: ActionItem, group: ActionGroup) => {
    const role = itemRole(item, group);
    const checkable = role !== 'menuitem';
    const descId = item.description ? `${ids}-${item.id}-d` : undefined;
    const reasonId = item.disabled && item.disabledReason ? `${ids}-${item.id}-r` : undefined;
    const labelId = descId || reasonId ? `${ids}-${item.id}-l` : undefined;
    const open = keepsOpen(item, group);
    const lead = checkColumn
      ? <span className="fnw-ActionMenu-check" aria-hidden="true">{checkable ? (item.checked ? <CheckMark /> : null) : item.icon}</span>
      : item.icon;
    const run = () => {
      if (item.disabled) return;
      if (open) {
        item.onClick?.();
        return;
      }
      if (ran.current) return;
      ran.current = true;
      item.onClick?.();
    };
    const common = {
      role,
      'data-action-id': item.id,
      'data-fnw-destructive': item.destructive ? '' : undefined,
      'aria-checked': checkable ? !!item.checked : undefined,
      'aria-disabled': item.disabled && item.disabledReason ? true : undefined,
      'data-reason': reasonId ? item.disabledReason : undefined,
      'aria-label': item.ariaLabel,
      'aria-labelledby': labelId && !item.ariaLabel ? labelId : undefined,
      'aria-describedby': [descId, reasonId].filter(Boolean).join(' ') || undefined,
    };
    const text = (
      <span className="fnw-ActionMenu-itemText">
        <span id={labelId}>{item.label}</span>
        {item.description ? <span id={descId} className="fnw-ActionMenu-itemDescription">{item.description}</span> : null}
        {reasonId ? <span id={reasonId} className="fnw-ActionMenu-itemReason">{item.disabledReason}</span> : null}
      </span>
    );
    if (item.render) {
      return <Menu.Item key={item.id} {...common} closeMenuOnClick={!open} disabled={item.disabled && !item.disabledReason} onClick={run}
        renderRoot={(p: Record<string, unknown>) => item.render!({ ...p, children: text })} />;
    }
    return (
      <Menu.Item
        key={item.id}
        {...common}
        className="fnw-ActionMenu-item"
        color={item.destructive ? 'red' : undefined}
        leftSection={lead}
        rightSection={item.trailing}
        disabled={item.disabled && !item.disabledReason}
        closeMenuOnClick={!open && !(item.disabled && item.disabledReason)}
        onClick={run}
      >
        {text}
      </Menu.Item>
    );
  };

  return (
    <Menu
      opened={opened && !disabled}
      onChange={setOpened}
      position={position}
      withinPortal
      returnFocus
      zIndex={zIndex}
      disabled={disabled}
      width={width}
    >
      <Menu.Target>{cloneElement(children as ReactElement<Record<string, unknown>>, { ref: mergedRef })}</Menu.Target>
      <Menu.Dropdown aria-label={label} {...dropdownAttributes} onClick={(e: ReactMouseEvent) => e.stopPropagation()}>
        {all.map((group, gi) => (
          <div key={gi} role="group" aria-label={group.label}>
            {gi > 0 ? <Menu.Divider /> : null}
            {group.label && !plain ? <Menu.Label>{group.label}</Menu.Label> : null}
            {!plain && group.labelActions?.slice(0, 2).map((a) => (
              <Menu.Item key={a.label} closeMenuOnClick={false} leftSection={checkColumn ? <span className="fnw-ActionMenu-check" /> : undefined} onClick={a.onClick}>
                {a.label}
              </Menu.Item>
            ))}
            {group.items.map((item) => renderItem(item, group))}
          </div>
        ))}
        {note ? <div className="fnw-ActionMenu-note"><Info size={14} aria-hidden="true" /><span>{note}</span></div> : null}
      </Menu.Dropdown>
    </Menu>
  );
}
