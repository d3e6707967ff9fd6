// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AccessibilitySettingsStore, DEFAULT_ACCESSIBILITY_SETTINGS } from './accessibilitySettings';

/** Web storage that can be told to fail. */
class FlakyStorage implements Storage {
  data = new Map<string, string>();
  failReads = false;
  failWrites = false;
  get length() { return this.data.size; }
  key(i: number) { return [...this.data.keys()][i] ?? null; }
  getItem(k: string) { if (this.failReads) throw new Error('read refused'); return this.data.get(k) ?? null; }
  setItem(k: string, v: string) { if (this.failWrites) throw new Error('quota'); this.data.set(k, v); }
  removeItem(k: string) { if (this.failWrites) throw new Error('quota'); this.data.delete(k); }
  clear() { this.data.clear(); }
}

const P = 'wrenfield_';
function make(seed: Record<string, string> = {}) {
  const storage = new FlakyStorage();
  for (const [k, v] of Object.entries(seed)) storage.data.set(P + k, v);
  return { storage, store: new AccessibilitySettingsStore({ keyPrefix: P, storage }) };
}

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('data-reduce-motion');
});

describe('loading', () => {
  it('names its three keys from the prefix', () => {
    expect(make().store.keys).toEqual({ colorblindMode: 'wrenfield_colorblind_mode', fontScale: 'wrenfield_font_scale', reduceMotion: 'wrenfield_reduce_motion' });
  });

  // stored texts, loaded settings
  it.each([
    [{}, DEFAULT_ACCESSIBILITY_SETTINGS],
    [{ colorblind_mode: 'tritanopia', font_scale: '1.25', reduce_motion: 'on' }, { colorblindMode: 'tritanopia', fontScale: 1.25, reduceMotion: 'on' }],
    [{ colorblind_mode: 'Protanopia' }, DEFAULT_ACCESSIBILITY_SETTINGS], // wrong case
    [{ font_scale: '2' }, DEFAULT_ACCESSIBILITY_SETTINGS],
    [{ font_scale: 'abc' }, DEFAULT_ACCESSIBILITY_SETTINGS],
    [{ font_scale: '' }, DEFAULT_ACCESSIBILITY_SETTINGS],
    [{ font_scale: '0.85' }, { ...DEFAULT_ACCESSIBILITY_SETTINGS, fontScale: 0.85 }],
    [{ reduce_motion: 'ON' }, DEFAULT_ACCESSIBILITY_SETTINGS],
  ])('%j loads as %j', (seed, expected) => {
    expect(make(seed as Record<string, string>).store.load()).toEqual(expected);
  });

  it('gives the defaults with a log line when storage cannot be read', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { storage, store } = make({ font_scale: '1.5' });
    storage.failReads = true;
    expect(store.load()).toEqual(DEFAULT_ACCESSIBILITY_SETTINGS);
    expect(err).toHaveBeenCalledWith('Failed to load accessibility settings:', expect.any(Error));
  });
});

describe('saving', () => {
  // value saved, stored text
  it.each([[2, '1.5'], [0.5, '0.85'], [1.25, '1.25'], [1, '1']])('font scale %s is stored as "%s"', (value, text) => {
    const { storage, store } = make();
    store.saveFontScale(value);
    expect(storage.data.get('wrenfield_font_scale')).toBe(text);
  });

  it('notifies once per save, and keeps one snapshot object while nothing changes', () => {
    const { store } = make();
    const heard = vi.fn();
    const off = store.subscribe(heard);
    const first = store.getSnapshot();
    expect(store.getSnapshot()).toBe(first);
    store.saveColorblindMode('default');
    expect(heard).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot()).toBe(first); // same values: same object
    store.saveColorblindMode('high-contrast');
    expect(store.getSnapshot()).not.toBe(first);
    expect(store.getSnapshot().colorblindMode).toBe('high-contrast');
    off();
  });

  // setting, save, log line
  it.each([
    ['colour-blind mode', (s: AccessibilitySettingsStore) => s.saveColorblindMode('deuteranopia'), { colorblindMode: 'deuteranopia' }],
    ['font scale', (s: AccessibilitySettingsStore) => s.saveFontScale(1.25), { fontScale: 1.25 }],
    ['Reduce Motion', (s: AccessibilitySettingsStore) => s.saveReduceMotion('on'), { reduceMotion: 'on' }],
  ])('a failed save of %s logs and holds as a pending override', (label, save, shown) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { storage, store } = make();
    storage.failWrites = true;
    save(store);
    expect(err).toHaveBeenCalledWith(`Failed to save ${label}:`, expect.any(Error));
    expect(store.getSnapshot()).toEqual({ ...DEFAULT_ACCESSIBILITY_SETTINGS, ...shown });
    expect(store.load()).toEqual({ ...DEFAULT_ACCESSIBILITY_SETTINGS, ...shown });
  });

  it('drops an override once the stored text changes, or on a later successful save', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { storage, store } = make({ font_scale: '1' });
    storage.failWrites = true;
    store.saveFontScale(1.5);
    expect(store.load().fontScale).toBe(1.5);
    storage.data.set('wrenfield_font_scale', '1.25'); // another window wrote it
    expect(store.load().fontScale).toBe(1.25);
    storage.failWrites = true;
    store.saveColorblindMode('tritanopia');
    storage.failWrites = false;
    store.saveColorblindMode('protanopia');
    storage.data.set('wrenfield_colorblind_mode', 'protanopia');
    expect(store.getSnapshot().colorblindMode).toBe('protanopia');
  });

  it('a storage event for one of its keys drops that override and sets the root attribute', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = new FlakyStorage();
    const store = new AccessibilitySettingsStore({ keyPrefix: P, storage });
    const heard = vi.fn();
    const off = store.subscribe(heard);
    storage.failWrites = true;
    store.saveReduceMotion('on');
    expect(document.documentElement.getAttribute('data-reduce-motion')).toBe('on');
    window.dispatchEvent(new StorageEvent('storage', { key: 'unrelated' }));
    expect(heard).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new StorageEvent('storage', { key: 'wrenfield_reduce_motion' }));
    expect(heard).toHaveBeenCalledTimes(2);
    expect(store.getSnapshot().reduceMotion).toBe('system');
    expect(document.documentElement.hasAttribute('data-reduce-motion')).toBe(false);
    off();
    window.dispatchEvent(new StorageEvent('storage', { key: null }));
    expect(heard).toHaveBeenCalledTimes(2); // no listener left, no window listener either
  });

  it('reset removes the keys, the overrides and the root attribute, and logs a failure', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { storage, store } = make({ colorblind_mode: 'tritanopia', reduce_motion: 'on' });
    store.saveReduceMotion('on');
    store.reset();
    expect(storage.data.size).toBe(0);
    expect(document.documentElement.hasAttribute('data-reduce-motion')).toBe(false);
    storage.failWrites = true;
    store.saveFontScale(1.5);
    store.reset();
    expect(err).toHaveBeenCalledWith('Failed to reset accessibility settings:', expect.any(Error));
    expect(store.getSnapshot()).toEqual(DEFAULT_ACCESSIBILITY_SETTINGS);
  });
});
