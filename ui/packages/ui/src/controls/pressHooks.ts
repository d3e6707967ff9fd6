// Long press (right button, or any button for touch) and press-on-touch for buttons.
import { useEffect, useRef, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { RECENT_TOUCH_MS } from './inputHelpers';

export interface LongPressSnapshot {
  target: EventTarget | null;
  clientX: number;
  clientY: number;
  pointerType: string;
  pointerId: number;
}

export function useLongPress(
  callback: (snapshot: LongPressSnapshot) => boolean | void,
  { delay = 500, moveTolerance = 10, button = 0 }: { delay?: number; moveTolerance?: number; button?: number } = {},
) {
  const cb = useRef(callback);
  cb.current = callback;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const press = useRef<LongPressSnapshot | null>(null);
  const fired = useRef(false);
  const cleanups = useRef<Array<() => void>>([]);

  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(
    () => () => {
      stopTimer();
      cleanups.current.forEach((c) => c());
    },
    [],
  );

  const touchLike = (t: string) => t === 'touch' || t === 'pen';

  const onPointerDown = (e: ReactPointerEvent) => {
    if (!touchLike(e.pointerType) && e.button !== button) return;
    stopTimer();
    const snap: LongPressSnapshot = { target: e.target, clientX: e.clientX, clientY: e.clientY, pointerType: e.pointerType, pointerId: e.pointerId };
    press.current = snap;
    timer.current = setTimeout(() => {
      timer.current = null;
      if (cb.current(snap) === false) return;
      fired.current = true;
    }, delay);
  };

  const onPointerMove = (e: ReactPointerEvent) => {
    const p = press.current;
    if (!p || p.pointerId !== e.pointerId || !timer.current) return;
    if (Math.hypot(e.clientX - p.clientX, e.clientY - p.clientY) > moveTolerance) stopTimer();
  };

  const release = (e: ReactPointerEvent, cancelled: boolean) => {
    stopTimer();
    const p = press.current;
    press.current = null;
    if (!fired.current) return;
    setTimeout(() => (fired.current = false), 400);
    if (cancelled || !p || !touchLike(p.pointerType)) return;
    // A touch's synthesised click lands after the release, maybe on another element.
    const swallow = (ev: Event) => {
      ev.stopPropagation();
      ev.preventDefault();
      done();
    };
    const cancel = () => done();
    const done = () => {
      window.removeEventListener('click', swallow, true);
      window.removeEventListener('pointercancel', cancel, true);
      clearTimeout(open);
      clearTimeout(hard);
    };
    window.addEventListener('click', swallow, true);
    window.addEventListener('pointercancel', cancel, true);
    const open = setTimeout(done, 100);
    const hard = setTimeout(done, 5000);
    cleanups.current.push(done);
    void e;
  };

  return {
    onPointerDown,
    onPointerMove,
    onPointerUp: (e: ReactPointerEvent) => release(e, false),
    onPointerLeave: () => stopTimer(),
    onPointerCancel: (e: ReactPointerEvent) => release(e, true),
    onClickCapture: (e: ReactMouseEvent) => {
      if (!fired.current) return;
      fired.current = false;
      e.stopPropagation();
      e.preventDefault();
    },
    onContextMenu: (e: ReactMouseEvent) => {
      const touchPress = press.current && touchLike(press.current.pointerType);
      if (timer.current || fired.current || touchPress) e.preventDefault();
    },
  };
}

function isDisabledEl(el: Element | null): boolean {
  if (!el) return false;
  return (el as HTMLButtonElement).disabled === true || el.getAttribute('aria-disabled') === 'true' || el.hasAttribute('data-disabled');
}

/** Runs the callback on press for touch and pen, on click for mouse and keyboard; never twice. */
export function usePressOnTouch(callback: () => void, { disabled = false }: { disabled?: boolean } = {}) {
  const cb = useRef(callback);
  cb.current = callback;
  const lastTouch = useRef(-Infinity);
  const touchLike = (t: string) => t === 'touch' || t === 'pen';
  return {
    onPointerDown: (e: ReactPointerEvent) => {
      if (!touchLike(e.pointerType)) return;
      lastTouch.current = performance.now();
      if (disabled || isDisabledEl(e.currentTarget)) return;
      cb.current();
    },
    onPointerUp: (e: ReactPointerEvent) => {
      if (touchLike(e.pointerType)) lastTouch.current = performance.now();
    },
    onClick: (e: ReactMouseEvent) => {
      const pointerType = (e.nativeEvent as PointerEvent).pointerType;
      if (pointerType && touchLike(pointerType)) return;
      if (performance.now() - lastTouch.current < RECENT_TOUCH_MS) return;
      if (disabled || isDisabledEl(e.currentTarget)) return;
      cb.current();
    },
  };
}
