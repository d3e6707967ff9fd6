import { describe, expect, it } from 'vitest';
import { fitStage, floatClearance, stageFloor, stagePresentation } from './stageFit';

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
