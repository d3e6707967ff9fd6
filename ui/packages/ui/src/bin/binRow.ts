// The Recycle Bin list's row model and the texts drawn from it.
import { binExpiryDate, binExpiryText, fillText, formatBytes, type LibraryTexts } from '../status/libraryTexts';

export interface BinRow {
  id: string;
  name: string;
  family: string;
  typeLabel?: string;
  fromDevice?: string;
  fromPlace?: string;
  restoresTo: string;
  daysLeft: number;
  expiresAt: number;
  pinned: boolean;
  held: boolean;
  rowSize?: number;
  restoreOff?: string;
}

// A model name such as "PO-33" must not break at its hyphen.
const MODEL_HYPHEN = /(?<![A-Za-z0-9])([A-Z]{1,4})-(?=[A-Z0-9])/g;

/** Puts a non-breaking hyphen (U+2011) into model prefixes. */
export function keepModelTogether(text: string): string {
  return text.replace(MODEL_HYPHEN, '$1\u2011');
}

/** The type label and the size, for the line under the name. */
export function secondaryLine(row: BinRow): string {
  const parts: string[] = [];
  if (row.typeLabel) parts.push(row.typeLabel);
  if (row.rowSize !== undefined) parts.push(formatBytes(row.rowSize));
  return parts.join(', ');
}

/** The table's From cell. */
export function fromCell(texts: LibraryTexts, row: BinRow): string {
  if (row.fromDevice) return keepModelTogether(fillText(texts['bin.from.device'], { device: row.fromDevice }));
  if (row.fromPlace) return keepModelTogether(row.fromPlace);
  return texts['bin.from.library'];
}

/** The list's origin line. */
export function originLine(texts: LibraryTexts, row: BinRow): string {
  if (row.fromDevice) return keepModelTogether(fillText(texts['bin.from.deviceLong'], { device: row.fromDevice }));
  if (row.fromPlace) return keepModelTogether(fillText(texts['bin.from.place'], { place: row.fromPlace }));
  return texts['bin.from.library'];
}

/** The list's "Restores to" line, left out when it would repeat the origin. */
export function restoresLine(texts: LibraryTexts, row: BinRow): string | undefined {
  if (!row.fromDevice && row.fromPlace === row.restoresTo) return undefined;
  return keepModelTogether(fillText(texts['bin.restoresTo.line'], { place: row.restoresTo }));
}

export function expiryOf(texts: LibraryTexts, row: BinRow): { text: string; soon: boolean } {
  return binExpiryText(texts, row);
}

/** "Expires on {date}", except for pinned and held rows. */
export function expiryTooltip(texts: LibraryTexts, row: BinRow): string | undefined {
  if (row.pinned || row.held) return undefined;
  return binExpiryDate(texts, row.expiresAt);
}

/** Why Restore is off, or nothing. */
export function restoreOffReason(texts: LibraryTexts, row: BinRow): string | undefined {
  if (row.held) return texts['bin.restore.held'];
  return row.restoreOff;
}

/** Ids Empty Bin would delete: rows neither pinned nor held. */
export function emptyBinIds(rows: readonly BinRow[]): string[] {
  return rows.filter((r) => !r.pinned && !r.held).map((r) => r.id);
}

/** The empty-bin question: the count to delete, then the pinned rows that stay. */
export function emptyBinLines(texts: LibraryTexts, rows: readonly BinRow[]): string[] {
  const count = emptyBinIds(rows).length;
  const lines = [count === 1 ? texts['bin.confirmEmpty.one'] : fillText(texts['bin.confirmEmpty.many'], { count })];
  const pinned = rows.filter((r) => r.pinned && !r.held).length;
  if (pinned > 0) {
    lines.push(pinned === 1 ? texts['bin.confirmEmpty.pinnedOne'] : fillText(texts['bin.confirmEmpty.pinnedMany'], { count: pinned }));
  }
  return lines;
}

/** "3 items, 1.2 MB in total.", or the count alone when there are no bytes; nothing for none. */
export function sizeLine(texts: LibraryTexts, totalCount: number, totalBytes: number): string | undefined {
  if (totalCount <= 0) return undefined;
  const one = totalCount === 1;
  if (totalBytes > 0) {
    return fillText(one ? texts['bin.size.one'] : texts['bin.size'], { count: totalCount, size: formatBytes(totalBytes) });
  }
  return fillText(one ? texts['bin.count.one'] : texts['bin.count'], { count: totalCount });
}
