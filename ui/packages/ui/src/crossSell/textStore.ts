// Counters kept as text under prefixed keys: in a store file of the shell (each write
// saves the file), or in local storage without the shell.
import { store, type StoreHandle } from '@kestrine/native';

export interface TextStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
}

export function nativeTextStore(file: string): TextStore {
  let handle: Promise<StoreHandle> | null = null;
  const open = () => {
    if (!handle) {
      handle = store.load(file, { autoSave: false });
      handle.catch(() => {
        handle = null;
      });
    }
    return handle;
  };
  return {
    async get(key) {
      const value = await (await open()).get(key);
      return value === undefined || value === null ? null : String(value);
    },
    async set(key, value) {
      const h = await open();
      await h.set(key, value);
      await h.save();
    },
  };
}

export function webTextStore(storage: () => Storage | undefined = () => globalThis.localStorage): TextStore {
  const local = () => {
    const s = storage();
    if (!s) throw new Error('localStorage is unavailable');
    return s;
  };
  return {
    get: async (key) => local().getItem(key),
    set: async (key, value) => local().setItem(key, value),
  };
}

/** A stored count: its decimal value when that is a whole number above 0, else 0. */
export function readCount(text: string | null): number {
  if (text === null || !/^\s*\d+(\.\d*)?\s*$/.test(text)) return 0;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

/** A stored time in ms; not finite or not above 0 counts as absent. */
export function readTime(text: string | null): number | null {
  if (text === null || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}
