// @vitest-environment jsdom
// The soft keyboard and the action row's media query: the pure rules as tables, then the
// shell itself with a visual viewport put in place by the test.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { AdaptiveShell } from './AdaptiveShell';
import { isKeyboardField, keyboardStep } from './softKeyboard';
import { PageActionBar } from '../dialogs/PageActionBar';
import { ActionRow } from '../dialogs/ActionRow';

describe('keyboardStep', () => {
  const vp = (width: number, height: number) => ({ width, height });
  it('follows a phone through focus, keyboard, rotation and blur', () => {
    // Each row reads after the previous one: [field, coarse, viewport, inner height] → visible, baseline height.
    const rows: Array<[boolean, boolean, { width: number; height: number } | null, number, boolean, number | null]> = [
      [false, true, vp(390, 800), 800, false, 800],
      [true, true, vp(390, 800), 800, false, 800],
      [true, true, vp(390, 560), 800, true, 800],
      [true, true, vp(390, 681), 800, false, 800],
      [true, true, vp(391, 560), 800, true, 800], // 1 px is not a new width
      [true, true, vp(844, 300), 390, false, 390], // rotated: a new baseline, raised to the window while typing
      [true, true, vp(844, 260), 390, true, 390],
      [false, true, vp(844, 260), 390, false, 390],
      [true, false, vp(844, 200), 390, false, 390], // a fine pointer brings no soft keyboard
    ];
    let base: { width: number; height: number } | null = null;
    for (const [field, coarse, viewport, innerHeight, visible, height] of rows) {
      const r = keyboardStep(base, { field, coarse, viewport, innerHeight });
      base = r.baseline;
      expect([field, viewport, r.visible, base?.height ?? null]).toEqual([field, viewport, visible, height]);
    }
  });

  it('without a visual viewport asks only for a focused text field and a coarse pointer', () => {
    expect(keyboardStep(null, { field: true, coarse: true, viewport: null, innerHeight: 800 }).visible).toBe(true);
    expect(keyboardStep(null, { field: true, coarse: false, viewport: null, innerHeight: 800 }).visible).toBe(false);
  });

  it.each([
    ['<input>', true], ['<input type="search">', true], ['<input type="number">', true], ['<textarea></textarea>', true],
    ['<div contenteditable="true"></div>', true], ['<div contenteditable="false"></div>', false],
    ['<input type="checkbox">', false], ['<input type="range">', false], ['<input type="submit">', false], ['<select></select>', false], ['<button></button>', false],
  ])('%s takes the keyboard: %s', (html, expected) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    expect(isKeyboardField(host.firstElementChild)).toBe(expected);
  });
});

// --- The shell in jsdom: widths, observers, frames and the viewport come from the test. ---

const widths = new Map<string, number>();
let observers: Array<() => void> = [];
let coarse = false;
const mediaListeners = new Map<(e: { matches: boolean }) => void, string>();
const matchesQuery = (q: string) => (q.includes('coarse') ? coarse : false);

function widthOf(el: Element): number {
  for (const [selector, w] of widths) if (el.matches(selector)) return w;
  return 0;
}

beforeEach(() => {
  widths.clear();
  observers = [];
  coarse = false;
  vi.stubGlobal('matchMedia', (q: string) => ({
    get matches() { return matchesQuery(q); },
    media: q,
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => mediaListeners.set(l, q),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => mediaListeners.delete(l),
    addListener: (l: (e: { matches: boolean }) => void) => mediaListeners.set(l, q),
    removeListener: (l: (e: { matches: boolean }) => void) => mediaListeners.delete(l),
  }));
  vi.stubGlobal('CSS', { escape: (s: string) => s });
  vi.stubGlobal('ResizeObserver', class {
    cb: () => void;
    constructor(cb: () => void) { this.cb = cb; observers.push(() => this.cb()); }
    observe() {}
    unobserve() {}
    disconnect() {}
  });
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 0) as unknown as number);
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const w = widthOf(this);
    return { width: w, height: 44, top: 0, left: 0, right: w, bottom: 44, x: 0, y: 0, toJSON() {} } as DOMRect;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) { return widthOf(this); });
  vi.spyOn(HTMLElement.prototype, 'offsetParent', 'get').mockImplementation(function (this: HTMLElement) { return this.parentElement; });
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1200 });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  mediaListeners.clear();
  delete (window as { visualViewport?: unknown }).visualViewport;
});

