// Which bin entries this screen shows, and the list row each one becomes.
import {
  appItemEntries, binDaysLeft, findAppItemStore, findLibraryKind, type AppItemEntry, type RecycleEntry,
} from '@kestrine/library';
import type { BinRow } from '@kestrine/ui';

/** Only the app's own records of its six kinds; the PO-33 kinds only with PO-33 support. */
export function isShownInBin(entry: RecycleEntry, po33: boolean): entry is AppItemEntry {
  const kind = findLibraryKind(entry.kind);
  if (!kind) return false;
  if (kind.po33 && !po33) return false;
  return appItemEntries([entry]).length === 1;
}

export function toBinRow(entry: AppItemEntry, held: ReadonlySet<string>, now: number): BinRow {
  const kind = findLibraryKind(entry.kind);
  const store = findAppItemStore(entry.item.origin.appStore);
  const row: BinRow = {
    id: entry.id,
    name: entry.name,
    family: kind?.family ?? 'sound',
    restoresTo: store ? store.restoresTo(entry) : 'Library',
    daysLeft: binDaysLeft(entry, now) ?? 0,
    expiresAt: entry.expiresAt,
    pinned: entry.pinned,
    held: held.has(entry.id),
  };
  if (kind) row.typeLabel = kind.label;
  if (store) row.fromPlace = store.place;
  return row;
}
