// The Recycle Bin's list: header with the size line and Empty Bin, then the rows as a
// table or a list. Presentational: rows and callbacks come from the screen.
import { memo, useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ActionIcon, Button, Loader, Text, Title } from '@mantine/core';
import { Hourglass, Pin, Trash2, TriangleAlert } from 'lucide-react';
import { HoverTooltip } from '../controls/HoverTooltip';
import { MoreIcon } from '../dialogs/MoreIcon';
import { fillText, libraryTexts, type LibraryTexts } from '../status/libraryTexts';
import { FamilyIcon } from './familyIcons';
import { ConfirmDialog, useContainerSizeClass } from './kitPieces';
import { LibraryGrid, type LibraryGridColumn } from './LibraryGrid';
import { useFitTableLayout, type BinLayout } from './useFitTableLayout';
import { useWindowedRows } from './windowedRows';
import {
  emptyBinIds, emptyBinLines, expiryOf, expiryTooltip, fromCell, keepModelTogether, originLine,
  restoreOffReason, restoresLine, secondaryLine, sizeLine, type BinRow,
} from './binRow';
import './bin.css';

export interface RecycleBinListProps {
  entries: readonly BinRow[];
  totalCount: number;
  totalBytes: number;
  layout: BinLayout;
  onLayoutChange?: (layout: BinLayout) => void;
  state?: 'ready' | 'loading' | 'error';
  filtered?: boolean;
  onClearFilters?: () => void;
  onRetry?: () => void;
  onRestore: (id: string) => void;
  onPin: (id: string, pinned: boolean) => void;
  onMore: (id: string, button: HTMLElement) => void;
  hideTitle?: boolean;
  onEmptyBin?: (ids: string[]) => Promise<unknown> | void;
  note?: ReactNode;
  noteIcon?: ReactNode;
  hidePin?: boolean;
  listActions?: 'inline' | 'stacked';
  copy?: Partial<LibraryTexts>;
}

export const BIN_ROW_HEIGHT = 56;
const LIST_ITEM_ESTIMATE = 104;

interface RowHandlers {
  restore: (id: string) => void;
  pin: (id: string, pinned: boolean) => void;
  more: (id: string, button: HTMLElement) => void;
}

function ExpiryText({ texts, row, heldIcon }: { texts: LibraryTexts; row: BinRow; heldIcon: boolean }) {
  const { text, soon } = expiryOf(texts, row);
  const tip = expiryTooltip(texts, row);
  const shown = (
    <span className="fnw-BinExpiry" data-soon={soon || undefined} data-expiry-tip={tip}>
      {soon ? <TriangleAlert size={16} aria-hidden="true" data-icon="soon" /> : null}
      {heldIcon && row.held ? <Hourglass size={16} aria-hidden="true" data-icon="held" /> : null}
      {text}
    </span>
  );
  return tip ? <HoverTooltip label={tip} openDelay={400}>{shown}</HoverTooltip> : shown;
}

function RestoreButton({ texts, row, onRestore }: { texts: LibraryTexts; row: BinRow; onRestore: RowHandlers['restore'] }) {
  const reasonId = useId();
  const reason = restoreOffReason(texts, row);
  const button = (
    <Button
      size="xs"
      variant="light"
      aria-label={fillText(texts['bin.restore.named'], { name: row.name })}
      data-disabled={reason ? true : undefined}
      aria-disabled={reason ? true : undefined}
      aria-describedby={reason ? reasonId : undefined}
      data-bin-restore={row.id}
      onClick={(e) => {
        if (reason) e.preventDefault();
        else onRestore(row.id);
      }}
    >
      {texts['bin.restore']}
    </Button>
  );
  if (!reason) return button;
  return (
    <>
      <HoverTooltip label={reason} multiline maw={280}>{button}</HoverTooltip>
      <span id={reasonId} className="fnw-visually-hidden">{reason}</span>
    </>
  );
}

function MoreButton({ texts, row, onMore }: { texts: LibraryTexts; row: BinRow; onMore: RowHandlers['more'] }) {
  return (
    <ActionIcon
      variant="subtle"
      size="lg"
      aria-label={fillText(texts['bin.more'], { name: row.name })}
      aria-haspopup="menu"
      data-bin-more={row.id}
      onClick={(e) => onMore(row.id, e.currentTarget)}
    >
      <MoreIcon size={20} />
    </ActionIcon>
  );
}

