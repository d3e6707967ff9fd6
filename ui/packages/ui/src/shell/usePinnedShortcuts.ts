// The pinned-shortcut store: which destinations the tab bar keeps, one list per key in
// local storage. A stale or damaged record never shows phantom tabs or breaks the page.
import { useCallback, useEffect, useMemo, useState } from 'react';

export interface PinnedShortcutsOptions {
  storageKey: string;
  defaultPinnedIds: readonly string[];
  renamedIds?: Readonly<Record<string, string>>;
  slotCount?: number;
  availableIds: readonly string[];
  selectableIds?: readonly string[];
}

export interface PinnedShortcuts {
  pinnedIds: string[];
  setPinnedIds: (ids: readonly string[]) => void;
  resetPinnedIds: () => void;
}

const rename = (ids: readonly string[], renamed: Readonly<Record<string, string>> = {}) =>
  ids.map((id) => (Object.prototype.hasOwnProperty.call(renamed, id) ? renamed[id] : id));

export function normalisePinnedIds(ids: readonly string[], o: Omit<PinnedShortcutsOptions, 'storageKey'>): string[] {
  const slots = o.slotCount ?? 4;
  const available = new Set(o.availableIds);
  const selectable = o.selectableIds ?? o.availableIds;
  const out: string[] = [];
  for (const id of rename(ids, o.renamedIds)) if (available.has(id) && !out.includes(id)) out.push(id);
  const selectableSet = new Set(selectable);
  for (const id of [...rename(o.defaultPinnedIds, o.renamedIds).filter((i) => selectableSet.has(i)), ...selectable]) {
    if (out.length >= slots) break;
    if (available.has(id) && !out.includes(id)) out.push(id);
  }
  return out.slice(0, Math.min(slots, available.size));
}

/** The stored list: an array of ids, or a record holding one; null when nothing valid is stored. */
export function parseStoredPins(text: string | null): string[] | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const list = Array.isArray(value) ? value : value && typeof value === 'object' && Array.isArray((value as { pinnedIds?: unknown }).pinnedIds) ? (value as { pinnedIds: unknown[] }).pinnedIds : null;
  return list ? list.filter((x): x is string => typeof x === 'string') : null;
}

function readStored(key: string): string[] | null {
  try {
    return parseStoredPins(localStorage.getItem(key));
  } catch {
    return null;
  }
}

function writeStored(key: string, ids: readonly string[]): void {
  try {
    localStorage.setItem(key, JSON.stringify({ version: 1, pinnedIds: ids }));
  } catch {
    // The pins still hold for this run.
  }
}

export function usePinnedShortcuts(options: PinnedShortcutsOptions): PinnedShortcuts {
  const { storageKey, defaultPinnedIds, renamedIds, slotCount, availableIds, selectableIds } = options;
  const [raw, setRaw] = useState<readonly string[]>(() => readStored(storageKey) ?? defaultPinnedIds);
  // A new key (another device's set) starts from its own stored list.
  useEffect(() => setRaw(readStored(storageKey) ?? defaultPinnedIds), [storageKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const norm = useCallback((ids: readonly string[]) => normalisePinnedIds(ids, { defaultPinnedIds, renamedIds, slotCount, availableIds, selectableIds }),
    [defaultPinnedIds, renamedIds, slotCount, availableIds, selectableIds]);
  const pinnedIds = useMemo(() => norm(raw), [norm, raw]);
  const setPinnedIds = useCallback((ids: readonly string[]) => {
    const next = norm(ids);
    setRaw(next);
    writeStored(storageKey, next);
  }, [norm, storageKey]);
  const resetPinnedIds = useCallback(() => setPinnedIds(defaultPinnedIds), [setPinnedIds, defaultPinnedIds]);
  return { pinnedIds, setPinnedIds, resetPinnedIds };
}
