// The sticky bar at the bottom of a page: a status line, a primary and a secondary button
// and an optional leading icon button. Toasts keep clear of it (data-toast-clear).
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { ActionIcon, Button, Loader } from '@mantine/core';
import { HoverTooltip } from '../controls/HoverTooltip';
import { useSoftKeyboard } from '../shell/softKeyboard';
import type { ActionSpec } from './actionTypes';
import './dialogs.css';

export interface PageActionBarLeading {
  label: string;
  icon: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  pressed?: boolean;
  expanded?: boolean;
  'aria-haspopup'?: boolean | 'menu' | 'dialog' | 'listbox' | 'tree' | 'grid';
}

export interface PageActionBarProps {
  leading?: PageActionBarLeading;
  primary: ActionSpec;
  secondary?: ActionSpec;
  status?: ReactNode;
  placement?: 'sticky' | 'inline';
  bottomOffset?: number | string;
  label?: string;
  className?: string;
}

const DOUBLE_CLICK_MS = 300;
const SAFE_BOTTOM = 'var(--fnw-safe-bottom-override, max(env(safe-area-inset-bottom, 0px), var(--ks-safe-area-bottom, 0px)))';

function scrollerOf(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return (document.scrollingElement as HTMLElement) ?? document.documentElement;
}

const lengthOf = (v: number | string) => (typeof v === 'number' ? `${v}px` : v);

export function PageActionBar({ leading, primary, secondary, status, placement = 'sticky', bottomOffset, label = 'Page Actions', className }: PageActionBarProps) {
  const ref = useRef<HTMLDivElement>(null);
  const statusId = useId();
  const keyboard = useSoftKeyboard();
  const [width, setWidth] = useState(0);
  const [noSafeArea, setNoSafeArea] = useState(false);
  const lastPrimary = useRef(-Infinity);
  const sticky = placement === 'sticky';

  // Inside a tab-bar shell or a shell with a footer the shell keeps the safe area clear.
  useEffect(() => {
    const shell = ref.current?.closest('.fnw-AdaptiveShell-root');
    if (!shell) return;
    const read = () => setNoSafeArea(shell.getAttribute('data-nav') === 'tabs' || !!shell.querySelector(':scope > .fnw-AdaptiveShell-footer'));
    read();
    const mo = new MutationObserver(read);
    mo.observe(shell, { attributes: true, attributeFilter: ['data-nav'], childList: true });
    return () => mo.disconnect();
  }, []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setWidth(el.getBoundingClientRect().width));
    ro.observe(el);
    setWidth(el.getBoundingClientRect().width);
    return () => ro.disconnect();
  }, []);

  // Focused fields stay clear of the bar; the bar sits flush at the bottom of its containers.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !sticky || keyboard) return;
    const scroller = scrollerOf(el);
    const previous = scroller.style.scrollPaddingBottom;
    const apply = () => {
      const h = el.getBoundingClientRect().height;
      scroller.style.scrollPaddingBottom = bottomOffset !== undefined
        ? `calc(${h}px + 8px + ${lengthOf(bottomOffset)} + ${SAFE_BOTTOM})`
        : `${h + 8}px`;
      let cancel = 0;
      for (let e: HTMLElement = el; e.parentElement && e !== scroller; e = e.parentElement) {
        const parent = e.parentElement;
        if (parent.lastElementChild !== e) break;
        cancel += parseFloat(getComputedStyle(parent).paddingBottom) || 0;
        if (parent === scroller) break;
      }
      el.style.marginBottom = cancel > 0 ? `${-cancel}px` : '';
    };
    apply();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(apply) : null;
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      scroller.style.scrollPaddingBottom = previous;
      el.style.marginBottom = '';
    };
  }, [sticky, keyboard, bottomOffset]);

  const primaryReason = primary.disabled ? primary.disabledReason : undefined;
  const secondaryReason = secondary?.disabled ? secondary.disabledReason : undefined;
  const reason = primaryReason ?? secondaryReason;
  const statusText = reason ?? status;
  const explains = primaryReason ? 'primary' : secondaryReason ? 'secondary' : null;

  const button = (spec: ActionSpec, slot: 'primary' | 'secondary') => {
    const inert = spec.disabled || spec.loading;
    return (
      <Button
        key={slot}
        variant={slot === 'primary' ? 'filled' : 'default'}
        data-action-id={spec.id}
        data-slot={slot}
        data-fnw-destructive={spec.destructive ? '' : undefined}
        aria-disabled={spec.disabled ? true : undefined}
        data-disabled={spec.disabled ? true : undefined}
        aria-busy={spec.loading ? true : undefined}
        data-busy={spec.loading ? '' : undefined}
        aria-describedby={explains === slot ? statusId : undefined}
        leftSection={spec.loading ? <Loader size={16} /> : spec.icon}
        onClick={() => {
          if (inert) return;
          if (slot === 'primary') {
            const now = performance.now();
            if (now - lastPrimary.current < DOUBLE_CLICK_MS) return;
            lastPrimary.current = now;
          }
          spec.onClick?.();
        }}
      >
        {spec.label}
      </Button>
    );
  };

  const narrow = width > 0 && width < 600;
  const tiny = width > 0 && width < 18 * parseFloat(getComputedStyle(document.documentElement).fontSize || '16');
  const style: Record<string, string> = {};
  if (!noSafeArea && sticky) style['--fnw-bar-safe'] = SAFE_BOTTOM;
  if (bottomOffset !== undefined) style['--fnw-bar-offset'] = lengthOf(bottomOffset);

  return (
    <div
      ref={ref}
      role="group"
      aria-label={label}
      className={['fnw-PageActionBar', className].filter(Boolean).join(' ')}
      style={style}
      data-placement={placement}
      data-offset={bottomOffset !== undefined ? '' : undefined}
      data-actions={secondary ? 2 : 1}
      data-leading={leading ? '' : undefined}
      data-keyboard={sticky && keyboard ? '' : undefined}
      data-narrow={narrow ? '' : undefined}
      data-tiny={tiny ? '' : undefined}
      data-toast-clear=""
      inert={sticky && keyboard ? true : undefined}
    >
      {leading ? (
        <HoverTooltip label={leading.label} openDelay={400}>
          <ActionIcon
            variant="default"
            className="fnw-PageActionBar-leading"
            aria-label={leading.label}
            aria-pressed={leading.pressed}
            aria-expanded={leading.expanded}
            aria-haspopup={leading['aria-haspopup']}
            disabled={leading.disabled}
            onClick={leading.onClick}
          >
            {leading.icon}
          </ActionIcon>
        </HoverTooltip>
      ) : null}
      <div id={statusId} className="fnw-PageActionBar-status" aria-live="polite" aria-atomic="true" data-reason={reason ? '' : undefined}>
        {statusText}
      </div>
      <div className="fnw-PageActionBar-buttons">
        {secondary ? button(secondary, 'secondary') : null}
        {button(primary, 'primary')}
      </div>
    </div>
  );
}
