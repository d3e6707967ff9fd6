import { describe, expect, it } from 'vitest';
import { getPrimaryShade } from '@mantine/core';
import { contrast, fromOklch, mix, normalHex, parseHex, tintOver, toOklch, walkLightness } from './colour';
import { backgroundList, deriveStatusTokens, libraryTheme, resolveValue, resolvedToken, prepareThemes, replacedTextColours, tokenMap, type Scheme } from './contrastEngine';
import { baseThemes, getTheme, prepareThemeList } from './themes';
import type { Theme, TokenMap } from './types';

prepareThemeList();
const SCHEMES: Scheme[] = ['light', 'dark'];
const trunc2 = (x: number) => Math.floor(x * 100) / 100;
const hexes = (t: Theme, s: Scheme) => backgroundList(t, s).map(([, h]) => h);

/** A small theme record for cases the real themes do not reach. */
function fixture(light: TokenMap, other: Record<string, unknown> = {}, extra: Partial<Theme['theme']> = {}): Theme {
  return {
    metadata: { id: 'fixture', name: 'Fixture', description: '', author: 'Fenwright', colorScheme: 'light', swatchColors: ['#000', '#000', '#000', '#000'] },
    theme: { other, ...extra },
    cssVariables: { variables: {}, light: { ...light }, dark: {} },
  };
}

describe('colour arithmetic', () => {
  it.each([
    ['#fff', '#000', 21],
    ['#FFFFFF', '#ffffff', 1],
    ['#777777', '#ffffff', 4.48],
  ])('contrast of %s and %s', (a, b, ratio) => {
    expect(contrast(a, b)).toBeCloseTo(ratio, 2);
  });

  it('reads hex loosely and writes it in six lower-case digits', () => {
    expect(parseHex('  #AbC ')).toEqual([170, 187, 204]);
    expect(parseHex('#abcd')).toBeNull();
    expect(parseHex('var(--x)')).toBeNull();
    expect(mix('#ff0000', '#0000FF', 0.25)).toBe('#4000bf');
  });

  it.each([
    ['rgba(255, 0, 0, 0.1)', '#ffffff', '#ffe6e6'],
    ['#123456', '#ffffff', '#123456'],
    ['var(--mantine-color-red-1)', '#ffffff', null],
  ])('tint %s over %s', (tint, bg, out) => {
    expect(tintOver(tint, bg)).toBe(out);
  });

  it('goes round OKLCh without drift and fits out-of-gamut chroma', () => {
    for (const hex of ['#0e7490', '#c0482a', '#fafafa', '#33ff66']) {
      const { L, C, h } = toOklch(hex);
      expect(fromOklch(L, C, h)).toBe(hex);
    }
    expect(parseHex(fromOklch(0.9, 0.4, 30))).not.toBeNull();
  });

  it('walks darker in light schemes, lighter in dark ones, and gives up at the end of the range', () => {
    const light = walkLightness('#bbbbbb', 'light', (c) => contrast(c, '#ffffff') >= 4.5)!;
    expect(toOklch(light).L).toBeLessThan(toOklch('#bbbbbb').L);
    const dark = walkLightness('#444444', 'dark', (c) => contrast(c, '#000000') >= 7)!;
    expect(toOklch(dark).L).toBeGreaterThan(toOklch('#444444').L);
    expect(walkLightness('#808080', 'light', () => false)).toBeNull();
  });
});

describe('variable references', () => {
  const map = { '--a': 'var(--b)', '--b': '#123456', '--loop': 'var(--loop)', '--c': 'var(--missing, var(--b))' };
  it.each([
    ['#abcdef', '#abcdef'],
    ['var(--a)', '#123456'],
    ['var( --b )', '#123456'],
    ['var(--missing, #ffffff)', '#ffffff'],
    ['var(--c)', '#123456'],
    ['var(--missing)', undefined],
    ['var(--loop)', undefined], // never settles within its depth
  ])('%s resolves to %s', (value, out) => {
    expect(resolveValue(map, value)).toBe(out);
  });
});

