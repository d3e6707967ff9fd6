import type { MantineThemeOverride } from '@mantine/core';

export type ColorSchemeRule = 'auto' | 'light' | 'dark';
export type TokenMap = Record<string, string>;

export interface ThemeMetadata {
  id: string;
  name: string;
  description: string;
  author: string;
  colorScheme: ColorSchemeRule;
  swatchColors: [string, string, string, string];
}

export interface ThemeOther {
  filledRed?: { fill: string; hover: string };
  stateFills?: { light?: Record<string, string>; dark?: Record<string, string> };
  [key: string]: unknown;
}

export interface Theme {
  metadata: ThemeMetadata;
  theme: MantineThemeOverride & { other?: ThemeOther };
  cssVariables: { variables: TokenMap; light: TokenMap; dark: TokenMap };
  /** Class on the body while the theme is active; the plain Default theme has none. */
  bodyClassName?: string;
}
