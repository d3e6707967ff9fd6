import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { MantineProvider, createTheme, type CSSVariablesResolver } from '@mantine/core';
import { getTheme } from './themes';
import { applyBodyClass } from './apply';
import type { Theme } from './types';

export const THEME_STORAGE_KEY = 'kestrine_theme';

interface ThemeChoice {
  theme: Theme;
  setThemeId: (id: string) => void;
}

const ThemeChoiceContext = createContext<ThemeChoice | null>(null);

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/**
 * The active theme through the component library: its settings, its token maps for both
 * schemes, the forced scheme of fixed themes and the body class.
 */
export function ThemeProvider({ children, storageKey = THEME_STORAGE_KEY }: { children: ReactNode; storageKey?: string }) {
  const [themeId, setId] = useState<string | null>(() => readStored(storageKey));
  const theme = getTheme(themeId);
  const setThemeId = useCallback((id: string) => {
    setId(id);
    try {
      localStorage.setItem(storageKey, id);
    } catch {
      // The choice still holds for this run.
    }
    window.dispatchEvent(new Event('theme-changed'));
  }, [storageKey]);
  const mantineTheme = useMemo(() => createTheme(theme.theme), [theme]);
  const resolver = useCallback<CSSVariablesResolver>(() => ({
    variables: theme.cssVariables.variables,
    light: theme.cssVariables.light,
    dark: theme.cssVariables.dark,
  }), [theme]);
  useEffect(() => {
    applyBodyClass(document.body, theme);
  }, [theme]);
  const forced = theme.metadata.colorScheme === 'auto' ? undefined : theme.metadata.colorScheme;
  const value = useMemo(() => ({ theme, setThemeId }), [theme, setThemeId]);
  return (
    <ThemeChoiceContext.Provider value={value}>
      <MantineProvider theme={mantineTheme} cssVariablesResolver={resolver} forceColorScheme={forced} defaultColorScheme="dark">
        {children}
      </MantineProvider>
    </ThemeChoiceContext.Provider>
  );
}

export function useThemeChoice(): ThemeChoice {
  const value = useContext(ThemeChoiceContext);
  if (!value) throw new Error('useThemeChoice needs a ThemeProvider');
  return value;
}
