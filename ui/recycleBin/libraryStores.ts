// The two small stores the library screens share: the journal, kept fresh from change
// notices, and the progress of transfers by operation id.
import { Listeners } from '@kestrine/native';
import { needsAttention, toLibraryError, type LibraryClient, type LibraryError, type Op } from '@kestrine/library';

export interface JournalState {
  ops: Op[];
  attention: Op[];
  loading: boolean;
  error: LibraryError | null;
}

export interface JournalStore {
  getState(): JournalState;
  subscribe(listener: () => void): () => void;
  load(): Promise<void>;
  dispose(): void;
}

/** Newest first; operations made in the same millisecond by id. */
export function sortOps(ops: readonly Op[]): Op[] {
  return [...ops].sort((a, b) => b.createdAt - a.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function createJournalStore(client: Pick<LibraryClient, 'journalList' | 'subscribe'>): JournalStore {
  let state: JournalState = { ops: [], attention: [], loading: true, error: null };
  const listeners = new Listeners();
  // Each load takes a number; only the latest one may store its answer.
  let latest = 0;

  const set = (next: JournalState) => {
    state = next;
    listeners.notify();
  };

  async function load(): Promise<void> {
    const n = ++latest;
    if (!state.loading) set({ ...state, loading: true });
    try {
      const ops = sortOps(await client.journalList(false));
      if (n !== latest) return;
      set({ ops, attention: ops.filter(needsAttention), loading: false, error: null });
    } catch (err) {
      if (n !== latest) return;
      set({ ...state, loading: false, error: toLibraryError(err) });
    }
  }

  const unsubscribe = client.subscribe((event) => {
    if (event.type === 'journal-changed') void load();
  });
  void load();

  return {
    getState: () => state,
    subscribe(listener) {
      return listeners.add(listener);
    },
    load,
    dispose() {
      latest++;
      unsubscribe();
      listeners.clear();
    },
  };
}

export interface TransferProgress {
  done: number;
  total: number;
  label: string;
}

export interface TransferStore {
  get(opId: string): TransferProgress | undefined;
  set(opId: string, progress: TransferProgress): void;
  remove(opId: string): void;
  subscribe(opId: string, listener: () => void): () => void;
  subscribeAll(listener: () => void): () => void;
}

export function createTransferStore(): TransferStore {
  const values = new Map<string, TransferProgress>();
  const byId = new Map<string, Listeners>();
  const all = new Listeners();

  const tell = (opId: string) => {
    byId.get(opId)?.notify();
    all.notify();
  };

  return {
    get: (opId) => values.get(opId),
    set(opId, progress) {
      const now = values.get(opId);
      if (now && now.done === progress.done && now.total === progress.total && now.label === progress.label) return;
      values.set(opId, { ...progress });
      tell(opId);
    },
    remove(opId) {
      if (values.delete(opId)) tell(opId);
    },
    subscribe(opId, listener) {
      let set = byId.get(opId);
      if (!set) byId.set(opId, (set = new Listeners()));
      const remove = set.add(listener);
      return () => {
        remove();
        // A removal called again must not drop the set a later listener of the op is in.
        if (set.size === 0 && byId.get(opId) === set) byId.delete(opId);
      };
    },
    subscribeAll(listener) {
      return all.add(listener);
    },
  };
}