describe('the real themes after start-up', () => {
  const shown = baseThemes.flatMap((t) => SCHEMES.filter((s) => t.metadata.colorScheme === 'auto' || t.metadata.colorScheme === s).map((s) => [t.metadata.id, s] as [string, Scheme]));

  it.each(shown)('%s (%s): every light-variant text written reaches 4.55 on every ground', (id, scheme) => {
    const theme = baseThemes.find((t) => t.metadata.id === id)!;
    const tokens = tokenMap(theme, scheme);
    const grounds = hexes(theme, scheme);
    // Status colours are rewritten by the status pass and checked below.
    const names = Object.keys(replacedTextColours(theme)[scheme]).filter((n) => !/-(red|orange|yellow|green)-|-error$/.test(n));
    for (const name of names) {
      const c = /--mantine-color-([a-z]+)-/.exec(name)![1];
      const text = tokens[name];
      for (const b of grounds) {
        expect(trunc2(contrast(text, b)), `${name} on ${b}`).toBeGreaterThanOrEqual(4.55);
        for (const tint of [`--mantine-color-${c}-light`, `--mantine-color-${c}-light-hover`].map((n) => resolvedToken(theme, scheme, n))) {
          const g = tintOver(tint, b);
          expect(g).not.toBeNull();
          if (g) expect(trunc2(contrast(text, g)), `${name} on ${tint} over ${b}`).toBeGreaterThanOrEqual(4.55);
        }
      }
    }
  });

  it.each(shown)('%s (%s): status texts reach 4.55 on every ground and on their own tints', (id, scheme) => {
    const theme = baseThemes.find((t) => t.metadata.id === id)!;
    const tokens = tokenMap(theme, scheme);
    const written: Array<[string, string]> = [['--mantine-color-error', tokens['--ks-error']], ['--ks-success-text', tokens['--ks-success']], ['--mantine-color-orange-text', tokens['--ks-warning']], ['--mantine-color-yellow-light-color', tokens['--ks-warning']], ['--mantine-color-green-outline', tokens['--ks-success']]];
    for (const [name, h] of written) {
      for (const b of hexes(theme, scheme)) {
        for (const g of [b, mix(h, b, 0.1), mix(h, b, 0.12)]) expect(contrast(tokens[name], g), `${name} on ${g}`).toBeGreaterThanOrEqual(4.55);
      }
    }
  });

  it.each(shown)('%s (%s): button colours reach 4.55 against their labels', (id, scheme) => {
    const tokens = tokenMap(baseThemes.find((t) => t.metadata.id === id)!, scheme);
    const pairs: Array<[string, string, string]> = [
      ['--ks-danger-fill', '--ks-red-filled-hover', '--ks-error-on-fill'],
      ['--ks-warning-fill', '--ks-warning-fill-hover', '--ks-warning-on-fill'],
      ['--ks-success-fill', '--ks-success-fill-hover', '--ks-success-on-fill'],
    ];
    for (const [fill, hover, label] of pairs) {
      if (!tokens[label]) continue;
      expect(contrast(tokens[fill], tokens[label])).toBeGreaterThanOrEqual(4.55);
      expect(contrast(tokens[hover], tokens[label])).toBeGreaterThanOrEqual(4.55);
    }
  });

  // theme, scheme, token, value: passing colours are kept, derived ones are where the rules put them
  it.each([
    ['default', 'light', '--mantine-color-cyan-light-color', 'var(--mantine-color-cyan-7)'], // already readable: untouched
    ['tape-hiss', 'light', '--ks-state-fill-red', '#c0482a'], // dark enough: its own fill
    ['studio-daylight', 'light', '--ks-state-fill-red', '#dc2626'],
    ['phosphor', 'dark', '--ks-state-fill-green', '#33ff66'],
    ['default', 'light', '--ks-state-on-green', 'var(--mantine-color-black)'],
    ['default', 'light', '--mantine-color-red-light', 'rgba(239, 68, 68, 0.1)'],
    ['phosphor', 'dark', '--ks-error-on-fill', '#d4ddd6'], // the theme's white
    ['default', 'dark', '--ks-toast-glyph-green', '#000000'],
  ] as Array<[string, Scheme, string, string]>)('%s (%s): %s = %s', (id, scheme, token, value) => {
    expect(tokenMap(baseThemes.find((t) => t.metadata.id === id)!, scheme)[token]).toBe(value);
  });

  it('keeps the replaced light-variant values aside and leaves passing colours out', () => {
    const def = replacedTextColours(baseThemes[0]);
    expect(def.light['--mantine-color-red-text']).toBe('var(--mantine-color-red-9)');
    expect(def.light['--mantine-color-cyan-light-color']).toBeUndefined();
  });

  it('binds filled status colours to the derived tokens', () => {
    const resolve = getTheme('default').theme.variantColorResolver!;
    const lib = libraryTheme(getTheme('default'));
    const filled = (color: string) => resolve({ color, variant: 'filled', theme: lib });
    expect(filled('red').background).toContain('--ks-red-filled');
    expect(filled('green').color).toContain('--ks-success-on-fill');
    expect(filled('cyan').background).toBe('var(--mantine-color-cyan-filled)');
  });

  it.each([
    ['phosphor', '#0a0c0a'],
    ['neon-rack', '#0f0f1a'],
  ])('gives filled primary controls of %s their dark text, and nothing else', (id, text) => {
    const theme = getTheme(id);
    const lib = libraryTheme(theme);
    const resolve = theme.theme.variantColorResolver!;
    for (const color of ['primary', 'primary.4']) expect(resolve({ color, variant: 'filled', theme: lib }).color).toBe(text);
    expect(resolve({ color: 'primary', variant: 'light', theme: lib }).color).not.toBe(text);
    expect(resolve({ color: 'red', variant: 'filled', theme: lib }).color).not.toBe(text);
    // Filled action icons and badges take their label colour through the bindings.
    const ai = (theme.theme.components!.ActionIcon as { vars: (t: unknown, p: unknown) => { root: Record<string, string> } }).vars;
    expect(ai(lib, { variant: 'filled' }).root['--ai-color']).toBe(text);
    expect(ai(lib, { variant: 'filled', color: 'red' }).root['--ai-color']).not.toBe(text);
  });

  it.each([['default', '#ffffff'], ['oxide', '#0e0c0a'], ['vapor', '#0c0516'], ['mono', null]])('puts the accent label on filled primary controls (%s)', (id, hex) => {
    const theme = getTheme(id);
    const lib = libraryTheme(theme);
    expect(theme.theme.variantColorResolver!({ color: lib.primaryColor, variant: 'filled', theme: lib }).color).toMatch(/^var\(--ks-primary-on-fill, /);
    for (const s of SCHEMES) {
      const on = resolvedToken(theme, s, '--ks-primary-on-fill')!;
      if (hex) expect(normalHex(on)).toBe(hex);
      expect(contrast(on, lib.colors[lib.primaryColor][getPrimaryShade(lib, s)])).toBeGreaterThanOrEqual(4.5);
    }
  });
});

describe('edge rows', () => {
  it('writes nothing in pass 3 for a scheme without a hex primary text, but keeps the state fills', () => {
    const t = fixture({ '--ks-error': '#ef4444', '--ks-success': '#22c55e', '--ks-text-primary': 'var(--x)' });
    deriveStatusTokens(t);
    expect(t.cssVariables.light['--ks-state-fill-red']).toMatch(/^#[0-9a-f]{6}$/);
    expect(t.cssVariables.light['--ks-success-text']).toBeUndefined();
    expect(t.cssVariables.light['--mantine-color-error']).toBeUndefined();
  });

  // white of the theme, error colour, expected danger fill (null: none written)
  it.each([
    ['#ffffff', '#ef4444', mix(mix('#ef4444', '#000000', 0.75), '#ffffff', 1)],
    ['#777777', '#ffffff', null], // no step reaches 4.55 against a grey label
  ])('error button with white %s and error %s', (white, error, fill) => {
    const t = fixture({ '--ks-error': error, '--ks-text-primary': '#111111' }, {}, { white });
    deriveStatusTokens(t);
    expect(t.cssVariables.light['--ks-danger-fill'] ?? null).toBe(fill);
    expect(t.cssVariables.light['--ks-red-filled'] ?? null).toBe(fill);
    if (fill) expect(t.cssVariables.light['--ks-error-on-fill']).toBe(white);
  });

  it('stops start-up on a state fill that is not hex, and takes a hex one as it stands', () => {
    expect(() => prepareThemes([fixture({}, { stateFills: { dark: { blue: 'tomato' } } })]))
      .toThrow("fixture: other.stateFills.dark.blue must be a hex colour, not 'tomato'");
    const t = prepareThemes([fixture({}, { stateFills: { light: { blue: '#ABCDEF' } } })])[0];
    expect(t.cssVariables.light['--ks-state-fill-blue']).toBe('#abcdef');
  });
});

describe('text on the accent', () => {
  // Lit pads and filled backup cells print on the accent itself.
  it.each(prepareThemeList().flatMap((t) => SCHEMES.map((s) => [t.metadata.id, s, t] as const)))('%s %s reaches 4.5:1', (_id, scheme, theme) => {
    const lib = libraryTheme(theme);
    const on = resolvedToken(theme, scheme, '--ks-primary-on-fill')!;
    expect(contrast(on, lib.colors[lib.primaryColor][getPrimaryShade(lib, scheme)])).toBeGreaterThanOrEqual(4.5);
  });
});
