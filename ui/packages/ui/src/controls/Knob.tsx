// A rotary knob over a numeric range: drag, wheel, keys, double tap, long-press menu.
import { forwardRef, useEffect, useRef, type Ref } from 'react';
import { useValueDrag } from './valueDrag';
import { drawKnob, knobDiameter, type KnobSize } from './knobGeometry';
import { useCoarsePointer } from './inputHelpers';
import { ValueMenu } from './ValueMenu';
import { ValueReadout } from './ValueReadout';
import './controls.css';

export interface KnobProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  defaultValue?: number;
  bipolar?: boolean;
  centre?: number;
  size?: KnobSize;
  disabled?: boolean;
  onChange?: (value: number) => void;
  onChangeEnd?: (value: number) => void;
  format?: (value: number) => string;
  parse?: (text: string) => number | null;
  className?: string;
  scrollSafe?: boolean;
  'aria-label'?: string;
}

export const Knob = forwardRef(function Knob(props: KnobProps, ref: Ref<HTMLDivElement>) {
  const { label, value, min, max, step = 1, defaultValue, bipolar = false, centre = 0, size = 'md', disabled = false, format = String, className } = props;
  const coarse = useCoarsePointer();
  const vd = useValueDrag({ ...props, step, bipolar, centre, touch: 'direct' });
  const hit = useRef<HTMLDivElement | null>(null);
  useEffect(() => vd.setWheelTarget(hit.current), []); // eslint-disable-line react-hooks/exhaustive-deps
  const d = knobDiameter(size, coarse);
  const g = drawKnob({ diameter: d, value, min, max, bipolar, centre, defaultValue });
  const text = format(value);
  const line = (l: { x1: string; y1: string; x2: string; y2: string }, cls: string, key?: number) => (
    <line key={key} className={cls} x1={l.x1} y1={l.y1} x2={l.x2} y2={l.y2} />
  );
  return (
    <div
      ref={ref}
      className={['fnw-Knob', 'control', className].filter(Boolean).join(' ')}
      data-size={size}
      data-disabled={disabled || undefined}
      aria-disabled={disabled || undefined}
      data-flash={vd.flashing || undefined}
    >
      <div
        ref={hit}
        className="knobHit"
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={props['aria-label'] ?? label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={value}
        aria-valuetext={text}
        aria-disabled={disabled || undefined}
        data-dragging={vd.dragging || undefined}
        data-armed={vd.armed || undefined}
        data-stage={vd.stage || undefined}
        data-direct={vd.direct || undefined}
        style={{ touchAction: vd.scrollSafe ? 'pan-y' : 'none' }}
        {...vd.handlers}
      >
        <svg width={d} height={d} viewBox={`0 0 ${d} ${d}`} aria-hidden="true">
          <circle className="fnw-Knob-body" cx={g.r} cy={g.r} r={g.bodyRadius} />
          <path className="fnw-Knob-track" d={g.track} />
          {g.ticks.map((t, i) => line(t, 'fnw-Knob-tick', i))}
          {g.arc ? <path className="fnw-Knob-arc" d={g.arc} /> : null}
          {g.centreTick ? line(g.centreTick, 'fnw-Knob-mark') : null}
          {g.defaultTick ? line(g.defaultTick, 'fnw-Knob-mark') : null}
          {line(g.pointer, 'fnw-Knob-pointer')}
        </svg>
        <ValueMenu opened={vd.menu.opened} onClose={vd.menu.close} label={label} onEnterValue={vd.openEditor} onReset={vd.resetToDefault} />
      </div>
      <div className="fnw-Knob-label">{label}</div>
      <ValueReadout
        className="fnw-Knob-value"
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
