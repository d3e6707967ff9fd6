// A small editor: a popover, a bottom sheet on phones, or a sub-step of the sheet that hosts it.
import {
  cloneElement, createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useMemo, useRef,
  type MouseEvent as ReactMouseEvent, type ReactElement, type ReactNode, type Ref,
} from 'react';
import { createPortal } from 'react-dom';
import { ActionIcon, Button, Popover } from '@mantine/core';
import { useMergedRef } from '@mantine/hooks';
import { ChevronLeft } from 'lucide-react';
import { Sheet, SheetStepContext } from '../layers/Sheet';
import { useEscapeLayer } from '../layers/escapeStack';
import { useWindowSizeClass } from '../shell/sizeClass';
import { useCoarsePointer } from '../controls/inputHelpers';
import './dialogs.css';

export type StepPopoverForm = 'popover' | 'sheet' | 'step';

export interface StepPopoverAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export interface StepPopoverProps {
  trigger: ReactElement;
  title: string;
  opened: boolean;
  onClose: () => void;
  primaryAction?: StepPopoverAction;
  cancelLabel?: string;
  stepFinish?: 'close-host' | string;
  width?: number;
  touchWidth?: number;
  position?: 'bottom' | 'top' | 'left' | 'right' | 'bottom-start' | 'bottom-end' | 'top-start' | 'top-end';
  zIndex?: number;
  children?: ReactNode;
}

interface StepPopoverValue {
  form: StepPopoverForm;
  close: () => void;
  finish: () => void;
}

const StepPopoverContext = createContext<StepPopoverValue | null>(null);

export function useStepPopover(): StepPopoverValue {
  const v = useContext(StepPopoverContext);
  if (!v) throw new Error('useStepPopover must be used within a StepPopover');
  return v;
}

const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const TEXT = /^(text|search|email|url|tel|password|number|)$/;

/** Marks the checked radio, or else the first focusable non-text element, for initial focus. */
function useContentAutofocus(active: boolean, boxRef: { current: HTMLElement | null }) {
  useEffect(() => {
    if (!active) return;
    let marked: HTMLElement | null = null;
    const raf = requestAnimationFrame(() => {
      const box = boxRef.current;
      const dialog = box?.closest('[role="dialog"]') ?? box;
      if (!box || dialog?.querySelector('[data-autofocus]')) return;
      const radio = box.querySelector<HTMLInputElement>('input[type="radio"]:checked:not([disabled])');
      const first = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].find((el) =>
        !el.closest('[aria-hidden="true"]') && !(el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && TEXT.test((el as HTMLInputElement).type))));
      marked = radio ?? first ?? null;
      marked?.setAttribute('data-autofocus', '');
    });
    return () => {
      cancelAnimationFrame(raf);
      marked?.removeAttribute('data-autofocus');
    };
  }, [active, boxRef]);
}

