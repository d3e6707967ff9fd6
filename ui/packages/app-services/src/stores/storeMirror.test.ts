import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStoreMirror, unsavedKeysKey, type StoreMirrorOptions } from './storeMirror';
import type { KeyValueStorage } from './webStorage';
import { InvokeError } from '@kestrine/native';

class MemoryStorage implements KeyValueStorage {
  map = new Map<string, string>();
  failWrites = false;
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { if (this.failWrites) throw new Error('quota'); this.map.set(k, v); }
  removeItem(k: string) { this.map.delete(k); }
}

/** A store file with optional delay and failures. */
class FakeFile {
  values = new Map<string, unknown>();
  saved = new Map<string, unknown>();
  delayMs = 0;
  failLoad = false;
  /** true: the shell refuses the save; an error: the save fails with it. */
  failSave: boolean | Error = false;
  /** The page went away mid-write: the job never ends, at the open or at the save. */
  hang: 'open' | 'save' | null = null;
  /** The shell answers reads with values set but never saved (one process, a reloaded page). */
  readsUnsaved = false;
  saves = 0;
  open = async () => {
    if (this.hang === 'open') await new Promise(() => {});
    if (this.delayMs) await new Promise((r) => setTimeout(r, this.delayMs));
    if (this.failLoad) throw new Error('no store plugin');
    return {
      get: async <T>(k: string) => (this.readsUnsaved && this.values.has(k) ? this.values.get(k) : this.saved.get(k)) as T | undefined,
      set: async (k: string, v: unknown) => { this.values.set(k, v); },
      save: async () => {
        if (this.hang === 'save') await new Promise(() => {});
        if (this.failSave) throw this.failSave instanceof Error ? this.failSave : new InvokeError('plugin:store|save', 'command', 'disk full', 400, 'disk full');
        this.saves++;
        this.saved = new Map([...this.saved, ...this.values]);
      },
    };
  };
}

const KEYS = ['po_my_devices', 'po_active_device'];

function setup(overrides: Partial<StoreMirrorOptions> = {}) {
  const storage = new MemoryStorage();
  const file = new FakeFile();
  const warn = vi.fn();
  const mirror = createStoreMirror({
    file: 'devices.dat', keys: KEYS, label: 'device choice', storage, openFile: file.open, inShell: () => true, warn, ...overrides,
  });
  return { storage, file, warn, mirror };
}

