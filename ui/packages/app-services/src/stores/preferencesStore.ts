// A versioned settings store over one store file (or one web-storage entry outside the
// desktop shell): defaults and validation, "__schemaVersion" beside the values, batched
// writes, and a file that cannot be read is copied aside before anything replaces it.
import { invoke, isDesktopShell, store as storePlugin, BaseDirectory } from '@kestrine/native';
import { readKey, writeKey, type KeyValueStorage } from './webStorage';

export const SCHEMA_VERSION_KEY = '__schemaVersion';
export const DEFAULT_PREFERENCES_FILE = 'preferences.dat';
export const DEFAULT_PREFERENCES_WEB_KEY = 'fenwright_preferences';

export type PreferencesStatus = 'loading' | 'ready' | 'recovered' | 'memory' | 'readonly';
export type PreferencesPhase = 'load' | 'recover' | 'migrate' | 'write';
type Values = Record<string, unknown>;

export class CorruptStoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CorruptStoreError';
  }
}

/** What the store needs of a file or a web-storage entry. */
export interface PreferencesBackend {
  entries(): Promise<Array<[string, unknown]>>;
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
  /** Reads the persisted copy again (store files only). */
  reload?(): Promise<void>;
}

export interface BackupTarget {
  filename: string;
  webStorageKey: string;
  desktop: boolean;
}

export interface PreferencesOptions<D extends Values> {
  defaults: D;
  schemaVersion: number;
  filename?: string;
  storedKeys?: Partial<Record<keyof D & string, string>>;
  migrate?: (fromVersion: number, values: Values) => Values;
  validate?: Partial<Record<keyof D & string, (value: unknown) => boolean>>;
  debounceMs?: number;
  flushOnHide?: boolean;
  onError?: (report: { phase: PreferencesPhase; error: unknown }) => void;
  isCorrupt?: (error: unknown) => boolean;
  backupCorrupt?: (target: BackupTarget) => Promise<void>;
  webStorageKey?: string;
  openBackend?: (request: { createNew: boolean }) => Promise<PreferencesBackend>;
  /** Seams for tests. */
  inShell?: () => boolean;
  storage?: KeyValueStorage | null;
}

const CORRUPT_WORDS = /json|parse|deserial|eof while|trailing characters|syntax|corrupt/i;
const EXPECTED_AT = /expected .* at line \d+ column \d+/i;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Tells an unreadable record from a missing or unreachable one. */
export function isCorruptError(error: unknown): boolean {
  if (error instanceof CorruptStoreError) return true;
  const text = messageOf(error);
  return CORRUPT_WORDS.test(text) || EXPECTED_AT.test(text);
}

/** "(os error 2)" or "(os error 3)" at the end: nothing there yet, which is an empty store. */
export function isNotFoundError(error: unknown): boolean {
  const text = messageOf(error).trim();
  return /\(os error [23]\)$/.test(text) && !/deserial/i.test(text);
}

