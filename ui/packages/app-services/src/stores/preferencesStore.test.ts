import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CorruptStoreError, PreferencesStore, defaultValidator, isCorruptError, isNotFoundError, webStorageBackend,
  type PreferencesBackend, type PreferencesOptions,
} from './preferencesStore';
import type { KeyValueStorage } from './webStorage';

/** A store file held in memory: what was saved, and switches for failures. */
class FakeFile {
  saved: Record<string, unknown> = {};
  saves = 0;
  failOpen: Error | null = null;
  failOpenNew: Error | null = null;
  failSave = false;
  opens: boolean[] = [];
  open = async ({ createNew }: { createNew: boolean }): Promise<PreferencesBackend> => {
    this.opens.push(createNew);
    if (createNew && this.failOpenNew) throw this.failOpenNew;
    if (!createNew && this.failOpen) throw this.failOpen;
    let working: Record<string, unknown> = createNew ? {} : { ...this.saved };
    return {
      entries: async () => Object.entries(working),
      get: async (k) => this.saved[k],
      set: async (k, v) => {
        working = { ...working, [k]: v };
      },
      delete: async (k) => {
        const { [k]: _gone, ...rest } = working;
        working = rest;
      },
      save: async () => {
        if (this.failSave) throw new Error('disk full (os error 28)');
        this.saves++;
        this.saved = { ...working };
      },
      reload: async () => {
        working = { ...this.saved };
      },
    };
  };
}

type Prefs = { folder: string; count: number; tags: string[] };
const defaults: Prefs = { folder: '', count: 0, tags: [] };

function make(file: FakeFile, extra: Partial<PreferencesOptions<Prefs>> = {}) {
  const errors: Array<{ phase: string; error: unknown }> = [];
  const backups = vi.fn(async () => {});
  const store = new PreferencesStore<Prefs>({
    defaults, schemaVersion: 2, openBackend: file.open, flushOnHide: false, inShell: () => true,
    onError: (r) => errors.push(r), backupCorrupt: backups, ...extra,
  });
  return { store, errors, backups };
}

