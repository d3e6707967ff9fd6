// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { LightDarkControl, lightDarkLayout } from './LightDarkControl';

describe('light-or-dark layout', () => {
  // root width, label widths, layout; room = (W - 8) / 3 - 1, r = widest + 22
  it.each([
    [0, [40, 30, 30], 'inline'], // not measured yet
    [-5, [40, 30, 30], 'inline'],
    [300, [45, 35, 33], 'inline'], // room 96.3, r 67: r + 20 fits
    [272, [45, 35, 33], 'inline'], // room 87 exactly r + 20
    [271, [45, 35, 33], 'stacked'],
    [212, [45, 35, 33], 'stacked'], // room 67 exactly r
    [211, [45, 35, 33], 'select'],
    [113, [5, 5, 5], 'stacked'], // r 27 but never under 34: room 34
    [112, [5, 5, 5], 'select'],
  ])('W %s with labels %j is %s', (W, widths, layout) => {
    expect(lightDarkLayout(W, widths)).toBe(layout);
  });
});

describe('the control', () => {
  it('offers System, Light and Dark and sets the library scheme', () => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
    vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
    localStorage.setItem('mantine-color-scheme-value', 'light');
    render(<MantineProvider defaultColorScheme="auto"><LightDarkControl /></MantineProvider>);
    const root = document.querySelector('[data-fnw-theme-mode]')!;
    expect(root.getAttribute('data-layout')).toBe('inline'); // jsdom measures 0 wide
    expect(screen.getByText('Light or Dark')).toBeTruthy();
    expect([...root.querySelectorAll('input[type="radio"]')].map((i) => (i as HTMLInputElement).value)).toEqual(['auto', 'light', 'dark']);
    fireEvent.click(root.querySelector('input[value="dark"]')!);
    expect(localStorage.getItem('mantine-color-scheme-value')).toBe('dark');
    expect(document.documentElement.getAttribute('data-mantine-color-scheme')).toBe('dark');
    vi.unstubAllGlobals();
  });
});