describe('StoreMirror', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes web-storage values into a missing file and reports no change', async () => {
    const { storage, file, mirror } = setup();
    storage.map.set('po_active_device', 'po33');
    await expect(mirror.restore()).resolves.toBe(false);
    await mirror.settled();
    expect(Object.fromEntries(file.saved)).toEqual({ po_active_device: 'po33' });
  });

  it('restores every key from the file when web storage was cleared', async () => {
    const { storage, file, mirror } = setup();
    file.saved.set('po_my_devices', '["po32","po33"]');
    file.saved.set('po_active_device', 'po33');
    await expect(mirror.restore()).resolves.toBe(true);
    expect(Object.fromEntries(storage.map)).toEqual({ po_my_devices: '["po32","po33"]', po_active_device: 'po33' });
  });

  it.each([
    ['a number', 3],
    ['an object', { a: 1 }],
    ['null', null],
  ])('ignores a file value that is %s, as if missing', async (_n, value) => {
    const { storage, file, mirror } = setup();
    file.saved.set('po_active_device', value);
    storage.map.set('po_active_device', 'po32');
    await expect(mirror.restore()).resolves.toBe(false);
    await mirror.settled();
    expect(file.saved.get('po_active_device')).toBe('po32');
  });

  it('keeps a key the user changed during a slow restore, and reports the rest late', async () => {
    const { storage, file, mirror } = setup();
    file.delayMs = 3000;
    file.saved.set('po_active_device', 'po32');
    file.saved.set('po_my_devices', '["po32","po33"]');
    const onChanged = vi.fn();
    const restored = mirror.restore(2000, onChanged);
    await vi.advanceTimersByTimeAsync(2000);
    await expect(restored).resolves.toBe(false);
    storage.map.set('po_active_device', 'po33');
    mirror.save('po_active_device');
    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(storage.map.get('po_active_device')).toBe('po33');
    expect(storage.map.get('po_my_devices')).toBe('["po32","po33"]');
    expect(onChanged).toHaveBeenCalledTimes(1);
    await mirror.settled();
    expect(file.saved.get('po_active_device')).toBe('po33');
  });

  it('calls nothing late when a slow restore changed nothing', async () => {
    const { file, mirror } = setup();
    file.delayMs = 5000;
    const onChanged = vi.fn();
    const restored = mirror.restore(2000, onChanged);
    await vi.advanceTimersByTimeAsync(6000);
    await expect(restored).resolves.toBe(false);
    expect(onChanged).not.toHaveBeenCalled();
  });

  it('does not repeat a failed write: the next start takes the older file value', async () => {
    const first = setup();
    first.file.saved.set('po_active_device', 'po32');
    first.storage.map.set('po_active_device', 'po33');
    first.file.failSave = true;
    first.mirror.save('po_active_device');
    await first.mirror.settled();
    expect(first.warn).toHaveBeenCalledWith('device choice not saved:', expect.any(Error));
    expect(first.storage.map.has(unsavedKeysKey('devices.dat'))).toBe(false);
    first.file.failSave = false;
    // Next start: a fresh mirror over the same storage and file.
    const next = createStoreMirror({ file: 'devices.dat', keys: KEYS, label: 'device choice', storage: first.storage, openFile: first.file.open, inShell: () => true, warn: vi.fn() });
    await expect(next.restore()).resolves.toBe(true);
    expect(first.storage.map.get('po_active_device')).toBe('po32');
  });

  it.each([
    ['before the file opened', 'open' as const],
    ['after the shell took the value, before it was saved', 'save' as const],
    ['that cut off the save request', 'cut' as const],
  ])('a reload %s keeps the newer web-storage values, writes them to the file and clears the list', async (_when, how) => {
    const first = setup();
    first.file.readsUnsaved = true;
    first.file.saved.set('po_my_devices', '["po32","po33"]');
    first.file.saved.set('po_active_device', 'po33');
    // Two separate writes: the list landed, the active device was still on its way.
    first.storage.map.set('po_my_devices', '["po32"]');
    first.mirror.save('po_my_devices');
    await first.mirror.settled();
    if (how === 'cut') {
      // The going page's request fails as it goes; that is no failed write.
      first.file.failSave = new InvokeError('plugin:store|save', 'network', 'Load failed');
    } else {
      first.file.hang = how;
    }
    first.storage.map.set('po_active_device', 'po32');
    first.mirror.save('po_active_device');
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(first.storage.map.get(unsavedKeysKey('devices.dat'))!)).toEqual(['po_active_device']);
    first.file.hang = null;
    first.file.failSave = false;
    const next = createStoreMirror({ file: 'devices.dat', keys: KEYS, label: 'device choice', storage: first.storage, openFile: first.file.open, inShell: () => true, warn: vi.fn() });
    await expect(next.restore()).resolves.toBe(false);
    await next.settled();
    expect(Object.fromEntries(first.storage.map)).toEqual({ po_my_devices: '["po32"]', po_active_device: 'po32' });
    expect(Object.fromEntries(first.file.saved)).toEqual({ po_my_devices: '["po32"]', po_active_device: 'po32' });
  });

  it('a key left unsaved stays listed through a save made during the next start\'s wait', async () => {
    const { storage, file } = setup();
    file.saved.set('po_active_device', 'po33');
    storage.map.set('po_active_device', 'po32');
    storage.map.set(unsavedKeysKey('devices.dat'), JSON.stringify(['po_active_device', 'not_mine']));
    file.delayMs = 3000;
    const next = createStoreMirror({ file: 'devices.dat', keys: KEYS, label: 'device choice', storage, openFile: file.open, inShell: () => true, warn: vi.fn() });
    const restored = next.restore(2000);
    storage.map.set('po_my_devices', '["po32"]');
    next.save('po_my_devices');
    expect(JSON.parse(storage.map.get(unsavedKeysKey('devices.dat'))!).sort()).toEqual(['po_active_device', 'po_my_devices']);
    await vi.advanceTimersByTimeAsync(10000);
    await restored;
    await next.settled();
    expect(storage.map.get('po_active_device')).toBe('po32');
    expect(file.saved.get('po_active_device')).toBe('po32');
    expect(storage.map.has(unsavedKeysKey('devices.dat'))).toBe(false);
  });

  it('keeps going when the file cannot be read: warns, no change, extra step still runs', async () => {
    const { file, warn, mirror } = setup();
    file.failLoad = true;
    const extra = vi.fn(async () => true);
    await expect(mirror.restore(2000, undefined, extra)).resolves.toBe(true);
    expect(warn).toHaveBeenCalledWith('device choice not read:', expect.any(Error));
    expect(extra).toHaveBeenCalled();
  });

  it('counts a failing extra step as no change', async () => {
    const { warn, mirror } = setup();
    await expect(mirror.restore(2000, undefined, async () => { throw new Error('x'); })).resolves.toBe(false);
    expect(warn).toHaveBeenCalledWith('device choice not read:', expect.any(Error));
  });

  it('ignores a failing web-storage write', async () => {
    const { storage, file, mirror } = setup();
    storage.failWrites = true;
    file.saved.set('po_active_device', 'po33');
    await expect(mirror.restore()).resolves.toBe(false);
  });

  it('keeps writes in order and skips keys without a value', async () => {
    const { storage, file, mirror } = setup();
    storage.map.set('po_active_device', 'po32');
    mirror.save('po_active_device', 'po_my_devices');
    storage.map.set('po_active_device', 'po33');
    mirror.save('po_active_device');
    mirror.save('po_my_devices');
    await mirror.settled();
    expect(file.saves).toBe(2);
    expect(Object.fromEntries(file.saved)).toEqual({ po_active_device: 'po33' });
  });

  it('does nothing with files outside the shell', async () => {
    const { storage, file, mirror } = setup({ inShell: () => false });
    file.saved.set('po_active_device', 'po33');
    storage.map.set('po_active_device', 'po32');
    mirror.save('po_active_device');
    await expect(mirror.restore()).resolves.toBe(false);
    await mirror.settled();
    expect(storage.map.get('po_active_device')).toBe('po32');
    expect(file.saves).toBe(0);
  });
});

