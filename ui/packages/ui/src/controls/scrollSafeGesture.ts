// The scroll-safe gesture: decides whether a touch on a control starts a drag or a page
// scroll, and spots double taps and long presses. Mouse pointers are never handled here.
import { createContext, useCallback, useEffect, useRef, useState } from 'react';

export const DECISION_PX = 8;
export const ARM_DELAY_MS = 180;
export const LONG_PRESS_MS = 500;
export const MOVE_TOLERANCE_PX = 10;
export const DOUBLE_TAP_MS = 300;
export const DOUBLE_TAP_PX = 24;
export const FLASH_MS = 600;

/** True where controls live in a scrolling page; the instrument stage sets it to false. */
export const ScrollSafeContext = createContext(true);

export type GesturePhase = 'idle' | 'pending' | 'armed' | 'direct' | 'scroll';

export interface ArmInfo {
  pointerId: number;
  clientX: number;
  clientY: number;
  target: Element | null;
}

export interface ScrollSafeGestureOptions {
  scrollSafe: boolean;
  onArm?: (info: ArmInfo) => void;
  onDoubleTap?: () => void;
  onLongPress?: (wasDragging: boolean) => void;
  directLongPress?: boolean;
}

type PEvent = Pick<PointerEvent, 'pointerId' | 'pointerType' | 'clientX' | 'clientY' | 'isPrimary' | 'timeStamp'> & { currentTarget: EventTarget | null };

interface State {
  phase: GesturePhase;
  pointerId: number | null;
  startX: number;
  startY: number;
  x: number;
  y: number;
  moved: boolean;
  settling: boolean;
  armX: number;
  armY: number;
  target: Element | null;
  lastTap: { time: number; x: number; y: number } | null;
}

const fresh = (lastTap: State['lastTap'] = null): State => ({
  phase: 'idle',
  pointerId: null,
  startX: 0,
  startY: 0,
  x: 0,
  y: 0,
  moved: false,
  settling: false,
  armX: 0,
  armY: 0,
  target: null,
  lastTap,
});

const dist = (ax: number, ay: number, bx: number, by: number) => Math.hypot(ax - bx, ay - by);

