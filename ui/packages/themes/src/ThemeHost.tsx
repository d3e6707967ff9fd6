// Applies the active theme to the component library and the document, with the user's
// light-or-dark choice, colour-blind palette and text size.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { MantineProvider, localStorageColorSchemeManager, type CSSVariablesResolver, type MantineThemeOverride } from '@mantine/core';
import { notifications, notificationsStore, type NotificationData } from '@mantine/notifications';
import { useTheme } from './ThemeContext';
import { colorblindVariant } from './colorblind';
import { mergeComponents, type ComponentSettings } from './componentMerge';
import { sliderSettings } from './bindings';
import type { AccessibilitySettings, AccessibilitySettingsStore } from './accessibilitySettings';
import type { Theme } from './types';

export const COLOR_SCHEME_KEY = 'mantine-color-scheme-value';
export const ACCESSIBILITY_CHANGED_EVENT = 'accessibility-settings-changed';

const colorSchemeManager = localStorageColorSchemeManager({ key: COLOR_SCHEME_KEY });

const FONT_SIZES: Record<string, string> = { xs: '0.75rem', sm: '0.875rem', md: '1rem', lg: '1.125rem', xl: '1.25rem' };
const HEADING_SIZES: Record<string, string> = { h1: '2.125rem', h2: '1.625rem', h3: '1.375rem', h4: '1.125rem', h5: '1rem', h6: '0.875rem' };

const BASE_COMPONENTS: Record<string, ComponentSettings> = {
  Checkbox: { styles: { input: { cursor: 'pointer' }, label: { cursor: 'pointer' } } },
  TextInput: { styles: { label: { marginBottom: '0.5rem' } } },
  Select: { styles: { label: { marginBottom: '0.5rem' } } },
  Loader: { defaultProps: { size: 'xl', type: 'oval' } },
  Space: { defaultProps: { h: 'sm' } },
  Anchor: { defaultProps: { target: '_blank', rel: 'noopener noreferrer' } },
  Burger: { defaultProps: { color: 'dark.0' } },
  CopyButton: { defaultProps: { timeout: 1100 } },
  Badge: { styles: { root: { fontWeight: 500 } } },
  Tooltip: { defaultProps: { transitionProps: { duration: 150 } } },
  Slider: sliderSettings,
};

/** The library theme of a (variant) theme at text scale s, with the application's components last. */
export function hostTheme(theme: Theme, s: number, appComponents?: Record<string, ComponentSettings>): MantineThemeOverride {
  const t = theme.theme;
  const ownSizes = (t.fontSizes ?? {}) as Record<string, string>;
  const fontSizes = Object.fromEntries(Object.keys(FONT_SIZES).map((k) => [k, `calc(${ownSizes[k] ?? FONT_SIZES[k]} * ${s})`]));
  const ownHeadings = (t.headings?.sizes ?? {}) as Record<string, { fontSize?: string }>;
  const sizes = Object.fromEntries(Object.keys(HEADING_SIZES).map((h) => [h, { ...ownHeadings[h], fontSize: `calc(${ownHeadings[h]?.fontSize ?? HEADING_SIZES[h]} * ${s})` }]));
  const components = mergeComponents(mergeComponents(BASE_COMPONENTS, t.components as Record<string, ComponentSettings>), appComponents);
  // The library's own transitions (dialogs sliding in, menus, tooltips) stop when the system asks for reduced motion.
  return { ...t, fontSizes, headings: { ...t.headings, sizes }, components, respectReducedMotion: true } as MantineThemeOverride;
}

/** The CSS variables of a theme at text scale s; the light scheme's dimmed text is fixed. */
export function hostVariables(theme: Theme, s: number): ReturnType<CSSVariablesResolver> {
  return {
    variables: { ...theme.cssVariables.variables, '--ks-font-scale': String(s) },
    light: { ...theme.cssVariables.light, '--mantine-color-dimmed': '#526777' },
    dark: { ...theme.cssVariables.dark },
  };
}

const sameSettings = (a: AccessibilitySettings, b: AccessibilitySettings) =>
  a.colorblindMode === b.colorblindMode && a.fontScale === b.fontScale && a.reduceMotion === b.reduceMotion;

/** A notification stays when a new one arrives if it asks for action, reports an error or never closes by itself. */
export function isStickyNotification(n: NotificationData): boolean {
  const color = typeof n.color === 'string' ? n.color : '';
  return n['data-action'] !== undefined || /^(red|error)(\.\d)?$/.test(color) || color === 'var(--mantine-color-error)' || n.autoClose === false;
}

/** Hides every non-sticky notification when one with a new id is shown; returns the stop function. */
export function startNotificationPolicy(): () => void {
  let known = new Set(notificationsStore.getState().notifications.map((n) => n.id));
  return notificationsStore.subscribe((state) => {
    const shown = state.notifications;
    const fresh = shown.filter((n) => n.id && !known.has(n.id));
    known = new Set(shown.map((n) => n.id));
    if (fresh.length === 0) return;
    const keep = new Set(fresh.map((n) => n.id));
    for (const n of shown) if (n.id && !keep.has(n.id) && !isStickyNotification(n)) notifications.hide(n.id);
  });
}

/**
 * Marks the document with the scheme a theme is shown in, as the library does: the host marks
 * it on each scheme change, and the start marks it before the first render, so the first
 * screen's style is not computed twice.
 */
export function markColorScheme(theme: Theme): void {
  const scheme = theme.metadata.colorScheme;
  const chosen = scheme === 'auto' ? colorSchemeManager.get('auto') : scheme;
  const dark = chosen === 'dark' || (chosen === 'auto' && typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.setAttribute('data-mantine-color-scheme', dark ? 'dark' : 'light');
}

export interface ThemeHostProps {
  accessibilityStore: AccessibilitySettingsStore;
  /** The application's own component settings, laid over the theme's. */
  appComponents?: Record<string, ComponentSettings>;
  children?: ReactNode;
}

export function ThemeHost({ accessibilityStore, appComponents, children }: ThemeHostProps) {
  const { activeTheme } = useTheme();
  const [settings, setSettings] = useState(() => accessibilityStore.load());

  useEffect(() => {
    const reread = () => setSettings((prev) => {
      const next = accessibilityStore.load();
      return sameSettings(prev, next) ? prev : next;
    });
    window.addEventListener('storage', reread);
    window.addEventListener(ACCESSIBILITY_CHANGED_EVENT, reread);
    return () => {
      window.removeEventListener('storage', reread);
      window.removeEventListener(ACCESSIBILITY_CHANGED_EVENT, reread);
    };
  }, [accessibilityStore]);

  useEffect(() => startNotificationPolicy(), []);

  const { colorblindMode, fontScale } = settings;
  const variant = useMemo(() => colorblindVariant(activeTheme, colorblindMode), [activeTheme, colorblindMode]);
  const theme = useMemo(() => hostTheme(variant, fontScale, appComponents), [variant, fontScale, appComponents]);
  const resolver = useCallback<CSSVariablesResolver>(() => hostVariables(variant, fontScale), [variant, fontScale]);

  const scheme = activeTheme.metadata.colorScheme;
  const forced = scheme === 'auto' ? undefined : scheme;
  // The library marks a changed scheme only after paint; marking it here keeps the first
  // frame after a theme switch in the scheme the theme is shown in.
  useLayoutEffect(() => markColorScheme(activeTheme), [activeTheme]);

  return (
    <MantineProvider theme={theme} cssVariablesResolver={resolver} colorSchemeManager={colorSchemeManager} defaultColorScheme={scheme} forceColorScheme={forced}>
      {children}
    </MantineProvider>
  );
}