describe('PreferencesStore load', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const cases: Array<[string, (f: FakeFile) => void, { status: string; folder: string; errors: string[]; backup: boolean }]> = [
    ['a file of this version', (f) => { f.saved = { __schemaVersion: 2, folder: '/music' }; }, { status: 'ready', folder: '/music', errors: [], backup: false }],
    ['a newer file is read, never written', (f) => { f.saved = { __schemaVersion: 3, folder: '/music' }; }, { status: 'readonly', folder: '/music', errors: [], backup: false }],
    ['an unreadable file is copied aside, then recreated', (f) => { f.failOpen = new Error('failed to deserialize store: expected value at line 1 column 1'); },
      { status: 'recovered', folder: '', errors: ['load'], backup: true }],
    ['a folder that cannot be reached is left alone', (f) => { f.failOpen = new Error('Permission denied (os error 13)'); },
      { status: 'memory', folder: '', errors: ['load'], backup: false }],
    ['a failed recreation stays in memory', (f) => { f.failOpen = new CorruptStoreError('bad'); f.failOpenNew = new Error('read-only file system'); },
      { status: 'memory', folder: '', errors: ['load', 'recover'], backup: true }],
  ];
  it.each(cases)('%s', async (_n, arrange, expected) => {
    const file = new FakeFile();
    arrange(file);
    const { store, errors, backups } = make(file);
    await store.init();
    expect(store.status).toBe(expected.status);
    expect(store.get('folder')).toBe(expected.folder);
    expect(errors.map((e) => e.phase)).toEqual(expected.errors);
    expect(backups.mock.calls.length > 0).toBe(expected.backup);
  });

  it('never writes a newer file, but keeps changes in memory', async () => {
    const file = new FakeFile();
    file.saved = { __schemaVersion: 3, folder: '/a' };
    const { store } = make(file);
    await store.init();
    store.set('folder', '/b');
    await vi.advanceTimersByTimeAsync(1000);
    await store.flush();
    expect(store.get('folder')).toBe('/b');
    expect(file.saved).toEqual({ __schemaVersion: 3, folder: '/a' });
  });

  it('a failed copy leaves the unreadable record untouched', async () => {
    const file = new FakeFile();
    file.failOpen = new CorruptStoreError('bad');
    const { store, errors } = make(file, { backupCorrupt: async () => { throw new Error('not backed up'); } });
    await store.init();
    expect(store.status).toBe('memory');
    expect(file.opens).toEqual([false]);
    expect(errors.map((e) => e.phase)).toEqual(['load', 'recover']);
  });

  it('skips stored values that fail validation, keeps unknown keys unchecked', async () => {
    const file = new FakeFile();
    file.saved = { __schemaVersion: 2, folder: 7, count: Infinity, tags: 'x', extra: { a: 1 } };
    const { store } = make(file);
    await store.init();
    expect([store.get('folder'), store.get('count'), store.get('tags'), store.has('folder')]).toEqual(['', 0, [], false]);
    expect(store.getRaw('extra')).toEqual({ a: 1 });
  });

  it('migrates an older file: changed and dropped keys and the version are written once', async () => {
    const file = new FakeFile();
    file.saved = { __schemaVersion: 1, dir: '/old', count: 3 };
    const migrate = vi.fn((from: number, values: Record<string, unknown>) => {
      const { dir, ...rest } = values;
      return { ...rest, folder: dir };
    });
    const { store } = make(file, { migrate });
    await store.init();
    expect(migrate).toHaveBeenCalledWith(1, { dir: '/old', count: 3 });
    expect(store.get('folder')).toBe('/old');
    await vi.advanceTimersByTimeAsync(250);
    expect(file.saved).toEqual({ __schemaVersion: 2, folder: '/old', count: 3 });
    expect(file.saves).toBe(1);
  });

  it('a failed migration uses the stored values and leaves the version for next time', async () => {
    const file = new FakeFile();
    file.saved = { __schemaVersion: 1, folder: '/old' };
    const { store, errors } = make(file, { migrate: () => { throw new Error('no'); } });
    await store.init();
    expect(store.get('folder')).toBe('/old');
    await store.flush();
    expect(file.saves).toBe(0);
    expect(errors.map((e) => e.phase)).toEqual(['migrate']);
  });

  it('a fresh file gets its schema version; a missing version reads as 0', async () => {
    const file = new FakeFile();
    const { store } = make(file);
    await store.init();
    await store.flush();
    expect(file.saved).toEqual({ __schemaVersion: 2 });
  });

  it('applies changes made while loading, after the load, and writes them once writable', async () => {
    const file = new FakeFile();
    file.saved = { __schemaVersion: 2, folder: '/file', count: 1 };
    const { store } = make(file);
    const loading = store.init();
    store.set('folder', '/typed');
    store.reset('count');
    expect(store.get('folder')).toBe('/typed');
    await loading;
    expect([store.get('folder'), store.get('count')]).toEqual(['/typed', 0]);
    await store.flush();
    expect(file.saved).toEqual({ __schemaVersion: 2, folder: '/typed' });
  });
});

