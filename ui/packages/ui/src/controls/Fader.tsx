// A vertical fader: one track height of travel covers the whole range; never direct-touch.
import { forwardRef, type Ref } from 'react';
import { useValueDrag } from './valueDrag';
import { ValueControl, type ValueProps } from './ValueControl';
import './controls.css';

export interface FaderProps extends ValueProps {
  size?: 'sm' | 'md';
  trackHeight?: number;
}

export function faderStep(min: number, max: number): number {
  const range = Math.abs(max - min);
  return range > 10 || range === 0 ? 1 : Math.max(range / 1000, 1e-6);
}

const FADER_SLIDER = { 'aria-orientation': 'vertical' };

export const Fader = forwardRef(function Fader(props: FaderProps, ref: Ref<HTMLDivElement>) {
  const { label, value, min, max, size = 'md', disabled = false, format = String, className } = props;
  const step = props.step ?? faderStep(min, max);
  const defaultValue = props.defaultValue ?? max;
  const trackHeight = Math.max(1, props.trackHeight ?? (size === 'sm' ? 72 : 104));
  const vd = useValueDrag({ ...props, step, defaultValue, dragRange: trackHeight });
  const fraction = max === min ? 0 : Math.min(1, Math.max(0, (value - min) / (max - min)));
  const pct = `${fraction * 100}%`;
  const text = format(value);
  return (
    <ValueControl
      kind="Fader"
      rootRef={ref}
      drag={vd}
      label={label}
      ariaLabel={props['aria-label']}
      min={min}
      max={max}
      value={value}
      text={text}
      size={size}
      disabled={disabled}
      className={className}
      sliderAttrs={FADER_SLIDER}
    >
      <div className="fnw-Fader-track" style={{ height: trackHeight }}>
        <div className="fnw-Fader-fill" style={{ height: pct }} />
        <div className="fnw-Fader-cap" style={{ bottom: pct }} />
      </div>
    </ValueControl>
  );
});