function HeldIcon({ texts }: { texts: LibraryTexts }) {
  return (
    <span className="fnw-BinHeld" role="img" aria-label={texts['bin.held']} data-icon="held">
      <Hourglass size={18} aria-hidden="true" />
    </span>
  );
}

interface TableRowProps {
  row: BinRow;
  texts: LibraryTexts;
  hidePin: boolean;
  handlers: RowHandlers;
}

const BinTableRow = memo(function BinTableRow({ row, texts, hidePin, handlers }: TableRowProps) {
  const secondary = secondaryLine(row);
  const restoreNote = row.restoreOff && !row.held ? row.restoreOff : undefined;
  const cell = (column: string, content: ReactNode) => (
    <div role="gridcell" className="fnw-LibraryGrid-cell" data-column={column} data-entry-id={row.id}>{content}</div>
  );
  return (
    <>
      {cell('name', (
        <div className="fnw-BinName">
          <FamilyIcon family={row.family} size={24} />
          <div className="fnw-BinName-text">
            <HoverTooltip label={row.name} openDelay={400}><span className="fnw-BinName-name">{row.name}</span></HoverTooltip>
            {secondary ? <span className="fnw-BinSecondary">{secondary}</span> : null}
          </div>
        </div>
      ))}
      {cell('from', <span className="fnw-BinCellText">{fromCell(texts, row)}</span>)}
      {cell('restoresTo', (
        <>
          <span className="fnw-BinCellText">{keepModelTogether(row.restoresTo)}</span>
          {restoreNote ? <span className="fnw-BinSecondary">{restoreNote}</span> : null}
        </>
      ))}
      {cell('expires', <ExpiryText texts={texts} row={row} heldIcon={hidePin} />)}
      {hidePin ? null : cell('pin', row.held ? <HeldIcon texts={texts} /> : (
        <HoverTooltip label={texts['bin.pinned.help']} openDelay={400}>
          <ActionIcon
            variant={row.pinned ? 'light' : 'subtle'}
            size="lg"
            aria-label={fillText(texts['bin.pin'], { name: row.name })}
            aria-pressed={row.pinned}
            data-bin-pin={row.id}
            onClick={() => handlers.pin(row.id, !row.pinned)}
          >
            <Pin size={18} aria-hidden="true" />
          </ActionIcon>
        </HoverTooltip>
      ))}
      {cell('restore', <RestoreButton texts={texts} row={row} onRestore={handlers.restore} />)}
      {cell('more', <MoreButton texts={texts} row={row} onMore={handlers.more} />)}
    </>
  );
});

interface ListItemProps {
  row: BinRow;
  texts: LibraryTexts;
  compact: boolean;
  handlers: RowHandlers;
}

const BinListItem = memo(function BinListItem({ row, texts, compact, handlers }: ListItemProps) {
  const secondary = secondaryLine(row);
  const restores = restoresLine(texts, row);
  const restoreNote = row.restoreOff && !row.held ? row.restoreOff : undefined;
  const restore = <RestoreButton texts={texts} row={row} onRestore={handlers.restore} />;
  const more = <MoreButton texts={texts} row={row} onMore={handlers.more} />;
  return (
    <li className="fnw-BinList-item" data-entry-id={row.id}>
      <FamilyIcon family={row.family} size={24} />
      <div className="fnw-BinList-main">
        <span className="fnw-BinName-name">{row.name}</span>
        {secondary ? <span className="fnw-BinSecondary">{secondary}</span> : null}
        <span className="fnw-BinList-line">{originLine(texts, row)}</span>
        {restores ? <span className="fnw-BinList-line">{restores}</span> : null}
        {restoreNote ? <span className="fnw-BinList-line">{restoreNote}</span> : null}
        <ExpiryText texts={texts} row={row} heldIcon />
        {compact ? null : <div className="fnw-BinList-actions">{restore}{more}</div>}
      </div>
      {compact ? <div className="fnw-BinList-side">{restore}{more}</div> : null}
    </li>
  );
});

