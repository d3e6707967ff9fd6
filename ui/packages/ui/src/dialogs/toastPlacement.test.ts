import { describe, expect, it } from 'vitest';
import { liftNeed, liftRoom, placeWithModal, resolveLift, squeezedHeight, toastShare, type ModalScene } from './toastPlacement';

describe('toast share and squeeze', () => {
  it.each([
    // room, floor, count, spacing, share
    [600, 70, 1, 16, 600],
    [600, 70, 3, 16, (600 - 32) / 3],
    [200, 70, 5, 16, 70], // the floor wins over a thin share
    [50, 70, 5, 16, 50], // but never more than the room
  ])('room %d floor %d × %d toasts → share %d', (room, floor, count, spacing, share) => {
    expect(toastShare(room, floor, count, spacing)).toBeCloseTo(share);
  });

  it('cuts only the toasts taller than their share and adds the gaps', () => {
    // share = (300 - 2·16)/3 ≈ 89.3
    expect(squeezedHeight([60, 200, 80], 300, 70, 16)).toBeCloseTo(60 + (268 / 3) + 80 + 32);
    expect(squeezedHeight([], 300, 70, 16)).toBe(0);
  });
});

describe('lift above clear elements', () => {
  it('rises 12 px above a bar at the bottom', () => {
    // 800 px window, bar top at 720, toasts' bottom offset 12 px.
    expect(liftNeed(800, 720, 12)).toBe(80);
  });

  it.each([
    // need, room → lift, hold
    [0, 100, 0, false],
    [80, 400, 80, false],
    [110, 100, 100, false], // 10 px short: lift as far as possible
    [113, 100, 0, true], // more than 12 px short: hold
  ])('need %d in room %d → lift %d, hold %s', (need, room, lift, hold) => {
    expect(resolveLift(need, room)).toEqual({ lift, hold });
  });

  it('stops 12 px under a header near the top, at least 16 px from the edge', () => {
    // window 700, offset 12, stack 100: resting top at 588.
    expect(liftRoom(700, 12, 100, 0, null)).toBe(588 - 16);
    expect(liftRoom(700, 12, 100, 30, null)).toBe(588 - 42);
    expect(liftRoom(700, 12, 100, 0, 64)).toBe(588 - 76);
  });
});

describe('placement while a modal is open', () => {
  const scene = (over: Partial<ModalScene>): ModalScene => ({
    stackHeights: [80], toastHeights: [80], safeTop: 0, bottomLimit: 688, headers: [], controls: [], floor: 70, spacing: 16, ...over,
  });

  it.each<[string, Partial<ModalScene>, { place: string; top: number }]>([
    ['an empty top band takes the toasts', {}, { place: 'top', top: 12 }],
    ['a sheet header in the band pushes them below it', { headers: [{ top: 40, bottom: 96 }] }, { place: 'top', top: 108 }],
    ['buttons at the top send them to the bottom', { controls: [{ top: 30, bottom: 70 }] }, { place: 'bottom', top: 12 }],
    ['buttons at both ends hold them', { controls: [{ top: 30, bottom: 70 }, { top: 640, bottom: 680 }] }, { place: 'hold', top: 12 }],
    ['no measured toast counts as 64 px', { stackHeights: [], toastHeights: [], controls: [{ top: 80, bottom: 90 }] }, { place: 'top', top: 12 }],
    ['a room under 64 px holds', { bottomLimit: 60, controls: [{ top: 20, bottom: 30 }] }, { place: 'hold', top: 12 }],
  ])('%s', (_name, over, expected) => {
    expect(placeWithModal(scene(over))).toEqual(expected);
  });

  it('squeezes a tall stack into the room under the header', () => {
    const s = scene({ stackHeights: [732], toastHeights: [300, 300, 100], headers: [{ top: 0, bottom: 60 }], controls: [{ top: 80, bottom: 120 }] });
    // room = 688 - 72 = 616; share = (616 - 32)/3 ≈ 194.7; squeezed ≈ 389 + 100 + 32 = 521, clear of the button.
    expect(placeWithModal(s)).toEqual({ place: 'bottom', top: 72 });
  });
});
