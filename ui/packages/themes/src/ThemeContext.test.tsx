// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, render, renderHook } from '@testing-library/react';
import { notifications, notificationsStore } from '@mantine/notifications';
import type { ReactNode } from 'react';
import { ThemeContextProvider, useTheme } from './ThemeContext';
import { ThemeHost, hostTheme, startNotificationPolicy } from './ThemeHost';
import { AccessibilitySettingsStore } from './accessibilitySettings';
import { mergeComponent } from './componentMerge';
import { getTheme, prepareThemeList } from './themes';

beforeAll(() => {
  prepareThemeList();
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
  vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
});
afterEach(() => localStorage.clear());

const wrapper = (props: { storage?: Storage } = {}) => ({ children }: { children: ReactNode }) => (
  <ThemeContextProvider storageKey="kestrine_theme" {...props}>{children}</ThemeContextProvider>
);

describe('theme selection', () => {
  // stored text, active theme
  it.each([[null, 'default'], ['vapor', 'vapor'], ['nope', 'default'], ['', 'default']])('stored %j shows %s', (stored, id) => {
    if (stored !== null) localStorage.setItem('kestrine_theme', stored);
    const { result } = renderHook(() => useTheme(), { wrapper: wrapper() });
    expect(result.current.activeTheme.metadata.id).toBe(id);
    expect(localStorage.getItem('kestrine_theme')).toBe(stored); // an unknown id stays as stored
    expect(result.current.availableThemes).toHaveLength(9);
  });

  it('falls back to Default when storage cannot be read, and still applies a choice', () => {
    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } } as unknown as Storage;
    const { result } = renderHook(() => useTheme(), { wrapper: wrapper({ storage: broken }) });
    expect(result.current.activeTheme.metadata.id).toBe('default');
    act(() => result.current.setThemeId('oxide'));
    expect(result.current.activeTheme.metadata.id).toBe('oxide');
  });

  it('applies a choice at once, stores it, announces it and marks the body', () => {
    const heard = vi.fn();
    window.addEventListener('theme-changed', heard);
    const { result } = renderHook(() => useTheme(), { wrapper: wrapper() });
    act(() => result.current.setThemeId('oxide'));
    expect(result.current.activeTheme.metadata.id).toBe('oxide');
    expect(localStorage.getItem('kestrine_theme')).toBe('oxide');
    expect(heard).toHaveBeenCalledTimes(1);
    expect([...document.body.classList].filter((c) => c.startsWith('theme-'))).toEqual(['theme-oxide']);
    window.removeEventListener('theme-changed', heard);
  });

  it('follows another window through the storage event, ignoring empty values and other keys', () => {
    const { result } = renderHook(() => useTheme(), { wrapper: wrapper() });
    act(() => { window.dispatchEvent(new StorageEvent('storage', { key: 'kestrine_theme', newValue: 'mono' })); });
    expect(result.current.activeTheme.metadata.id).toBe('mono');
    act(() => { window.dispatchEvent(new StorageEvent('storage', { key: 'kestrine_theme', newValue: '' })); });
    act(() => { window.dispatchEvent(new StorageEvent('storage', { key: 'other', newValue: 'vapor' })); });
    expect(result.current.activeTheme.metadata.id).toBe('mono');
  });

  it('refuses to run outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow('useTheme must be used within ThemeContextProvider');
    vi.restoreAllMocks();
  });
});

describe('the theme host', () => {
  const css = () => [...document.querySelectorAll('style')].map((s) => s.textContent).join('\n');
  function host() {
    const store = new AccessibilitySettingsStore({ keyPrefix: 'wrenfield_' });
    return render(
      <ThemeContextProvider storageKey="kestrine_theme">
        <ThemeHost accessibilityStore={store}><p>x</p></ThemeHost>
      </ThemeContextProvider>,
    );
  }

  it('forces a fixed scheme over the user choice and writes the font scale', () => {
    localStorage.setItem('kestrine_theme', 'neon-rack');
    localStorage.setItem('mantine-color-scheme-value', 'light');
    localStorage.setItem('wrenfield_font_scale', '1.25');
    const view = host();
    expect(document.documentElement.getAttribute('data-mantine-color-scheme')).toBe('dark');
    expect(document.body.classList.contains('theme-neon-rack')).toBe(true);
    expect(css()).toContain('--ks-bg-body: #0A0A14');
    expect(css()).toContain('--ks-font-scale: 1.25');
    view.unmount();
  });

  it('swaps in a colour-blind variant when the settings change in this window', () => {
    localStorage.setItem('mantine-color-scheme-value', 'dark');
    const view = host();
    expect(document.documentElement.getAttribute('data-mantine-color-scheme')).toBe('dark');
    localStorage.setItem('wrenfield_colorblind_mode', 'high-contrast');
    act(() => { window.dispatchEvent(new Event('accessibility-settings-changed')); });
    // High contrast keeps its light error colour in the dark scheme.
    expect(css()).toMatch(/\[data-mantine-color-scheme="dark"\][^}]*--ks-error: #dc2626/);
    expect(getTheme('default').cssVariables.dark['--ks-error']).toBe('#EF4444'); // the record itself is untouched
    view.unmount();
  });

  it('scales the library font sizes and headings by the text scale', () => {
    const t = hostTheme(getTheme('tape-hiss'), 1.5);
    expect(t.fontSizes).toMatchObject({ xs: 'calc(0.75rem * 1.5)', xl: 'calc(1.25rem * 1.5)' });
    expect(t.headings?.sizes?.h1?.fontSize).toBe('calc(2.125rem * 1.5)');
    expect(t.headings?.fontFamily).toBe('"Bitter", serif');
  });
});

describe('notification policy', () => {
  it('hides the others when a new notification shows, unless they are sticky', () => {
    const stop = startNotificationPolicy();
    notifications.show({ id: 'plain', message: 'a' });
    notifications.show({ id: 'kept', message: 'b', autoClose: false });
    notifications.show({ id: 'failed', message: 'c', color: 'red' });
    notifications.show({ id: 'asks', message: 'd', 'data-action': 'undo' });
    expect(notificationsStore.getState().notifications.map((n) => n.id)).toEqual(['kept', 'failed', 'asks']);
    notifications.show({ id: 'next', message: 'e' });
    expect(notificationsStore.getState().notifications.map((n) => n.id)).toEqual(['kept', 'failed', 'asks', 'next']);
    stop();
    notifications.clean();
  });
});

describe('component merging', () => {
  it('merges props, joins class names and merges styles slot by slot, through functions too', () => {
    const merged = mergeComponent(
      { defaultProps: { size: 'xl', radius: 'sm' }, classNames: { root: 'a' }, styles: () => ({ root: { color: 'red', margin: 1 } }) },
      { defaultProps: () => ({ radius: 'md' }), classNames: { root: 'b', label: 'c' }, styles: { root: { color: 'blue' }, label: { padding: 2 } } },
    );
    expect((merged.defaultProps as () => unknown)()).toEqual({ size: 'xl', radius: 'md' });
    expect(merged.classNames).toEqual({ root: 'a b', label: 'c' });
    expect((merged.styles as () => unknown)()).toEqual({ root: { color: 'blue', margin: 1 }, label: { padding: 2 } });
  });
});
