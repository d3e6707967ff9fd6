// The press engine of drum pads: several pointers, keys, long press and a minimum lit time.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type FocusEvent, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';

export type Pad = string | number;
export const PAD_LONG_PRESS_MS = 450;
export const PAD_MOVE_TOLERANCE = 10;
export const PAD_MIN_LIT_MS = 80;
export const PAD_MENU_SUPPRESS_MS = 1000;

export interface PadPressOptions<P extends Pad = Pad> {
  isEmpty?: (pad: P) => boolean;
  onPadDown?: (pad: P, info: { source: string }) => void;
  onPadUp?: (pad: P) => void;
  onEmptyPadTap?: (pad: P) => void;
  onLongPress?: (pad: P) => void;
  longPressMs?: number;
  disabled?: boolean;
  onReleaseAll?: () => void;
}

interface Press<P> {
  pad: P;
  x: number;
  y: number;
  played: boolean;
  moved: boolean;
  long: boolean;
  touch: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

export function usePadPress<P extends Pad = Pad>(options: PadPressOptions<P>) {
  const o = useRef(options);
  o.current = options;
  const presses = useRef(new Map<string, Press<P>>());
  const counts = useRef(new Map<P, number>());
  const litAt = useRef(new Map<P, number>());
  const unlitTimers = useRef(new Map<P, ReturnType<typeof setTimeout>>());
  const touchLong = useRef(new Map<P, number>());
  const keySynth = useRef(new Set<P>());
  const [pressed, setPressed] = useState<ReadonlySet<P>>(() => new Set());

  const mark = (pad: P, on: boolean) =>
    setPressed((prev) => {
      if (prev.has(pad) === on) return prev;
      const next = new Set(prev);
      if (on) next.add(pad);
      else next.delete(pad);
      return next;
    });

  const padHeld = (pad: P) => [...presses.current.values()].some((p) => p.pad === pad);

  const press = (key: string, pad: P, source: string, x: number, y: number) => {
    const opts = o.current;
    const played = !(opts.isEmpty?.(pad) ?? false);
    const rec: Press<P> = { pad, x, y, played, moved: false, long: false, touch: source === 'touch' || source === 'pen', timer: null };
    presses.current.set(key, rec);
    const pending = unlitTimers.current.get(pad);
    if (pending) {
      clearTimeout(pending);
      unlitTimers.current.delete(pad);
    }
    if (!litAt.current.has(pad)) litAt.current.set(pad, performance.now());
    mark(pad, true);
    if (played) {
      const n = (counts.current.get(pad) ?? 0) + 1;
      counts.current.set(pad, n);
      if (n === 1) opts.onPadDown?.(pad, { source });
    }
    if (opts.onLongPress) {
      rec.timer = setTimeout(() => {
        rec.timer = null;
        if (rec.moved || presses.current.get(key) !== rec) return;
        rec.long = true;
        if (rec.touch) touchLong.current.set(pad, performance.now());
        o.current.onLongPress?.(pad);
      }, opts.longPressMs ?? PAD_LONG_PRESS_MS);
    }
  };

  const unmarkLater = (pad: P) => {
    if (padHeld(pad)) return;
    const since = performance.now() - (litAt.current.get(pad) ?? 0);
    const finish = () => {
      unlitTimers.current.delete(pad);
      if (padHeld(pad)) return;
      litAt.current.delete(pad);
      mark(pad, false);
    };
    if (since >= PAD_MIN_LIT_MS) finish();
    else unlitTimers.current.set(pad, setTimeout(finish, PAD_MIN_LIT_MS - since));
  };

  const release = (key: string, tap: boolean) => {
    const rec = presses.current.get(key);
    if (!rec) return;
    presses.current.delete(key);
    if (rec.timer) clearTimeout(rec.timer);
    if (rec.played) {
      const n = (counts.current.get(rec.pad) ?? 1) - 1;
      if (n <= 0) {
        counts.current.delete(rec.pad);
        o.current.onPadUp?.(rec.pad);
      } else counts.current.set(rec.pad, n);
    } else if (tap && !rec.moved && !rec.long) o.current.onEmptyPadTap?.(rec.pad);
    unmarkLater(rec.pad);
  };

  const releaseAll = useCallback(() => {
    for (const p of presses.current.values()) if (p.timer) clearTimeout(p.timer);
    for (const t of unlitTimers.current.values()) clearTimeout(t);
    const held = [...counts.current.entries()].filter(([, n]) => n > 0).map(([pad]) => pad);
    presses.current.clear();
    counts.current.clear();
    unlitTimers.current.clear();
    litAt.current.clear();
    keySynth.current.clear();
    setPressed((prev) => (prev.size ? new Set() : prev));
    for (const pad of held) o.current.onPadUp?.(pad);
    o.current.onReleaseAll?.();
  }, []);

  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === 'hidden') releaseAll();
    };
    window.addEventListener('blur', releaseAll);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('blur', releaseAll);
      document.removeEventListener('visibilitychange', onHidden);
      releaseAll();
    };
  }, [releaseAll]);

  const padProps = (pad: P) => {
    const keyId = (k: string) => `key:${String(pad)}:${k}`;
    const style: CSSProperties = { touchAction: 'none', userSelect: 'none', WebkitUserSelect: 'none', WebkitTouchCallout: 'none' } as CSSProperties;
    return {
      'data-pad': String(pad),
      'data-pressed': pressed.has(pad) || undefined,
      style,
      onPointerDown: (e: PointerEvent<HTMLElement>) => {
        if (o.current.disabled) return;
        if (e.pointerType === 'mouse' && e.button !== 0) return;
        const key = `p:${e.pointerId}`;
        if (presses.current.has(key)) return;
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          /* ignored */
        }
        press(key, pad, e.pointerType || 'mouse', e.clientX, e.clientY);
      },
      onPointerMove: (e: PointerEvent<HTMLElement>) => {
        const rec = presses.current.get(`p:${e.pointerId}`);
        if (rec && !rec.moved && Math.hypot(e.clientX - rec.x, e.clientY - rec.y) > PAD_MOVE_TOLERANCE) rec.moved = true;
      },
      onPointerUp: (e: PointerEvent<HTMLElement>) => release(`p:${e.pointerId}`, true),
      onPointerCancel: (e: PointerEvent<HTMLElement>) => release(`p:${e.pointerId}`, false),
      onLostPointerCapture: (e: PointerEvent<HTMLElement>) => release(`p:${e.pointerId}`, false),
      onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        if (e.repeat || o.current.disabled || presses.current.has(keyId(e.key))) return;
        keySynth.current.add(pad);
        press(keyId(e.key), pad, 'keyboard', 0, 0);
      },
      onKeyUp: (e: KeyboardEvent<HTMLElement>) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        if (!presses.current.has(keyId(e.key))) return;
        release(keyId(e.key), true);
        // The click the browser makes from this key comes right after; let it pass unseen.
        keySynth.current.add(pad);
        setTimeout(() => {
          if (!padHeld(pad)) keySynth.current.delete(pad);
        }, 0);
      },
      onBlur: (_e: FocusEvent<HTMLElement>) => {
        release(keyId('Enter'), false);
        release(keyId(' '), false);
      },
      onClick: (e: MouseEvent<HTMLElement>) => {
        if (e.detail !== 0) return;
        if (keySynth.current.has(pad)) {
          e.preventDefault();
          if (!padHeld(pad)) keySynth.current.delete(pad);
          return;
        }
        if (o.current.disabled) return;
        press(keyId('click'), pad, 'keyboard', 0, 0);
        release(keyId('click'), true);
      },
      onContextMenu: (e: MouseEvent<HTMLElement>) => {
        const touching = [...presses.current.values()].some((p) => p.pad === pad && p.touch);
        const recent = performance.now() - (touchLong.current.get(pad) ?? -Infinity) < PAD_MENU_SUPPRESS_MS;
        if (touching || recent) {
          e.preventDefault();
          return;
        }
        if (o.current.onLongPress && !o.current.disabled) {
          e.preventDefault();
          o.current.onLongPress(pad);
        }
      },
    };
  };

  return { pressed, padProps, releaseAll };
}
