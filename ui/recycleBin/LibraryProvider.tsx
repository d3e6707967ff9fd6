// The library client and its shared stores for the screens below, and the hooks that
// read the bin and the journal and carry out changes through the client.
import {
  createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode,
} from 'react';
import {
  binEntryMatches, sortBinEntries, toLibraryError, type BinFilter, type LibraryClient, type LibraryError,
  type LibraryEvent, type NameClash, type RecycleEntry,
} from '@kestrine/library';
import { createJournalStore, createTransferStore, type JournalState, type JournalStore, type TransferStore } from './libraryStores';

export interface LibraryContextValue {
  backend: LibraryClient;
  transfers: TransferStore;
  journal: JournalStore;
  toPreviewUrl: (bytes: Uint8Array, type?: string) => string;
  revokePreviewUrl: (url: string) => void;
}

const LibraryContext = createContext<LibraryContextValue | null>(null);

const blobUrl = (bytes: Uint8Array, type?: string) => URL.createObjectURL(new Blob([bytes as BlobPart], type ? { type } : undefined));
const revokeBlobUrl = (url: string) => URL.revokeObjectURL(url);

export interface LibraryProviderProps {
  backend: LibraryClient;
  transfers?: TransferStore;
  toPreviewUrl?: LibraryContextValue['toPreviewUrl'];
  revokePreviewUrl?: LibraryContextValue['revokePreviewUrl'];
  children?: ReactNode;
}

export function LibraryProvider({ backend, transfers, toPreviewUrl = blobUrl, revokePreviewUrl = revokeBlobUrl, children }: LibraryProviderProps) {
  const [journal, setJournal] = useState<JournalStore | null>(null);
  const [ownTransfers] = useState(createTransferStore);
  useEffect(() => {
    const store = createJournalStore(backend);
    setJournal(store);
    return () => store.dispose();
  }, [backend]);
  const value = useMemo<LibraryContextValue | null>(
    () => (journal ? { backend, journal, transfers: transfers ?? ownTransfers, toPreviewUrl, revokePreviewUrl } : null),
    [backend, journal, transfers, ownTransfers, toPreviewUrl, revokePreviewUrl],
  );
  if (!value) return null;
  return <LibraryContext.Provider value={value}>{children}</LibraryContext.Provider>;
}

function useLibraryContext(): LibraryContextValue {
  const value = useContext(LibraryContext);
  if (!value) throw new Error('Library hooks need a <LibraryProvider> above them.');
  return value;
}

export function useLibraryBackend(): LibraryClient {
  return useLibraryContext().backend;
}

export function useJournal(): JournalState {
  const { journal } = useLibraryContext();
  return useSyncExternalStore(journal.subscribe, journal.getState, journal.getState);
}

export interface QueryState<T> {
  data: T;
  loading: boolean;
  error: LibraryError | null;
  refresh: () => Promise<void>;
}

/** Fetches on mount and on the change notices `refreshOn` accepts; only the latest answer is kept. */
export function useLibraryQuery<T>(
  fetch: (backend: LibraryClient) => Promise<T>, initial: T, refreshOn: (event: LibraryEvent) => boolean, deps: readonly unknown[] = [],
): QueryState<T> {
  const backend = useLibraryBackend();
  const [state, setState] = useState<{ data: T; loading: boolean; error: LibraryError | null }>({ data: initial, loading: true, error: null });
  const latest = useRef(0);
  const current = useRef({ fetch, refreshOn, backend });
  current.current = { fetch, refreshOn, backend };

  const refresh = useCallback(async () => {
    const n = ++latest.current;
    setState((s) => (s.loading ? s : { ...s, loading: true }));
    try {
      const data = await current.current.fetch(current.current.backend);
      if (n === latest.current) setState({ data, loading: false, error: null });
    } catch (err) {
      if (n === latest.current) setState((s) => ({ data: s.data, loading: false, error: toLibraryError(err) }));
    }
  }, []);

  useEffect(() => {
    void refresh();
    const unsubscribe = backend.subscribe((event) => {
      if (current.current.refreshOn(event)) void refresh();
    });
    return () => {
      unsubscribe();
      latest.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backend, refresh, ...deps]);

  return { ...state, refresh };
}

const listBin = (backend: LibraryClient) => backend.recycleList();
const onRecycleChanged = (event: LibraryEvent) => event.type === 'recycle-changed';
const NO_ENTRIES: RecycleEntry[] = [];

export function useRecycleBin(filter: BinFilter = {}) {
  const query = useLibraryQuery(listBin, NO_ENTRIES, onRecycleChanged);
  const all = useMemo(() => sortBinEntries(query.data), [query.data]);
  const filterKey = JSON.stringify(filter);
  const data = useMemo(() => {
    const f = JSON.parse(filterKey) as BinFilter;
    return Object.keys(f).length === 0 ? all : all.filter((e) => binEntryMatches(e, f));
  }, [all, filterKey]);
  return { data, all, loading: query.loading, error: query.error, refresh: query.refresh };
}

async function asLibraryError<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (err) {
    throw toLibraryError(err);
  }
}

export function useLibraryActions() {
  const backend = useLibraryBackend();
  return useMemo(() => ({
    rename: (id: string, name: string, onNameClash: NameClash = 'refuse') => asLibraryError(() => backend.renameAsset(id, name, onNameClash)),
    update: (id: string, update: unknown) => asLibraryError(() => backend.updateAsset(id, update)),
    remove: (id: string) => asLibraryError(() => backend.deleteAsset(id)),
    restore: (id: string, onNameClash: NameClash = 'kind-rule') => asLibraryError(() => backend.recycleRestore(id, onNameClash)),
    undoRemove: (entry: Pick<RecycleEntry, 'id' | 'undoToken'>, onNameClash: NameClash = 'kind-rule') => asLibraryError(() => (
      entry.undoToken ? backend.recycleUndoDelete(entry.id, entry.undoToken, onNameClash) : backend.recycleRestore(entry.id, onNameClash)
    )),
    setPinned: (id: string, pinned: boolean) => asLibraryError(() => backend.recyclePin(id, pinned)),
    deleteForGood: (id: string) => asLibraryError(() => backend.recycleDelete(id)),
    emptyBin: (ids: string[]) => asLibraryError(() => backend.recycleEmpty(ids)),
  }), [backend]);
}
