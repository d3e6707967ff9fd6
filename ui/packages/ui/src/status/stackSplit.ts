// Whether a stack shows list and detail side by side, with 8 px of hysteresis around the
// minimum width so that it does not flap at the edge.

export const SPLIT_HYSTERESIS = 8;
export const DEFAULT_SPLIT_MIN = 'calc(38rem * var(--ks-font-scale, 1))';

export function decideSplit(compact: boolean, stackWidth: number, probeWidth: number, previous: boolean | null): boolean {
  if (compact) return false;
  if (stackWidth <= 0 || probeWidth <= 0) return previous ?? true;
  if (previous === null) return stackWidth >= probeWidth;
  return previous ? stackWidth >= probeWidth - SPLIT_HYSTERESIS : stackWidth >= probeWidth + SPLIT_HYSTERESIS;
}
