// The nine themes: what the picker shows, the component library's settings and the
// token maps every screen colours itself with.
import { alpha, ramp, type Palette } from './palette';
import type { Theme, TokenMap } from './types';
import { prepareThemes } from './contrastEngine';

interface KeyTokens {
  bg?: [string, string, string];
  body?: string;
  surfaceRaised: string;
  text: [string, string, string];
  border: string;
  primary: string;
  success: string;
  warning: string;
  error: string;
  focusRing: string;
  errorShade: number;
  focusOnAccent: string;
}

/** One scheme's token map from the key tokens and the bundles every theme carries. */
function schemeTokens(k: KeyTokens, filledRed: { fill: string; hover: string } | undefined, selectionAlpha: number, neonBackgrounds = false): TokenMap {
  const t: TokenMap = {};
  if (k.bg) {
    const names = neonBackgrounds ? ['--ks-bg-body', '--ks-bg-surface', '--ks-bg-elevated'] : ['--ks-bg-1', '--ks-bg-2', '--ks-bg-3'];
    names.forEach((n, i) => (t[n] = k.bg![i]));
  }
  if (k.body) t['--mantine-color-body'] = k.body;
  Object.assign(t, {
    '--ks-surface-raised': k.surfaceRaised,
    '--ks-text-primary': k.text[0],
    '--ks-text-secondary': k.text[1],
    '--ks-text-muted': k.text[2],
    '--ks-border': k.border,
    '--ks-primary': k.primary,
    '--ks-success': k.success,
    '--ks-warning': k.warning,
    '--ks-error': k.error,
    '--ks-focus-ring': k.focusRing,
    '--ks-focus-ring-on-accent': k.focusOnAccent,
    '--ks-selection': alpha(k.primary, selectionAlpha),
    '--mantine-color-error': `var(--mantine-color-red-${k.errorShade})`,
    '--mantine-color-red-text': `var(--mantine-color-red-${k.errorShade})`,
    '--mantine-color-red-light-color': `var(--mantine-color-red-${k.errorShade})`,
    '--mantine-color-dimmed': 'var(--ks-text-muted)',
  });
  if (filledRed) {
    t['--ks-red-filled'] = filledRed.fill;
    t['--ks-red-filled-hover'] = filledRed.hover;
  }
  return t;
}

const MONO_STACK = '"JetBrains Mono", "Fira Code", monospace';
const fonts = (body: string, mono: string): TokenMap => ({ '--ks-font-body': body, '--ks-font-mono': mono });
// The library's system stacks led by faces the application ships: system names resolve to
// different fonts in each engine on Linux (Helvetica and Courier New to Nimbus in one only).
const DEFAULT_BODY_STACK = '"Open Sans", -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji"';
const DEFAULT_MONO_STACK = '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", "Courier New", monospace';

