// Which theme is active: read once from storage, followed across windows through the
// storage event, and marked on the body before paint.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { DEFAULT_THEME_ID, getTheme, prepareThemeList } from './themes';
import { applyBodyClass } from './apply';
import type { Theme } from './types';

export const THEME_STORAGE_KEY = 'kestrine_theme';
export const THEME_CHANGED_EVENT = 'theme-changed';

export interface ThemeContextValue {
  activeTheme: Theme;
  setThemeId: (id: string) => void;
  availableThemes: readonly Theme[];
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export interface ThemeContextProviderProps {
  storageKey: string;
  defaultThemeId?: string;
  /** Defaults to local storage, which also brings changes made in another window. */
  storage?: Storage;
  children?: ReactNode;
}

function readSelection(storage: Storage | undefined, key: string): string | null {
  try {
    return (storage ?? window.localStorage).getItem(key);
  } catch {
    return null;
  }
}

export function ThemeContextProvider({ storageKey, defaultThemeId = DEFAULT_THEME_ID, storage, children }: ThemeContextProviderProps) {
  const [selection, setSelection] = useState(() => readSelection(storage, storageKey) ?? defaultThemeId);
  const activeTheme = getTheme(selection, defaultThemeId);

  const setThemeId = useCallback((id: string) => {
    setSelection(id);
    try {
      (storage ?? window.localStorage).setItem(storageKey, id);
    } catch {
      // The choice still holds for this page.
    }
    window.dispatchEvent(new Event(THEME_CHANGED_EVENT));
  }, [storage, storageKey]);

  useEffect(() => {
    if (storage) return undefined;
    const onStorage = (e: StorageEvent) => {
      if (e.key === storageKey && e.newValue) setSelection(e.newValue);
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [storage, storageKey]);

  useLayoutEffect(() => {
    applyBodyClass(document.body, activeTheme);
  }, [activeTheme]);

  // The whole list is prepared only when something reads it (the picker), not at start.
  const value = useMemo(() => ({
    activeTheme,
    setThemeId,
    get availableThemes() {
      return prepareThemeList();
    },
  }), [activeTheme, setThemeId]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeContextProvider');
  return value;
}