const frames = () => act(() => new Promise((r) => setTimeout(r, 5)));
const resize = () => act(() => { for (const o of observers) o(); });

describe('the soft keyboard', () => {
  it('marks the shell, hides the raised tab and pins the shell to the visual viewport; a page bar steps aside', async () => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 390 });
    coarse = true;
    const vv = Object.assign(new EventTarget(), { width: 390, height: 800, offsetTop: 0 });
    Object.defineProperty(window, 'visualViewport', { configurable: true, value: vv });
    const scrollTo = vi.fn();
    vi.stubGlobal('scrollTo', scrollTo);
    Element.prototype.scrollIntoView = vi.fn();
    render(
      <MantineProvider>
        <AdaptiveShell title="Studio" destinations={[{ id: '/a', label: 'A', prominent: true }, { id: '/b', label: 'B' }]} activeId="/a">
          <input aria-label="Name" />
          <PageActionBar primary={{ id: 'save', label: 'Save' }} />
        </AdaptiveShell>
      </MantineProvider>,
    );
    await frames();
    const root = document.querySelector<HTMLElement>('.fnw-AdaptiveShell-root')!;
    const bar = screen.getByRole('group', { name: 'Page Actions' });
    expect(root.getAttribute('data-nav')).toBe('tabs');
    expect(root.hasAttribute('data-raised-tab')).toBe(true);

    screen.getByLabelText('Name').focus();
    await frames();
    expect(root.hasAttribute('data-keyboard')).toBe(false); // focus alone is not a keyboard
    vv.height = 500;
    vv.offsetTop = 12;
    act(() => { vv.dispatchEvent(new Event('resize')); });
    await frames();
    expect(root.hasAttribute('data-keyboard')).toBe(true);
    expect(root.hasAttribute('data-raised-tab')).toBe(false);
    expect(root.style.getPropertyValue('--fnw-keyboard-visible-height')).toBe('500px');
    expect(root.style.getPropertyValue('--fnw-keyboard-visible-top')).toBe('12px');
    expect(scrollTo).toHaveBeenCalledWith(0, 0);
    expect(bar.hasAttribute('data-keyboard')).toBe(true);
    expect(bar.hasAttribute('inert')).toBe(true);

    fireEvent.blur(screen.getByLabelText('Name'));
    (document.activeElement as HTMLElement).blur();
    vv.height = 800;
    act(() => { vv.dispatchEvent(new Event('resize')); });
    await frames();
    expect(root.hasAttribute('data-keyboard')).toBe(false);
    expect(root.style.getPropertyValue('--fnw-keyboard-visible-height')).toBe('');
    expect(bar.hasAttribute('data-keyboard')).toBe(false);
  });

  it('hides a page bar outside any shell as well', async () => {
    coarse = true;
    render(
      <MantineProvider>
        <input aria-label="Note" />
        <PageActionBar primary={{ id: 'save', label: 'Save' }} />
      </MantineProvider>,
    );
    screen.getByLabelText('Note').focus();
    await frames();
    // No visual viewport here: a focused field on a coarse pointer is enough.
    expect(screen.getByRole('group', { name: 'Page Actions' }).hasAttribute('data-keyboard')).toBe(true);
  });
});

describe('ActionRow', () => {
  it('measures again when the pointer turns coarse', async () => {
    widths.set('.fnw-ActionRow-root', 360);
    render(
      <MantineProvider>
        <ActionRow third={{ id: 'c', label: 'Delete' }} secondary={{ id: 'b', label: 'Duplicate' }} primary={{ id: 'a', label: 'Rename' }} />
      </MantineProvider>,
    );
    await frames();
    const row = screen.getByRole('group', { name: 'Actions' });
    expect(row.getAttribute('data-layout')).toBe('inline');
    coarse = true;
    act(() => { for (const [l, q] of [...mediaListeners]) l({ matches: matchesQuery(q) }); });
    await frames();
    expect(row.getAttribute('data-layout')).toBe('stack');
  });
});