// ---- Default ----
const cyan: Palette = ['#ECFEFF', '#CFFAFE', '#A5F3FC', '#67E8F9', '#22D3EE', '#0891B2', '#0a7d9c', '#155E75', '#115E75', '#164E63'];
const defaultRed = { fill: '#c92a2a', hover: '#ab2424' };
const defaultTheme: Theme = {
  metadata: {
    id: 'default', name: 'Default', author: 'Fenwright', colorScheme: 'auto',
    description: 'The original Fenwright theme: clean, technical, reliable.',
    swatchColors: ['#0e7490', '#0F1419', '#F1F5F9', '#22C55E'],
  },
  theme: {
    colors: {
      cyan,
      green: ramp({ 0: '#F0FDF4', 5: '#22C55E', 9: '#14532D' }),
      dark: ramp({ 0: '#F1F5F9', 2: '#9EADC0', 4: '#2D3D4F', 5: '#1E293B', 7: '#0F1419', 9: '#070A0D' }),
    },
    primaryColor: 'cyan',
    primaryShade: { light: 6, dark: 6 },
    fontFamily: DEFAULT_BODY_STACK,
    fontFamilyMonospace: DEFAULT_MONO_STACK,
    defaultRadius: 'sm',
    other: { filledRed: defaultRed, copyConfirmMs: 1100, tooltipFadeMs: 150 },
  },
  cssVariables: {
    variables: { ...fonts(DEFAULT_BODY_STACK, DEFAULT_MONO_STACK), '--ks-primary-light': '#0891B2', '--ks-primary-dark': '#155E75', '--ks-accent-active': '#F59E0B', '--ks-primary': '#0e7490' },
    light: {
      ...schemeTokens({ body: '#F8FAFC', surfaceRaised: '#FFFFFF', text: ['#0F1419', '#334155', '#5C6A80'], border: '#E2E8F0', primary: '#0e7490', success: '#22C55E', warning: '#EAB308', error: '#EF4444', focusRing: '#0E7490', errorShade: 9, focusOnAccent: '#FFFFFF' }, defaultRed, 0.2),
      '--ks-selection': 'rgba(34,139,230,0.2)',
      '--ks-waveform-bg': '#FFFFFF', '--ks-waveform-bg-dim': '#F0F0F0', '--ks-playhead': '#C026D3',
      '--ks-marker-in': '#15803D', '--ks-marker-out': '#DC2626', '--ks-marker-loop-start': '#1971C2', '--ks-marker-loop-end': '#1971C2', '--ks-marker-fade': '#C2720A',
      '--mantine-color-default-border': '#E2E8F0',
      '--mantine-color-cyan-light-color': 'var(--mantine-color-cyan-7)',
    },
    dark: {
      ...schemeTokens({ body: '#0F1419', surfaceRaised: '#1E293B', text: ['#F1F5F9', '#CBD5E1', '#9EADC0'], border: '#2D3D4F', primary: '#0891B2', success: '#22C55E', warning: '#EAB308', error: '#EF4444', focusRing: '#22B8CF', errorShade: 4, focusOnAccent: '#FFFFFF' }, defaultRed, 0.3),
      '--ks-selection': 'rgba(34,139,230,0.3)',
      '--ks-waveform-bg': '#151C24', '--ks-waveform-bg-dim': '#0F1419', '--ks-playhead': '#E879F9',
      '--ks-marker-in': '#22C55E', '--ks-marker-out': '#EF4444', '--ks-marker-loop-start': '#228BE6', '--ks-marker-loop-end': '#228BE6', '--ks-marker-fade': '#F5B04A',
      '--mantine-color-default-border': '#2D3D4F',
    },
  },
};

/** The audio-view tokens of themes that only give them in their own palette. */
function audioTokens(bg: string, dim: string, primary: string, success: string, error: string, warning: string): TokenMap {
  return {
    '--ks-waveform-bg': bg, '--ks-waveform-bg-dim': dim, '--ks-playhead': primary,
    '--ks-marker-in': success, '--ks-marker-out': error, '--ks-marker-loop-start': primary, '--ks-marker-loop-end': primary, '--ks-marker-fade': warning,
    '--ks-accent-active': warning,
  };
}

interface ThemeSpec {
  id: string; name: string; description: string; colorScheme: 'auto' | 'light' | 'dark';
  swatches: [string, string, string, string];
  primary: Palette; primaryShade: { light: number; dark: number };
  fontBody: string; fontHeadings?: string; headingWeight: string; fontMono: string;
  radius: 'xs' | 'sm' | 'md' | 0;
  filledRed?: { fill: string; hover: string };
  white?: string; black?: string;
  extraColors?: Record<string, Palette>;
  green: Palette; red: Palette; dark: Palette;
  light?: KeyTokens; darkTokens?: KeyTokens;
  extraLight?: TokenMap; extraDark?: TokenMap; extraVariables?: TokenMap;
  other?: Record<string, unknown>;
}

