// Size classes: the one width scale every kit layout follows, with hysteresis so a window
// resized across an edge does not flicker between two layouts.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';

export type SizeClass = 'compact' | 'medium' | 'expanded';
export interface SizeState {
  sizeClass: SizeClass;
  short: boolean;
}

const ORDER: readonly SizeClass[] = ['compact', 'medium', 'expanded'];
/** Lower edges of medium and expanded, px. */
const EDGES = [600, 840] as const;
const HYSTERESIS = 8;
const SHORT_HEIGHT = 480;
export const COMPACT_MEDIA = '(max-width: 599.98px)';

export function classifySize(width: number, height: number, previous?: SizeState | null): SizeState {
  if (!previous) {
    const index = width >= EDGES[1] ? 2 : width >= EDGES[0] ? 1 : 0;
    return { sizeClass: ORDER[index], short: width > height && height > 0 && height < SHORT_HEIGHT };
  }
  let index = ORDER.indexOf(previous.sizeClass);
  while (index < 2 && width >= EDGES[index] + HYSTERESIS) index++;
  while (index > 0 && width < EDGES[index - 1] - HYSTERESIS) index--;
  let short = false;
  if (width > height) {
    short = previous.short ? height < SHORT_HEIGHT + HYSTERESIS : height > 0 && height < SHORT_HEIGHT - HYSTERESIS;
  }
  return { sizeClass: ORDER[index], short };
}

function sameState(a: SizeState, b: SizeState): boolean {
  return a.sizeClass === b.sizeClass && a.short === b.short;
}

const EXPANDED: SizeState = { sizeClass: 'expanded', short: false };

function windowState(previous?: SizeState | null): SizeState {
  if (typeof window === 'undefined') return EXPANDED;
  return classifySize(window.innerWidth, window.innerHeight, previous);
}

export const SizeClassContext = createContext<SizeState | null>(null);

/** The window's size state, re-classified on resize; the same object while nothing changes. */
function useWindowState(enabled: boolean): SizeState {
  const [state, setState] = useState<SizeState>(() => windowState());
  useEffect(() => {
    if (!enabled || typeof window === 'undefined') return;
    const onResize = () => setState((prev) => {
      const next = windowState(prev);
      return sameState(prev, next) ? prev : next;
    });
    onResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [enabled]);
  return state;
}

export function useWindowSizeClass(): SizeState {
  const provided = useContext(SizeClassContext);
  const own = useWindowState(provided === null);
  return provided ?? own;
}

/** Classifies an element by its content width and the window's height. */
export function useElementSizeClass<T extends HTMLElement = HTMLElement>(): [(el: T | null) => void, SizeState] {
  const [state, setState] = useState<SizeState>(() => windowState());
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: T | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const measure = (width: number, elementHeight: number) => {
      const height = window.innerHeight || elementHeight;
      setState((prev) => {
        const next = classifySize(width, height, prev);
        return sameState(prev, next) ? prev : next;
      });
    };
    observer.current = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (box) measure(box.width, box.height);
    });
    observer.current.observe(el);
  }, []);
  useEffect(() => () => observer.current?.disconnect(), []);
  return [ref, state];
}
