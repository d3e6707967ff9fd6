// A spin button dragged vertically: 12 px of travel per step, faster with speed, one
// emission per animation frame.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';

export interface StepAccel {
  slowSpeed: number;
  factor: number;
  maxGain: number;
}
export const DEFAULT_ACCEL: StepAccel = { slowSpeed: 0.3, factor: 6, maxGain: 8 };
export const WHEEL_PIXEL_STEP = 50;
export const BUBBLE_SIDE_TOP = 64;

/** The gain for a travel of `travel` px in `ms` ms. */
export function stepGain(travel: number, ms: number, accel: StepAccel | null): number {
  if (!accel) return 1;
  const speed = Math.abs(travel) / Math.max(1, ms);
  return Math.min(accel.maxGain, 1 + Math.max(0, speed - accel.slowSpeed) * accel.factor);
}

export interface StepTravelState {
  value: number;
  remainder: number;
}

/** Applies one move's travel: whole steps of `stepPx`, clamped; the remainder clears at a limit. */
export function applyStepTravel(s: StepTravelState, travel: number, gain: number, stepPx: number, min: number, max: number): StepTravelState {
  let remainder = s.remainder + travel * gain;
  let value = s.value;
  const steps = Math.trunc(remainder / stepPx);
  if (steps !== 0) {
    remainder -= steps * stepPx;
    value += steps;
  }
  if (value > max || value < min) {
    value = Math.min(max, Math.max(min, value));
    remainder = 0;
  }
  return { value, remainder };
}

export interface StepDragOptions {
  min: number;
  max: number;
  value: number;
  threshold?: number;
  stepPx?: number;
  pageStep?: number;
  accel?: boolean | Partial<StepAccel>;
  getValueText?: (value: number) => string;
  wheel?: 'focus' | boolean;
  bubblePlacement?: 'auto' | string;
  disabled?: boolean;
  onStep?: (value: number, delta: number) => void;
}

interface Drag {
  pointerId: number;
  startY: number;
  lastY: number;
  lastT: number;
  startValue: number;
  started: boolean;
  state: StepTravelState;
}