function makeTheme(s: ThemeSpec): Theme {
  const base: TokenMap = { ...fonts(s.fontBody, s.fontMono), ...(s.extraVariables ?? {}) };
  const scheme = (k: KeyTokens | undefined, selectionAlpha: number, extra: TokenMap | undefined, isDark: boolean): TokenMap => {
    if (!k) return {};
    const bg = k.bg ?? [k.surfaceRaised, k.surfaceRaised, k.surfaceRaised];
    return {
      ...schemeTokens(k, s.filledRed, selectionAlpha, s.id === 'neon-rack'),
      '--ks-primary-light': s.primary[isDark ? 4 : 5],
      '--ks-primary-dark': s.primary[isDark ? 7 : 8],
      ...audioTokens(bg[2], bg[0], k.primary, k.success, k.error, k.warning),
      ...(extra ?? {}),
    };
  };
  return {
    metadata: { id: s.id, name: s.name, description: s.description, author: 'Fenwright', colorScheme: s.colorScheme, swatchColors: s.swatches },
    theme: {
      colors: { primary: s.primary, green: s.green, red: s.red, dark: s.dark, ...(s.extraColors ?? {}) },
      primaryColor: 'primary',
      primaryShade: s.primaryShade as never,
      ...(s.white ? { white: s.white } : {}),
      ...(s.black ? { black: s.black } : {}),
      fontFamily: s.fontBody,
      fontFamilyMonospace: s.fontMono,
      ...(s.other?.autoContrast ? { autoContrast: true } : {}),
      defaultRadius: s.radius,
      headings: { fontFamily: s.fontHeadings ?? s.fontBody, fontWeight: s.headingWeight },
      other: { ...(s.filledRed ? { filledRed: s.filledRed } : {}), ...(s.other ?? {}) },
    },
    cssVariables: {
      variables: base,
      light: scheme(s.light, 0.2, s.extraLight, false),
      dark: scheme(s.darkTokens, 0.3, s.extraDark, true),
    },
    bodyClassName: `theme-${s.id}`,
  };
}

const phosphor = makeTheme({
  id: 'phosphor', name: 'Phosphor', colorScheme: 'dark',
  description: 'CRT green-phosphor terminal aesthetic. Dark, sharp, monospaced.',
  swatches: ['#0a0c0a', '#1abf49', '#33ff66', '#c1c8c3'],
  primary: ['#e4ffe9', '#c4ffd0', '#8bffaa', '#57ff80', '#33ff66', '#22dd55', '#1abf49', '#149e3b', '#0e7a2d', '#064a1a'],
  primaryShade: { light: 6, dark: 6 },
  fontBody: MONO_STACK, headingWeight: '700', fontMono: MONO_STACK, radius: 0,
  white: '#d4ddd6', black: '#080808', filledRed: { fill: '#a01414', hover: '#7c1010' },
  green: ramp({ 0: '#E4FFE9', 4: '#33FF66', 9: '#064A1A' }),
  red: ramp({ 0: '#FFE5E4', 3: '#FF5F56', 9: '#4A0A08' }),
  dark: ramp({ 0: '#C1C8C3', 3: '#868D87', 5: '#2A2E2A', 6: '#1A1E1A', 7: '#0A0C0A', 9: '#030403' }),
  darkTokens: { bg: ['#0a0c0a', '#121612', '#1a1e1a'], surfaceRaised: '#121612', text: ['#c1c8c3', '#a1a8a3', '#868D87'], border: '#2a2e2a', primary: '#1abf49', success: '#33FF66', warning: '#FFB000', error: '#FF5F56', focusRing: '#1ABF49', errorShade: 3, focusOnAccent: '#0B0B0B' },
  extraVariables: { '--ks-radius-pill': '0px' },
  other: { buttonText: 'uppercase', filledPrimaryText: '#0a0c0a' },
});

