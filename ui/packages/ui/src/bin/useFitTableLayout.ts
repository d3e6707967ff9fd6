// Asked for the table, shows it only while it fits: a grid wider than its box, or a
// button cell whose content spills, falls back to the list until there is room again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export type BinLayout = 'table' | 'list';

/** Extra width past the needed one before the table comes back, so it does not flicker. */
export const TABLE_RETURN_MARGIN = 24;
/** Only the first rows are probed for spilling cells. */
export const PROBED_ROWS = 20;

interface Fallback {
  needed: number;
  key: string;
  em: number;
}

const CLIPS = new Set(['hidden', 'clip', 'auto', 'scroll']);

/** A cell holding a button spills: it, or a clipping descendant, is wider inside than out. */
export function cellSpills(cell: HTMLElement): boolean {
  if (!cell.querySelector('button')) return false;
  if (cell.scrollWidth > cell.clientWidth + 1) return true;
  for (const el of cell.querySelectorAll<HTMLElement>('*')) {
    // Text kept only for screen readers is clipped on purpose.
    if (el.clientWidth < 2 || el.closest('.fnw-visually-hidden')) continue;
    if (CLIPS.has(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1) return true;
  }
  return false;
}

function emSize(el: HTMLElement): number {
  return parseFloat(getComputedStyle(el).fontSize) || 16;
}

/**
 * The width the table needs, or nothing when it fits: the grid's full scroll width plus
 * the view's margin around it; unbounded when only a cell spills.
 */
export function neededWidth(view: HTMLElement, grid: HTMLElement): number | null {
  if (grid.scrollWidth > grid.clientWidth + 1) return grid.scrollWidth + (view.clientWidth - grid.clientWidth);
  for (const row of grid.querySelectorAll<HTMLElement>('[data-grid-row]')) {
    const index = Number(row.getAttribute('data-grid-row'));
    if (index < 0 || index >= PROBED_ROWS) continue;
    for (const cell of row.querySelectorAll<HTMLElement>('[role="gridcell"]')) if (cellSpills(cell)) return Infinity;
  }
  return null;
}

export function useFitTableLayout(
  requested: BinLayout,
  viewRef: RefObject<HTMLElement | null>,
  gridRef: RefObject<HTMLElement | null>,
  /** The action columns and modes; a change lets the table try again. */
  key: string,
  onLayoutChange?: (layout: BinLayout) => void,
): BinLayout {
  const [fallback, setFallback] = useState<Fallback | null>(null);
  const layout: BinLayout = requested === 'table' && !fallback ? 'table' : 'list';
  const state = useRef({ fallback, key, requested });
  state.current = { fallback, key, requested };

  const check = useCallback(() => {
    const view = viewRef.current;
    if (!view) return;
    const { fallback: fb, key: k, requested: r } = state.current;
    if (r !== 'table') return;
    const em = emSize(view);
    if (fb) {
      if (fb.key !== k || fb.em !== em || view.clientWidth >= fb.needed + TABLE_RETURN_MARGIN) setFallback(null);
      return;
    }
    const grid = gridRef.current;
    if (!grid) return;
    const needed = neededWidth(view, grid);
    if (needed !== null) setFallback({ needed, key: k, em });
  }, [viewRef, gridRef]);

  // After every layout of the table, and whenever the fallback's key may have changed.
  useLayoutEffect(() => {
    check();
  });

  useEffect(() => {
    const view = viewRef.current;
    if (!view || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => check());
    observer.observe(view);
    return () => observer.disconnect();
  }, [viewRef, check]);

  const told = useRef<BinLayout | null>(null);
  useEffect(() => {
    if (told.current !== null && told.current !== layout) onLayoutChange?.(layout);
    told.current = layout;
  }, [layout, onLayoutChange]);

  return layout;
}
