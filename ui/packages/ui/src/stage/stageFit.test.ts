import { describe, expect, it } from 'vitest';
import { fitStage, floatClearance, floatToolsLabelled, overlayFullTop, overlayReserve, stageFloor, stagePresentation } from './stageFit';

describe('stage scale and floor', () => {
  it('fits a 600×400 plate in 1200×700 at maxScale 2 by its height', () => {
    expect(fitStage({ width: 1200, height: 700 }, { width: 600, height: 400 }, 2, 0))
      .toEqual({ scale: 1.75, fitted: 1.75, floor: 0, belowWidthFloor: false, belowHeightFloor: false });
  });

  it.each([
    [{ width: 60, height: 30 }, undefined, 44 / 30],
    [{ width: 20, height: 60 }, undefined, 44 / 20],
    [{ width: 60, height: 30 }, { width: 30, height: 20 }, 44 / 30], // the height minimum never drops under 44
    [{ width: 60, height: 30 }, { width: 90, height: 50 }, 50 / 30],
    [undefined, undefined, 0],
  ])('floor of target %j at minimum %j', (target, min, floor) => {
    expect(stageFloor(target, min)).toBeCloseTo(floor, 3);
  });

  it('keeps a 30 px pad at 1.467 and reports the floors the box is under', () => {
    const floor = stageFloor({ width: 60, height: 30 });
    expect(floor).toBeCloseTo(1.467, 3);
    const fit = fitStage({ width: 700, height: 500 }, { width: 600, height: 400 }, 4, floor);
    expect(fit.scale).toBeCloseTo(1.467, 3);
    expect(fit.fitted).toBeCloseTo(700 / 600);
    expect(fit.belowWidthFloor).toBe(true);
    expect(fit.belowHeightFloor).toBe(true);
  });

  it.each([
    [{ width: 0, height: 700 }, { width: 600, height: 400 }],
    [{ width: 1200, height: 700 }, { width: 0, height: 0 }],
  ])('a box or plate without size gives scale 1', (box, plate) => {
    expect(fitStage(box, plate, 2, 1.4).scale).toBe(1);
  });

  it.each([
    ['room on one axis', { width: 1250, height: 420 }, 0, 'none'],
    ['tight both ways, width costs more', { width: 660, height: 460 }, 0, 'side'],
    ['tight both ways, height costs more', { width: 620, height: 500 }, 0, 'ends'],
    ['ends would fall under the height floor', { width: 620, height: 500 }, 1, 'side'],
  ])('float clearance with %s', (_n, box, floor, expected) => {
    expect(floatClearance(box, { width: 600, height: 400 }, 2, floor, 60)).toBe(expected);
  });

  it.each([[0, 0, 'bottom'], [700, 900, 'side'], [699, 900, 'bottom'], [500, 400, 'side']])('presentation %d×%d', (w, h, p) => {
    expect(stagePresentation(w, h)).toBe(p);
  });
});

describe('float tools label', () => {
  const plate = { width: 600, height: 400 };
  // 80 px of label needs 154 px in all.
  it.each([
    ['side never', 'side', { width: 2000, height: 2000 }, 1, false],
    ['ends, fits the box', 'ends', { width: 154, height: 500 }, 0.2, true],
    ['ends, too narrow', 'ends', { width: 153, height: 500 }, 0.2, false],
    ['none, too little room above or beside', 'none', { width: 1200, height: 700 }, 1.5, false], // spare height 50 < 60, spare width 150 < 154
    ['none, room above the plate (60 px)', 'none', { width: 900, height: 620 }, 1.2, true],
    ['none, room only beside the plate', 'none', { width: 1510, height: 700 }, 1.75, true],
    ['none, room beside the plate just short', 'none', { width: 1357, height: 700 }, 1.75, false],
  ] as const)('%s', (_n, placement, box, fitted, expected) => {
    expect(floatToolsLabelled(placement, box, plate, fitted, 60, 80)).toBe(expected);
  });

  it('never labels before the label is measured', () => {
    expect(floatToolsLabelled('ends', { width: 2000, height: 2000 }, plate, 1, 60, 0)).toBe(false);
  });
});

describe('overlay tools', () => {
  const base = { bodyHeight: 800, plateHeight: 400, floor: 1.5, peek: 72.3, bottomInset: 10, floatChrome: false };
  it.each([
    ['peek and inset, rounded up', base, { reserved: 83, flush: false }],
    ['peekMaxHeight reserved when taller', { ...base, peekMaxHeight: 120 }, { reserved: 130, flush: false }],
    // (800 − 130 − 16) / 400 = 1.635 ≥ 1.5; with a floor of 1.7 the plate would shrink: flush, actual peek only.
    ['flush when the reserve would push the plate under its floor', { ...base, peekMaxHeight: 120, floor: 1.7 }, { reserved: 83, flush: true }],
    // Float chrome adds no spacing: (800 − 130) / 400 = 1.675.
    ['float chrome counts no spacing', { ...base, peekMaxHeight: 120, floor: 1.66, floatChrome: true }, { reserved: 130, flush: false }],
    ['no floor, never flush', { ...base, peekMaxHeight: 900, floor: 0 }, { reserved: 910, flush: false }],
  ])('%s', (_n, input, expected) => {
    expect(overlayReserve(input)).toEqual(expected);
  });

  it.each([[100.4, 8, 108], [-20, 8, 0], [50, 0, 50]])('full top of anchor line %d with gap %d is %d', (line, gap, top) => {
    expect(overlayFullTop(line, gap)).toBe(top);
  });
});
