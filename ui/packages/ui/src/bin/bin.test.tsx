// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import type { ReactNode } from 'react';
import { libraryTexts } from '../status/libraryTexts';
import {
  emptyBinLines, expiryOf, expiryTooltip, fromCell, keepModelTogether, originLine, restoresLine, secondaryLine, sizeLine, type BinRow,
} from './binRow';
import { rowRange, OVERSCAN } from './windowedRows';
import { RecycleBinList, type RecycleBinListProps } from './RecycleBinList';
import { BinEntryMenu } from './BinEntryMenu';
import { DeleteForGoodDialog } from './DeleteForGoodDialog';

const texts = libraryTexts();
const DAY = 86_400_000;
const row = (over: Partial<BinRow> = {}): BinRow => ({
  id: 'e1', name: 'Boom Kit', family: 'kit', typeLabel: 'Kit', fromPlace: 'Library', restoresTo: 'Library',
  daysLeft: 12, expiresAt: Date.UTC(2026, 2, 3, 12), pinned: false, held: false, ...over,
});

beforeAll(() => {
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
});
afterAll(() => vi.unstubAllGlobals());
afterEach(cleanup);

const wrap = (node: ReactNode) => render(<MantineProvider>{node}</MantineProvider>);

describe('bin row texts', () => {
  it.each([
    ['PO-33 Backups', 'PO\u201133 Backups'],
    ['From PO-33 Samples, Slot 7', 'From PO\u201133 Samples, Slot 7'],
    ['KO-II and EP-133', 'KO\u2011II and EP\u2011133'],
    ['ABCDE-1 stays', 'ABCDE-1 stays'],
    ['Re-Do, x-Ray, PO-x', 'Re-Do, x-Ray, PO-x'],
  ])('keepModelTogether(%j)', (input, out) => {
    expect(keepModelTogether(input)).toBe(out);
  });

  it.each([
    ['pinned wins over everything', { pinned: true, held: true, daysLeft: 0 }, 'Pinned', false, false],
    ['held', { held: true, daysLeft: 0 }, 'Kept for an unfinished send', false, false],
    ['past expiry, not yet purged', { daysLeft: -2 }, 'Expires today', true, true],
    ['today', { daysLeft: 0 }, 'Expires today', true, true],
    ['tomorrow', { daysLeft: 1 }, 'Expires tomorrow', true, true],
    ['two days', { daysLeft: 2 }, 'Expires in 2 days', false, true],
  ] as const)('expiry: %s', (_name, over, text, soon, tooltip) => {
    const r = row(over);
    expect(expiryOf(texts, r)).toEqual({ text, soon });
    expect(expiryTooltip(texts, r)).toBe(tooltip ? 'Expires on 3 March 2026' : undefined);
  });

  it.each([
    ['a store place', {}, 'Library', 'From Library', undefined],
    ['a device copy', { fromDevice: 'PO-32 #2' }, 'Recovery copy, PO\u201132 #2', 'Recovery copy from PO\u201132 #2', 'Restores to Library'],
    ['nowhere', { fromPlace: undefined }, 'Deleted', 'Deleted', 'Restores to Library'],
    ['another place', { fromPlace: 'PO-33 Samples', restoresTo: 'PO-33 Samples, Slot 7' }, 'PO\u201133 Samples', 'From PO\u201133 Samples', 'Restores to PO\u201133 Samples, Slot 7'],
  ] as const)('origin lines: %s', (_name, over, from, origin, restores) => {
    const r = row(over);
    expect([fromCell(texts, r), originLine(texts, r), restoresLine(texts, r)]).toEqual([from, origin, restores]);
  });

  it.each([
    [0, 0, undefined],
    [1, 0, '1 item.'],
    [3, 0, '3 items.'],
    [1, 1500, '1 item, 1.5 KB in total.'],
    [2, 999_950, '2 items, 1 MB in total.'],
  ])('sizeLine(%i, %i)', (count, bytes, out) => {
    expect(sizeLine(texts, count, bytes)).toBe(out);
  });

  it('joins the type label and the size', () => {
    expect([secondaryLine(row()), secondaryLine(row({ rowSize: 999 })), secondaryLine(row({ typeLabel: undefined }))]).toEqual(['Kit', 'Kit, 999 B', '']);
  });

  it.each([
    ['one to delete', [row()], ['Delete 1 item for good? This can’t be undone.']],
    ['pinned and held rows stay out of the count', [row(), row({ id: 'b' }), row({ id: 'p', pinned: true }), row({ id: 'h', held: true })],
      ['Delete 2 items for good? This can’t be undone.', '1 pinned item stays in the bin.']],
    ['several pinned', [row(), row({ id: 'p', pinned: true }), row({ id: 'q', pinned: true })],
      ['Delete 1 item for good? This can’t be undone.', '2 pinned items stay in the bin.']],
  ])('empty-bin lines: %s', (_name, rows, lines) => {
    expect(emptyBinLines(texts, rows)).toEqual(lines);
  });
});

