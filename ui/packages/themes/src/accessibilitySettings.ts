// The user's accessibility settings in web storage: colour-blind palette, text size and
// reduced motion. Storage that fails never stops the interface: reads fall back to the
// defaults, and a write that fails keeps its value for this page as a pending override.
import { Listeners } from '@kestrine/listeners';

export type ColorblindMode = 'default' | 'protanopia' | 'deuteranopia' | 'tritanopia' | 'high-contrast';
export type ReduceMotion = 'on' | 'system';

export interface AccessibilitySettings {
  colorblindMode: ColorblindMode;
  fontScale: number;
  reduceMotion: ReduceMotion;
}

export const DEFAULT_ACCESSIBILITY_SETTINGS: AccessibilitySettings = Object.freeze({ colorblindMode: 'default', fontScale: 1, reduceMotion: 'system' });

export const COLORBLIND_MODES: readonly ColorblindMode[] = ['default', 'protanopia', 'deuteranopia', 'tritanopia', 'high-contrast'];
export const FONT_SCALE_MIN = 0.85;
export const FONT_SCALE_MAX = 1.5;

type Field = keyof AccessibilitySettings;

export function readColorblindMode(text: string | null): ColorblindMode {
  return COLORBLIND_MODES.includes(text as ColorblindMode) ? (text as ColorblindMode) : 'default';
}

export function readFontScale(text: string | null): number {
  if (text === null || text.trim() === '') return 1;
  const n = Number(text);
  return Number.isFinite(n) && n >= FONT_SCALE_MIN && n <= FONT_SCALE_MAX ? n : 1;
}

export function readReduceMotion(text: string | null): ReduceMotion {
  return text === 'on' ? 'on' : 'system';
}

export function clampFontScale(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, value));
}

/** The root element's reduced-motion mark: present only while "on" is asked for. */
export function applyReduceMotion(value: ReduceMotion): void {
  if (typeof document === 'undefined') return;
  if (value === 'on') document.documentElement.setAttribute('data-reduce-motion', 'on');
  else document.documentElement.removeAttribute('data-reduce-motion');
}

interface Override {
  value: AccessibilitySettings[Field];
  stored: string | null | undefined; // the key's stored text when the write failed (undefined: unreadable)
}

const SAVE_LABEL: Record<Field, string> = { colorblindMode: 'colour-blind mode', fontScale: 'font scale', reduceMotion: 'Reduce Motion' };

export class AccessibilitySettingsStore {
  readonly keys: Readonly<Record<Field, string>>;
  private readonly givenStorage: Storage | undefined;
  private overrides = new Map<Field, Override>();
  private readonly listeners = new Listeners();
  private snapshot: AccessibilitySettings | null = null;

  constructor({ keyPrefix, storage }: { keyPrefix: string; storage?: Storage }) {
    this.keys = Object.freeze({ colorblindMode: `${keyPrefix}colorblind_mode`, fontScale: `${keyPrefix}font_scale`, reduceMotion: `${keyPrefix}reduce_motion` });
    this.givenStorage = storage;
  }

  // Reaching local storage can itself throw (storage switched off), so it is looked up late.
  private get storage(): Storage {
    return this.givenStorage ?? window.localStorage;
  }

  private fieldOf(key: string): Field | undefined {
    return (Object.keys(this.keys) as Field[]).find((f) => this.keys[f] === key);
  }

  private storedText(field: Field): string | null | undefined {
    try {
      return this.storage.getItem(this.keys[field]);
    } catch {
      return undefined;
    }
  }

  /** The stored settings, validated, with any pending override laid over them. */
  load(): AccessibilitySettings {
    let settings: AccessibilitySettings;
    let raw: Record<Field, string | null> | null = null;
    try {
      const s = this.storage;
      raw = { colorblindMode: s.getItem(this.keys.colorblindMode), fontScale: s.getItem(this.keys.fontScale), reduceMotion: s.getItem(this.keys.reduceMotion) };
      settings = { colorblindMode: readColorblindMode(raw.colorblindMode), fontScale: readFontScale(raw.fontScale), reduceMotion: readReduceMotion(raw.reduceMotion) };
    } catch (error) {
      console.error('Failed to load accessibility settings:', error);
      settings = { ...DEFAULT_ACCESSIBILITY_SETTINGS };
    }
    for (const [field, o] of [...this.overrides]) {
      // Once the stored text moves on (another window wrote it), the override has served its turn.
      if (raw && o.stored !== undefined && raw[field] !== o.stored) this.overrides.delete(field);
      else (settings as unknown as Record<Field, unknown>)[field] = o.value;
    }
    return settings;
  }

  private save<F extends Field>(field: F, value: AccessibilitySettings[F], text: string): void {
    try {
      this.storage.setItem(this.keys[field], text);
      this.overrides.delete(field);
    } catch (error) {
      console.error(`Failed to save ${SAVE_LABEL[field]}:`, error);
      this.overrides.set(field, { value, stored: this.storedText(field) });
    }
    if (field === 'reduceMotion') applyReduceMotion(value as ReduceMotion);
    this.changed();
  }

  saveColorblindMode(mode: ColorblindMode): void {
    const value = readColorblindMode(mode);
    this.save('colorblindMode', value, value);
  }

  saveFontScale(scale: number): void {
    const value = clampFontScale(scale);
    this.save('fontScale', value, String(value));
  }

  saveReduceMotion(value: ReduceMotion): void {
    const v = readReduceMotion(value);
    this.save('reduceMotion', v, v);
  }

  reset(): void {
    try {
      for (const key of Object.values(this.keys)) this.storage.removeItem(key);
    } catch (error) {
      console.error('Failed to reset accessibility settings:', error);
    }
    this.overrides.clear();
    applyReduceMotion('system');
    this.changed();
  }

  private readonly onStorage = (e: StorageEvent): void => {
    if (e.key === null) this.overrides.clear();
    else {
      const field = this.fieldOf(e.key);
      if (!field) return;
      this.overrides.delete(field);
    }
    this.snapshot = null;
    applyReduceMotion(this.getSnapshot().reduceMotion);
    this.notify();
  };

  subscribe(listener: () => void): () => void {
    if (this.listeners.size === 0 && typeof window !== 'undefined') window.addEventListener('storage', this.onStorage);
    const remove = this.listeners.add(listener);
    return () => {
      remove();
      if (this.listeners.size === 0 && typeof window !== 'undefined') window.removeEventListener('storage', this.onStorage);
    };
  }

  /** Cached until the next change; the same object while all three values are equal. */
  getSnapshot = (): AccessibilitySettings => {
    if (this.snapshot) return this.snapshot;
    const next = this.load();
    const prev = this.lastSnapshot;
    this.snapshot = prev && prev.colorblindMode === next.colorblindMode && prev.fontScale === next.fontScale && prev.reduceMotion === next.reduceMotion ? prev : next;
    this.lastSnapshot = this.snapshot;
    return this.snapshot;
  };

  private lastSnapshot: AccessibilitySettings | null = null;

  private changed(): void {
    this.snapshot = null;
    this.notify();
  }

  private notify(): void {
    this.listeners.notify();
  }
}
