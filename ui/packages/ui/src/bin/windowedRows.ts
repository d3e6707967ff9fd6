// Renders only the rows near the visible part of a long list. The list scrolls with its
// page (the nearest scrolling ancestor), so the window is worked out from positions on screen.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Lists of this many rows and more render only a window of them. */
export const WINDOWED_FROM = 200;
/** Rows rendered beyond each edge of the visible part. */
export const OVERSCAN = 8;

export interface RowWindow {
  start: number;
  end: number;
  /** Height standing in for the rows before `start` and after `end`. */
  before: number;
  after: number;
  windowed: boolean;
  /** Brings a row into view; the window follows on the scroll that causes. */
  scrollToIndex: (index: number) => void;
  /** Reports the heights of rendered rows, for lists whose rows are not all alike. */
  measured: (heights: number[]) => void;
}

export function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if ((overflowY === 'auto' || overflowY === 'scroll') && p.scrollHeight > p.clientHeight) return p;
  }
  return null;
}

/** The visible part of the page in viewport coordinates. */
function viewBounds(scroller: HTMLElement | null): [number, number] {
  if (!scroller) return [0, window.innerHeight];
  const top = scroller.getBoundingClientRect().top;
  return [Math.max(0, top), Math.min(window.innerHeight || Infinity, top + scroller.clientHeight)];
}

export function rowRange(bodyTop: number, view: [number, number], rowHeight: number, count: number, overscan = OVERSCAN): [number, number] {
  const first = Math.floor((view[0] - bodyTop) / rowHeight);
  const last = Math.ceil((view[1] - bodyTop) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return [start, end];
}

export function useWindowedRows(bodyRef: RefObject<HTMLElement | null>, count: number, estimate: number): RowWindow {
  const windowed = count >= WINDOWED_FROM;
  const [height, setHeight] = useState(estimate);
  const [range, setRange] = useState<[number, number]>(() => [0, Math.min(count, 40)]);
  const rowHeight = useRef(height);
  rowHeight.current = height;
  const counted = useRef(count);
  counted.current = count;

  const update = useCallback(() => {
    const body = bodyRef.current;
    if (!body) return;
    const next = rowRange(body.getBoundingClientRect().top, viewBounds(scrollParent(body)), rowHeight.current, counted.current);
    setRange((prev) => (prev[0] === next[0] && prev[1] === next[1] ? prev : next));
  }, [bodyRef]);

  useLayoutEffect(() => {
    if (windowed) update();
  }, [windowed, count, height, update]);

  useEffect(() => {
    if (!windowed) return;
    const body = bodyRef.current;
    if (!body) return;
    const onScroll = () => update();
    // Scroll events do not bubble, so capture them from whichever ancestor scrolls.
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    window.addEventListener('resize', onScroll);
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(onScroll);
      const scroller = scrollParent(body);
      if (scroller) observer.observe(scroller);
    }
    return () => {
      document.removeEventListener('scroll', onScroll, { capture: true });
      window.removeEventListener('resize', onScroll);
      observer?.disconnect();
    };
  }, [windowed, bodyRef, update]);

  const scrollToIndex = useCallback((index: number) => {
    const body = bodyRef.current;
    if (!body) return;
    const scroller = scrollParent(body);
    const [top, bottom] = viewBounds(scroller);
    const rowTop = body.getBoundingClientRect().top + index * rowHeight.current;
    const rowBottom = rowTop + rowHeight.current;
    let delta = 0;
    if (rowTop < top) delta = rowTop - top;
    else if (rowBottom > bottom) delta = rowBottom - bottom;
    if (delta === 0) return;
    if (scroller) scroller.scrollTop += delta;
    else window.scrollBy(0, delta);
    update();
  }, [bodyRef, update]);

  const measured = useCallback((heights: number[]) => {
    const real = heights.filter((h) => h > 0);
    if (real.length === 0) return;
    const mean = real.reduce((a, b) => a + b, 0) / real.length;
    if (Math.abs(mean - rowHeight.current) > 1) setHeight(mean);
  }, []);

  if (!windowed) return { start: 0, end: count, before: 0, after: 0, windowed, scrollToIndex, measured };
  const start = Math.min(range[0], count);
  const end = Math.min(range[1], count);
  return { start, end, before: start * height, after: (count - end) * height, windowed, scrollToIndex, measured };
}