function BinItems({ rows, texts, handlers, label }: { rows: readonly BinRow[]; texts: LibraryTexts; handlers: RowHandlers; label: string }) {
  const [sizeRef, { sizeClass }] = useContainerSizeClass<HTMLUListElement>();
  const body = useRef<HTMLUListElement | null>(null);
  const setRef = useCallback((el: HTMLUListElement | null) => {
    body.current = el;
    sizeRef(el);
  }, [sizeRef]);
  const win = useWindowedRows(body, rows.length, LIST_ITEM_ESTIMATE);
  const { measured, windowed } = win;
  useLayoutEffect(() => {
    if (!windowed || !body.current) return;
    measured([...body.current.querySelectorAll<HTMLElement>(':scope > li')].map((li) => li.getBoundingClientRect().height));
  });
  const compact = sizeClass === 'compact';
  const shown: ReactNode[] = [];
  for (let i = win.start; i < win.end; i++) {
    shown.push(<BinListItem key={rows[i].id} row={rows[i]} texts={texts} compact={compact} handlers={handlers} />);
  }
  return (
    <ul ref={setRef} className="fnw-BinList" aria-label={label} data-compact={compact || undefined}>
      {win.before > 0 ? <li aria-hidden="true" style={{ height: win.before }} /> : null}
      {shown}
      {win.after > 0 ? <li aria-hidden="true" style={{ height: win.after }} /> : null}
    </ul>
  );
}

/** The latest callbacks behind stable functions, so memoised rows do not redraw for new closures. */
function useRowHandlers(onRestore: RowHandlers['restore'], onPin: RowHandlers['pin'], onMore: RowHandlers['more']): RowHandlers {
  const latest = useRef({ onRestore, onPin, onMore });
  latest.current = { onRestore, onPin, onMore };
  return useMemo(() => ({
    restore: (id) => latest.current.onRestore(id),
    pin: (id, pinned) => latest.current.onPin(id, pinned),
    more: (id, button) => latest.current.onMore(id, button),
  }), []);
}

