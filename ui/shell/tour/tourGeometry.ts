// Where the tour draws its ring and puts its card.

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Ring extends Rect {
  radius: number;
  inset: boolean;
}

export interface Viewport {
  width: number;
  height: number;
}

/**
 * A tab or a target inside the main navigation is ringed flush and kept 10 px inside the
 * window; anything else grows by 4 px a side and is kept 7 px inside.
 */
export function ringFor(target: Rect, radius: number, flush: boolean, view: Viewport, tab = false): Ring | null {
  const grow = flush ? 0 : 4;
  const margin = flush ? 10 : 7;
  const left = Math.max(margin, target.left - grow);
  const top = Math.max(margin, target.top - grow);
  const right = Math.min(view.width - margin, target.left + target.width + grow);
  const bottom = Math.min(view.height - margin, target.top + target.height + grow);
  const width = right - left;
  const height = bottom - top;
  if (width <= 0 || height <= 0) return null;
  return { top, left, width, height, radius: radius + grow, inset: tab };
}

export type CardSide = 'center' | 'right' | 'left' | 'below' | 'above';

export interface CardPlacement {
  side: CardSide;
  /** Width for a card beside the ring: the free side less 48 px. */
  width?: number;
}

export const BESIDE_MIN = 400;
export const CARD_PAD = 24;
/** Less room than this above and below a ring (a target as tall as the window) cannot hold the card. */
export const STACK_MIN = 280;

export function placeCard(ring: Ring | null, view: Viewport): CardPlacement {
  if (!ring) return { side: 'center' };
  const freeLeft = ring.left;
  const freeRight = view.width - (ring.left + ring.width);
  if (Math.max(freeLeft, freeRight) >= BESIDE_MIN) {
    return freeRight >= freeLeft ? { side: 'right', width: freeRight - 2 * CARD_PAD } : { side: 'left', width: freeLeft - 2 * CARD_PAD };
  }
  const above = ring.top;
  const below = view.height - (ring.top + ring.height);
  // Neither side fits: the card would sit off screen with its buttons out of reach.
  if (Math.max(above, below) < STACK_MIN) return { side: 'center' };
  return { side: below >= above ? 'below' : 'above' };
}