describe('row windowing', () => {
  it.each([
    ['at the top', 0, [0, 13 + OVERSCAN]],
    ['scrolled 100 rows down', -5600, [100 - OVERSCAN, 113 + OVERSCAN]],
    ['at the end', -56 * 990, [990 - OVERSCAN, 1000]],
  ] as const)('%s: at most the visible rows and 8 each side', (_name, bodyTop, range) => {
    expect(rowRange(bodyTop, [0, 720], 56, 1000)).toEqual(range);
  });
});

function list(props: Partial<RecycleBinListProps> = {}) {
  const calls = { restore: vi.fn(), pin: vi.fn(), more: vi.fn(), empty: vi.fn(async () => {}) };
  const view = wrap(
    <RecycleBinList
      entries={[row()]}
      totalCount={1}
      totalBytes={0}
      layout="table"
      onRestore={calls.restore}
      onPin={calls.pin}
      onMore={calls.more}
      onEmptyBin={calls.empty}
      {...props}
    />,
  );
  return { ...view, calls };
}

describe('RecycleBinList', () => {
  it.each([
    ['every row pinned or held', [row({ pinned: true }), row({ id: 'h', held: true })], {}],
    ['a filtered list', [row()], { filtered: true }],
    ['no onEmptyBin', [row()], { onEmptyBin: undefined }],
    ['an error', [row()], { state: 'error' as const }],
  ])('has no Empty Bin with %s', (_name, entries, extra) => {
    list({ entries, ...extra });
    expect(screen.queryByRole('button', { name: 'Empty Bin' })).toBeNull();
  });

  it('asks before emptying, counting only rows neither pinned nor held, and closes when the call settles', async () => {
    const entries = [row(), row({ id: 'b', name: 'Hat' }), row({ id: 'p', pinned: true }), row({ id: 'h', held: true })];
    const { calls } = list({ entries, totalCount: 4 });
    fireEvent.click(screen.getByRole('button', { name: 'Empty Bin' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Delete 2 items for good? This can’t be undone.')).toBeTruthy();
    expect(within(dialog).getByText('1 pinned item stays in the bin.')).toBeTruthy();
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Empty Bin' }));
    });
    expect(calls.empty).toHaveBeenCalledWith(['e1', 'b']);
  });

  it('draws a held row with the held text, no pin toggle, and Restore off with its reason', () => {
    const { calls } = list({ entries: [row({ held: true })], copy: { 'bin.held': 'Kept for an unfinished restore' } });
    expect(screen.getByText('Kept for an unfinished restore')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Pin Boom Kit' })).toBeNull();
    const restore = screen.getByRole('button', { name: 'Restore Boom Kit' });
    expect(restore.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(restore);
    expect(calls.restore).not.toHaveBeenCalled();
    expect(document.getElementById(restore.getAttribute('aria-describedby')!)?.textContent).toBe(texts['bin.restore.held']);
  });

  it('pins, restores and opens the menu with the row id', () => {
    const { calls } = list({ entries: [row({ pinned: true })] });
    fireEvent.click(screen.getByRole('button', { name: 'Pin Boom Kit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Restore Boom Kit' }));
    fireEvent.click(screen.getByRole('button', { name: 'More actions for Boom Kit' }));
    expect(calls.pin).toHaveBeenCalledWith('e1', false);
    expect(calls.restore).toHaveBeenCalledWith('e1');
    expect(calls.more.mock.calls[0][0]).toBe('e1');
  });

  it.each([
    ['loading', { state: 'loading' as const, entries: [] }, 'Loading the Recycle Bin...'],
    ['error', { state: 'error' as const }, 'I couldn’t read the Recycle Bin. Nothing in it has been removed.'],
    ['empty', { entries: [], totalCount: 0 }, 'The Recycle Bin is empty.'],
  ])('shows the %s state without a size line', (_name, extra, text) => {
    list({ totalBytes: 10, ...extra, totalCount: 0 });
    expect(screen.getByText(text)).toBeTruthy();
    expect(document.querySelector('[data-bin-size]')).toBeNull();
  });

  it('offers Try Again after a failed read', () => {
    const onRetry = vi.fn();
    list({ state: 'error', onRetry });
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(onRetry).toHaveBeenCalled();
  });

  it.each([
    ['table', 199, false],
    ['table', 250, true],
    ['list', 250, true],
  ] as const)('a %s of %i rows renders only a window: %s', (layout, count, windowed) => {
    const entries = Array.from({ length: count }, (_, i) => row({ id: `e${i}`, name: `Item ${i}` }));
    list({ entries, totalCount: count, layout });
    const rendered = layout === 'table'
      ? document.querySelectorAll('[role="row"][data-grid-row]:not([data-grid-row="-1"])').length
      : document.querySelectorAll('li[data-entry-id]').length;
    if (windowed) expect(rendered).toBeLessThanOrEqual(Math.ceil(window.innerHeight / 56) + 2 * OVERSCAN + 1);
    else expect(rendered).toBe(count);
  });

  it('keeps one tab stop in the grid and moves it with the arrow keys', () => {
    list({ entries: [row(), row({ id: 'e2', name: 'Hat' })], totalCount: 2 });
    const stops = () => [...document.querySelectorAll<HTMLElement>('[role="grid"] [tabindex="0"]')];
    expect(stops()).toHaveLength(1);
    const first = stops()[0];
    first.focus();
    fireEvent.keyDown(first, { key: 'ArrowDown' });
    expect(document.activeElement?.closest('[data-grid-row]')?.getAttribute('data-grid-row')).toBe('1');
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('More actions for Hat');
    expect(stops()).toEqual([document.activeElement]);
  });
});

describe('BinEntryMenu', () => {
  const items = () => screen.getAllByRole('menuitem').map((el) => [el.textContent, el.getAttribute('aria-disabled') === 'true']);
  it.each([
    ['an ordinary row', row(), [['Restore', false], ['Pin', false], ['Delete Permanently', false]]],
    ['a pinned row', row({ pinned: true }), [['Restore', false], ['Unpin', false], ['Delete Permanently', false]]],
    ['a held row', row({ held: true }), [['Restore', true], ['Delete PermanentlyIt’s kept for an unfinished send, so it can’t be deleted yet.', true]]],
    ['a row whose restore is off', row({ restoreOff: 'Connect it first.' }), [['RestoreConnect it first.', true], ['Pin', false], ['Delete Permanently', false]]],
  ])('for %s', (_name, entry, expected) => {
    wrap(<BinEntryMenu entry={entry} onRestore={vi.fn()} onPin={vi.fn()} onDelete={vi.fn()} />);
    expect(items()).toEqual(expected);
  });

  it('does nothing for an item that is off', () => {
    const onDelete = vi.fn();
    wrap(<BinEntryMenu entry={row({ held: true })} onRestore={vi.fn()} onPin={vi.fn()} onDelete={onDelete} />);
    fireEvent.click(screen.getByRole('menuitem', { name: /Delete Permanently/ }));
    expect(onDelete).not.toHaveBeenCalled();
  });
});

describe('DeleteForGoodDialog', () => {
  it('names the entry, is busy while the delete runs, and closes when it settles', async () => {
    let finish!: () => void;
    const onConfirm = vi.fn(() => new Promise<void>((r) => { finish = r; }));
    const onCancel = vi.fn();
    wrap(<DeleteForGoodDialog entry={{ id: 'e1', name: 'Boom Kit' }} onConfirm={onConfirm} onCancel={onCancel} />);
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Delete Boom Kit for good? This can’t be undone.')).toBeTruthy();
    const confirm = within(dialog).getByRole('button', { name: 'Delete' });
    await act(async () => {
      fireEvent.click(confirm);
    });
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    const cancel = within(dialog).getByRole('button', { name: 'Cancel' });
    expect(cancel.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(cancel);
    expect(onCancel).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