export function StepPopover(props: StepPopoverProps) {
  const { trigger, title, opened, onClose, primaryAction, cancelLabel = 'Cancel', stepFinish = 'close-host', width = 300, touchWidth = 340, position = 'bottom', zIndex, children } = props;
  const host = useContext(SheetStepContext);
  const { sizeClass } = useWindowSizeClass();
  const coarse = useCoarsePointer();
  const form: StepPopoverForm = host ? 'step' : sizeClass === 'compact' ? 'sheet' : 'popover';
  const triggerRef = useRef<HTMLElement | null>(null);
  const childRef = (trigger.props as { ref?: Ref<HTMLElement> }).ref;
  const mergedRef = useMergedRef(triggerRef, childRef ?? null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const finishedToHost = useRef(false);
  const titleId = useId();

  const close = useCallback(() => {
    onClose();
    requestAnimationFrame(() => triggerRef.current?.focus());
  }, [onClose]);
  const finish = useCallback(() => {
    if (form === 'step' && stepFinish === 'close-host') {
      finishedToHost.current = true;
      onClose();
      host?.close();
      return;
    }
    close();
  }, [form, stepFinish, onClose, host, close]);
  const value = useMemo(() => ({ form, close, finish }), [form, close, finish]);
  const runPrimary = () => {
    if (!primaryAction || primaryAction.disabled) return;
    primaryAction.onClick();
    finish();
  };

  // Step form: enter the host while open; leaving hands focus back to the trigger.
  const stepActive = form === 'step' && opened && !!host?.open;
  useLayoutEffect(() => {
    if (!stepActive || !host) return;
    finishedToHost.current = false;
    const leave = host.enter({ footer: !!primaryAction });
    return () => leave(finishedToHost.current ? null : triggerRef.current);
  }, [stepActive]);
  useEffect(() => {
    if (form === 'step' && opened && host && !host.open) onClose();
  }, [form, opened, host?.open]);
  useEscapeLayer(stepActive, () => close());

  useContentAutofocus(opened && form !== 'step', boxRef);

  const triggerProps = trigger.props as { onClick?: (e: ReactMouseEvent) => void };
  const clonedTrigger = cloneElement(trigger as ReactElement<Record<string, unknown>>, {
    ref: mergedRef,
    ...(form !== 'popover' ? { 'aria-haspopup': 'dialog', 'aria-expanded': opened } : {}),
    onClick: (e: ReactMouseEvent) => {
      (e.currentTarget as HTMLElement).focus();
      triggerProps.onClick?.(e);
    },
  });

  const content = (
    <StepPopoverContext.Provider value={value}>
      <SheetStepContext.Provider value={null}>
        <div ref={boxRef}>{children}</div>
      </SheetStepContext.Provider>
    </StepPopoverContext.Provider>
  );

  if (form === 'step') {
    return (
      <>
        {clonedTrigger}
        {stepActive && host?.header ? createPortal(
          <div className="fnw-StepPopover-stepHeader">
            <ActionIcon variant="subtle" size={44} aria-label={`Back to ${host.title}`} onClick={close}><ChevronLeft size={24} /></ActionIcon>
            <h2 id={host.stepTitleId} data-sheet-step-title="" tabIndex={-1}>{title}</h2>
          </div>, host.header) : null}
        {stepActive && host?.body ? createPortal(content, host.body) : null}
        {stepActive && primaryAction && host?.footer ? createPortal(
          <Button fullWidth disabled={primaryAction.disabled} onClick={runPrimary}>{primaryAction.label}</Button>, host.footer) : null}
      </>
    );
  }

  if (form === 'sheet') {
    return (
      <>
        {clonedTrigger}
        <Sheet
          open={opened}
          onOpenChange={(o) => { if (!o) close(); }}
          modal
          presentation="bottom"
          detents={['full']}
          fitContent
          footerRule="overflow"
          hideClose
          keepMounted={false}
          title={title}
          zIndex={zIndex}
          footer={
            <div className="fnw-StepPopover-footer">
              <Button variant="default" onClick={close}>{cancelLabel}</Button>
              {primaryAction ? <Button disabled={primaryAction.disabled} onClick={runPrimary}>{primaryAction.label}</Button> : null}
            </div>
          }
        >
          {content}
        </Sheet>
      </>
    );
  }

  const popoverWidth = sizeClass === 'medium' && coarse ? Math.max(width, touchWidth) : width;
  return (
    <Popover
      opened={opened}
      onChange={(o) => { if (!o) onClose(); }}
      onDismiss={onClose}
      withArrow
      shadow="md"
      trapFocus
      returnFocus
      closeOnEscape
      closeOnClickOutside={false}
      width={popoverWidth}
      position={position}
      zIndex={zIndex}
    >
      <Popover.Target>{clonedTrigger}</Popover.Target>
      <Popover.Dropdown aria-labelledby={titleId}>
        <div id={titleId} className="fnw-StepPopover-title">{title}</div>
        {content}
        {primaryAction ? <Button size="xs" fullWidth mt="sm" disabled={primaryAction.disabled} onClick={runPrimary}>{primaryAction.label}</Button> : null}
      </Popover.Dropdown>
    </Popover>
  );
}