function cssEscape(value: string): string {
  return typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(value) : value.replace(/["\\]/g, '\\$&');
}

export function RecycleBinList(props: RecycleBinListProps) {
  const {
    entries, totalCount, totalBytes, layout: requested, onLayoutChange, state = 'ready', filtered = false,
    onClearFilters, onRetry, onRestore, onPin, onMore, hideTitle = false, onEmptyBin, note, noteIcon,
    hidePin = false, listActions = 'inline', copy,
  } = props;
  const texts = useMemo(() => libraryTexts(copy), [copy]);
  const handlers = useRowHandlers(onRestore, onPin, onMore);
  const view = useRef<HTMLElement | null>(null);
  const grid = useRef<HTMLDivElement | null>(null);
  const layout = useFitTableLayout(requested, view, grid, `${hidePin ? 'nopin' : 'pin'}:${listActions}`, onLayoutChange);

  // Keyboard focus follows the entry across a switch between table and list.
  const focusedEntry = useRef<string | null>(null);
  useEffect(() => {
    const onFocusIn = (e: FocusEvent) => {
      const target = e.target as Element | null;
      const inside = target && (view.current?.contains(target) || target.closest('[data-bin-menu]'));
      focusedEntry.current = inside ? target.closest('[data-entry-id]')?.getAttribute('data-entry-id') ?? null : null;
    };
    document.addEventListener('focusin', onFocusIn);
    return () => document.removeEventListener('focusin', onFocusIn);
  }, []);
  const shownLayout = useRef(layout);
  useLayoutEffect(() => {
    if (shownLayout.current === layout) return;
    shownLayout.current = layout;
    const id = focusedEntry.current;
    const active = document.activeElement;
    if (!id || (active && active !== document.body && !view.current?.contains(active) && !active.closest('[data-bin-menu]'))) return;
    view.current?.querySelector<HTMLElement>(`[data-bin-more="${cssEscape(id)}"]`)?.focus();
  }, [layout]);

  const [emptyOpen, setEmptyOpen] = useState(false);
  const [emptyBusy, setEmptyBusy] = useState(false);
  const emptyIds = useMemo(() => emptyBinIds(entries), [entries]);
  const canEmpty = !!onEmptyBin && !filtered && state === 'ready' && emptyIds.length > 0;
  const confirmEmpty = () => {
    if (emptyBusy || !onEmptyBin) return;
    setEmptyBusy(true);
    Promise.resolve()
      .then(() => onEmptyBin(emptyIds))
      .catch(() => {})
      .finally(() => {
        setEmptyBusy(false);
        setEmptyOpen(false);
      });
  };

  const columns = useMemo<LibraryGridColumn[]>(() => {
    const cols: LibraryGridColumn[] = [
      { id: 'name', header: texts['column.name'], track: 'minmax(14em, 3fr)' },
      { id: 'from', header: texts['column.from'], track: 'minmax(8em, 1.4fr)' },
      // Wide enough for the longest place a restore names ("PO‑33 Samples, Slot 16").
      { id: 'restoresTo', header: texts['column.restoresTo'], track: 'minmax(11em, 1.4fr)' },
      { id: 'expires', header: texts['column.expires'], track: 'minmax(10.5em, 1.2fr)' },
    ];
    if (!hidePin) cols.push({ id: 'pin', header: texts['bin.pinColumn'], hideHeader: true, track: '3.25em' });
    cols.push({ id: 'restore', header: texts['bin.restore'], hideHeader: true, track: '7.5em' });
    cols.push({ id: 'more', header: texts['column.actions'], hideHeader: true, track: '3.25em' });
    return cols;
  }, [texts, hidePin]);

  const renderRow = useCallback(
    (i: number) => <BinTableRow row={entries[i]} texts={texts} hidePin={hidePin} handlers={handlers} />,
    [entries, texts, hidePin, handlers],
  );
  const rowKey = useCallback((i: number) => entries[i].id, [entries]);

  const size = state === 'ready' ? sizeLine(texts, totalCount, totalBytes) : undefined;

  let body: ReactNode;
  if (state === 'loading') {
    body = (
      <div className="fnw-RecycleBinList-state" data-state="loading">
        <Loader size="md" />
        <Text size="sm">{texts['bin.loading']}</Text>
      </div>
    );
  } else if (state === 'error') {
    body = (
      <div className="fnw-RecycleBinList-state" data-state="error">
        <Text size="sm" role="alert">{texts['bin.error']}</Text>
        <Button variant="light" onClick={() => onRetry?.()}>{texts['common.tryAgain']}</Button>
      </div>
    );
  } else if (entries.length === 0) {
    body = filtered ? (
      <div className="fnw-RecycleBinList-state" data-state="no-results">
        <Text size="sm" fw={700}>{texts['library.noResults']}</Text>
        {onClearFilters ? <Button variant="subtle" onClick={onClearFilters}>{texts['library.clearFilters']}</Button> : null}
      </div>
    ) : (
      <div className="fnw-RecycleBinList-state" data-state="empty">
        <Text size="sm" fw={700}>{texts['bin.empty.title']}</Text>
        <Text size="sm">{texts['bin.empty.help']}</Text>
      </div>
    );
  } else if (layout === 'table') {
    body = (
      <LibraryGrid
        label={texts['bin.title']}
        columns={columns}
        rowCount={entries.length}
        rowHeight={BIN_ROW_HEIGHT}
        renderRow={renderRow}
        rowKey={rowKey}
        gridRef={grid}
      />
    );
  } else {
    body = <BinItems rows={entries} texts={texts} handlers={handlers} label={texts['bin.title']} />;
  }

  const lines = emptyBinLines(texts, entries);
  return (
    <section ref={view} className="fnw-RecycleBinList" data-layout={layout} data-state={state}>
      <div className="fnw-RecycleBinList-header">
        <div className="fnw-RecycleBinList-headerText">
          <Title order={2} className={hideTitle ? 'fnw-visually-hidden' : 'fnw-RecycleBinList-title'}>{texts['bin.title']}</Title>
          <p className="fnw-RecycleBinList-line">{hidePin ? texts['bin.intro.noPin'] : texts['bin.intro']}</p>
          {size ? <p className="fnw-RecycleBinList-line" data-bin-size="">{size}</p> : null}
          {note ? <p className="fnw-RecycleBinList-line fnw-RecycleBinList-note">{noteIcon}{note}</p> : null}
        </div>
        {canEmpty ? (
          <Button variant="default" leftSection={<Trash2 size={16} aria-hidden="true" />} onClick={() => setEmptyOpen(true)}>
            {texts['bin.emptyBin']}
          </Button>
        ) : null}
      </div>
      {body}
      <ConfirmDialog
        opened={emptyOpen}
        title={texts['bin.confirmEmpty.title']}
        message={<>{lines.map((l) => <Text size="sm" key={l}>{l}</Text>)}</>}
        confirmLabel={texts['bin.emptyBin']}
        cancelLabel={texts['common.cancel']}
        busy={emptyBusy}
        onConfirm={confirmEmpty}
        onCancel={() => setEmptyOpen(false)}
      />
    </section>
  );
}
