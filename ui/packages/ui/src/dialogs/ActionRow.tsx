// Up to three buttons and a More menu, inline, as a pair or as a stack for the space and pointer.
import { useCallback, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ActionIcon, Button, Loader } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { useWindowSizeClass } from '../shell/sizeClass';
import { ActionMenu } from './ActionMenu';
import { MoreIcon } from './MoreIcon';
import { actionRowLayout, type ActionRowLayout } from './actionRowLayout';
import type { ActionItem, ActionSpec } from './actionTypes';
import './dialogs.css';

export interface ActionRowProps {
  primary: ActionSpec;
  secondary?: ActionSpec;
  third?: ActionSpec;
  more?: ActionItem[];
  note?: ReactNode;
  placement?: 'page' | 'footer' | 'section';
  primaryVariant?: 'filled' | 'light' | 'outline' | 'default' | 'subtle';
  align?: 'center';
  equalWidths?: boolean;
  fills?: boolean;
  label?: string;
  moreLabel?: string;
  moreVariant?: 'default' | 'subtle';
  className?: string;
}

type Slot = 'third' | 'secondary' | 'primary';
const GAP = 8;
const NOTE_SHARE = 0.25;

export function ActionButton({ spec, slot, variant, describedBy, stacked }: { spec: ActionSpec; slot: string; variant: string; describedBy?: string; stacked?: boolean }) {
  const inert = spec.disabled || spec.loading;
  const props = {
    'data-action-id': spec.id,
    'data-slot': slot,
    'data-fnw-destructive': spec.destructive ? '' : undefined,
    'aria-disabled': inert ? true : undefined,
    'data-disabled': inert ? true : undefined,
    'aria-busy': spec.loading ? true : undefined,
    'aria-describedby': describedBy,
    onClick: () => {
      if (!inert) spec.onClick?.();
    },
  };
  const icon = spec.loading ? <Loader size={16} /> : spec.icon;
  if (spec.render) return spec.render({ ...props, children: spec.label });
  return (
    <Button
      {...props}
      variant={variant}
      leftSection={icon}
      className="fnw-ActionRow-button"
      data-wrap={stacked ? '' : undefined}
    >
      {spec.label}
    </Button>
  );
}

