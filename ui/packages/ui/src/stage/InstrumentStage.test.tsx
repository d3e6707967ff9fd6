// @vitest-environment jsdom
// The stage's overlay tools in a phone-sized body: the peek spacer, the dimmer and the inert
// plate while expanded, focus to the expand control and back, and controls on the plate
// dragging at once. Sizes come from the test; jsdom lays nothing out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { useContext, useState } from 'react';
import { MantineProvider } from '@mantine/core';
import { InstrumentStage } from './InstrumentStage';
import { ScrollSafeContext } from '../controls/scrollSafeGesture';
import type { Detent } from '../layers/sheetMath';

const sizes: Array<[string, { w: number; h: number; top?: number }]> = [
  ['.fnw-Stage-body', { w: 390, h: 800, top: 50 }],
  ['.fnw-Stage-area', { w: 390, h: 700, top: 50 }],
  ['.fnw-Stage-plate > *', { w: 300, h: 200 }],
  ['.fnw-Sheet-top', { w: 390, h: 70 }],
];
const sizeOf = (el: Element) => sizes.find(([sel]) => el.matches(sel))?.[1];

beforeEach(() => {
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
  vi.stubGlobal('ResizeObserver', class {
    cb: () => void;
    constructor(cb: () => void) { this.cb = cb; }
    observe() { setTimeout(() => this.cb(), 0); }
    unobserve() {}
    disconnect() {}
  });
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 0) as unknown as number);
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const s = sizeOf(this) ?? { w: 0, h: 0, top: 0 };
    const top = s.top ?? 0;
    return { width: s.w, height: s.h, top, left: 0, right: s.w, bottom: top + s.h, x: 0, y: top, toJSON() {} } as DOMRect;
  });
  for (const [prop, key] of [['clientWidth', 'w'], ['clientHeight', 'h'], ['offsetWidth', 'w'], ['offsetHeight', 'h']] as const) {
    vi.spyOn(HTMLElement.prototype, prop, 'get').mockImplementation(function (this: HTMLElement) { return sizeOf(this)?.[key] ?? 0; });
  }
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 30)));

function Plate() {
  const scrollSafe = useContext(ScrollSafeContext);
  return <div data-testid="plate" data-scroll-safe={String(scrollSafe)}><button type="button">Pad 1</button></div>;
}

function Stage({ anchor }: { anchor?: number }) {
  const [detent, setDetent] = useState<Detent>('peek');
  return (
    <MantineProvider>
      <InstrumentStage
        opened onClose={() => {}} label="Stage" title="Stage" fullScreen toolsLabel="Tools" toolsPresentation="overlay"
        smallestTarget={{ width: 40, height: 40 }} peekMaxHeight={90} expandedAnchor={anchor} expandedGap={10}
        detent={detent} onDetentChange={setDetent}
        instrument={<Plate />} peek={<div>Peek</div>} tools={<button type="button">Reverb</button>}
      />
    </MantineProvider>
  );
}

describe('InstrumentStage overlay tools', () => {
  it('reserves the peek under the plate, dims and locks the plate while expanded, and moves focus there and back', async () => {
    render(<Stage anchor={120} />);
    await act(() => new Promise((r) => setTimeout(r, 400))); // the modal's own opening focus comes first
    const stage = document.querySelector<HTMLElement>('.fnw-Stage')!;
    expect(stage.getAttribute('data-presentation')).toBe('bottom');
    expect(stage.hasAttribute('data-overlay')).toBe(true);
    // Peek 70 px, reserved at its 90 px maximum: (800 − 90 − 16) / 200 = 3.47 keeps the 1.1 floor.
    expect(document.querySelector<HTMLElement>('.fnw-Stage-peekSpacer')!.style.height).toBe('90px');
    expect(document.querySelector('.fnw-Stage-area')!.hasAttribute('data-flush')).toBe(false);
    expect(screen.getByTestId('plate').getAttribute('data-scroll-safe')).toBe('false');

    const tools = screen.getByRole('button', { name: 'Tools' });
    tools.focus();
    act(() => tools.click());
    await settle();
    const area = document.querySelector<HTMLElement>('.fnw-Stage-area')!;
    expect(area.hasAttribute('inert')).toBe(true);
    const dim = document.querySelector<HTMLElement>('.fnw-Stage-dim')!;
    // Full top = area top − body top + anchor + gap = 0 + 120 + 10; the dimmer starts the gap above it.
    expect(dim.style.getPropertyValue('--fnw-stage-dim-top')).toBe('120px');
    const expand = document.querySelector<HTMLElement>('.fnw-Sheet[data-overlay] button[aria-expanded]')!;
    expect(expand.getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement).toBe(expand);

    act(() => dim.click());
    await settle();
    expect(document.querySelector('.fnw-Stage-dim')).toBeNull();
    expect(area.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(tools);
  });

  it('sits flush and keeps only the actual peek when the reserve would shrink the plate under its floor', async () => {
    sizes[2][1] = { w: 300, h: 500 }; // floor 1.1: (800 − 90 − 16) / 500 = 1.39 … still fits
    const restore = sizes[0][1];
    sizes[0][1] = { w: 390, h: 600, top: 50 }; // (600 − 90 − 16) / 500 = 0.99 < 1.1
    try {
      render(<Stage />);
      await settle();
      expect(document.querySelector('.fnw-Stage-area')!.hasAttribute('data-flush')).toBe(true);
      expect(document.querySelector<HTMLElement>('.fnw-Stage-peekSpacer')!.style.height).toBe('70px');
    } finally {
      sizes[0][1] = restore;
      sizes[2][1] = { w: 300, h: 200 };
    }
  });
});