describe('storeWritesSettled', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("resolves once every mirror's queued writes have run, one queued just before it and one queued while it waits", async () => {
    // A registry of its own: the mirrors above include some whose writes never end.
    vi.resetModules();
    const { createStoreMirror: create, storeWritesSettled } = await import('./storeMirror');
    const make = (name: string, delayMs: number) => {
      const storage = new MemoryStorage();
      const file = new FakeFile();
      file.delayMs = delayMs;
      const mirror = create({ file: name, keys: KEYS, label: name, storage, openFile: file.open, inShell: () => true, warn: vi.fn() });
      return { storage, file, mirror };
    };
    const devices = make('devices.dat', 50);
    const other = make('other.dat', 50);
    make('idle.dat', 0);
    devices.storage.map.set('po_my_devices', '["po32"]');
    devices.mirror.save('po_my_devices');
    await vi.advanceTimersByTimeAsync(30);
    other.storage.map.set('po_active_device', 'po33');
    other.mirror.save('po_active_device');
    let done = false;
    const settled = storeWritesSettled().then(() => { done = true; });

    await vi.advanceTimersByTimeAsync(30);
    expect(devices.file.saves).toBe(1);
    devices.storage.map.set('po_my_devices', '["po32","po35"]');
    devices.mirror.save('po_my_devices');
    await vi.advanceTimersByTimeAsync(30);
    expect(other.file.saves).toBe(1);
    expect(done).toBe(false);

    await vi.advanceTimersByTimeAsync(30);
    await settled;
    expect(Object.fromEntries(devices.file.saved)).toEqual({ po_my_devices: '["po32","po35"]' });
  });
});
