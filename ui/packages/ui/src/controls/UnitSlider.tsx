// A horizontal slider over 0..1 with an editable value label.
import { useContext, useEffect, useId, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ScrollSafeContext, useScrollSafeGesture } from './scrollSafeGesture';
import { absolutePosition, sliderKey, sliderWheel, snapCentre } from './unitSliderMath';
import { ValueLabel, type ValueLabelHandle } from './ValueLabel';
import { ValueMenu } from './ValueMenu';
import './controls.css';

export interface UnitSliderProps {
  value: number;
  onChange: (value: number) => void;
  label: string;
  valueText?: string;
  minLabel?: string;
  maxLabel?: string;
  bipolar?: boolean;
  centreMark?: boolean;
  size?: 'md' | 'lg';
  defaultValue?: number;
  step?: number;
  parseText?: (text: string) => number | null;
  disabled?: boolean;
  onDraggingChange?: (dragging: boolean) => void;
  hideCaption?: boolean;
  captionPosition?: 'below' | 'above';
  dragTooltip?: boolean;
  scrollSafe?: boolean;
  'aria-describedby'?: string;
}

interface Drag {
  pointerId: number;
  startValue: number;
  relative: boolean;
  startX: number;
  startY: number;
  relStart: number;
}

export function UnitSlider(props: UnitSliderProps) {
  const { label, valueText, minLabel, maxLabel, bipolar = false, centreMark = false, size = 'md', defaultValue, step, parseText, disabled = false, hideCaption = false, captionPosition = 'below', dragTooltip = false } = props;
  const value = Math.min(1, Math.max(0, Number.isFinite(props.value) ? props.value : 0));
  const ctx = useContext(ScrollSafeContext);
  const scrollSafe = props.scrollSafe ?? ctx;
  const p = useRef(props);
  p.current = props;
  const valueRef = useRef(value);
  valueRef.current = value;
  const track = useRef<HTMLDivElement>(null);
  const hit = useRef<HTMLDivElement>(null);
  const label_ = useRef<ValueLabelHandle>(null);
  const drag = useRef<Drag | null>(null);
  const [dragging, setDragging] = useState(false);
  const [menu, setMenu] = useState(false);
  const captionId = useId();

  const set = (v: number) => {
    if (v !== valueRef.current) p.current.onChange(v);
  };
  const startDrag = (d: Drag) => {
    drag.current = d;
    setDragging(true);
    p.current.onDraggingChange?.(true);
  };
  const endDrag = (restore: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    setDragging(false);
    if (restore) p.current.onChange(d.startValue);
    p.current.onDraggingChange?.(false);
  };
  const rect = () => track.current?.getBoundingClientRect() ?? { left: 0, width: 0 };

  const gesture = useScrollSafeGesture({
    scrollSafe,
    onArm: ({ pointerId, clientX, clientY }) => {
      const prev = drag.current;
      drag.current = null;
      startDrag({ pointerId, startValue: prev?.startValue ?? valueRef.current, relative: true, startX: clientX, startY: clientY, relStart: valueRef.current });
    },
    onDoubleTap: () => {
      if (!p.current.disabled && p.current.defaultValue !== undefined) set(p.current.defaultValue);
    },
    onLongPress: () => {
      if (drag.current) endDrag(false);
      if (!p.current.disabled) setMenu(true);
    },
  });

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || disabled || drag.current) return;
    if ((e.ctrlKey || e.metaKey) && defaultValue !== undefined) {
      e.preventDefault();
      set(defaultValue);
      return;
    }
    if (gesture.down(e)) return;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    const r = rect();
    startDrag({ pointerId: e.pointerId, startValue: value, relative: false, startX: e.clientX, startY: e.clientY, relStart: value });
    set(snapCentre(absolutePosition(e.clientX, r.left, r.width, value), bipolar, e.shiftKey));
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (gesture.move(e)) return;
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const r = rect();
    if (d.relative) {
      if (!(r.width > 0)) return;
      set(snapCentre(d.relStart + (e.clientX - d.startX + (d.startY - e.clientY)) / r.width, bipolar, false));
    } else set(snapCentre(absolutePosition(e.clientX, r.left, r.width, valueRef.current), bipolar, e.shiftKey));
  };
  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    gesture.up(e);
    if (drag.current?.pointerId === e.pointerId) endDrag(false);
  };
  const onPointerCancel = (e: ReactPointerEvent<HTMLDivElement>) => {
    gesture.cancel(e);
    if (drag.current?.pointerId === e.pointerId) endDrag(true);
  };
  const onLostPointerCapture = (e: ReactPointerEvent<HTMLDivElement>) => {
    gesture.cancel(e);
    if (drag.current?.pointerId === e.pointerId) endDrag(false);
  };

  useEffect(() => {
    const el = hit.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (p.current.disabled || e.deltaY === 0 || el.ownerDocument.activeElement !== el) return;
      e.preventDefault();
      set(sliderWheel(e.deltaY, e.shiftKey, valueRef.current));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    const detach = gesture.attach(el);
    return () => {
      el.removeEventListener('wheel', onWheel);
      detach();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const showCaption = !hideCaption;
  const canEnter = !!parseText && valueText !== undefined && showCaption;
  const fillStyle = bipolar
    ? { left: `${Math.min(50, value * 100)}%`, width: `${Math.abs(value - 0.5) * 100}%` }
    : { left: 0, width: `${value * 100}%` };

  const caption = showCaption ? (
    <div className="fnw-UnitSlider-caption" id={captionId}>
      <span className="fnw-UnitSlider-label">{label}</span>
      {valueText !== undefined ? (
        <ValueLabel
          ref={label_}
          label={label}
          valueText={valueText}
          parseText={parseText}
          onCommit={parseText ? (n) => p.current.onChange(Math.min(1, Math.max(0, n))) : undefined}
          dragging={dragging || gesture.flashing}
          disabled={disabled}
        />
      ) : null}
    </div>
  ) : null;

  return (
    <div className="fnw-UnitSlider" data-size={size} data-disabled={disabled || undefined} data-caption={captionPosition}>
      {captionPosition === 'above' ? caption : null}
      <div
        ref={hit}
        className="fnw-UnitSlider-control"
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={1}
        aria-valuenow={Math.round(value * 1000) / 1000}
        aria-valuetext={valueText}
        aria-orientation="horizontal"
        aria-disabled={disabled || undefined}
        aria-describedby={props['aria-describedby']}
        data-armed={gesture.armed || undefined}
        data-stage={!scrollSafe || undefined}
        data-dragging={dragging || undefined}
        style={{ touchAction: scrollSafe ? 'pan-y' : 'none' }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onLostPointerCapture={onLostPointerCapture}
        onKeyDown={(e) => {
          if (disabled) return;
          const v = sliderKey(e.key, e.shiftKey, valueRef.current, step);
          if (v === null) return;
          e.preventDefault();
          set(v);
        }}
      >
        <div ref={track} className="fnw-UnitSlider-track">
          {bipolar || centreMark ? <span className="fnw-UnitSlider-centre" /> : null}
          <span className="fnw-UnitSlider-fill" style={fillStyle} />
          <span className="fnw-UnitSlider-thumb" style={{ left: `${value * 100}%` }}>
            {dragTooltip && dragging && valueText !== undefined ? <span className="fnw-UnitSlider-bubble">{valueText}</span> : null}
          </span>
        </div>
        <ValueMenu
          opened={menu}
          onClose={() => setMenu(false)}
          label={label}
          onEnterValue={canEnter ? () => label_.current?.openEditor() : undefined}
          onReset={defaultValue !== undefined ? () => set(defaultValue) : undefined}
        />
      </div>
      {minLabel || maxLabel ? (
        <div className="fnw-UnitSlider-ends">
          <span>{minLabel}</span>
          <span>{maxLabel}</span>
        </div>
      ) : null}
      {captionPosition === 'below' ? caption : null}
    </div>
  );
}
