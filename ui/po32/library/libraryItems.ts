// The Library's operations for a screen: saves from the Studio, loads into it, edits,
// duplicates and deletes with Undo; every operation reads the list again.
import { Versioned } from '@kestrine/native';
import { useEffect, useRef, useSyncExternalStore } from 'react';
import type { AppItemEntry, RecycleEntry } from '@kestrine/library';
import { describeFailure, failureTexts } from '@kestrine/app-services';
import {
  binLibraryItem, getLibraryItem, listLiveItems, newLibraryItem, newRecordId, onLibraryChanged, putLibraryItem, restoreLibraryItem,
  type LibraryEntry, type LibraryItem, type LibraryItemType,
} from './libraryRecords';
import { NO_FILTERS, libraryView, nextSort, readSort, writeSort, type LibraryFilters, type SortField } from './libraryQuery';
import type { StudioController } from '../studio/studioController';
import { copyParams, copyPattern, copySound } from '../studio/studioModel';

type Studio = Pick<StudioController<unknown>,
  'kit' | 'voiceNames' | 'instrument' | 'morph' | 'currentPattern' | 'tempo' | 'swing' | 'getSnapshot' | 'loadSnapshot' | 'loadKit'
  | 'loadVoiceIntoSelected' | 'loadLanePatternIntoCurrent' | 'loadPatternIntoCurrent'>;

// The list as last read in this page: a new visit shows it at once while it is read again.
let lastRead: LibraryEntry[] | null = null;

export class LibraryItems extends Versioned {
  /** The list: each record without its data. */
  items: LibraryEntry[] = lastRead ?? [];
  loading = lastRead === null;
  loadError: string | null = null;
  filters: LibraryFilters = { ...NO_FILTERS };
  sort = readSort();
  page = 1;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly studio: Studio, private readonly now: () => number = Date.now) {
    super();
  }


  attach(): () => void {
    this.unsubscribe = onLibraryChanged(() => void this.reload());
    // A list read before is shown first; reading it again waits until that has been drawn,
    // so its thousands of entries don't hold up the first frame.
    let frame = 0;
    if (this.loading) void this.reload();
    else frame = requestAnimationFrame(() => { frame = 0; setTimeout(() => { if (this.unsubscribe) void this.reload(); }); });
    return () => {
      if (frame) cancelAnimationFrame(frame);
      this.unsubscribe?.();
      this.unsubscribe = null;
    };
  }

  private viewCache: { key: unknown[]; view: ReturnType<typeof libraryView> } | null = null;

  /** What the page shows; worked out again only when the list, filters, sort or page change. */
  get view() {
    const key = [this.items, this.filters, this.sort, this.page];
    if (!this.viewCache || key.some((k, i) => k !== this.viewCache!.key[i])) {
      this.viewCache = { key, view: libraryView(this.items, this.filters, this.sort, this.page) };
    }
    return this.viewCache.view;
  }

  async reload(): Promise<void> {
    try {
      this.items = await listLiveItems();
      lastRead = this.items;
      this.loadError = null;
    } catch (error) {
      lastRead = null;
      this.loadError = describeFailure('library-load', error, failureTexts.libraryLoad);
    }
    this.loading = false;
    this.page = this.view.page;
    this.changed();
  }

  setFilters(change: Partial<LibraryFilters>): void {
    this.filters = { ...this.filters, ...change };
    this.page = this.view.page;
    this.changed();
  }

  sortBy(field: SortField): void {
    this.sort = nextSort(this.sort, field);
    writeSort(this.sort);
    this.changed();
  }

  setPage(page: number): void {
    this.page = page;
    this.page = this.view.page;
    this.changed();
  }

  /** The whole record of a list entry, read when the item is used; none once it is gone. */
  async full(entry: LibraryEntry): Promise<LibraryItem | null> {
    return (await getLibraryItem(entry.id)) ?? null;
  }

  async save(name: string, type: LibraryItemType, data: unknown): Promise<LibraryItem> {
    const item = newLibraryItem(name, type, data, this.now());
    await putLibraryItem(item);
    await this.reload();
    return item;
  }

  saveCurrentKit(name: string) {
    return this.save(name, 'kit', { instruments: this.studio.kit.map(copySound), names: [...this.studio.voiceNames] });
  }

  saveCurrentVoice(name: string) {
    const sound = this.studio.instrument;
    return this.save(name, 'voice', { left: copyParams(sound.left), right: copyParams(sound.right), morph: this.studio.morph });
  }

  saveCurrentPattern(name: string) {
    const p = copyPattern(this.studio.currentPattern);
    return this.save(name, 'pattern', { lanes: p.lanes, accents: p.accents, tempo: this.studio.tempo, swing: this.studio.swing });
  }

  saveCurrentSnapshot(name: string) {
    return this.save(name, 'snapshot', this.studio.getSnapshot());
  }

  load(item: LibraryItem): void {
    const d = (item.data ?? {}) as Record<string, unknown>;
    switch (item.type) {
      case 'snapshot':
        this.studio.loadSnapshot(item.data, { quiet: true });
        break;
      case 'kit':
        this.studio.loadKit((d.instruments as never) ?? [], (d.names as unknown[]) ?? []);
        break;
      case 'voice':
        this.studio.loadVoiceIntoSelected(d.left as never, d.right as never, item.name, d.morph as number);
        break;
      case 'pattern':
        if (Array.isArray(d.lanes)) this.studio.loadLanePatternIntoCurrent(d.lanes, d.accents, d.tempo as number, d.swing as number);
        else this.studio.loadPatternIntoCurrent(d.grid ?? [], d.accents, d.tempo as number, d.swing as number);
        break;
    }
  }

  private async update(entry: LibraryEntry, change: Partial<LibraryItem>): Promise<void> {
    // The stored record, so its data is kept; one removed meanwhile stays removed.
    const item = await this.full(entry);
    if (item) await putLibraryItem({ ...item, ...change, modifiedAt: this.now() });
    await this.reload();
  }

  toggleFavorite(item: LibraryEntry) {
    return this.update(item, { favorite: !item.favorite });
  }

  rename(item: LibraryEntry, name: string) {
    return this.update(item, { name: name.trim() || item.name });
  }

  setTags(item: LibraryEntry, tags: string[]) {
    return this.update(item, { tags: [...tags] });
  }

  async duplicate(entry: LibraryEntry): Promise<LibraryItem> {
    const item = await this.full(entry);
    if (!item) throw new Error('the item is no longer in the Library');
    const now = this.now();
    const { restoredBy: _r, deletedAt: _d, ...rest } = item;
    const copy: LibraryItem = { ...rest, id: newRecordId(), name: `${item.name} copy`, createdAt: now, modifiedAt: now };
    await putLibraryItem(copy);
    await this.reload();
    return copy;
  }

  async remove(id: string): Promise<{ item: LibraryItem; entry: RecycleEntry } | null> {
    try {
      return await binLibraryItem(id);
    } finally {
      await this.reload();
    }
  }

  async undoRemove({ entry }: { entry: RecycleEntry }): Promise<void> {
    await restoreLibraryItem(entry as AppItemEntry, entry.undoToken);
    await this.reload();
  }
}

/** One per screen that shows the Library. */
export function useLibraryItems(studio: Studio): LibraryItems {
  const ref = useRef<LibraryItems | null>(null);
  ref.current ??= new LibraryItems(studio);
  const model = ref.current;
  useSyncExternalStore(model.subscribe, model.getVersion, model.getVersion);
  useEffect(() => model.attach(), [model]);
  return model;
}
