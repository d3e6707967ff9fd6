// A segmented control while its options fit; vertical radios (or a select) when they do not.
import { Radio, SegmentedControl, Select, type MantineSize } from '@mantine/core';
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import './controls.css';

export type ChoiceOption = string | { value: string; label: ReactNode; disabled?: boolean };

export interface AdaptiveChoiceProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  data: ChoiceOption[];
  size?: MantineSize;
  disabled?: boolean;
  className?: string;
  fallback?: 'radio' | 'select';
  touchHeight?: boolean;
}

type Layout = 'segmented' | 'vertical' | 'select';

const norm = (o: ChoiceOption) => (typeof o === 'string' ? { value: o, label: o as ReactNode, disabled: false } : { ...o, disabled: !!o.disabled });

/** Whether the natural width of the options overflows the root. */
export function choiceOverflows(naturalWidth: number, rootWidth: number): boolean | null {
  if (!(rootWidth > 0)) return null;
  return Math.ceil(naturalWidth) > rootWidth + 0.5;
}

export function AdaptiveChoice({ label, value, onChange, data, size = 'sm', disabled = false, className, fallback = 'radio', touchHeight = false }: AdaptiveChoiceProps) {
  const root = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  const labelId = useId();
  const options = data.map(norm);

  useEffect(() => {
    const check = () => {
      const r = root.current;
      const p = probe.current?.firstElementChild as HTMLElement | null;
      if (!r || !p) return;
      const o = choiceOverflows(p.getBoundingClientRect().width, r.clientWidth);
      if (o !== null) setOverflow(o);
    };
    check();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(check);
    if (root.current) ro.observe(root.current);
    const p = probe.current?.firstElementChild;
    if (p) ro.observe(p);
    return () => ro.disconnect();
  }, [data.length]);

  const layout: Layout = overflow ? (fallback === 'select' ? 'select' : 'vertical') : 'segmented';

  // Keep focus inside when the form changes under it (read before the old form goes away).
  const prev = useRef(layout);
  const hadFocus = useRef(false);
  if (prev.current !== layout && typeof document !== 'undefined') {
    hadFocus.current = hadFocus.current || !!root.current?.contains(document.activeElement);
  }
  useLayoutEffect(() => {
    if (prev.current === layout) return;
    prev.current = layout;
    if (!hadFocus.current) return;
    const r = root.current;
    if (!r) return;
    const form = r.firstElementChild as HTMLElement | null;
    const q = (sel: string) => form?.querySelector<HTMLElement>(sel) ?? null;
    const pick =
      q('.fnw-AdaptiveChoice-select input:not([disabled])') ??
      (form?.matches('.fnw-AdaptiveChoice-select') ? form.querySelector<HTMLElement>('input:not([disabled])') : null) ??
      q('input[type="radio"]:checked:not([disabled])') ??
      q('input[type="radio"]:not([disabled])');
    if (pick) pick.focus({ preventScroll: true });
    else {
      r.tabIndex = -1;
      r.focus({ preventScroll: true });
    }
  }, [layout]);

  const segData = options.map((o) => ({ value: o.value, label: o.label, disabled: o.disabled }));
  return (
    <div
      ref={root}
      className={['fnw-AdaptiveChoice', className].filter(Boolean).join(' ')}
      data-layout={layout}
      onFocus={(e) => (hadFocus.current = !e.target.closest('.fnw-AdaptiveChoice-probe'))}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node)) hadFocus.current = false;
      }}
    >
      {layout === 'segmented' ? (
        <SegmentedControl
          className="fnw-AdaptiveChoice-main"
          data-fnw-nowrap=""
          data-touch-height={touchHeight || undefined}
          fullWidth
          size={size}
          value={value}
          onChange={onChange}
          data={segData}
          disabled={disabled}
          aria-label={label}
        />
      ) : layout === 'select' ? (
        <Select
          className="fnw-AdaptiveChoice-select"
          label={label}
          value={value}
          onChange={(v) => v !== null && onChange(v)}
          allowDeselect={false}
          disabled={disabled}
          size={size}
          data={options.map((o) => ({ value: o.value, label: typeof o.label === 'string' ? o.label : o.value, disabled: o.disabled }))}
        />
      ) : (
        <Radio.Group value={value} onChange={onChange} aria-labelledby={labelId} className="fnw-AdaptiveChoice-radios">
          <span id={labelId} className="fnw-visually-hidden">
            {label}
          </span>
          {options.map((o) => (
            <Radio key={o.value} value={o.value} label={o.label} disabled={disabled || o.disabled} className="fnw-AdaptiveChoice-radio" />
          ))}
        </Radio.Group>
      )}
      <div ref={probe} className="fnw-AdaptiveChoice-probe" aria-hidden="true" inert>
        <SegmentedControl size={size} value={value} data={segData} readOnly tabIndex={-1} />
      </div>
    </div>
  );
}
