// An accessible grid: one cell takes the Tab stop, arrow keys move it, and long lists
// render only the rows near the view.
import { useCallback, useLayoutEffect, useRef, type CSSProperties, type KeyboardEvent, type ReactNode, type Ref } from 'react';
import { useWindowedRows } from './windowedRows';
import './bin.css';

export interface LibraryGridColumn {
  id: string;
  header: string;
  /** The header is read out but not drawn (action columns). */
  hideHeader?: boolean;
  /** The column's CSS grid track, e.g. "minmax(12em, 2fr)". */
  track: string;
}

export interface LibraryGridProps {
  label: string;
  columns: readonly LibraryGridColumn[];
  rowCount: number;
  rowHeight: number;
  /** The row's cells, each an element with role "gridcell", in column order. */
  renderRow: (index: number) => ReactNode;
  rowKey: (index: number) => string;
  gridRef?: Ref<HTMLDivElement>;
  className?: string;
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';
const CELL = '[role="gridcell"], [role="columnheader"]';
const PAGE_ROWS = 10;

interface Position {
  row: number;
  col: number;
}

function cellsOf(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(CELL)].filter((c) => c.closest('[role="row"]') === row);
}

/** A cell's one control when it has one, else the cell itself. */
function focusTarget(cell: HTMLElement): HTMLElement {
  return cell.querySelector<HTMLElement>(FOCUSABLE) ?? cell;
}

export function LibraryGrid({ label, columns, rowCount, rowHeight, renderRow, rowKey, gridRef, className }: LibraryGridProps) {
  const grid = useRef<HTMLDivElement | null>(null);
  const body = useRef<HTMLDivElement | null>(null);
  const active = useRef<Position>({ row: 0, col: 0 });
  const pendingFocus = useRef(false);
  const win = useWindowedRows(body, rowCount, rowHeight);

  const setGrid = useCallback((el: HTMLDivElement | null) => {
    grid.current = el;
    if (typeof gridRef === 'function') gridRef(el);
    else if (gridRef) (gridRef as { current: HTMLDivElement | null }).current = el;
  }, [gridRef]);

  const cellAt = useCallback((pos: Position): HTMLElement | null => {
    const row = grid.current?.querySelector(`[data-grid-row="${pos.row}"]`);
    if (!row) return null;
    const cells = cellsOf(row);
    return cells[Math.min(pos.col, cells.length - 1)] ?? null;
  }, []);

  /** Exactly one Tab stop: the active cell's control, or the nearest rendered one. */
  const applyTabStops = useCallback(() => {
    const root = grid.current;
    if (!root) return;
    for (const cell of root.querySelectorAll<HTMLElement>(CELL)) {
      if (cell.tabIndex !== -1) cell.tabIndex = -1;
      for (const el of cell.querySelectorAll<HTMLElement>(FOCUSABLE)) if (el.tabIndex !== -1) el.tabIndex = -1;
    }
    const pos = active.current;
    let cell = cellAt(pos);
    if (!cell && rowCount > 0) {
      const first = root.querySelector('[data-grid-row]:not([data-grid-row="-1"])');
      cell = first ? cellsOf(first)[Math.min(pos.col, cellsOf(first).length - 1)] ?? null : null;
    }
    if (cell) focusTarget(cell).tabIndex = 0;
  }, [cellAt, rowCount]);

  useLayoutEffect(() => {
    if (active.current.row >= rowCount) active.current = { row: Math.max(-1, rowCount - 1), col: active.current.col };
    applyTabStops();
    if (pendingFocus.current) {
      const cell = cellAt(active.current);
      if (cell) {
        pendingFocus.current = false;
        focusTarget(cell).focus();
      }
    }
  });

  const moveTo = (pos: Position) => {
    const row = Math.max(-1, Math.min(rowCount - 1, pos.row));
    const col = Math.max(0, Math.min(columns.length - 1, pos.col));
    active.current = { row, col };
    const cell = cellAt(active.current);
    if (cell) {
      applyTabStops();
      focusTarget(cell).focus();
    } else {
      pendingFocus.current = true;
      win.scrollToIndex(row);
    }
  };

  const positionOf = (el: Element | null): Position | null => {
    const cell = el?.closest(CELL);
    const row = cell?.closest('[data-grid-row]');
    if (!cell || !row || !grid.current?.contains(row)) return null;
    return { row: Number(row.getAttribute('data-grid-row')), col: cellsOf(row).indexOf(cell as HTMLElement) };
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = positionOf(e.target as Element);
    if (!at) return;
    const last = rowCount - 1;
    let next: Position | null = null;
    switch (e.key) {
      case 'ArrowRight': next = { ...at, col: at.col + 1 }; break;
      case 'ArrowLeft': next = { ...at, col: at.col - 1 }; break;
      case 'ArrowDown': next = { ...at, row: at.row + 1 }; break;
      case 'ArrowUp': next = { ...at, row: at.row - 1 }; break;
      case 'PageDown': next = { ...at, row: Math.min(last, at.row + PAGE_ROWS) }; break;
      case 'PageUp': next = { ...at, row: Math.max(0, at.row - PAGE_ROWS) }; break;
      case 'Home': next = e.ctrlKey ? { row: 0, col: 0 } : { ...at, col: 0 }; break;
      case 'End': next = e.ctrlKey ? { row: last, col: columns.length - 1 } : { ...at, col: columns.length - 1 }; break;
      default: return;
    }
    e.preventDefault();
    moveTo(next);
  };

  const onFocus = (e: { target: EventTarget }) => {
    const at = positionOf(e.target as Element);
    if (!at || (at.row === active.current.row && at.col === active.current.col)) return;
    active.current = at;
    applyTabStops();
  };

  const rows: ReactNode[] = [];
  for (let i = win.start; i < win.end; i++) {
    rows.push(
      <div role="row" key={rowKey(i)} aria-rowindex={i + 2} data-grid-row={i} className="fnw-LibraryGrid-row" style={{ height: rowHeight }}>
        {renderRow(i)}
      </div>,
    );
  }

  const style = { '--fnw-grid-columns': columns.map((c) => c.track).join(' ') } as CSSProperties;
  return (
    <div
      ref={setGrid}
      role="grid"
      aria-label={label}
      aria-rowcount={rowCount + 1}
      aria-colcount={columns.length}
      className={['fnw-LibraryGrid', className].filter(Boolean).join(' ')}
      style={style}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      data-windowed={win.windowed || undefined}
    >
      <div role="rowgroup" className="fnw-LibraryGrid-head">
        <div role="row" aria-rowindex={1} data-grid-row={-1} className="fnw-LibraryGrid-row fnw-LibraryGrid-headRow">
          {columns.map((c) => (
            <div role="columnheader" key={c.id} className="fnw-LibraryGrid-cell" data-column={c.id}>
              {c.hideHeader ? <span className="fnw-visually-hidden">{c.header}</span> : c.header}
            </div>
          ))}
        </div>
      </div>
      <div role="rowgroup" ref={body} className="fnw-LibraryGrid-body">
        {win.before > 0 ? <div aria-hidden="true" style={{ height: win.before }} /> : null}
        {rows}
        {win.after > 0 ? <div aria-hidden="true" style={{ height: win.after }} /> : null}
      </div>
    </div>
  );
}