export function ActionRow(props: ActionRowProps) {
  const { primary, secondary, third, more = [], note, placement = 'page', primaryVariant = 'filled', align, equalWidths = false, label = 'Actions', moreLabel = 'More Actions', moreVariant = 'default', className } = props;
  const narrow = useMediaQuery('(max-width: 599.98px)') ?? false;
  const coarse = useMediaQuery('(pointer: coarse)') ?? false;
  const fills = props.fills ?? (coarse || narrow);
  const { sizeClass } = useWindowSizeClass();
  const rowRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const noteRef = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<ActionRowLayout>('inline');
  const [noteTarget, setNoteTarget] = useState<Element | null>(null);
  const ids = useId();

  const slots: Array<[Slot, ActionSpec]> = [];
  if (third) slots.push(['third', third]);
  if (secondary) slots.push(['secondary', secondary]);
  slots.push(['primary', primary]);

  const measure = useCallback(() => {
    const row = rowRef.current;
    if (!row) return;
    const widths = [...(measureRef.current?.children ?? [])].map((c) => c.getBoundingClientRect().width);
    const next = actionRowLayout(fills, row.getBoundingClientRect().width, widths, GAP);
    setLayout((prev) => (prev === next ? prev : next));
    if (placement === 'footer') {
      const dialog = row.closest('[role="dialog"], [role="alertdialog"]');
      const body = dialog?.querySelector('[data-sheet-fit]') ?? dialog?.querySelector('[data-sheet-body]') ?? dialog?.querySelector('[data-modal-body]') ?? null;
      const used = row.getBoundingClientRect().height + (noteRef.current?.getBoundingClientRect().height ?? 0);
      const tooTall = !!dialog && !!body && used > dialog.getBoundingClientRect().height * NOTE_SHARE;
      setNoteTarget((prev) => {
        const next = tooTall ? body : null;
        return prev === next ? prev : next;
      });
    }
  }, [fills, placement]);

  useLayoutEffect(() => {
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => measure());
    for (const el of [rowRef.current, measureRef.current, noteRef.current]) if (el) ro.observe(el);
    return () => ro.disconnect();
  }, [measure, slots.length]);

  // The note: the caller's, or the reasons of disabled buttons and More items.
  const reasons = slots.filter(([, s]) => s.disabled && s.disabledReason).map(([slot, s]) => ({ slot, text: s.disabledReason! }));
  const moreReasons = more.filter((i) => i.disabled && i.disabledReason).map((i) => i.disabledReason!);
  const noteId = `${ids}-note`;
  const reasonId = (slot: string) => `${ids}-reason-${slot}`;
  const describedBy = (slot: Slot, spec: ActionSpec) => {
    if (!spec.disabled) return undefined;
    if (note) return noteId;
    return spec.disabledReason ? reasonId(slot) : undefined;
  };
  const noteContent = note ?? [
    ...reasons.map((r, i) => <span key={r.slot} id={reasonId(r.slot)}>{i > 0 ? ' ' : ''}{r.text}</span>),
    ...moreReasons.map((t, i) => <span key={`m${i}`}>{reasons.length + i > 0 ? ' ' : ''}{t}</span>),
  ];
  const noteEmpty = !note && reasons.length === 0 && moreReasons.length === 0;
  const noteFor = !note && reasons.length === 1 && moreReasons.length === 0 && layout === 'stack' ? reasons[0].slot : undefined;
  const noteEl = (
    <div
      ref={noteRef}
      id={noteId}
      aria-live="polite"
      className={noteEmpty ? 'fnw-ActionRow-note fnw-visually-hidden' : 'fnw-ActionRow-note'}
      data-for={noteFor}
      data-in-body={noteTarget ? '' : undefined}
    >
      {noteContent}
    </div>
  );

  const compact = sizeClass === 'compact';
  const moreUsesRender = more.some((i) => i.render);
  const moreButton = more.length === 0 ? null : layout === 'inline' ? (
    <ActionIcon variant="default" size={44} aria-label={moreLabel} className="fnw-ActionRow-more"><MoreIcon size={20} /></ActionIcon>
  ) : moreVariant === 'subtle' ? (
    <Button variant="subtle" className="fnw-ActionRow-more" data-more-variant="subtle">{moreLabel}</Button>
  ) : (
    <Button variant="default" fullWidth leftSection={<MoreIcon size={20} />} className="fnw-ActionRow-more" data-more-wide="">{moreLabel}</Button>
  );

  const order: Slot[] = ['third', 'secondary', 'primary'];
  const cells = order.flatMap((slot) => {
    const entry = slots.find(([s]) => s === slot);
    if (!entry) return [];
    const [, spec] = entry;
    const cell = (
      <div key={slot} data-slot={slot} className="fnw-ActionRow-cell">
        <ActionButton spec={spec} slot={slot} variant={slot === 'primary' ? primaryVariant : 'default'} describedBy={describedBy(slot, spec)} stacked={layout === 'stack'} />
      </div>
    );
    return noteFor === slot && !noteTarget ? [cell, <div key={`${slot}-note`} className="fnw-ActionRow-noteCell">{noteEl}</div>] : [cell];
  });

  return (
    <div className={['fnw-ActionRow', className].filter(Boolean).join(' ')}>
      <div
        ref={rowRef}
        role="group"
        aria-label={label}
        className="fnw-ActionRow-root"
        data-layout={layout}
        data-placement={placement}
        data-count={slots.length}
        data-more={more.length > 0 ? '' : undefined}
        data-align={align}
        data-equal={equalWidths ? '' : undefined}
      >
        {cells}
        {moreButton ? (
          compact && !moreUsesRender ? (
            <ActionMenu title={moreLabel} label={moreLabel} items={more}>{moreButton}</ActionMenu>
          ) : (
            <ActionMenu title={moreLabel} label={moreLabel} items={more} plain position="bottom-end" width={layout === 'inline' ? undefined : 'target'}>{moreButton}</ActionMenu>
          )
        ) : null}
      </div>
      <div ref={measureRef} className="fnw-ActionRow-measure" aria-hidden="true" inert>
        {slots.map(([slot, spec]) => (
          <Button key={slot} variant="default" leftSection={spec.loading ? <Loader size={16} /> : spec.icon} tabIndex={-1}>{spec.label}</Button>
        ))}
      </div>
      {noteFor && !noteTarget ? null : noteTarget ? createPortal(noteEl, noteTarget) : noteEl}
    </div>
  );
}
