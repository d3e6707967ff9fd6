// Input helpers shared by every interactive control of the kit: media queries for
// pointer, hover and reduced motion, the recent-touch test and the text-entry test.
import { useEffect, useState, useSyncExternalStore } from 'react';

interface Query {
  matchMedia: typeof window.matchMedia;
  subscribe: (onChange: () => void) => () => void;
  getSnapshot: () => boolean;
}

// One list per query, with a subscribe and a read that keep their identity across renders:
// a control that re-renders on every drag step would otherwise build a new media query list
// and re-subscribe each time. A replaced `window.matchMedia` starts the cache afresh.
const queries = new Map<string, Query>();

function queryFor(query: string): Query | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  const mm = window.matchMedia;
  let q = queries.get(query);
  if (!q || q.matchMedia !== mm) {
    const mql = mm.call(window, query);
    q = {
      matchMedia: mm,
      subscribe: (onChange) => {
        mql.addEventListener?.('change', onChange);
        return () => mql.removeEventListener?.('change', onChange);
      },
      getSnapshot: () => mql.matches,
    };
    queries.set(query, q);
  }
  return q;
}

const noSubscription = () => () => {};
const alwaysTrue = () => true;
const alwaysFalse = () => false;

function useMediaQuery(query: string, fallback: boolean): boolean {
  const q = queryFor(query);
  const otherwise = fallback ? alwaysTrue : alwaysFalse;
  return useSyncExternalStore(q ? q.subscribe : noSubscription, q ? q.getSnapshot : otherwise, otherwise);
}

export function useCoarsePointer(options: { any?: boolean } = {}): boolean {
  return useMediaQuery(options.any ? '(any-pointer: coarse)' : '(pointer: coarse)', false);
}

export function useHoverCapable(): boolean {
  return useMediaQuery('(hover: hover) and (pointer: fine)', true);
}

function reduceMotionAttr(): boolean {
  return typeof document !== 'undefined' && document.documentElement.getAttribute('data-reduce-motion') === 'on';
}

/** True when the document asks for reduced motion (`data-reduce-motion` "on") or the system does. */
export function useReducedMotion(): boolean {
  const system = useMediaQuery('(prefers-reduced-motion: reduce)', false);
  const [attr, setAttr] = useState(reduceMotionAttr);
  useEffect(() => {
    if (typeof MutationObserver === 'undefined') return;
    const mo = new MutationObserver(() => setAttr(reduceMotionAttr()));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-reduce-motion'] });
    setAttr(reduceMotionAttr());
    return () => mo.disconnect();
  }, []);
  return system || attr;
}

export const RECENT_TOUCH_MS = 800;
let lastTouch = -Infinity;
let touchListening = false;

function noteTouch(): void {
  lastTouch = performance.now();
}

function ensureTouchListeners(): void {
  if (touchListening || typeof window === 'undefined') return;
  touchListening = true;
  window.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'touch' || e.pointerType === 'pen') noteTouch();
  }, true);
  window.addEventListener('touchstart', noteTouch, { capture: true, passive: true });
}

/** True within 800 ms of the last touch or pen press anywhere in the window. */
export function recentTouch(time: number = performance.now()): boolean {
  ensureTouchListeners();
  return time - lastTouch < RECENT_TOUCH_MS;
}

/** Test seam and hook for handlers that see a touch first. */
export function markTouch(time: number = performance.now()): void {
  ensureTouchListeners();
  lastTouch = time;
}

const NON_TEXT = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

export function isTextEntry(el: Element | null | undefined): boolean {
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable || (el.hasAttribute('contenteditable') && el.getAttribute('contenteditable') !== 'false')) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return !NON_TEXT.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  return false;
}
