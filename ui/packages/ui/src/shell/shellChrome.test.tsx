// @vitest-environment jsdom
// Header action labels, the soft keyboard and the action row's media query: the pure rules as
// tables, then the components with widths and a visual viewport put in place by the test.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { AdaptiveShell, labelsFit } from './AdaptiveShell';
import { HeaderSlot, PageFrame, usePageSubtitle } from './PageFrame';
import { isKeyboardField, keyboardStep } from './softKeyboard';
import { PageActionBar } from '../dialogs/PageActionBar';
import { ActionRow } from '../dialogs/ActionRow';

describe('labelsFit', () => {
  // labelled, spare, minimum, remembered labelled width, current width → labels
  it.each([
    [true, 200, 160, null, 180, true],
    [true, 160, 160, 180, 180, true],
    [true, 159, 160, 180, 180, false],
    // Unlabelled icons are 100 px where labels took 180: the spare must cover the 80 px and 8 more.
    [false, 247, 160, 180, 100, false],
    [false, 248, 160, 180, 100, true],
    [false, 500, 160, null, 100, false],
  ] as const)('labelled %s, spare %i, minimum %i, remembered %s, now %i → %s', (labelled, spare, min, remembered, current, expected) => {
    expect(labelsFit(labelled, spare, min, remembered, current)).toBe(expected);
  });
});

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

const ACTIONS = [
  { id: 'guide', label: 'Open Guide', icon: <svg /> },
  { id: 'theme', label: 'Switch to dark mode', icon: <svg /> },
];

function Shell({ actions = ACTIONS }: { actions?: typeof ACTIONS }) {
  return (
    <MantineProvider>
      <AdaptiveShell title="Studio" labelActions actions={actions} destinations={[{ id: '/a', label: 'A' }]}>
        <input aria-label="Name" />
      </AdaptiveShell>
    </MantineProvider>
  );
}

describe('header actions with labels', () => {
  it('drop their labels when the title would get too little room, keep focus on the same action, and come back with room to spare', async () => {
    widths.set('header', 800);
    widths.set('.fnw-AdaptiveShell-actions', 300);
    render(<Shell />);
    const guide = () => document.querySelector<HTMLElement>('header [data-action-id="guide"]')!;
    expect(guide().textContent).toBe('Open Guide');

    guide().focus();
    widths.set('header', 420); // 420 − 300 − 8 gap = 112 < 160
    await resize();
    expect(guide().textContent).toBe('');
    expect(guide().getAttribute('aria-label')).toBe('Open Guide');
    expect(document.activeElement).toBe(guide());

    widths.set('.fnw-AdaptiveShell-actions', 100);
    widths.set('header', 460); // icons: 460 − 100 − 8 = 352; less the 200 px labels need = 152 < 168
    await resize();
    expect(guide().textContent).toBe('');
    widths.set('header', 480); // 372 − 200 = 172 >= 168
    await resize();
    expect(guide().textContent).toBe('Open Guide');
    expect(document.activeElement).toBe(guide());
  });

  it('start labelled again when the set of actions changes', async () => {
    widths.set('header', 400);
    widths.set('.fnw-AdaptiveShell-actions', 300);
    const { rerender } = render(<Shell />);
    await resize();
    expect(document.querySelector('header [data-action-id="guide"]')!.textContent).toBe('');
    widths.set('header', 900);
    rerender(<Shell actions={[ACTIONS[0]]} />);
    await resize();
    expect(document.querySelector('header [data-action-id="guide"]')!.textContent).toBe('Open Guide');
  });
});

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

describe('PageFrame', () => {
  it('keeps its registry through mounting, and a page that fills the header slot gets it once mounted', async () => {
    let pageRenders = 0;
    function Page() {
      pageRenders += 1;
      usePageSubtitle(null);
      return <p>Page</p>;
    }
    const frame = (slotted: boolean) => (
      <MantineProvider>
        <PageFrame title="Studio" destinations={[{ id: '/a', label: 'A' }]} activeId="/a">
          {slotted ? <HeaderSlot><button type="button">Filter</button></HeaderSlot> : <Page />}
        </PageFrame>
      </MantineProvider>
    );
    const plain = render(frame(false));
    await frames();
    // The slot's arrival once changed the registry, rendering the frame and its pages again.
    expect(pageRenders).toBe(1);
    plain.unmount();

    render(frame(true));
    await frames();
    const slot = document.querySelector('[data-header-slot]');
    expect(slot?.contains(screen.getByRole('button', { name: 'Filter' }))).toBe(true);
    expect(slot?.hasAttribute('data-used')).toBe(true);
  });
});
