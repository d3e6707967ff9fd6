// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { soundStepBody, tourSteps } from './tourSteps';
import { cardBox, knobsBelowWindow, panelPlace, placeCard, ringFor } from './tourGeometry';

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

describe('a card beside its ring stays inside the window', () => {
  const ring = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, radius: 0, inset: false });
  it.each([
    ['a ring low in a short window', ring(40, 520, 300, 260), { width: 1280, height: 800 }],
    ['a ring at the top', ring(40, 7, 300, 700), { width: 1280, height: 800 }],
    ['a ring in a window just taller than the card needs', ring(900, 300, 300, 200), { width: 1400, height: 400 }],
    ['a ring near the foot, the card below it', ring(300, 100, 700, 100), { width: 1280, height: 800 }],
    ['a ring near the foot, the card above it', ring(300, 600, 700, 100), { width: 1280, height: 800 }],
    ['a narrow window, the card above the pads', ring(89, 460, 598, 240), { width: 760, height: 900 }],
    ['a window narrower than the card', ring(10, 500, 380, 100), { width: 400, height: 800 }],
  ])('%s', (_n, r, view) => {
    const box = cardBox(r, view)!;
    const top = box.top ?? view.height - box.bottom! - box.maxHeight;
    expect(top).toBeGreaterThanOrEqual(24);
    expect(top + box.maxHeight).toBeLessThanOrEqual(view.height - 24);
    expect(box.maxHeight).toBeGreaterThan(0);
    expect(box.left).toBeGreaterThanOrEqual(24);
    expect(box.left + box.width).toBeLessThanOrEqual(view.width - 24);
  });
});

describe('the sound step says where the panel is', () => {
  const studio = { top: 60, left: 260, width: 1000, height: 1900 };
  const pads = { top: 200, left: 270, width: 380, height: 300 };
  it.each([
    ['beside the faceplate, on the right', { top: 120, left: 680, width: 560, height: 700 }, pads, 'right'],
    ['on the left', { top: 120, left: 10, width: 240, height: 700 }, pads, 'left'],
    ['stacked under the faceplate, the sequencer below', { top: 620, left: 270, width: 980, height: 600 }, pads, 'under'],
    ['last in the Studio', { top: 1400, left: 270, width: 980, height: 540 }, pads, 'foot'],
    ['no pads to compare with', { top: 1400, left: 270, width: 980, height: 540 }, null, 'foot'],
  ])('%s', (_n, panel, p, place) => {
    expect(panelPlace(panel, p, studio)).toBe(place);
  });

  it('mentions scrolling only while the first knobs are below the window', () => {
    const view = { width: 1280, height: 800 };
    expect(knobsBelowWindow({ top: 120, left: 680, width: 560, height: 700 }, view)).toBe(false);
    expect(knobsBelowWindow({ top: 700, left: 270, width: 980, height: 600 }, view)).toBe(true);
    expect(soundStepBody('right', false)).toMatch(/^The panel on the right of the Studio shapes the picked sound\. .*Drag one of its knobs/);
    expect(soundStepBody('right', false)).not.toMatch(/foot|[Ss]croll/);
    expect(soundStepBody('foot', true)).toBe(tourSteps({ tabbed: false, networkHidden: true })[3].body);
  });
});
