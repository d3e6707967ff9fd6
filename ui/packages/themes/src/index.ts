export { themes, baseThemes, getTheme, enclosureVariant, prepareThemeList, DEFAULT_THEME_ID } from './themes';
export { effectiveScheme, tokensFor, applyBodyClass, loadThemeFonts } from './apply';
export type { Scheme } from './apply';
export { prepareThemes, deriveStatusTokens } from './contrastEngine';
export { ThemeContextProvider, useTheme, THEME_STORAGE_KEY, THEME_CHANGED_EVENT } from './ThemeContext';
export type { ThemeContextValue, ThemeContextProviderProps } from './ThemeContext';
export { ThemeHost, markColorScheme, hostTheme, hostVariables, startNotificationPolicy, isStickyNotification, COLOR_SCHEME_KEY, ACCESSIBILITY_CHANGED_EVENT } from './ThemeHost';
export {
  AccessibilitySettingsStore, DEFAULT_ACCESSIBILITY_SETTINGS, COLORBLIND_MODES, FONT_SCALE_MIN, FONT_SCALE_MAX, applyReduceMotion,
} from './accessibilitySettings';
export type { AccessibilitySettings, ColorblindMode, ReduceMotion } from './accessibilitySettings';
export { COLORBLIND_PALETTES, colorblindVariant } from './colorblind';
export { ThemePicker, ThemeChooser, SchemeBadge } from './ThemePicker';
export { LightDarkControl, lightDarkLayout } from './LightDarkControl';
export { mergeComponent, mergeComponents } from './componentMerge';
export type { ComponentSettings } from './componentMerge';
export type { Theme, TokenMap, ThemeMetadata, ColorSchemeRule } from './types';
export { ramp, alpha } from './palette';
