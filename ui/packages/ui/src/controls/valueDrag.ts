// The value-drag engine: pointer, wheel and keyboard input turned into quantised values,
// with a fine mode (Shift) and a flat centre detent for bipolar controls.
import { useCallback, useContext, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { flushSync } from 'react-dom';
import { ScrollSafeContext, useScrollSafeGesture, type ArmInfo } from './scrollSafeGesture';

export const FINE_FACTOR = 0.1;
export const DETENT_FRACTION = 0.025;
export const TOUCH_DRAG_RANGE = 250;

export interface Range {
  min: number;
  max: number;
  step: number;
}

/** Snaps to the step grid: direction < 0 rounds up, > 0 rounds down, 0 to nearest; clamped. */
export function quantise(value: number, direction: number, { min, max, step }: Range): number {
  if (value >= max) return max;
  if (value <= min) return min;
  const raw = (value - min) / step;
  const k = direction < 0 ? Math.ceil(raw - 1e-9) : direction > 0 ? Math.floor(raw + 1e-9) : Math.round(raw);
  const v = Math.round((min + k * step) * 1e6) / 1e6;
  return Math.min(max, Math.max(min, v));
}

export interface DetentRange extends Range {
  bipolar: boolean;
  centre: number;
}

function detentWidth(above: boolean, r: DetentRange): number {
  const room = above ? r.max - r.centre : r.centre - r.min;
  return room > 0 ? DETENT_FRACTION * (r.max - r.min) : 0;
}

/** A value as a drag position: moved the detent half-width away from the centre. */
export function toDragPosition(value: number, fine: boolean, r: DetentRange): number {
  if (!r.bipolar || fine) return value;
  if (value > r.centre) return value + detentWidth(true, r);
  if (value < r.centre) return value - detentWidth(false, r);
  return value;
}

/** A drag position as a value: moved towards the centre (stopping there), then quantised. */
export function fromDragPosition(pos: number, fine: boolean, r: DetentRange): number {
  let v = pos;
  if (r.bipolar && !fine) {
    if (pos > r.centre) v = Math.max(r.centre, pos - detentWidth(true, r));
    else if (pos < r.centre) v = Math.min(r.centre, pos + detentWidth(false, r));
  }
  return quantise(v, 0, r);
}

export function wheelStep(r: Range, shift: boolean): number {
  return shift ? r.step : Math.max(r.step, (r.max - r.min) / 20);
}

export function bigStep(r: Range): number {
  return Math.max(r.step, (r.max - r.min) / 10);
}

/** The value a key gives, or null for a key the control does not handle. */
export function keyValue(key: string, shift: boolean, value: number, r: Range): number | null {
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return quantise(value + (shift ? bigStep(r) : r.step), 1, r);
    case 'ArrowDown':
    case 'ArrowLeft':
      return quantise(value - (shift ? bigStep(r) : r.step), -1, r);
    case 'PageUp':
      return quantise(value + bigStep(r), 1, r);
    case 'PageDown':
      return quantise(value - bigStep(r), -1, r);
    case 'Home':
      return r.min;
    case 'End':
      return r.max;
    default:
      return null;
  }
}

export const defaultParse = (text: string): number => (text.trim() === '' ? NaN : Number(text));

export interface ValueDragOptions {
  value: number;
  min: number;
  max: number;
  step?: number;
  bipolar?: boolean;
  centre?: number;
  dragRange?: number;
  disabled?: boolean;
  onChange?: (value: number) => void;
  onChangeEnd?: (value: number) => void;
  parse?: (text: string) => number | null;
  /** The editor's starting text, in the unit the control shows; the plain value when absent. */
  editText?: (value: number) => string;
  defaultValue?: number;
  scrollSafe?: boolean;
  touch?: 'direct';
  /**
   * For an owner that takes values without rendering: draws the value the owner holds after
   * each change (the owner may have refused or clamped it).
   */
  draw?: () => void;
}

interface Drag {
  active: boolean;
  startValue: number;
  base: number;
  fine: boolean;
  lastX: number;
  lastY: number;
  change: number;
  moved: boolean;
  pointerId: number;
  lastEmitted: number;
  bothAxes: boolean;
  touch: boolean;
}

