import { describe, expect, it } from 'vitest';
import { fromDragPosition, keyValue, quantise, toDragPosition, wheelStep } from './valueDrag';
import { KnobNeedles, arcPath, drawKnob, knobDiameter, knobNeedle } from './knobGeometry';
import { faderStep } from './Fader';

const knob = { min: 0, max: 127, step: 1 };

describe('quantise', () => {
  it.each([
    [76.7, 1, 76],
    [51.3, -1, 52],
    [64.5, 0, 65],
    [64.4, 0, 64],
    [130, 1, 127],
    [-3, -1, 0],
    [63.0000000001, -1, 63],
  ])('%d in direction %d gives %d', (v, dir, want) => {
    expect(quantise(v, dir, knob)).toBe(want);
  });

  it('never skips a grid point from a value off the grid', () => {
    const r = { min: 0, max: 1, step: 0.25 };
    expect(quantise(0.3 + 0.25, 1, r)).toBe(0.5);
    expect(quantise(0.3 - 0.25, -1, r)).toBe(0.25);
    expect(quantise(0.1 + 0.2, 0, { min: 0, max: 1, step: 0.1 })).toBe(0.3);
  });
});

describe('keys and wheel', () => {
  it.each([
    ['ArrowUp', false, 65],
    ['ArrowRight', false, 65],
    ['ArrowUp', true, 76],
    ['ArrowDown', false, 63],
    ['PageUp', false, 76],
    ['PageDown', false, 52],
    ['Home', false, 0],
    ['End', false, 127],
    ['a', false, null],
  ])('%s (Shift %s) from 64 gives %s', (key, shift, want) => {
    expect(keyValue(key, shift, 64, knob)).toBe(want);
  });

  it.each([
    [{ min: 0, max: 127, step: 1 }, false, 6.35],
    [{ min: 0, max: 127, step: 1 }, true, 1],
    [{ min: 0, max: 10, step: 1 }, false, 1],
  ])('wheel step of %o (Shift %s) is %d', (r, shift, want) => {
    expect(wheelStep(r, shift)).toBe(want);
  });
});

describe('centre detent', () => {
  const pan = { min: -40, max: 40, step: 1, bipolar: true, centre: 0 };
  // 200 px of mouse travel covers the whole range of 80.
  const drag = (px: number, fine: boolean) => fromDragPosition(toDragPosition(0, fine, pan) + (px / 200) * 80 * (fine ? 0.1 : 1), fine, pan);
  it.each([
    ['4 px up stays in the flat zone', 4, false, 0],
    ['10 px up leaves it at 2', 10, false, 2],
    ['10 px down gives -2', -10, false, -2],
    ['fine mode has no detent: 10 px gives 0.4, rounded to 0', 10, true, 0],
  ])('%s', (_n, px, fine, want) => {
    expect(drag(px, fine)).toBe(want);
  });

  it('a value maps to a position outside the flat zone and back', () => {
    expect(toDragPosition(5, false, pan)).toBe(7);
    expect(fromDragPosition(7, false, pan)).toBe(5);
    const edge = { ...pan, min: 0, max: 1, step: 0.01, centre: 0 };
    expect(toDragPosition(0.5, false, edge)).toBeCloseTo(0.525);
    expect(toDragPosition(0, false, edge)).toBe(0);
  });
});

describe('knob drawing and fader step', () => {
  it.each([
    ['sm', false, 40],
    ['md', true, 75],
    ['lg', true, 96],
  ] as const)('diameter %s coarse %s is %d', (size, coarse, want) => {
    expect(knobDiameter(size, coarse)).toBe(want);
  });

  it('draws eleven ticks, an arc from the centre for bipolar knobs, and none at the start', () => {
    const mid = drawKnob({ diameter: 56, value: 64, min: 0, max: 127, defaultValue: 64 });
    expect(mid.ticks).toHaveLength(11);
    expect(mid.defaultTick).not.toBeNull();
    expect(drawKnob({ diameter: 56, value: 0, min: 0, max: 127 }).arc).toBeNull();
    expect(drawKnob({ diameter: 56, value: 0, min: -40, max: 40, bipolar: true }).arc).toBeNull();
    expect(drawKnob({ diameter: 56, value: 40, min: -40, max: 40, bipolar: true }).arc).toBe('M 28.000 4.000 A 24.000 24.000 0 0 1 44.971 44.971');
    // A span over 180 degrees sets the large-arc flag; anticlockwise clears the sweep flag.
    expect(arcPath(28, 24, -135, 135)).toContain(' 0 1 1 ');
    expect(arcPath(28, 24, 0, -135)).toContain(' 0 0 0 ');
  });

  it('remembers needles per value for one dial and range only', () => {
    const pan = { min: -40, max: 40, bipolar: true, centre: 0 };
    const memo = new KnobNeedles(56, pan);
    // Past the memo's bound it starts again and still draws each value right.
    for (const v of [-40, 0, 12.5, 40, 12.5, ...Array.from({ length: 600 }, (_, i) => i / 10 - 30), -40]) {
      expect(memo.at(v)).toEqual(knobNeedle(56, v, pan));
    }
    expect(memo.fits(56, { ...pan })).toBe(true);
    for (const other of [{ ...pan, min: -39 }, { ...pan, max: 41 }, { ...pan, bipolar: false }, { ...pan, centre: 10 }]) {
      expect(memo.fits(56, other)).toBe(false);
    }
    expect(memo.fits(72, pan)).toBe(false);
    expect(new KnobNeedles(56, { min: 0, max: 127 }).fits(56, { min: 0, max: 127, bipolar: false, centre: 0 })).toBe(true);
  });

  it.each([
    [0, 100, 1],
    [0, 0, 1],
    [0, 1, 0.001],
    [0, 0.0001, 1e-6],
  ])('fader step for %d..%d is %d', (min, max, want) => {
    expect(faderStep(min, max)).toBe(want);
  });
});