function isPlainObject(value: unknown): value is Values {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The type rule: the stored value must have the default's shape. */
export function defaultValidator(defaultValue: unknown): (value: unknown) => boolean {
  if (defaultValue === null || defaultValue === undefined) return () => true;
  if (Array.isArray(defaultValue)) return (v) => Array.isArray(v);
  if (isPlainObject(defaultValue)) return (v) => isPlainObject(v);
  if (typeof defaultValue === 'number') return (v) => typeof v === 'number' && Number.isFinite(v);
  const type = typeof defaultValue;
  return (v) => typeof v === type;
}

export function storeFileBackend(filename: string, createNew: boolean): Promise<PreferencesBackend> {
  return (async () => {
    const handle = await storePlugin.load(filename, { defaults: {}, autoSave: false, createNew });
    if (!createNew) {
      try {
        await handle.reload();
      } catch (error) {
        if (!isNotFoundError(error)) {
          await handle.close().catch(() => {});
          throw error;
        }
      }
    }
    return {
      entries: () => handle.entries(),
      get: (key) => handle.get(key),
      set: (key, value) => handle.set(key, value),
      delete: async (key) => {
        await handle.delete(key);
      },
      save: () => handle.save(),
      reload: () => handle.reload(),
    };
  })();
}

function safeStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function webStorageBackend(key: string, createNew: boolean, storage: KeyValueStorage | null = safeStorage()): Promise<PreferencesBackend> {
  return (async () => {
    let values: Values = {};
    if (!createNew) {
      const raw = storage ? storage.getItem(key) : null;
      if (raw !== null) {
        let parsed: unknown;
        try {
          parsed = JSON.parse(raw);
        } catch {
          throw new CorruptStoreError(`Stored preferences are not valid JSON (${key})`);
        }
        if (!isPlainObject(parsed)) throw new CorruptStoreError(`Stored preferences are not a JSON object (${key})`);
        values = parsed;
      }
    }
    return {
      entries: async () => Object.entries(values),
      get: async (k) => values[k],
      set: async (k, v) => {
        values = { ...values, [k]: v };
      },
      delete: async (k) => {
        const { [k]: _gone, ...rest } = values;
        values = rest;
      },
      save: async () => {
        if (!storage) throw new Error('web storage is not available');
        storage.setItem(key, JSON.stringify(values));
      },
    };
  })();
}

/** Copies an unreadable record aside as "<name>.corrupt-<ms>" before it is replaced. */
export async function defaultBackupCorrupt(target: BackupTarget, storage: KeyValueStorage | null = safeStorage()): Promise<void> {
  const ms = Date.now();
  if (target.desktop) {
    // The granted permissions leave this command out; no store of ours relies on it.
    await invoke('plugin:fs|copy_file', {
      fromPath: target.filename,
      toPath: `${target.filename}.corrupt-${ms}`,
      options: { fromPathBaseDir: BaseDirectory.AppData, toPathBaseDir: BaseDirectory.AppData },
    });
    return;
  }
  const raw = readKey(target.webStorageKey, storage);
  const copyKey = `${target.webStorageKey}.corrupt-${ms}`;
  writeKey(copyKey, raw ?? '', storage);
  if (readKey(copyKey, storage) !== (raw ?? '')) throw new Error('Backup did not verify');
}

interface PendingWrite {
  value: unknown;
  remove: boolean;
}

type Listener = (next: unknown, previous: unknown) => void;

export class PreferencesStore<D extends Values = Values> {
  private readonly options: PreferencesOptions<D>;
  private readonly values = new Map<string, unknown>();
  private readonly pending = new Map<string, PendingWrite>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly loadingOps: Array<{ key: string; write: PendingWrite }> = [];
  private readonly validators = new Map<string, (value: unknown) => boolean>();
  private readonly logicalOf = new Map<string, string>();
  private backend: PreferencesBackend | null = null;
  private currentStatus: PreferencesStatus = 'loading';
  private writable = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private loadPromise: Promise<void> | null = null;

  constructor(options: PreferencesOptions<D>) {
    this.options = options;
    for (const key of Object.keys(options.defaults)) {
      const stored = this.storedKey(key);
      this.logicalOf.set(stored, key);
      this.validators.set(stored, options.validate?.[key as keyof D & string] ?? defaultValidator(options.defaults[key]));
    }
  }

  get status(): PreferencesStatus {
    return this.currentStatus;
  }

  storedKey(key: string): string {
    return this.options.storedKeys?.[key as keyof D & string] ?? key;
  }

  init(): Promise<void> {
    if (!this.loadPromise) {
      this.loadPromise = this.load().catch((error) => {
        this.report('load', error);
        this.backend = null;
        this.writable = false;
        this.currentStatus = 'memory';
      }).finally(() => {
        if (this.currentStatus === 'loading') {
          this.currentStatus = 'memory';
          this.writable = false;
        }
        if (this.options.flushOnHide ?? true) this.watchHide();
      });
    }
    return this.loadPromise;
  }

  get<K extends keyof D & string>(key: K): D[K] {
    const stored = this.storedKey(key);
    return (this.values.has(stored) ? this.values.get(stored) : this.options.defaults[key]) as D[K];
  }

  has(key: keyof D & string): boolean {
    return this.values.has(this.storedKey(key));
  }

  set<K extends keyof D & string>(key: K, value: D[K]): void {
    this.change(this.storedKey(key), { value, remove: false });
  }

  reset(key: keyof D & string): void {
    this.change(this.storedKey(key), { value: undefined, remove: true });
  }

  getRaw(storedKey: string): unknown {
    return this.values.get(storedKey);
  }

  setRaw(storedKey: string, value: unknown): void {
    this.change(storedKey, { value, remove: false });
  }

  removeRaw(storedKey: string): void {
    this.change(storedKey, { value: undefined, remove: true });
  }

  subscribe(key: string, listener: Listener): () => void {
    const stored = this.storedKey(key);
    let set = this.listeners.get(stored);
    if (!set) this.listeners.set(stored, (set = new Set()));
    set.add(listener);
    return () => {
      set!.delete(listener);
    };
  }

  /** Writes pending changes now; resolves when that write has run. */
  async flush(): Promise<void> {
    if (this.loadPromise && this.currentStatus === 'loading') await this.loadPromise;
    this.writeNow();
    await this.chain;
  }

  /** The value in the file, read after every write queued before this call. */
  readPersisted(storedKey: string): Promise<unknown> {
    const read = this.chain.then(async () => {
      const backend = this.backend;
      if (!backend) return undefined;
      if (this.inShell() && backend.reload) await backend.reload();
      return backend.get(storedKey);
    });
    this.chain = read.catch(() => {});
    return read;
  }

  private inShell(): boolean {
    return (this.options.inShell ?? (() => isDesktopShell()))();
  }

  private report(phase: PreferencesPhase, error: unknown): void {
    try {
      this.options.onError?.({ phase, error });
    } catch {
      // A reporter that fails must not take the store down with it.
    }
  }

  private open(createNew: boolean): Promise<PreferencesBackend> {
    if (this.options.openBackend) return this.options.openBackend({ createNew });
    if (this.inShell()) return storeFileBackend(this.options.filename ?? DEFAULT_PREFERENCES_FILE, createNew);
    return webStorageBackend(this.options.webStorageKey ?? DEFAULT_PREFERENCES_WEB_KEY, createNew, this.options.storage === undefined ? safeStorage() : this.options.storage);
  }

  private async load(): Promise<void> {
    let entries: Array<[string, unknown]> = [];
    let status: PreferencesStatus;
    try {
      const backend = await this.open(false);
      entries = await backend.entries();
      this.backend = backend;
      status = 'ready';
    } catch (error) {
      this.report('load', error);
      this.backend = null;
      entries = [];
      status = 'memory';
      const corrupt = (this.options.isCorrupt ?? isCorruptError)(error);
      if (corrupt) {
        try {
          const target: BackupTarget = {
            filename: this.options.filename ?? DEFAULT_PREFERENCES_FILE,
            webStorageKey: this.options.webStorageKey ?? DEFAULT_PREFERENCES_WEB_KEY,
            desktop: this.inShell(),
          };
          if (this.options.backupCorrupt) await this.options.backupCorrupt(target);
          else await defaultBackupCorrupt(target, this.options.storage === undefined ? safeStorage() : this.options.storage);
          const backend = await this.open(true);
          entries = await backend.entries();
          this.backend = backend;
          status = 'recovered';
        } catch (recoverError) {
          this.report('recover', recoverError);
          this.backend = null;
          entries = [];
          status = 'memory';
        }
      }
    }

    this.writable = this.backend !== null;
    const stored = new Map(entries);
    const rawVersion = stored.get(SCHEMA_VERSION_KEY);
    const storedVersion = typeof rawVersion === 'number' && Number.isFinite(rawVersion) ? rawVersion : 0;
    const { schemaVersion, migrate } = this.options;
    if (storedVersion > schemaVersion) {
      // Written by a newer build: read it, never change it.
      this.writable = false;
      if (status === 'ready') status = 'readonly';
    }

    const before: Values = {};
    for (const [k, v] of stored) if (k !== SCHEMA_VERSION_KEY) before[k] = v;
    let after = before;
    const migrationDue = !!migrate && storedVersion < schemaVersion && stored.size > 0;
    let migrated = false;
    if (migrationDue) {
      try {
        after = migrate!(storedVersion, { ...before });
        migrated = true;
      } catch (error) {
        this.report('migrate', error);
        after = before;
      }
    }

    this.values.clear();
    for (const [k, v] of Object.entries(after)) {
      const validator = this.validators.get(k);
      if (validator && !validator(v)) continue;
      this.values.set(k, v);
    }

    if (this.writable) {
      if (migrated) {
        for (const [k, v] of Object.entries(after)) if (before[k] !== v || !(k in before)) this.pending.set(k, { value: v, remove: false });
        for (const k of Object.keys(before)) if (!(k in after)) this.pending.set(k, { value: undefined, remove: true });
      }
      if (storedVersion < schemaVersion && (!migrationDue || migrated)) {
        this.pending.set(SCHEMA_VERSION_KEY, { value: schemaVersion, remove: false });
      }
    }

    this.currentStatus = status;
    for (const op of this.loadingOps.splice(0)) {
      if (op.write.remove) this.values.delete(op.key);
      else this.values.set(op.key, op.write.value);
      if (this.writable) this.pending.set(op.key, op.write);
    }
    if (this.pending.size > 0) this.schedule();
  }

  private effective(stored: string): unknown {
    if (this.values.has(stored)) return this.values.get(stored);
    const logical = this.logicalOf.get(stored);
    return logical === undefined ? undefined : this.options.defaults[logical];
  }

  private change(stored: string, write: PendingWrite): void {
    const previous = this.effective(stored);
    if (write.remove) this.values.delete(stored);
    else this.values.set(stored, write.value);
    if (this.currentStatus === 'loading') {
      this.loadingOps.push({ key: stored, write });
    } else if (this.writable) {
      this.pending.set(stored, write);
      this.schedule();
    }
    const next = this.effective(stored);
    if (next === previous) return;
    for (const listener of [...(this.listeners.get(stored) ?? [])]) {
      try {
        listener(next, previous);
      } catch (error) {
        this.report('write', error);
      }
    }
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.writeNow();
    }, this.options.debounceMs ?? 250);
  }

  private writeNow(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.pending.size === 0 || !this.writable || !this.backend) return;
    const batch = new Map(this.pending);
    this.pending.clear();
    const backend = this.backend;
    this.chain = this.chain.then(async () => {
      try {
        for (const [key, write] of batch) {
          if (write.remove) await backend.delete(key);
          else await backend.set(key, write.value);
        }
        await backend.save();
      } catch (error) {
        // Back to pending unless changed again since; nothing retries before the next change.
        for (const [key, write] of batch) if (!this.pending.has(key)) this.pending.set(key, write);
        this.report('write', error);
      }
    });
  }

  private watchHide(): void {
    if (typeof document === 'undefined' || typeof window === 'undefined') return;
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') this.writeNow();
    });
    window.addEventListener('pagehide', () => this.writeNow());
  }
}