export function useValueDrag(options: ValueDragOptions) {
  const ctxScrollSafe = useContext(ScrollSafeContext);
  const o = useRef(options);
  o.current = options;
  const { step = 1, bipolar = false, centre = 0, touch } = options;
  const pageScrollSafe = options.scrollSafe ?? ctxScrollSafe;
  // Knobs drag at once on touch in a scrolling page unless they ask to be scroll-safe.
  const gestureScrollSafe = touch === 'direct' ? options.scrollSafe === true : pageScrollSafe;
  const direct = touch === 'direct' && !gestureScrollSafe && pageScrollSafe;

  const range = useCallback((): DetentRange => {
    const p = o.current;
    return { min: p.min, max: p.max, step: p.step ?? 1, bipolar: p.bipolar ?? false, centre: Math.min(p.max, Math.max(p.min, p.centre ?? 0)) };
  }, []);
  const defaultOf = () => o.current.defaultValue ?? ((o.current.bipolar ?? false) ? (o.current.centre ?? 0) : o.current.min);

  const drag = useRef<Drag | null>(null);
  const [dragging, setDragging] = useState(false);
  const [menuOpened, setMenuOpened] = useState(false);
  const closeMenu = useCallback(() => setMenuOpened(false), []);
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState('');
  const editingRef = useRef(false);
  editingRef.current = editing;

  const tell = (v: number) => {
    o.current.onChange?.(v);
    o.current.draw?.();
  };

  const emit = (v: number, end: boolean) => {
    tell(v);
    if (end) o.current.onChangeEnd?.(v);
  };

  const resetToDefault = useCallback(() => {
    if (o.current.disabled) return;
    emit(quantise(defaultOf(), 0, range()), true);
  }, [range]); // eslint-disable-line react-hooks/exhaustive-deps

  // While a drag runs, the moves aimed at the control are taken at the window, before the
  // page's own listeners: the page's framework would otherwise look for handlers of each
  // move (and of its mouse twin) through the whole tree, which cost more than the drawing.
  const hitEl = useRef<HTMLElement | null>(null);
  const releaseMoves = useRef<(() => void) | null>(null);
  const takeMoves = () => {
    const el = hitEl.current;
    const win = el?.ownerDocument.defaultView;
    if (!el || !win || releaseMoves.current) return;
    const aimed = (e: Event) => e.target === el || (e.target instanceof win.Node && el.contains(e.target));
    const onPointer = (e: PointerEvent) => {
      if (!aimed(e)) return;
      e.stopPropagation();
      moveRef.current(e);
    };
    const onMouse = (e: MouseEvent) => {
      if (aimed(e)) e.stopPropagation();
    };
    win.addEventListener('pointermove', onPointer, true);
    win.addEventListener('mousemove', onMouse, true);
    releaseMoves.current = () => {
      win.removeEventListener('pointermove', onPointer, true);
      win.removeEventListener('mousemove', onMouse, true);
      releaseMoves.current = null;
    };
  };

  const stop = (restore: boolean, report: boolean) => {
    const d = drag.current;
    drag.current = null;
    releaseMoves.current?.();
    setDragging(false);
    if (!d || !report) return;
    if (restore) {
      if (d.moved) tell(d.startValue);
    } else if (d.moved) o.current.onChangeEnd?.(d.lastEmitted);
  };

  const start = (pointerId: number, x: number, y: number, bothAxes: boolean, touchPointer: boolean) => {
    const prev = drag.current;
    const value = prev ? prev.lastEmitted : o.current.value;
    drag.current = {
      active: true,
      startValue: prev ? prev.startValue : o.current.value,
      base: toDragPosition(value, false, range()),
      fine: false,
      lastX: x,
      lastY: y,
      change: 0,
      moved: prev ? prev.moved : false,
      pointerId,
      lastEmitted: value,
      bothAxes,
      touch: touchPointer,
    };
    takeMoves();
    setDragging(true);
  };

  const gesture = useScrollSafeGesture({
    scrollSafe: gestureScrollSafe,
    directLongPress: direct,
    onArm: (info: ArmInfo) => start(info.pointerId, info.clientX, info.clientY, true, true),
    onDoubleTap: () => {
      if (!o.current.disabled) resetToDefault();
    },
    onLongPress: () => {
      if (drag.current) stop(true, true);
      if (!o.current.disabled) setMenuOpened(true);
    },
  });

  const applyMove = (x: number, y: number, shift: boolean) => {
    const d = drag.current;
    if (!d) return;
    if (x === d.lastX && y === d.lastY) return;
    const r = range();
    const dragRange = d.touch ? TOUCH_DRAG_RANGE : o.current.dragRange ?? 200;
    let px = d.lastY - y;
    if (d.bothAxes) px += x - d.lastX;
    d.lastX = x;
    d.lastY = y;
    if (shift !== d.fine) {
      d.fine = shift;
      d.base = toDragPosition(d.lastEmitted, shift, r);
      d.change = 0;
    }
    d.change += (px / dragRange) * (r.max - r.min) * (d.fine ? FINE_FACTOR : 1);
    d.moved = true;
    const v = fromDragPosition(d.base + d.change, d.fine, r);
    if (v !== d.lastEmitted) {
      d.lastEmitted = v;
      const onChange = o.current.onChange;
      if (o.current.draw) tell(v);
      else if (onChange) {
        // Drawn within the move itself: scheduling a render task for each of a drag's
        // hundreds of moves cost more than the render.
        flushSync(() => onChange(v));
      }
    }
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0 || o.current.disabled || editingRef.current || drag.current) return;
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      resetToDefault();
      return;
    }
    const isTouch = e.pointerType === 'touch' || e.pointerType === 'pen';
    if (direct && isTouch) {
      const rect = e.currentTarget.getBoundingClientRect();
      const sized = rect.width > 0 || rect.height > 0;
      if (sized && (e.clientX < rect.left - 1 || e.clientX > rect.right + 1 || e.clientY < rect.top - 1 || e.clientY > rect.bottom + 1)) return;
    }
    if (gesture.down(e)) return;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    start(e.pointerId, e.clientX, e.clientY, isTouch && direct, isTouch);
  };

  const onPointerMove = (e: PointerEvent) => {
    if (gesture.move(e)) return;
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    applyMove(e.clientX, e.clientY, e.shiftKey);
  };

  const onPointerUp = (e: ReactPointerEvent<HTMLElement>) => {
    gesture.up(e);
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    stop(false, true);
  };

  const onPointerCancel = (e: ReactPointerEvent<HTMLElement>) => {
    gesture.cancel(e);
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    stop(true, true);
  };

  const openEditor = useCallback(() => {
    if (o.current.disabled) return;
    setMenuOpened(false);
    setEditText((o.current.editText ?? String)(o.current.value));
    setEditing(true);
  }, []);

  const cancelEditor = useCallback(() => setEditing(false), []);

  const commitEditor = useCallback(() => {
    if (!editingRef.current) return;
    editingRef.current = false;
    setEditing(false);
    const parse = o.current.parse ?? defaultParse;
    const n = parse(editText.trim());
    // Unparsable text is dropped silently.
    if (n === null || !Number.isFinite(n)) return;
    const r = range();
    emit(quantise(Math.min(r.max, Math.max(r.min, n)), 0, r), true);
  }, [editText, range]); // eslint-disable-line react-hooks/exhaustive-deps

  const onKeyDown = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (o.current.disabled || editingRef.current) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      openEditor();
      return;
    }
    const v = keyValue(e.key, e.shiftKey, o.current.value, range());
    if (v === null) return;
    e.preventDefault();
    emit(v, true);
  };

  const onDoubleClick = () => {
    if (gesture.lastWasTouch.current || o.current.disabled) return;
    openEditor();
  };

  const moveRef = useRef(onPointerMove);
  moveRef.current = onPointerMove;

  // Wheel: only while the control has focus; the page does not scroll then. Pointer moves
  // are listened to on the same element natively: a drag sends hundreds, and React's
  // synthetic events were most of their cost.
  const [wheelEl, setWheelTarget] = useState<HTMLElement | null>(null);
  useEffect(() => {
    hitEl.current = wheelEl;
    if (!wheelEl) return;
    const onWheel = (e: WheelEvent) => {
      if (o.current.disabled || e.deltaY === 0) return;
      const active = wheelEl.ownerDocument.activeElement;
      if (!active || !wheelEl.contains(active)) return;
      e.preventDefault();
      const r = range();
      const dir = e.deltaY < 0 ? 1 : -1;
      emit(quantise(o.current.value + dir * wheelStep(r, e.shiftKey), dir, r), true);
    };
    const onMove = (e: PointerEvent) => moveRef.current(e);
    wheelEl.addEventListener('wheel', onWheel, { passive: false });
    wheelEl.addEventListener('pointermove', onMove);
    const detach = gesture.attach(wheelEl);
    return () => {
      wheelEl.removeEventListener('wheel', onWheel);
      wheelEl.removeEventListener('pointermove', onMove);
      detach();
    };
  }, [wheelEl]); // eslint-disable-line react-hooks/exhaustive-deps

  // A control being removed stops its drag without reporting.
  useEffect(
    () => () => {
      drag.current = null;
      releaseMoves.current?.();
    },
    [],
  );

  return {
    dragging,
    armed: gesture.armed,
    flashing: gesture.flashing,
    scrollSafe: gestureScrollSafe,
    direct,
    stage: !gestureScrollSafe && !direct,
    menu: { opened: menuOpened, close: closeMenu, open: () => !o.current.disabled && setMenuOpened(true) },
    resetToDefault,
    editing,
    editText,
    setEditText,
    openEditor,
    commitEditor,
    cancelEditor,
    setWheelTarget,
    handlers: {
      onPointerDown,
      onPointerUp,
      onPointerCancel,
      onLostPointerCapture: onPointerCancel,
      onKeyDown,
      onDoubleClick,
    },
  };
}
