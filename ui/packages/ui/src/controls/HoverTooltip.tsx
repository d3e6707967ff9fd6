// A tooltip only where hover exists: never after a touch, optionally on keyboard focus.
import { Tooltip, type TooltipProps } from '@mantine/core';
import { cloneElement, useCallback, useEffect, useRef, useState, type ReactElement } from 'react';
import { recentTouch, useHoverCapable } from './inputHelpers';
import { stackingZ } from '../layers/escapeStack';
import { newestModalElement, onModalOpenChange } from '../layers/registries';

/** Under every dialog (Mantine's own start at 200), above the page and its sticky bars. */
export const PAGE_TOOLTIP_Z = 199;
const LAYERS = '[aria-modal="true"], [role="dialog"], [role="alertdialog"], [data-fnw-back-layer]';

/**
 * Where a tooltip stacks: just above the dialog or sheet its trigger sits in, else under every
 * dialog, so a dialog opened over the page always covers the page's tooltips (a bar fixed over
 * the page keeps its own tooltips above it).
 */
export function tooltipZ(trigger: Element | null): number {
  if (!trigger) return PAGE_TOOLTIP_Z;
  const layer = trigger.closest(LAYERS);
  return layer ? stackingZ(layer) + 1 : Math.max(PAGE_TOOLTIP_Z, stackingZ(trigger) + 1);
}

export interface HoverTooltipProps extends Omit<TooltipProps, 'children' | 'events' | 'opened'> {
  children: ReactElement<Record<string, unknown>>;
  disabled?: boolean;
  opened?: boolean;
  openDelay?: number;
  closeDelay?: number;
  events?: { hover?: boolean; focus?: boolean };
}

function focusVisible(el: Element): boolean {
  try {
    return el.matches(':focus-visible');
  } catch {
    return true;
  }
}

export function HoverTooltip({ children, disabled = false, opened, openDelay = 0, closeDelay = 0, events, ...rest }: HoverTooltipProps) {
  const hover = useHoverCapable();
  const active = hover && !disabled;
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Known from the first render on, so a tooltip opened by its owner (a touch) stacks right too.
  const triggerEl = useRef<HTMLElement | null>(null);
  const setTrigger = useCallback((el: HTMLElement | null) => {
    triggerEl.current = el;
  }, []);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    if (!active) {
      clear();
      setShown(false);
    }
  }, [active]);
  useEffect(() => clear, []);
  // A dialog opened over the trigger closes its tooltip (the pointer may not move to say so);
  // one opened around it (a sheet holding the trigger) keeps it.
  useEffect(() => {
    if (!shown) return;
    return onModalOpenChange((open) => {
      if (!open) return;
      const trigger = triggerEl.current;
      if (trigger && newestModalElement()?.contains(trigger)) return;
      clear();
      setShown(false);
    });
  }, [shown]);
  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        clear();
        setShown(false);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [shown]);

  const hoverOn = events?.hover ?? true;
  const focusOn = events?.focus ?? false;
  const child = children.props;
  const call = (name: string, e: unknown) => (child[name] as ((e: unknown) => void) | undefined)?.(e);
  const later = (fn: () => void, ms: number) => {
    clear();
    if (ms > 0) timer.current = setTimeout(fn, ms);
    else fn();
  };
  const trigger = cloneElement(children, {
    onMouseEnter: (e: { currentTarget: Element }) => {
      call('onMouseEnter', e);
      if (active && hoverOn && !recentTouch()) later(() => setShown(true), openDelay);
    },
    onMouseLeave: (e: unknown) => {
      call('onMouseLeave', e);
      if (hoverOn) later(() => setShown(false), closeDelay);
    },
    onFocus: (e: { currentTarget: Element }) => {
      call('onFocus', e);
      if (active && focusOn && focusVisible(e.currentTarget) && !recentTouch()) later(() => setShown(true), openDelay);
    },
    onBlur: (e: unknown) => {
      call('onBlur', e);
      if (focusOn) {
        clear();
        setShown(false);
      }
    },
  });
  return (
    <Tooltip ref={setTrigger} zIndex={triggerEl.current ? tooltipZ(triggerEl.current) : undefined} {...rest} opened={opened ?? (active && shown)} disabled={!active && opened === undefined} events={{ hover: false, focus: false, touch: false }}>
      {trigger}
    </Tooltip>
  );
}