const tapeHiss = makeTheme({
  id: 'tape-hiss', name: 'Tape Hiss', colorScheme: 'light',
  description: 'Warm analogue aesthetic inspired by reel-to-reel tape machines, vintage VU meters and 1970s studio gear.',
  swatches: ['#FAF6F1', '#A2632B', '#8A8077', '#C0482A'],
  primary: ramp({ 0: '#FBF0E6', 6: '#A2632B', 9: '#553117' }), primaryShade: { light: 6, dark: 6 },
  fontBody: '"DM Sans", sans-serif', fontHeadings: '"Bitter", serif', headingWeight: '600', fontMono: '"IBM Plex Mono", "JetBrains Mono", monospace', radius: 'md',
  green: ramp({ 0: '#F1F5E8', 6: '#748E3C', 9: '#34401B' }),
  red: ramp({ 0: '#FBEAE5', 6: '#C0482A', 9: '#5A1F11' }),
  dark: ramp({ 0: '#F5F0EB', 4: '#8A8077', 7: '#2A2521', 9: '#15120F' }),
  light: { bg: ['#FAF6F1', '#F5F0EB', '#FFFFFF'], surfaceRaised: '#FFFFFF', text: ['#2A2521', '#5A524B', '#716860'], border: '#E3DCD4', primary: '#A2632B', success: '#748E3C', warning: '#D9A775', error: '#C0482A', focusRing: '#A2632B', errorShade: 6, focusOnAccent: '#FFFFFF' },
  extraLight: { '--mantine-color-primary-light-color': 'var(--mantine-color-primary-7)', '--mantine-color-anchor': 'var(--mantine-color-primary-7)' },
  other: { modalOverlay: { opacity: 0.4, blur: 3 } },
});

const neonRack = makeTheme({
  id: 'neon-rack', name: 'Neon Rack', colorScheme: 'dark',
  description: 'High-energy dark theme with electric neon accents. Inspired by LED displays, Eurorack modules at night and Tokyo electronics.',
  swatches: ['#00E5FF', '#FF00E5', '#E5FF00', '#0A0A14'],
  primary: ramp({ 0: '#E0FBFF', 5: '#00E5FF', 9: '#00445C' }), primaryShade: { light: 5, dark: 5 },
  fontBody: '"Space Grotesk", "Inter", sans-serif', headingWeight: '700', fontMono: '"JetBrains Mono", monospace', radius: 'sm',
  white: '#E8E8F0', black: '#07070F', filledRed: { fill: '#AD0023', hover: '#85001B' },
  extraColors: { magenta: ramp({ 0: '#FFE0FC', 5: '#FF00E5', 9: '#5C0052' }) },
  green: ramp({ 0: '#E0FFEC', 5: '#00FF5E', 9: '#005C22' }),
  red: ramp({ 0: '#FFE0E6', 3: '#FF0033', 9: '#5C0012' }),
  dark: ramp({ 0: '#E8E8F0', 3: '#818197', 5: '#2A2A3D', 6: '#14141F', 7: '#0A0A14', 9: '#050509' }),
  darkTokens: { bg: ['#0A0A14', '#0F0F1A', '#14141F'], surfaceRaised: '#14141F', text: ['#E8E8F0', '#A1A1B5', '#818197'], border: '#2A2A3D', primary: '#00E5FF', success: '#00FF5E', warning: '#E5FF00', error: '#FF0033', focusRing: '#00E5FF', errorShade: 3, focusOnAccent: '#0B0B0B' },
  other: { filledPrimaryText: '#0f0f1a' },
});

const studioDaylight = makeTheme({
  id: 'studio-daylight', name: 'Studio Daylight', colorScheme: 'light',
  description: 'A warm, light theme inspired by professional recording studios: clean lines, natural materials and calm focus.',
  swatches: ['#FAFAF8', '#1A6B5C', '#D5D2CB', '#059669'],
  primary: ramp({ 0: '#E8F5F2', 6: '#1A6B5C', 9: '#0B3830' }), primaryShade: { light: 6, dark: 6 },
  fontBody: '"Plus Jakarta Sans", sans-serif', headingWeight: '600', fontMono: '"JetBrains Mono", monospace', radius: 'sm',
  green: ramp({ 0: '#E6F6F0', 6: '#059669', 9: '#023B29' }),
  red: ramp({ 0: '#FDECEC', 8: '#DC2626', 9: '#7F1616' }),
  dark: ramp({ 0: '#FAFAF8', 3: '#D5D2CB', 6: '#534F4A', 8: '#1C1917', 9: '#0E0C0B' }),
  light: { bg: ['#FAFAF8', '#F5F4F1', '#E7E5E0'], body: '#FAFAF8', surfaceRaised: '#FFFFFF', text: ['#1C1917', '#534F4A', '#69655D'], border: '#E7E5E0', primary: '#1A6B5C', success: '#059669', warning: '#D97706', error: '#DC2626', focusRing: '#1A6B5C', errorShade: 8, focusOnAccent: '#FFFFFF' },
  extraLight: { '--mantine-color-primary-light-color': 'var(--mantine-color-primary-7)' },
});

