import { describe, expect, it } from 'vitest';
import {
  allowedDetents,
  choosePresentation,
  cycleDetent,
  detentHeights,
  detentLadder,
  overlayHeights,
  releaseTarget,
  releaseVelocity,
  resolveDetent,
  rubberBand,
  stepDetent,
  type Detent,
} from './sheetMath';

describe('release target', () => {
  const modal = detentLadder(['half', 'full'], { peek: 64, half: 300, full: 700 });
  it.each([
    ['fast down from full goes to half', 690, 1, true, 'half'],
    ['fast down from half closes', 290, 1, true, 'closed'],
    ['fast down from half without dismissal stays at the lowest', 290, 1, false, 'half'],
    ['fast up from half goes to full', 310, -1, true, 'full'],
    ['fast up from full stays at the highest', 720, -1, true, 'full'],
    ['slow release at 30 px closes (below half of 300)', 30, 0, true, 'closed'],
    ['slow release at 200 px returns to 300', 200, 0, true, 'half'],
    ['slow release at 30 px without dismissal returns to the lowest', 30, 0, false, 'half'],
    ['slow release between detents picks the nearest', 560, 0.3, true, 'full'],
    ['a tie picks the first found', 500, 0, true, 'half'],
  ] as const)('%s', (_name, height, velocity, dismissable, want) => {
    expect(releaseTarget(height, velocity, modal, dismissable)).toBe(want);
  });
});

describe('rubber band and velocity', () => {
  it.each([
    ['100 px above the highest shows 32 px', 800, 732],
    ['20 px above shows 7 px', 720, 707],
    ['inside the range is unchanged', 500, 500],
    ['below the lowest resists', 260, 300 - 14],
    ['far below the lowest never goes under 0', -500, 268],
  ])('%s', (_n, h, want) => {
    expect(rubberBand(h, 300, 700)).toBeCloseTo(want, 6);
  });

  it('lowest 0 (dismissable) lets the sheet follow down to 0', () => {
    expect(rubberBand(40, 0, 700)).toBe(40);
    expect(rubberBand(-10, 0, 700)).toBe(0);
  });

  it.each([
    ['recent samples give px/ms', { prevY: 100, prevT: 0, lastY: 120, lastT: 20 }, 30, 1],
    ['a last sample older than 100 ms gives 0', { prevY: 100, prevT: 0, lastY: 120, lastT: 20 }, 121, 0],
    ['a non-positive interval gives 0', { prevY: 100, prevT: 20, lastY: 120, lastT: 20 }, 25, 0],
  ])('%s', (_n, s, now, want) => {
    expect(releaseVelocity(s, now)).toBe(want);
  });
});

describe('detent heights', () => {
  it('follows the container, top part and caps', () => {
    expect(detentHeights({ top: 100, container: 800 })).toEqual({ peek: 100, half: 400, full: 788 });
    expect(detentHeights({ top: 20, container: 800, topInset: 30, bottomInset: 10 })).toEqual({ peek: 64, half: 400, full: 748 });
    expect(detentHeights({ top: 300, container: 800 }).peek).toBe(160);
    expect(detentHeights({ top: 300, container: 800, peekMaxHeight: 240 }).peek).toBe(240);
    expect(detentHeights({ top: 100, container: 800, maxHeight: 500 })).toEqual({ peek: 100, half: 400, full: 500 });
    expect(detentHeights({ top: 100, container: 800, keyboardCap: 350 })).toEqual({ peek: 100, half: 350, full: 350 });
  });

  it('a short fitContent sheet has half and full within 1 px, and keys and clicks treat them as one', () => {
    const h = detentHeights({ top: 100, container: 800, content: 250.4 });
    expect(h.full - h.half).toBeLessThan(1);
    const allowed: Detent[] = ['peek', 'half', 'full'];
    expect(detentLadder(allowed, h).map((r) => r.detent)).toEqual(['peek', 'half']);
    expect(cycleDetent('half', allowed, h)).toBe('peek');
    expect(cycleDetent('full', allowed, h)).toBe('peek');
    expect(stepDetent('half', 1, allowed, h, false)).toBe('half');
    expect(stepDetent('full', -1, allowed, h, false)).toBe('peek');
  });

  it('overlay sheets: half equals full, overlayFullTop and content decide full', () => {
    expect(overlayHeights({ top: 80, container: 600 })).toEqual({ peek: 80, half: 588, full: 588 });
    expect(overlayHeights({ top: 80, container: 600, overlayFullTop: 200 })).toEqual({ peek: 80, half: 400, full: 400 });
    expect(overlayHeights({ top: 80, container: 600, overlayFullTop: 200, content: 500 }).full).toBe(500);
  });
});

describe('detent choice and keys', () => {
  it.each([
    [{ overlay: true }, ['peek', 'full']],
    [{ modal: true }, ['half', 'full']],
    [{}, ['peek', 'half', 'full']],
    [{ detents: ['full', 'peek'] as Detent[] }, ['peek', 'full']],
    [{ modal: true, detents: [] as Detent[] }, ['half', 'full']],
  ])('allowed %o', (opts, want) => {
    expect(allowedDetents(opts)).toEqual(want);
  });

  it.each([
    ['half', ['half', 'full'], false, 'half'],
    ['peek', ['half', 'full'], false, 'half'],
    ['half', ['peek', 'full'], false, 'peek'],
    ['half', ['peek', 'full'], true, 'full'],
    [undefined, ['peek', 'full'], false, 'peek'],
  ] as const)('%s within %o (overlay %s) shows %s', (d, allowed, overlay, want) => {
    expect(resolveDetent(d, allowed, overlay)).toBe(want);
  });

  const h = { peek: 100, half: 400, full: 780 };
  it.each([
    ['click from full wraps to the lowest', () => cycleDetent('full', ['peek', 'half', 'full'], h), 'peek'],
    ['click from peek goes to half', () => cycleDetent('peek', ['peek', 'half', 'full'], h), 'half'],
    ['ArrowUp at the top stays', () => stepDetent('full', 1, ['half', 'full'], h, true), 'full'],
    ['ArrowDown at the lowest closes a dismissable sheet', () => stepDetent('half', -1, ['half', 'full'], h, true), 'closed'],
    ['ArrowDown at the lowest stays otherwise', () => stepDetent('half', -1, ['half', 'full'], h, false), 'half'],
  ])('%s', (_n, run, want) => {
    expect(run()).toBe(want);
  });

  it.each([
    [0, 0, 'bottom'],
    [700, 1000, 'side'],
    [699, 1000, 'bottom'],
    [500, 400, 'side'],
  ])('presentation for %i x %i is %s', (w, hgt, want) => {
    expect(choosePresentation(w, hgt)).toBe(want);
  });
});
