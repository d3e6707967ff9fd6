// A modal sheet's sub-steps: content can replace the sheet's header, body and footer with a
// step of its own, and the sheet's scroll position and focus come back when it leaves.
import { createContext, useMemo, useRef, useState, type RefObject } from 'react';

/** What a modal sheet offers content that replaces its header, body and footer with a sub-step. */
export interface SheetStep {
  title: string;
  open: boolean;
  close: () => void;
  enter: (options?: { footer?: boolean }) => (focusAfter?: HTMLElement | null) => void;
  stepTitleId: string;
  header: HTMLElement | null;
  body: HTMLElement | null;
  footer: HTMLElement | null;
}

export const SheetStepContext = createContext<SheetStep | null>(null);

export interface SheetStepsOptions {
  title: string;
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  stepTitleId: string;
  bodyRef: RefObject<HTMLDivElement | null>;
}

export function useSheetSteps({ title, open, onOpenChange, stepTitleId, bodyRef }: SheetStepsOptions) {
  const [stepHeader, setStepHeader] = useState<HTMLDivElement | null>(null);
  const [stepBody, setStepBody] = useState<HTMLDivElement | null>(null);
  const [stepFooter, setStepFooter] = useState<HTMLDivElement | null>(null);
  const [step, setStep] = useState<{ footer: boolean } | null>(null);
  const savedScroll = useRef(0);
  const openRef = useRef(open);
  openRef.current = open;

  const value = useMemo<SheetStep>(
    () => ({
      title,
      open,
      close: () => onOpenChange?.(false),
      stepTitleId,
      header: stepHeader,
      body: stepBody,
      footer: stepFooter,
      enter: (options) => {
        const body = bodyRef.current;
        savedScroll.current = body?.scrollTop ?? 0;
        setStep({ footer: !!options?.footer });
        requestAnimationFrame(() => {
          if (stepBody) stepBody.scrollTop = 0;
          const t = stepHeader?.querySelector<HTMLElement>('[data-sheet-step-title]');
          t?.focus({ preventScroll: true });
        });
        return (focusAfter) => {
          setStep(null);
          requestAnimationFrame(() => {
            if (bodyRef.current) bodyRef.current.scrollTop = savedScroll.current;
            if (openRef.current && focusAfter && focusAfter.isConnected) focusAfter.focus({ preventScroll: true });
          });
        };
      },
    }),
    [title, open, onOpenChange, stepTitleId, stepHeader, stepBody, stepFooter], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return { step, value, setStepHeader, setStepBody, setStepFooter };
}