const greys: Palette = ['#FAFAFA', '#F0F0F0', '#E5E5E5', '#CCCCCC', '#A0A0A0', '#8A8A8A', '#656565', '#4F4F4F', '#222222', '#0C0C0C'];
const mono = makeTheme({
  id: 'mono', name: 'Mono', colorScheme: 'auto',
  description: 'Brutalist monochrome. No colour, no distraction. Just the work.',
  swatches: ['#0C0C0C', '#FAFAFA', '#8A8A8A', '#FFFFFF'],
  primary: greys, primaryShade: { light: 9, dark: 0 },
  fontBody: '"Manrope", sans-serif', headingWeight: '700', fontMono: '"JetBrains Mono", monospace', radius: 0,
  green: ramp({ 0: '#F2F2F2', 5: '#717171', 9: '#1E1E1E' }),
  red: ramp({ 0: '#EDEDED', 3: '#959595', 7: '#4A4A4A', 9: '#1A1A1A' }),
  dark: ramp({ 0: '#FAFAFA', 2: '#A0A0A0', 4: '#333333', 5: '#222222', 6: '#161616', 7: '#0C0C0C', 9: '#050505' }),
  extraColors: Object.fromEntries(['blue', 'orange', 'grape', 'cyan', 'teal', 'violet', 'indigo', 'pink', 'lime'].map((n) => [n, greys])),
  light: { bg: ['#FAFAFA', '#F0F0F0', '#E5E5E5'], surfaceRaised: '#FAFAFA', text: ['#0C0C0C', '#4F4F4F', '#656565'], border: '#CCCCCC', primary: '#0C0C0C', success: '#717171', warning: '#909090', error: '#4A4A4A', focusRing: '#0C0C0C', errorShade: 7, focusOnAccent: '#FFFFFF' },
  darkTokens: { bg: ['#0C0C0C', '#161616', '#222222'], surfaceRaised: '#222222', text: ['#FAFAFA', '#BEBEBE', '#A0A0A0'], border: '#333333', primary: '#FAFAFA', success: '#6E6E6E', warning: '#8C8C8C', error: '#959595', focusRing: '#FAFAFA', errorShade: 3, focusOnAccent: '#0B0B0B' },
  extraVariables: { '--ks-radius-pill': '0px' },
  extraLight: {
    '--ks-selection': 'rgba(128, 128, 128, 0.2)', '--ks-toast-edge': 'var(--ks-border)',
    '--ks-segment-track': '#EBEBEB', '--ks-segment-selected': '#FFFFFF', '--ks-pad-bg': '#B0B0B0', '--ks-pad-border': '#999999',
  },
  extraDark: {
    '--ks-selection': 'rgba(128, 128, 128, 0.3)',
    '--ks-segment-track': '#161616', '--ks-segment-selected': '#FFFFFF', '--ks-pad-bg': '#333333', '--ks-pad-border': '#222222',
    '--ks-menu-item-hover': '#222222', '--ks-disabled-button-edge-mix': '65%',
  },
  other: { autoContrast: true, modalOverlay: { opacity: 0.5, blur: 0 } },
});

