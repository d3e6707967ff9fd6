// Mirrors a fixed set of web-storage keys into one store file. Web storage is what the
// page reads while it starts; the file is the durable copy inside the desktop shell.
import { InvokeError, isDesktopShell, store, type StoreHandle } from '@kestrine/native';
import { readKey, removeKey, writeKey, type KeyValueStorage } from './webStorage';

export const RESTORE_TIMEOUT_MS = 2000;

/**
 * The web-storage key listing a file's keys whose write was queued but had not ended: a
 * reload or quit in that window must not let the file's older value undo the user's choice.
 */
export const unsavedKeysKey = (file: string) => `kestrine_unsaved:${file}`;

type StoreFile = Pick<StoreHandle, 'get' | 'set' | 'save'>;

// Every mirror made: the window's close waits for their queued writes.
const mirrors = new Set<StoreMirror>();

/**
 * Resolves when every mirror's queued writes have run, writes queued by those writes
 * included. The desktop window asks for it before it closes: the process ends right after.
 */
export async function storeWritesSettled(): Promise<void> {
  for (;;) {
    const queues = [...mirrors].map((m) => m.settled());
    await Promise.allSettled(queues);
    if ([...mirrors].every((m, i) => m.settled() === queues[i])) return;
  }
}

export interface StoreMirrorOptions {
  file: string;
  keys: readonly string[];
  label: string;
  /** Seams for tests; the defaults are the page's own. */
  storage?: KeyValueStorage | null;
  openFile?: (file: string) => Promise<StoreFile>;
  inShell?: () => boolean;
  warn?: (...args: unknown[]) => void;
}

export interface StoreMirror {
  save(...keys: string[]): void;
  /**
   * Brings the file's values into web storage; resolves true when it changed web storage
   * within the wait, false otherwise (including after the wait ran out).
   */
  restore(timeoutMs?: number, onChanged?: () => void, extraStep?: () => Promise<boolean>): Promise<boolean>;
  /** Resolves when every queued write has run (tests, shutdown). */
  settled(): Promise<void>;
}

export function createStoreMirror(options: StoreMirrorOptions): StoreMirror {
  const { file, keys, label } = options;
  const storage = options.storage === undefined ? undefined : options.storage;
  const openFile = options.openFile ?? ((f: string) => store.load(f, { autoSave: false }));
  const inShell = options.inShell ?? (() => isDesktopShell());
  const warn = options.warn ?? ((...args: unknown[]) => console.warn(...args));
  const written = new Set<string>();
  let queue: Promise<void> = Promise.resolve();
  // Queued or running write jobs per key; the unsaved list in web storage follows it.
  const inFlight = new Map<string, number>();
  const unsavedKey = unsavedKeysKey(file);

  const read = (key: string) => (storage === undefined ? readKey(key) : readKey(key, storage));
  const write = (key: string, value: string) => (storage === undefined ? writeKey(key, value) : writeKey(key, value, storage));
  const remove = (key: string) => (storage === undefined ? removeKey(key) : removeKey(key, storage));

  function markUnsaved(): void {
    const list = [...new Set([...carried, ...inFlight.keys()])];
    if (list.length === 0) remove(unsavedKey);
    else write(unsavedKey, JSON.stringify(list));
  }

  /** Keys a page that went away had queued and not seen written (only the mirror's own). */
  function leftUnsaved(): Set<string> {
    try {
      const list: unknown = JSON.parse(read(unsavedKey) ?? '[]');
      return new Set(Array.isArray(list) ? list.filter((k): k is string => keys.includes(k)) : []);
    } catch {
      return new Set();
    }
  }
  // Read before this page queues anything of its own; kept listed until the restore answers it.
  const carried = leftUnsaved();

  function enqueueWrite(values: Array<[string, string]>): void {
    if (values.length === 0) return;
    for (const [key] of values) inFlight.set(key, (inFlight.get(key) ?? 0) + 1);
    markUnsaved();
    queue = queue.then(async () => {
      try {
        const handle = await openFile(file);
        for (const [key, value] of values) await handle.set(key, value);
        await handle.save();
      } catch (err) {
        warn(`${label} not saved:`, err);
        // A request cut off on its way (the page reloading or closing cuts off its requests)
        // may or may not have been written: its keys stay listed, and the next start writes
        // web storage's values again. A write the shell refused is not repeated: the next
        // start takes the file's value.
        if (err instanceof InvokeError && (err.kind === 'network' || err.kind === 'reply')) return;
      }
      for (const [key] of values) {
        const left = (inFlight.get(key) ?? 1) - 1;
        if (left > 0) inFlight.set(key, left); else inFlight.delete(key);
      }
      markUnsaved();
    });
  }

  function save(...saveKeys: string[]): void {
    for (const key of saveKeys) written.add(key);
    if (!inShell()) return;
    const values: Array<[string, string]> = [];
    for (const key of saveKeys) {
      const value = read(key);
      if (value !== null) values.push([key, value]);
    }
    enqueueWrite(values);
  }

  async function reconcile(extraStep?: () => Promise<boolean>): Promise<boolean> {
    let changed = false;
    let fileValues: Map<string, string> | null = null;
    try {
      const handle = await openFile(file);
      fileValues = new Map();
      // Asked together: one round trip to the shell rather than one per key.
      const values = await Promise.all(keys.map((key) => handle.get(key)));
      keys.forEach((key, i) => {
        const value = values[i];
        if (typeof value === 'string') fileValues!.set(key, value);
      });
    } catch (err) {
      warn(`${label} not read:`, err);
    }
    if (fileValues) {
      const writeBack: Array<[string, string]> = [];
      const unsaved = new Set(carried);
      carried.clear();
      for (const key of keys) {
        // What the user did since start-up wins over the file.
        if (written.has(key)) continue;
        const current = read(key);
        const stored = fileValues.get(key);
        if (unsaved.has(key) && current !== null) {
          // The last page went away before its write of this key ended: web storage is newer,
          // and the value read may be one the shell holds but never saved, so it is written again.
          writeBack.push([key, current]);
        } else if (stored === undefined) {
          if (current !== null) writeBack.push([key, current]);
        } else if (current !== stored && write(key, stored)) {
          changed = true;
        }
      }
      enqueueWrite(writeBack);
      // The last page's list is answered: from now on it lists this page's writes only.
      if (unsaved.size > 0) markUnsaved();
    }
    if (extraStep) {
      try {
        if (await extraStep()) changed = true;
      } catch (err) {
        warn(`${label} not read:`, err);
      }
    }
    return changed;
  }

  function restore(timeoutMs = RESTORE_TIMEOUT_MS, onChanged?: () => void, extraStep?: () => Promise<boolean>): Promise<boolean> {
    if (!inShell()) return Promise.resolve(false);
    return new Promise((resolve) => {
      let waited = false;
      const timer = setTimeout(() => {
        waited = true;
        resolve(false);
      }, timeoutMs);
      reconcile(extraStep).then((changed) => {
        if (!waited) {
          clearTimeout(timer);
          resolve(changed);
        } else if (changed) {
          onChanged?.();
        }
      });
    });
  }

  const mirror: StoreMirror = { save, restore, settled: () => queue };
  mirrors.add(mirror);
  return mirror;
}
