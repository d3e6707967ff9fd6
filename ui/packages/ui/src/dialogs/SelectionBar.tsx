// The floating bar shown while items are selected, with a spacer so the last items can
// scroll above it.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Button } from '@mantine/core';
import { Check, Download } from 'lucide-react';
import { plural } from '../status/libraryTexts';
import './dialogs.css';

export interface SelectionBarProps {
  count: number;
  itemName: string;
  countDetail?: string;
  primaryLabel: string;
  onPrimary: () => void;
  onDone: () => void;
  primaryDisabled?: boolean;
  primaryBusy?: boolean;
  primaryStaysFocusable?: boolean;
  primaryIcon?: ReactNode;
  moreActions?: ReactNode;
}

export function selectionCountText(count: number, itemName: string, countDetail?: string): string {
  const base = `${plural(count, itemName)} selected`;
  return countDetail ? `${base} (${countDetail})` : base;
}

const DEFAULT_HEIGHT = 64;

export function SelectionBar({ count, itemName, countDetail, primaryLabel, onPrimary, onDone, primaryDisabled = false, primaryBusy = false, primaryStaysFocusable = false, primaryIcon, moreActions }: SelectionBarProps) {
  const ref = useRef<HTMLElement>(null);
  const [height, setHeight] = useState(DEFAULT_HEIGHT);
  const [narrow, setNarrow] = useState(false);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      if (r.height > 0) setHeight(r.height);
      setNarrow(r.width > 0 && r.width <= 420);
    };
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    measure();
    return () => ro.disconnect();
  }, []);

  useLayoutEffect(() => {
    document.documentElement.style.setProperty('--fw-selection-bar-height', `${height}px`);
    return () => {
      document.documentElement.style.removeProperty('--fw-selection-bar-height');
    };
  }, [height]);

  const blocked = primaryDisabled || count === 0;
  const focusable = blocked && primaryStaysFocusable && count > 0;

  return (
    <>
      <div data-selection-clearance="" aria-hidden="true" style={{ height: `calc(var(--fw-selection-bar-height, ${DEFAULT_HEIGHT}px) + 16px)` }} />
      <section ref={ref} aria-label="Selection actions" className="fnw-SelectionBar" data-narrow={narrow ? '' : undefined}>
        <div className="fnw-SelectionBar-count" aria-live="polite" aria-atomic="true">
          {selectionCountText(count, itemName, countDetail)}
        </div>
        <Button
          variant="light"
          className="fnw-SelectionBar-primary"
          leftSection={primaryIcon ?? <Download size={18} />}
          disabled={blocked && !focusable}
          aria-disabled={focusable ? true : undefined}
          data-disabled={focusable ? true : undefined}
          aria-busy={primaryBusy ? true : undefined}
          onClick={() => {
            if (!blocked) onPrimary();
          }}
        >
          {primaryLabel}
        </Button>
        {moreActions}
        <Button variant="subtle" leftSection={<Check size={18} />} onClick={onDone}>Done</Button>
      </section>
    </>
  );
}