const oxide = makeTheme({
  id: 'oxide', name: 'Oxide', colorScheme: 'dark',
  description: 'Industrial oxidised-metal aesthetic. Warm charcoal, burnt orange, raw hardware.',
  swatches: ['#1A1816', '#C45A2C', '#5A8C6F', '#E8E0D8'],
  primary: ramp({ 0: '#F8E6DB', 5: '#C45A2C', 9: '#4A200F' }), primaryShade: { light: 5, dark: 5 },
  fontBody: '"IBM Plex Sans", sans-serif', headingWeight: '700', fontMono: '"IBM Plex Mono", "JetBrains Mono", monospace', radius: 'xs',
  white: '#E8E0D8', black: '#0E0C0A', filledRed: { fill: '#9A2E2A', hover: '#7E2422' },
  green: ramp({ 0: '#E6F2EC', 5: '#4A8B6B', 9: '#1A3226' }),
  red: ramp({ 0: '#FBE6E6', 2: '#D64545', 9: '#4A1414' }),
  dark: ramp({ 0: '#E8E0D8', 3: '#948A80', 5: '#382F28', 6: '#211C18', 7: '#141210', 9: '#0A0908' }),
  darkTokens: { bg: ['#141210', '#211C18', '#2A2420'], surfaceRaised: '#211C18', text: ['#E8E0D8', '#B0A69C', '#948A80'], border: '#382F28', primary: '#C45A2C', success: '#4A8B6B', warning: '#D4A76A', error: '#D64545', focusRing: '#C45A2C', errorShade: 2, focusOnAccent: '#0B0B0B' },
  extraVariables: { '--ks-radius-pill': 'var(--mantine-radius-xs)' },
  extraDark: { '--mantine-color-anchor': 'var(--mantine-color-primary-3)' },
});

const vapor = makeTheme({
  id: 'vapor', name: 'Vapor', colorScheme: 'dark',
  description: 'Vaporwave-inspired dark theme with hot pink and teal accents. Dreamy, nostalgic, surprisingly usable.',
  swatches: ['#E84393', '#00CEC9', '#A29BFE', '#12081F'],
  primary: ramp({ 0: '#FDE8F2', 5: '#E84393', 9: '#641940' }), primaryShade: { light: 5, dark: 5 },
  fontBody: '"Outfit", sans-serif', headingWeight: '600', fontMono: '"JetBrains Mono", monospace', radius: 'sm',
  white: '#E8E0F0', black: '#0C0516', filledRed: { fill: '#B2291F', hover: '#8E2018' },
  extraColors: { teal: ramp({ 0: '#E0FAF9', 5: '#00CEC9', 9: '#004D4B' }) },
  green: ramp({ 0: '#E0FAF9', 5: '#00CEC9', 9: '#004D4B' }),
  red: ramp({ 0: '#FFE8EA', 3: '#FF4757', 9: '#5C0F16' }),
  dark: ramp({ 0: '#E8E0F0', 3: '#9487AD', 5: '#3A2D54', 6: '#1E1433', 7: '#12081F', 9: '#08030E' }),
  darkTokens: { bg: ['#12081F', '#1E1433', '#2A1E42'], surfaceRaised: '#1E1433', text: ['#E8E0F0', '#C4B8D8', '#9487AD'], border: '#3A2D54', primary: '#E84393', success: '#00CEC9', warning: '#FFD93D', error: '#FF4757', focusRing: '#E84393', errorShade: 3, focusOnAccent: '#0B0B0B' },
  other: { modalOverlay: { opacity: 0.55, blur: 8 } },
});

const parchment = makeTheme({
  id: 'parchment', name: 'Parchment', colorScheme: 'light',
  description: 'Manuscript-inspired theme with aged paper warmth, deep ink-blue accents and serif headings. Scholarly, artisanal, unhurried.',
  swatches: ['#F5F0E8', '#2B4570', '#6B4C3B', '#AA9C8A'],
  primary: ramp({ 0: '#EDF1F7', 6: '#2B4570', 9: '#12203A' }), primaryShade: { light: 6, dark: 6 },
  fontBody: '"Source Sans 3", sans-serif', fontHeadings: '"Libre Baskerville", serif', headingWeight: '700', fontMono: '"Source Code Pro", "JetBrains Mono", monospace', radius: 'sm',
  green: ramp({ 0: '#F0F5E8', 6: '#6B8742', 9: '#2E3A1C' }),
  red: ramp({ 0: '#F9EAE7', 6: '#B84E3D', 9: '#4F1F18' }),
  dark: ramp({ 0: '#F5F0E8', 4: '#AA9C8A', 7: '#2C2418', 9: '#16120C' }),
  light: { bg: ['#F5F0E8', '#FAF7F2', '#FFFFFF'], surfaceRaised: '#FFFFFF', text: ['#2C2418', '#5C5143', '#746757'], border: '#E6DDD0', primary: '#2B4570', success: '#6B8742', warning: '#C4A35A', error: '#B84E3D', focusRing: '#2B4570', errorShade: 6, focusOnAccent: '#FFFFFF' },
  other: { modalOverlay: { opacity: 0.35, blur: 3 } },
});