export function useStepDrag(options: StepDragOptions) {
  const o = useRef(options);
  o.current = options;
  const { min, max, value, disabled = false, getValueText } = options;
  const accel: StepAccel | null = options.accel ? { ...DEFAULT_ACCEL, ...(options.accel === true ? {} : options.accel) } : null;
  const accelRef = useRef(accel);
  accelRef.current = accel;
  const drag = useRef<Drag | null>(null);
  const [dragValue, setDragValue] = useState<number | null>(null);
  const [pending, setPending] = useState<number | null>(null);
  const pendingRef = useRef<number | null>(null);
  const lastEmitted = useRef(value);
  const raf = useRef<number | null>(null);
  const swallowClick = useRef(false);
  const wheelAcc = useRef(0);
  const [autoPlacement, setAutoPlacement] = useState<'above' | 'side'>('above');
  const elRef = useRef<HTMLElement | null>(null);
  const [el, setEl] = useState<HTMLElement | null>(null);

  useEffect(() => {
    if (!drag.current && pendingRef.current === null) lastEmitted.current = value;
  }, [value]);

  const flush = useCallback(() => {
    if (raf.current !== null) cancelAnimationFrame(raf.current);
    raf.current = null;
    const v = pendingRef.current;
    pendingRef.current = null;
    setPending(null);
    if (v === null || v === lastEmitted.current) return;
    const delta = v - lastEmitted.current;
    lastEmitted.current = v;
    o.current.onStep?.(v, delta);
  }, []);

  const schedule = useCallback(
    (v: number) => {
      pendingRef.current = v;
      setPending(v);
      if (raf.current === null) raf.current = requestAnimationFrame(() => {
        raf.current = null;
        flush();
      });
    },
    [flush],
  );

  const clampV = (v: number) => Math.min(o.current.max, Math.max(o.current.min, v));

  const emitNow = (v: number) => {
    flush();
    const c = clampV(v);
    if (c === lastEmitted.current) return;
    const delta = c - lastEmitted.current;
    lastEmitted.current = c;
    o.current.onStep?.(c, delta);
  };

  const stopDrag = (restore: boolean, emit: boolean) => {
    const d = drag.current;
    drag.current = null;
    setDragValue(null);
    if (!d) return;
    if (d.started) swallowClick.current = true;
    if (!emit) {
      if (raf.current !== null) cancelAnimationFrame(raf.current);
      raf.current = null;
      pendingRef.current = null;
      setPending(null);
      return;
    }
    if (restore) {
      pendingRef.current = null;
      emitNow(d.startValue);
    } else flush();
  };

  // Becoming disabled stops a drag without emitting.
  useEffect(() => {
    if (disabled && drag.current) stopDrag(false, false);
  }, [disabled]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => {
    if (raf.current !== null) cancelAnimationFrame(raf.current);
  }, []);

  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0 || o.current.disabled || drag.current) return;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    const committed = pendingRef.current ?? o.current.value;
    drag.current = { pointerId: e.pointerId, startY: e.clientY, lastY: e.clientY, lastT: e.timeStamp, startValue: o.current.value, started: false, state: { value: committed, remainder: 0 } };
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    if (!d.started) {
      if (Math.abs(e.clientY - d.startY) < (o.current.threshold ?? 8)) return;
      flush();
      d.started = true;
      d.state = { value: lastEmitted.current, remainder: 0 };
      d.lastY = e.clientY;
      d.lastT = e.timeStamp;
      if ((o.current.bubblePlacement ?? 'auto') === 'auto') {
        const top = e.currentTarget.getBoundingClientRect().top;
        setAutoPlacement(top < BUBBLE_SIDE_TOP ? 'side' : 'above');
      }
      setDragValue(d.state.value);
      return;
    }
    const travel = d.lastY - e.clientY;
    const ms = Math.max(1, e.timeStamp - d.lastT);
    if (travel === 0) return;
    d.lastY = e.clientY;
    d.lastT = e.timeStamp;
    const gain = stepGain(travel, ms, accelRef.current);
    d.state = applyStepTravel(d.state, travel, gain, o.current.stepPx ?? 12, o.current.min, o.current.max);
    setDragValue(d.state.value);
    if (d.state.value !== (pendingRef.current ?? lastEmitted.current)) schedule(d.state.value);
  };

  const onPointerUp = (e: ReactPointerEvent<HTMLElement>) => {
    if (drag.current?.pointerId === e.pointerId) stopDrag(false, true);
  };
  const onCancel = (e: ReactPointerEvent<HTMLElement>) => {
    if (drag.current?.pointerId === e.pointerId) stopDrag(true, true);
  };
  const onClickCapture = (e: ReactMouseEvent) => {
    if (!swallowClick.current) return;
    swallowClick.current = false;
    e.stopPropagation();
    e.preventDefault();
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (o.current.disabled || drag.current) return;
    const base = pendingRef.current ?? o.current.value;
    const page = o.current.pageStep ?? 10;
    const next: Record<string, number> = { ArrowUp: base + 1, ArrowDown: base - 1, PageUp: base + page, PageDown: base - page, Home: o.current.min, End: o.current.max };
    if (!(e.key in next)) return;
    e.preventDefault();
    emitNow(next[e.key]);
  };

  // Wheel: one step per line or page event or per 50 px of pixel deltas.
  useEffect(() => {
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const mode = o.current.wheel ?? 'focus';
      if (mode === false || o.current.disabled || drag.current || e.deltaY === 0) return;
      if (mode === 'focus' && el.ownerDocument.activeElement !== el) return;
      e.preventDefault();
      let steps = 0;
      if (e.deltaMode !== 0 || Math.abs(e.deltaY) >= WHEEL_PIXEL_STEP) steps = e.deltaY < 0 ? 1 : -1;
      else {
        wheelAcc.current += -e.deltaY;
        steps = Math.trunc(wheelAcc.current / WHEEL_PIXEL_STEP);
        wheelAcc.current -= steps * WHEEL_PIXEL_STEP;
      }
      if (!steps) return;
      const base = pendingRef.current ?? lastEmitted.current;
      schedule(clampV(base + steps));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [el, schedule]); // eslint-disable-line react-hooks/exhaustive-deps

  const ref = useCallback((node: HTMLElement | null) => {
    elRef.current = node;
    setEl(node);
  }, []);

  const displayValue = dragValue ?? pending ?? value;
  const aria = {
    role: 'spinbutton' as const,
    tabIndex: disabled ? -1 : 0,
    'aria-valuemin': min,
    'aria-valuemax': max,
    'aria-valuenow': displayValue,
    'aria-valuetext': getValueText ? getValueText(displayValue) : String(displayValue),
    'aria-disabled': disabled || undefined,
  };
  const style: CSSProperties = { touchAction: 'none', userSelect: 'none', WebkitUserSelect: 'none', cursor: disabled ? undefined : 'ns-resize' };
  const handlers = {
    onPointerDown,
    onPointerMove,
    onPointerUp,
    onPointerCancel: onCancel,
    onLostPointerCapture: onCancel,
    onClickCapture,
    onKeyDown,
  };
  const placement = (options.bubblePlacement ?? 'auto') === 'auto' ? autoPlacement : options.bubblePlacement!;
  return {
    dragging: dragValue !== null,
    bubblePlacement: placement,
    displayValue,
    ref,
    handlers,
    aria,
    style,
    props: { ref, ...aria, style, ...handlers },
  };
}
