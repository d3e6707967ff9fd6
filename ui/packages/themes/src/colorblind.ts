// Colour-blind palettes: each swaps the active theme's three status colours, and the
// contrast engine then derives readable status tokens from the new colours.
import type { ColorblindMode } from './accessibilitySettings';
import { deriveStatusTokens } from './contrastEngine';
import type { Theme } from './types';

interface StatusColours { success: string; warning: string; error: string }

export interface ColorblindPalette {
  name: ColorblindMode;
  label: string;
  description: string;
  light?: StatusColours;
  dark?: Partial<StatusColours>;
}

export const COLORBLIND_PALETTES: readonly ColorblindPalette[] = [
  { name: 'default', label: 'Default', description: 'No colour adjustments' },
  {
    name: 'protanopia', label: 'Protanopia (Red-Blind)', description: 'Blue and yellow distinction for red colour vision deficiency',
    light: { success: '#0e7490', warning: '#a16207', error: '#7c2d12' }, dark: { success: '#0891b2', warning: '#facc15', error: '#ea580c' },
  },
  {
    name: 'deuteranopia', label: 'Deuteranopia (Green-Blind)', description: 'Blue and orange distinction for green colour vision deficiency',
    light: { success: '#0e7490', warning: '#a16207', error: '#9f1239' }, dark: { success: '#0891b2', warning: '#ca8a04', error: '#e11d48' },
  },
  {
    name: 'tritanopia', label: 'Tritanopia (Blue-Blind)', description: 'Red and cyan distinction for blue colour vision deficiency',
    light: { success: '#0e7490', warning: '#a16207', error: '#db2777' }, dark: { success: '#06b6d4', warning: '#facc15', error: '#ec4899' },
  },
  {
    name: 'high-contrast', label: 'High Contrast', description: 'Maximum contrast and saturation for low vision',
    light: { success: '#15803d', warning: '#a16207', error: '#dc2626' }, dark: { success: '#16a34a', warning: '#ca8a04' },
  },
];

const tokens = (c: Partial<StatusColours>) =>
  Object.fromEntries(Object.entries(c).map(([k, v]) => [`--ks-${k}`, v as string]));

/** The theme itself for "default"; otherwise a copy with the palette's status colours, re-derived. */
export function colorblindVariant(theme: Theme, mode: ColorblindMode): Theme {
  const palette = COLORBLIND_PALETTES.find((p) => p.name === mode);
  if (!palette?.light) return theme;
  const copy: Theme = {
    ...theme,
    cssVariables: {
      variables: { ...theme.cssVariables.variables, ...tokens(palette.light) },
      light: { ...theme.cssVariables.light, ...tokens(palette.light) },
      dark: { ...theme.cssVariables.dark, ...tokens(palette.light), ...tokens(palette.dark ?? {}) },
    },
  };
  return deriveStatusTokens(copy);
}
