// Keyboard, wheel and pointer arithmetic of the unit slider (0..1).
export const SLIDER_FINE = 0.01;
export const SLIDER_BIG = 0.1;
export const SLIDER_WHEEL = 0.05;
export const SLIDER_WHEEL_FINE = 0.01;
export const CENTRE_SNAP = 0.025;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** Within 0.025 of the centre a bipolar slider snaps to 0.5 (not with Shift). */
export function snapCentre(v: number, bipolar: boolean, shift: boolean): number {
  const c = clamp01(v);
  return bipolar && !shift && Math.abs(c - 0.5) <= CENTRE_SNAP ? 0.5 : c;
}

export function absolutePosition(x: number, left: number, width: number, current: number): number {
  return width > 0 ? clamp01((x - left) / width) : current;
}

const round9 = (v: number) => Math.round(v * 1e9) / 1e9;

export function sliderKey(key: string, shift: boolean, value: number, step?: number): number | null {
  const big = step ? Math.max(SLIDER_BIG, 10 * step) : SLIDER_BIG;
  const up = (amount: number) => clamp01(round9(value + amount));
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      if (shift) return up(big);
      return step ? clamp01(round9((Math.floor(value / step + 1e-6) + 1) * step)) : up(SLIDER_FINE);
    case 'ArrowDown':
    case 'ArrowLeft':
      if (shift) return up(-big);
      return step ? clamp01(round9((Math.ceil(value / step - 1e-6) - 1) * step)) : up(-SLIDER_FINE);
    case 'PageUp':
      return up(big);
    case 'PageDown':
      return up(-big);
    case 'Home':
      return 0;
    case 'End':
      return 1;
    default:
      return null;
  }
}

export function sliderWheel(deltaY: number, shift: boolean, value: number): number {
  const amount = shift ? SLIDER_WHEEL_FINE : SLIDER_WHEEL;
  return clamp01(round9(value + (deltaY < 0 ? amount : -amount)));
}