export function useScrollSafeGesture(options: ScrollSafeGestureOptions) {
  const opts = useRef(options);
  opts.current = options;
  const s = useRef<State>(fresh());
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lpTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const preventTouchEnd = useRef(false);
  const lastWasTouch = useRef(false);
  const [armed, setArmed] = useState(false);
  const [flashing, setFlashing] = useState(false);

  const clearTimers = useCallback(() => {
    if (armTimer.current) clearTimeout(armTimer.current);
    if (lpTimer.current) clearTimeout(lpTimer.current);
    armTimer.current = lpTimer.current = null;
  }, []);

  const reset = useCallback(() => {
    clearTimers();
    s.current = fresh(s.current.lastTap);
    setArmed(false);
  }, [clearTimers]);

  const arm = useCallback((byTimer: boolean) => {
    const g = s.current;
    if (g.phase !== 'pending' || g.pointerId === null) return;
    if (armTimer.current) clearTimeout(armTimer.current);
    armTimer.current = null;
    if (!byTimer && lpTimer.current) {
      clearTimeout(lpTimer.current);
      lpTimer.current = null;
    }
    g.phase = 'armed';
    g.settling = byTimer;
    g.armX = g.x;
    g.armY = g.y;
    try {
      (g.target as Element | null)?.setPointerCapture?.(g.pointerId);
    } catch {
      /* capture failures are ignored */
    }
    setArmed(true);
    opts.current.onArm?.({ pointerId: g.pointerId, clientX: g.x, clientY: g.y, target: g.target });
  }, []);

  const fireLongPress = useCallback(() => {
    lpTimer.current = null;
    const g = s.current;
    if (!(g.phase === 'pending' || g.phase === 'armed' || g.phase === 'direct') || g.moved) return;
    const wasDragging = g.phase !== 'pending';
    reset();
    s.current.pointerId = null;
    preventTouchEnd.current = true;
    opts.current.onLongPress?.(wasDragging);
  }, [reset]);

  const down = useCallback(
    (e: PEvent): boolean => {
      if (e.pointerType === 'mouse') {
        lastWasTouch.current = false;
        return false;
      }
      lastWasTouch.current = true;
      const { scrollSafe, onLongPress, directLongPress } = opts.current;
      if (scrollSafe && !e.isPrimary) return true;
      clearTimers();
      const g = s.current;
      s.current = {
        ...fresh(g.lastTap),
        phase: scrollSafe ? 'pending' : 'direct',
        pointerId: e.pointerId,
        startX: e.clientX,
        startY: e.clientY,
        x: e.clientX,
        y: e.clientY,
        target: e.currentTarget as Element | null,
      };
      if (scrollSafe) armTimer.current = setTimeout(() => arm(true), ARM_DELAY_MS);
      if (onLongPress && (scrollSafe || directLongPress)) lpTimer.current = setTimeout(fireLongPress, LONG_PRESS_MS);
      return scrollSafe;
    },
    [arm, clearTimers, fireLongPress],
  );

  const move = useCallback(
    (e: PEvent): boolean => {
      const g = s.current;
      if (g.pointerId === null || e.pointerId !== g.pointerId) return false;
      g.x = e.clientX;
      g.y = e.clientY;
      if (!g.moved && dist(g.x, g.y, g.startX, g.startY) > MOVE_TOLERANCE_PX) {
        g.moved = true;
        if (lpTimer.current) clearTimeout(lpTimer.current);
        lpTimer.current = null;
      }
      if (g.settling) {
        if (dist(g.x, g.y, g.armX, g.armY) <= MOVE_TOLERANCE_PX) return true;
        g.settling = false;
        opts.current.onArm?.({ pointerId: g.pointerId, clientX: g.x, clientY: g.y, target: g.target });
        return true;
      }
      if (g.phase === 'pending') {
        const dx = Math.abs(g.x - g.startX);
        const dy = Math.abs(g.y - g.startY);
        if (dx > DECISION_PX && dx > dy) {
          arm(false);
          return false;
        }
        if (dy > DECISION_PX && dy >= dx) {
          g.phase = 'scroll';
          clearTimers();
        }
        return true;
      }
      return g.phase === 'scroll';
    },
    [arm, clearTimers],
  );

  const up = useCallback(
    (e: PEvent & { timeStamp: number }) => {
      const g = s.current;
      if (g.pointerId === null || e.pointerId !== g.pointerId) return;
      clearTimers();
      const tap = !g.moved && g.phase !== 'scroll';
      if (tap) {
        const last = g.lastTap;
        if (last && e.timeStamp - last.time <= DOUBLE_TAP_MS && dist(e.clientX, e.clientY, last.x, last.y) <= DOUBLE_TAP_PX) {
          g.lastTap = null;
          setFlashing(true);
          if (flashTimer.current) clearTimeout(flashTimer.current);
          flashTimer.current = setTimeout(() => setFlashing(false), FLASH_MS);
          opts.current.onDoubleTap?.();
        } else g.lastTap = { time: e.timeStamp, x: e.clientX, y: e.clientY };
      } else g.lastTap = null;
      s.current = fresh(g.lastTap);
      setArmed(false);
    },
    [clearTimers],
  );

  const cancel = useCallback(
    (e: Pick<PointerEvent, 'pointerId'>): boolean => {
      const g = s.current;
      if (g.pointerId === null || e.pointerId !== g.pointerId) return false;
      const was = g.phase === 'armed';
      reset();
      return was;
    },
    [reset],
  );

  const attach = useCallback((el: HTMLElement | null): (() => void) => {
    if (!el) return () => {};
    const onMove = (e: TouchEvent) => {
      const p = s.current.phase;
      if ((p === 'armed' || p === 'direct') && e.cancelable) e.preventDefault();
    };
    const onEnd = (e: TouchEvent) => {
      if (!preventTouchEnd.current) return;
      preventTouchEnd.current = false;
      if (e.cancelable) e.preventDefault();
    };
    el.addEventListener('touchmove', onMove, { passive: false });
    el.addEventListener('touchend', onEnd, { passive: false });
    return () => {
      el.removeEventListener('touchmove', onMove);
      el.removeEventListener('touchend', onEnd);
    };
  }, []);

  useEffect(
    () => () => {
      clearTimers();
      if (flashTimer.current) clearTimeout(flashTimer.current);
    },
    [clearTimers],
  );

  return { down, move, up, cancel, attach, armed, flashing, lastWasTouch, phase: () => s.current.phase };
}
