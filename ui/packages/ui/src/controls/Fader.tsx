// A vertical fader: one track height of travel covers the whole range; never direct-touch.
import { forwardRef, useEffect, useRef, type Ref } from 'react';
import { useValueDrag } from './valueDrag';
import { ValueMenu } from './ValueMenu';
import { ValueReadout } from './ValueReadout';
import './controls.css';

export interface FaderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  defaultValue?: number;
  size?: 'sm' | 'md';
  trackHeight?: number;
  disabled?: boolean;
  onChange?: (value: number) => void;
  onChangeEnd?: (value: number) => void;
  format?: (value: number) => string;
  parse?: (text: string) => number | null;
  className?: string;
  scrollSafe?: boolean;
  'aria-label'?: string;
}

export function faderStep(min: number, max: number): number {
  const range = Math.abs(max - min);
  return range > 10 || range === 0 ? 1 : Math.max(range / 1000, 1e-6);
}

export const Fader = forwardRef(function Fader(props: FaderProps, ref: Ref<HTMLDivElement>) {
  const { label, value, min, max, size = 'md', disabled = false, format = String, className } = props;
  const step = props.step ?? faderStep(min, max);
  const defaultValue = props.defaultValue ?? max;
  const trackHeight = Math.max(1, props.trackHeight ?? (size === 'sm' ? 72 : 104));
  const vd = useValueDrag({ ...props, step, defaultValue, dragRange: trackHeight });
  const hit = useRef<HTMLDivElement | null>(null);
  useEffect(() => vd.setWheelTarget(hit.current), []); // eslint-disable-line react-hooks/exhaustive-deps
  const fraction = max === min ? 0 : Math.min(1, Math.max(0, (value - min) / (max - min)));
  const pct = `${fraction * 100}%`;
  const text = format(value);
  return (
    <div
      ref={ref}
      className={['fnw-Fader', 'control', className].filter(Boolean).join(' ')}
      data-size={size}
      data-disabled={disabled || undefined}
      aria-disabled={disabled || undefined}
      data-flash={vd.flashing || undefined}
    >
      <div
        ref={hit}
        className="faderHit"
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={props['aria-label'] ?? label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={value}
        aria-valuetext={text}
        aria-orientation="vertical"
        aria-disabled={disabled || undefined}
        data-dragging={vd.dragging || undefined}
        data-armed={vd.armed || undefined}
        data-stage={vd.stage || undefined}
        style={{ touchAction: vd.scrollSafe ? 'pan-y' : 'none' }}
        {...vd.handlers}
      >
        <div className="fnw-Fader-track" style={{ height: trackHeight }}>
          <div className="fnw-Fader-fill" style={{ height: pct }} />
          <div className="fnw-Fader-cap" style={{ bottom: pct }} />
        </div>
        <ValueMenu opened={vd.menu.opened} onClose={vd.menu.close} label={label} onEnterValue={vd.openEditor} onReset={vd.resetToDefault} />
      </div>
      <div className="fnw-Fader-label">{label}</div>
      <ValueReadout
        className="fnw-Fader-value"
        label={label}
        text={text}
        disabled={disabled}
        highlighted={vd.dragging || vd.flashing}
        editing={vd.editing}
        editText={vd.editText}
        setEditText={vd.setEditText}
        openEditor={vd.openEditor}
        commitEditor={vd.commitEditor}
        cancelEditor={vd.cancelEditor}
      />
    </div>
  );
});
