// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { baseThemes, getTheme, prepareThemeList, themes } from './themes';
import { applyBodyClass, effectiveScheme, loadThemeFonts, tokensFor, type Scheme } from './apply';

prepareThemeList();

describe('theme list', () => {
  it('keeps the picker order with Default replaced by its enclosure variant', () => {
    expect(themes.map((t) => t.metadata.id)).toEqual(['default', 'phosphor', 'tape-hiss', 'neon-rack', 'studio-daylight', 'mono', 'oxide', 'vapor', 'parchment']);
    expect(themes[0].bodyClassName).toBe('theme-enclosure');
    expect(baseThemes[0].bodyClassName).toBeUndefined();
    expect(themes.every((t) => t.metadata.author === 'Fenwright')).toBe(true);
  });

  it.each([
    ['default', 'default', 'theme-enclosure'],
    ['unknown id', 'nope', 'theme-enclosure'],
    ['null', null, 'theme-enclosure'],
    ['oxide', 'oxide', 'theme-oxide'],
  ])('lookup of %s', (_n, id, cls) => {
    expect(getTheme(id).bodyClassName).toBe(cls);
  });

  it('falls back to the given theme before Default', () => {
    expect(getTheme('nope', 'vapor').metadata.id).toBe('vapor');
  });

  it('gives every primary palette ten shades', () => {
    for (const t of themes) {
      const colors = t.theme.colors as Record<string, readonly string[]>;
      const primary = colors[t.theme.primaryColor as string];
      expect(primary, t.metadata.id).toHaveLength(10);
      expect(primary.every((c) => /^#[0-9a-fA-F]{6}$/.test(c))).toBe(true);
    }
  });
});

describe('key tokens', () => {
  // theme, chosen scheme, token, value
  const cases: Array<[string, Scheme, string, string]> = [
    ['default', 'light', '--ks-primary', '#0e7490'],
    ['default', 'dark', '--ks-primary', '#0891B2'],
    ['default', 'dark', '--mantine-color-body', '#0D1013'], // enclosure over Default's own
    ['default', 'light', '--ks-encl-head-fg', '#46596E'],
    ['default', 'dark', '--ks-text-muted', '#9EADC0'],
    ['phosphor', 'light', '--ks-bg-1', '#0a0c0a'], // dark-only: the dark map even when Light is chosen
    ['phosphor', 'dark', '--ks-radius-pill', '0px'],
    ['phosphor', 'dark', '--ks-focus-ring-on-accent', '#0B0B0B'],
    ['tape-hiss', 'dark', '--ks-bg-1', '#FAF6F1'],
    ['tape-hiss', 'light', '--mantine-color-anchor', 'var(--mantine-color-primary-7)'],
    ['neon-rack', 'dark', '--ks-bg-body', '#0A0A14'],
    ['studio-daylight', 'light', '--mantine-color-body', '#FAFAF8'],
    ['mono', 'light', '--ks-toast-edge', 'var(--ks-border)'],
    ['mono', 'dark', '--ks-disabled-button-edge-mix', '65%'],
    ['mono', 'dark', '--ks-segment-track', '#161616'],
    ['oxide', 'dark', '--ks-radius-pill', 'var(--mantine-radius-xs)'],
    ['oxide', 'dark', '--mantine-color-anchor', 'var(--mantine-color-primary-3)'],
    ['vapor', 'dark', '--ks-error', '#FF4757'],
    ['parchment', 'dark', '--ks-text-primary', '#2C2418'],
    ['parchment', 'light', '--mantine-color-dimmed', 'var(--ks-text-muted)'],
  ];
  it.each(cases)('%s (%s chosen): %s = %s', (id, chosen, token, value) => {
    const theme = getTheme(id);
    expect(tokensFor(theme, effectiveScheme(theme, chosen))[token]).toBe(value);
  });

  it('swaps every token at once for Default and Mono, never for fixed themes', () => {
    for (const t of themes) {
      const light = tokensFor(t, effectiveScheme(t, 'light'));
      const dark = tokensFor(t, effectiveScheme(t, 'dark'));
      if (t.metadata.colorScheme === 'auto') expect(light['--ks-text-primary']).not.toBe(dark['--ks-text-primary']);
      else expect(light).toEqual(dark);
    }
  });
});

describe('applying a theme', () => {
  it('keeps exactly one theme class on the body', () => {
    const body = document.createElement('body');
    body.className = 'keep theme-phosphor';
    applyBodyClass(body, getTheme('vapor'));
    expect([...body.classList]).toEqual(['keep', 'theme-vapor']);
    applyBodyClass(body, getTheme('default'));
    expect([...body.classList]).toEqual(['keep', 'theme-enclosure']);
  });
});

describe('fonts asked for at start', () => {
  const recorder = (answer: () => Promise<FontFace[]> = () => Promise.resolve([])) => {
    const asked: string[] = [];
    return { asked, fonts: { load: (font: string) => { asked.push(font); return answer(); } } };
  };

  it.each([
    // One request per family: the body's face also serves headings set in the same family.
    ['default', ['400 1em "Open Sans"', '400 1em "JetBrains Mono"']],
    ['tape-hiss', ['400 1em "DM Sans"', '600 1em "Bitter"', '400 1em "IBM Plex Mono"']],
    ['phosphor', ['400 1em "JetBrains Mono"']],
  ])('%s asks for the faces of its body, headings and code', (id, want) => {
    const { asked, fonts } = recorder();
    loadThemeFonts(getTheme(id), fonts);
    expect(asked).toEqual(want);
  });

  it('leaves a refused load and a page without a font set to layout', async () => {
    const { asked, fonts } = recorder(() => Promise.reject(new Error('bad font')));
    expect(() => loadThemeFonts(getTheme('default'), fonts)).not.toThrow();
    expect(asked.length).toBe(2);
    await Promise.resolve();
    expect(() => loadThemeFonts(getTheme('default'), undefined)).not.toThrow();
    expect(() => loadThemeFonts(getTheme('default'), { load: () => { throw new SyntaxError('bad font'); } })).not.toThrow();
  });
});
