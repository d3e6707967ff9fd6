// The shell's key-value store plugin. A file is loaded into a resource id; values are
// JSON. Every writer calls `save` itself after its `set` calls.
import { invoke } from '../invoke';

export interface StoreOptions {
  defaults?: Record<string, unknown>;
  autoSave?: boolean | number;
  createNew?: boolean;
}

export interface StoreHandle {
  readonly file: string;
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  entries<T = unknown>(): Promise<Array<[string, T]>>;
  reload(): Promise<void>;
  save(): Promise<void>;
  close(): Promise<void>;
}

function handle(file: string, rid: number): StoreHandle {
  return {
    file,
    async get<T>(key: string) {
      const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid, key });
      return exists ? value : undefined;
    },
    async set(key, value) {
      await invoke('plugin:store|set', { rid, key, value });
    },
    delete: (key) => invoke<boolean>('plugin:store|delete', { rid, key }),
    entries: <T>() => invoke<Array<[string, T]>>('plugin:store|entries', { rid }),
    async reload() {
      await invoke('plugin:store|reload', { rid });
    },
    async save() {
      await invoke('plugin:store|save', { rid });
    },
    async close() {
      await invoke('plugin:resources|close', { rid });
    },
  };
}

export const store = {
  /** Opens a store file by its bare name (kept in the per-user data folder). */
  async load(file: string, options: StoreOptions = {}): Promise<StoreHandle> {
    const rid = await invoke<number>('plugin:store|load', { path: file, options });
    return handle(file, rid);
  },
};
