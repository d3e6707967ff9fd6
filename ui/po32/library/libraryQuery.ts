// What the Library page shows: filters, order, pages, and the sort it remembers.
import type { LibraryEntry as LibraryItem, LibraryItemType } from './libraryRecords';

export interface LibraryFilters {
  search: string;
  type: 'all' | LibraryItemType;
  favoritesOnly: boolean;
  tags: string[];
}

export type SortField = 'name' | 'modifiedAt';

export interface LibrarySort {
  field: SortField;
  direction: 'asc' | 'desc';
}

export const PAGE_SIZE = 10;
export const SORT_KEY = 'po32-library-sort';
export const DEFAULT_SORT: LibrarySort = { field: 'modifiedAt', direction: 'desc' };
export const NO_FILTERS: LibraryFilters = { search: '', type: 'all', favoritesOnly: false, tags: [] };

export function filterItems(items: readonly LibraryItem[], filters: LibraryFilters): LibraryItem[] {
  const search = filters.search.trim().toLowerCase();
  return items.filter((item) => {
    if (filters.type !== 'all' && item.type !== filters.type) return false;
    const tags = item.tags ?? [];
    if (!filters.tags.every((t) => tags.includes(t))) return false;
    if (filters.favoritesOnly && !item.favorite) return false;
    if (!search) return true;
    return item.name.toLowerCase().includes(search) || tags.some((t) => t.toLowerCase().includes(search));
  });
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** A new sorted list; the sort is stable. */
export function sortItems(items: readonly LibraryItem[], sort: LibrarySort): LibraryItem[] {
  const sign = sort.direction === 'asc' ? 1 : -1;
  const compare = sort.field === 'name'
    ? (a: LibraryItem, b: LibraryItem) => collator.compare(a.name, b.name)
    : (a: LibraryItem, b: LibraryItem) => a.modifiedAt - b.modifiedAt;
  return [...items].sort((a, b) => sign * compare(a, b));
}

/** The field in use flips its direction; another field sorts ascending. */
export function nextSort(sort: LibrarySort, field: SortField): LibrarySort {
  if (sort.field === field) return { field, direction: sort.direction === 'asc' ? 'desc' : 'asc' };
  return { field, direction: 'asc' };
}

export function readSort(storage: Pick<Storage, 'getItem'> | null = safeStorage()): LibrarySort {
  try {
    const value = JSON.parse(storage?.getItem(SORT_KEY) ?? 'null') as Partial<LibrarySort> | null;
    if (value && (value.field === 'name' || value.field === 'modifiedAt') && (value.direction === 'asc' || value.direction === 'desc')) {
      return { field: value.field, direction: value.direction };
    }
  } catch {
    // An unreadable sort gives the default.
  }
  return { ...DEFAULT_SORT };
}

export function writeSort(sort: LibrarySort, storage: Pick<Storage, 'setItem'> | null = safeStorage()): void {
  try {
    storage?.setItem(SORT_KEY, JSON.stringify(sort));
  } catch {
    // Kept for this run only.
  }
}

function safeStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function allTags(items: readonly LibraryItem[]): string[] {
  return [...new Set(items.flatMap((i) => i.tags ?? []))].sort((a, b) => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0));
}

export const totalPages = (count: number) => Math.max(1, Math.ceil(count / PAGE_SIZE));

/** A page beyond the last moves to the last. */
export function clampPage(page: number, count: number): number {
  return Math.min(Math.max(1, Math.floor(page) || 1), totalPages(count));
}

export function pageItems<T>(items: readonly T[], page: number): T[] {
  const p = clampPage(page, items.length);
  return items.slice((p - 1) * PAGE_SIZE, p * PAGE_SIZE);
}

/** Everything the page shows for the state. */
export function libraryView(items: readonly LibraryItem[], filters: LibraryFilters, sort: LibrarySort, page: number) {
  const shown = sortItems(filterItems(items, filters), sort);
  const current = clampPage(page, shown.length);
  let tags: string[] | null = null;
  return {
    shown, page: current, totalPages: totalPages(shown.length), pageItems: pageItems(shown, current),
    // Read only where tags are offered (the Filters popover, Edit Tags).
    get allTags() { return (tags ??= allTags(items)); },
  };
}