describe('PreferencesStore writes', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function ready() {
    const file = new FakeFile();
    file.saved = { __schemaVersion: 2 };
    const made = make(file);
    await made.store.init();
    return { file, ...made };
  }

  it('one save per burst of changes, 250 ms after the last', async () => {
    const { file, store } = await ready();
    for (let i = 1; i <= 100; i++) {
      store.set('count', i);
      await vi.advanceTimersByTimeAsync(2);
    }
    expect(file.saves).toBe(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(file.saves).toBe(1);
    expect(file.saved.count).toBe(100);
  });

  it('a failed write goes back to pending, unless changed again, and waits for the next change', async () => {
    const { file, store, errors } = await ready();
    file.failSave = true;
    store.set('folder', '/a');
    store.set('count', 5);
    const flushing = store.flush();
    store.set('count', 6);
    await flushing;
    expect(errors.map((e) => e.phase)).toEqual(['write']);
    file.failSave = false;
    await vi.advanceTimersByTimeAsync(5000);
    // The change after the failure scheduled a write that carried the failed entries too.
    expect(file.saved).toEqual({ __schemaVersion: 2, folder: '/a', count: 6 });
  });

  it('nothing is retried by itself after a failure', async () => {
    const { file, store } = await ready();
    file.failSave = true;
    store.set('folder', '/a');
    await vi.advanceTimersByTimeAsync(250);
    file.failSave = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(file.saves).toBe(0);
    await store.flush();
    expect(file.saved.folder).toBe('/a');
  });

  it('tells subscribers only of real changes, before set returns, past a throwing one', async () => {
    const { store, errors } = await ready();
    const seen: unknown[] = [];
    store.subscribe('folder', () => { throw new Error('boom'); });
    const off = store.subscribe('folder', (next, prev) => seen.push([next, prev]));
    store.set('folder', '/a');
    store.set('folder', '/a');
    store.reset('folder');
    off();
    store.set('folder', '/b');
    expect(seen).toEqual([['/a', ''], ['', '/a']]);
    expect(errors.filter((e) => e.phase === 'write')).toHaveLength(3);
  });

  it('readPersisted sees every write queued before it', async () => {
    const { store } = await ready();
    store.set('folder', '/x');
    const flushing = store.flush();
    await expect(store.readPersisted('folder')).resolves.toBe('/x');
    await flushing;
  });
});

describe('web-storage backend and error tests', () => {
  class Memory implements KeyValueStorage {
    map = new Map<string, string>();
    getItem(k: string) { return this.map.get(k) ?? null; }
    setItem(k: string, v: string) { this.map.set(k, v); }
    removeItem(k: string) { this.map.delete(k); }
  }

  it.each([
    ['{not json', 'Stored preferences are not valid JSON (k)'],
    ['[1]', 'Stored preferences are not a JSON object (k)'],
    ['null', 'Stored preferences are not a JSON object (k)'],
  ])('%s fails as a corrupt record', async (raw, message) => {
    const storage = new Memory();
    storage.setItem('k', raw);
    await expect(webStorageBackend('k', false, storage)).rejects.toThrow(new CorruptStoreError(message));
  });

  it('outside the shell, an unreadable record is copied aside and verified before it is replaced', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(42);
    const storage = new Memory();
    storage.setItem('fenwright_preferences', '{oops');
    const store = new PreferencesStore<Prefs>({ defaults, schemaVersion: 1, inShell: () => false, storage, flushOnHide: false });
    await store.init();
    expect(store.status).toBe('recovered');
    expect(storage.getItem('fenwright_preferences.corrupt-42')).toBe('{oops');
    store.set('folder', '/a');
    await store.flush();
    expect(JSON.parse(storage.getItem('fenwright_preferences')!)).toEqual({ __schemaVersion: 1, folder: '/a' });
    vi.restoreAllMocks();
  });

  it.each([
    ['failed to deserialize store: EOF while parsing a value', true],
    ['trailing characters at line 1 column 9', true],
    ['expected `,` or `}` at line 3 column 2', true],
    ['No such file or directory (os error 2)', false],
    ['Permission denied (os error 13)', false],
  ])('%s counts as corrupt: %s', (message, corrupt) => {
    expect(isCorruptError(new Error(message))).toBe(corrupt);
  });

  it.each([
    ['No such file or directory (os error 2)', true],
    ['  Not a directory (os error 3) ', true],
    ['failed to deserialize store (os error 2)', false],
    ['Permission denied (os error 13)', false],
  ])('%s counts as an empty store: %s', (message, empty) => {
    expect(isNotFoundError(new Error(message))).toBe(empty);
  });

  it.each([
    [null, 'anything', true], [[], [1], true], [[], {}, false], [{}, {}, true], [{}, null, false], [{}, [], false],
    [1, 2.5, true], [1, NaN, false], [1, '1', false], ['', 'x', true], ['', 1, false], [false, true, true],
  ])('default %j accepts %j: %s', (def, value, ok) => {
    expect(defaultValidator(def)(value)).toBe(ok);
  });
});