/** The nine themes as defined, before the enclosure variant replaces Default. */
export const baseThemes: readonly Theme[] = [defaultTheme, phosphor, tapeHiss, neonRack, studioDaylight, mono, oxide, vapor, parchment];

const enclosureTokens = {
  light: {
    '--mantine-color-body': '#EEF1F4', '--mantine-color-default-border': '#D5DCE3',
    '--ks-encl-shell': '#F8FAFC', '--ks-encl-panel': '#F8FAFC', '--ks-encl-panel-border': '#D5DCE3',
    '--ks-encl-panel-shadow': '0 1px 3px rgba(15, 23, 42, 0.08)', '--ks-encl-group': '#FFFFFF', '--ks-encl-group-border': '#DDE3E9',
    '--ks-encl-group-shadow': 'none', '--ks-encl-head': '#EDF1F5', '--ks-encl-head-fg': '#46596E', '--ks-encl-tray': '#E9EDF1',
  },
  dark: {
    '--mantine-color-body': '#0D1013', '--mantine-color-default-border': '#262E36',
    '--ks-encl-shell': '#12161A', '--ks-encl-panel': '#171C21', '--ks-encl-panel-border': '#262E36',
    '--ks-encl-panel-shadow': '0 2px 8px rgba(0, 0, 0, 0.4)', '--ks-encl-group': '#12161A', '--ks-encl-group-border': '#2A333C',
    '--ks-encl-group-shadow': 'inset 0 1px 4px rgba(0, 0, 0, 0.35)', '--ks-encl-head': '#1D242B', '--ks-encl-head-fg': '#6FCFE0', '--ks-encl-tray': '#0F1317',
  },
};

/** Default with the instrument-enclosure look laid over its processed tokens. */
export function enclosureVariant(base: Theme): Theme {
  return {
    ...base,
    bodyClassName: 'theme-enclosure',
    cssVariables: {
      variables: { ...base.cssVariables.variables },
      light: { ...base.cssVariables.light, ...enclosureTokens.light },
      dark: { ...base.cssVariables.dark, ...enclosureTokens.dark },
    },
  };
}

export const DEFAULT_THEME_ID = 'default';

/**
 * The theme list in picker order. It holds the plain records until each is prepared; from
 * then on Default is its enclosure variant and the records are read-only.
 */
export const themes: Theme[] = [...baseThemes];

const prepared = new Set<number>();

/**
 * Derives one theme's readable tokens (Default also gets its enclosure variant), once. Start-up
 * prepares only the theme it shows; the others are prepared when they are asked for.
 */
function prepareAt(i: number): Theme {
  if (!prepared.has(i)) {
    prepared.add(i);
    prepareThemes([themes[i]]);
    if (themes[i].metadata.id === DEFAULT_THEME_ID) themes[i] = enclosureVariant(themes[i]);
  }
  return themes[i];
}

/** Prepares every theme (the picker shows them all); later calls do nothing. */
export function prepareThemeList(): readonly Theme[] {
  themes.forEach((_, i) => prepareAt(i));
  return themes;
}

/** The theme with that id, else the fallback's, else Default. */
export function getTheme(id: string | null | undefined, fallbackId = DEFAULT_THEME_ID): Theme {
  const at = (want: string | null | undefined) => themes.findIndex((t) => t.metadata.id === want);
  let i = at(id);
  if (i < 0) i = at(fallbackId);
  if (i < 0) i = at(DEFAULT_THEME_ID);
  return prepareAt(i);
}
