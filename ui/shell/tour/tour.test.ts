// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { tourSteps } from './tourSteps';
import { placeCard, ringFor } from './tourGeometry';

describe('tour steps', () => {
  it('seven in the wide layout, six tabbed, on their pages', () => {
    const wide = tourSteps({ tabbed: false, networkHidden: true });
    const tabbed = tourSteps({ tabbed: true, networkHidden: true });
    expect(wide.map((s) => s.path)).toEqual(['/studio', '/studio', '/studio', '/studio', '/studio', '/transfer', '/library']);
    expect(tabbed.map((s) => s.title)).toEqual([
      'Welcome to Kestrine', 'The Faceplate Runs the Show', 'Shape Each Sound in Synth', 'Chain Your Patterns', 'To the Device and Back', 'Save Your Work',
    ]);
    expect(tabbed.map((s) => s.panel)).toEqual([undefined, undefined, 'sound', 'chain', undefined, undefined]);
    expect(wide.every((s) => s.panel === undefined)).toBe(true);
  });

  it('step 7 mentions Fenwright Network only while it is visible', () => {
    expect(tourSteps({ tabbed: false, networkHidden: true })[6].body).not.toContain('Fenwright Network');
    expect(tourSteps({ tabbed: false, networkHidden: false })[6].body).toContain('Fenwright Network');
  });

  it('finds each step target the pages provide', () => {
    document.body.innerHTML = `
      <div role="group" aria-label="Device pads, 16 sounds"></div>
      <div aria-label="16 steps, every sound"></div>
      <div data-tour="sound"></div><div role="group" aria-label="Pattern chain"></div>
      <button role="tab" id="studio-tab-sound"></button><button role="tab" id="studio-tab-chain"></button>
      <div data-tour="send"></div><div data-tour="library"></div>`;
    for (const tabbed of [false, true]) {
      const found = tourSteps({ tabbed, networkHidden: true }).map((s) => (s.target ? s.target(document) !== null : null));
      expect(found).toEqual(tabbed ? [null, true, true, true, true, true] : [null, true, true, true, true, true, true]);
    }
    expect(tourSteps({ tabbed: true, networkHidden: true })[2].target!(document)?.id).toBe('studio-tab-sound');
  });
});

describe('ring and card placement', () => {
  const view = { width: 1280, height: 800 };
  it.each([
    ['grows 4 px a side', { top: 100, left: 100, width: 50, height: 20 }, false, { top: 96, left: 96, width: 58, height: 28, radius: 10 }],
    ['a tab or navigation target is flush', { top: 100, left: 100, width: 50, height: 20 }, true, { top: 100, left: 100, width: 50, height: 20, radius: 6 }],
    ['kept 7 px inside the window', { top: 0, left: 0, width: 1280, height: 800 }, false, { top: 7, left: 7, width: 1266, height: 786, radius: 10 }],
    ['kept 10 px inside when flush', { top: 2, left: 2, width: 100, height: 30 }, true, { top: 10, left: 10, width: 92, height: 22, radius: 6 }],
  ])('%s', (_n, rect, flush, expected) => {
    expect(ringFor(rect, 6, flush, view)).toMatchObject(expected);
  });

  it('a target outside the window draws no ring', () => {
    expect(ringFor({ top: 900, left: 10, width: 40, height: 40 }, 0, false, view)).toBeNull();
  });

  const ring = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, radius: 0, inset: false });
  it.each([
    ['no ring: centred', null, { side: 'center' }],
    ['room on the right', ring(100, 100, 300, 100), { side: 'right', width: 880 - 48 }],
    ['more room on the left', ring(800, 100, 300, 100), { side: 'left', width: 800 - 48 }],
    ['equal sides prefer the right', ring(440, 100, 400, 100), { side: 'right', width: 440 - 48 }],
    ['too narrow beside: below when there is more room below', ring(300, 100, 700, 100), { side: 'below' }],
    ['too narrow beside: above when there is more room above', ring(300, 600, 700, 100), { side: 'above' }],
    ['a ring as tall as the window: centred so the card stays reachable', ring(260, 7, 1000, 786), { side: 'center' }],
  ])('%s', (_n, r, expected) => {
    expect(placeCard(r, view)).toEqual(expected);
  });
});
