// A segmented control of glyphs with short texts; the full label is read out instead.
import { SegmentedControl } from '@mantine/core';
import type { ReactNode } from 'react';
import { useCoarsePointer } from './inputHelpers';
import './controls.css';

export interface IconOption {
  value: string;
  label: string;
  short?: string;
  glyph?: ReactNode;
}

export interface IconSegmentedProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  options: IconOption[];
  orientation?: 'vertical' | 'horizontal';
  disabled?: boolean;
  hideCaption?: boolean;
  className?: string;
}

export function IconSegmented({ label, value, onChange, options, orientation = 'vertical', disabled, hideCaption, className }: IconSegmentedProps) {
  const coarse = useCoarsePointer();
  const known = new Set(options.map((o) => o.value));
  return (
    <div className={['fnw-IconSegmented', className].filter(Boolean).join(' ')}>
      <SegmentedControl
        aria-label={label}
        size={coarse ? 'sm' : 'xs'}
        orientation={orientation}
        disabled={disabled}
        value={value}
        onChange={(v) => {
          if (known.has(v)) onChange(v);
        }}
        data={options.map((o) => ({
          value: o.value,
          label: (
            <span className="fnw-IconSegmented-option">
              <span aria-hidden="true">
                {o.glyph}
                {o.short ? <span className="fnw-IconSegmented-short">{o.short}</span> : null}
              </span>
              <span className="fnw-visually-hidden">{o.label}</span>
            </span>
          ),
        }))}
      />
      {hideCaption ? null : <div className="fnw-IconSegmented-caption">{label}</div>}
    </div>
  );
}
