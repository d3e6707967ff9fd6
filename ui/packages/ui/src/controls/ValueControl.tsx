// The one root a knob and a fader share: the frame, the slider that takes the gestures, the
// long-press menu, the label and the value readout. Each control brings its own face.
import { useEffect, useRef, type ReactNode, type Ref } from 'react';
import type { useValueDrag } from './valueDrag';
import { ValueMenu } from './ValueMenu';
import { ValueReadout } from './ValueReadout';

/** What a knob and a fader both take from their owner. */
export interface ValueProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  defaultValue?: number;
  disabled?: boolean;
  onChange?: (value: number) => void;
  onChangeEnd?: (value: number) => void;
  format?: (value: number) => string;
  parse?: (text: string) => number | null;
  className?: string;
  scrollSafe?: boolean;
  'aria-label'?: string;
}

export interface ValueControlProps {
  /** "Knob" or "Fader": the class names' stem (`fnw-Knob`, `knobHit`, `fnw-Knob-label`…). */
  kind: 'Knob' | 'Fader';
  rootRef: Ref<HTMLDivElement>;
  drag: ReturnType<typeof useValueDrag>;
  label: string;
  ariaLabel?: string;
  min: number;
  max: number;
  value: number;
  text: string;
  size: string;
  disabled: boolean;
  className?: string;
  /** Attributes of the slider that only one control has. */
  sliderAttrs?: Record<string, string | undefined>;
  children: ReactNode;
}

export function ValueControl(p: ValueControlProps) {
  const { drag: vd, disabled } = p;
  const hit = useRef<HTMLDivElement | null>(null);
  useEffect(() => vd.setWheelTarget(hit.current), []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div
      ref={p.rootRef}
      className={[`fnw-${p.kind}`, 'control', p.className].filter(Boolean).join(' ')}
      data-size={p.size}
      data-disabled={disabled || undefined}
      aria-disabled={disabled || undefined}
      data-flash={vd.flashing || undefined}
    >
      <div
        ref={hit}
        className={`${p.kind.toLowerCase()}Hit`}
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={p.ariaLabel ?? p.label}
        aria-valuemin={p.min}
        aria-valuemax={p.max}
        aria-valuenow={p.value}
        aria-valuetext={p.text}
        {...p.sliderAttrs}
        aria-disabled={disabled || undefined}
        data-dragging={vd.dragging || undefined}
        data-armed={vd.armed || undefined}
        data-stage={vd.stage || undefined}
        data-direct={p.kind === 'Knob' ? vd.direct || undefined : undefined}
        style={{ touchAction: vd.scrollSafe ? 'pan-y' : 'none' }}
        {...vd.handlers}
      >
        {p.children}
        <ValueMenu opened={vd.menu.opened} onClose={vd.menu.close} label={p.label} onEnterValue={vd.openEditor} onReset={vd.resetToDefault} />
      </div>
      <div className={`fnw-${p.kind}-label`}>{p.label}</div>
      <ValueReadout
        className={`fnw-${p.kind}-value`}
        label={p.label}
        text={p.text}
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
}
