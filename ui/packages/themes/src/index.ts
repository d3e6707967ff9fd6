export { themes, baseThemes, getTheme, enclosureVariant, DEFAULT_THEME_ID } from './themes';
export { effectiveScheme, tokensFor, applyBodyClass } from './apply';
export type { Scheme } from './apply';
export { ThemeProvider, useThemeChoice, THEME_STORAGE_KEY } from './ThemeProvider';
export type { Theme, TokenMap, ThemeMetadata, ColorSchemeRule } from './types';
export { ramp, alpha } from './palette';
export { prepareThemes, deriveStatusTokens } from './contrastEngine';
