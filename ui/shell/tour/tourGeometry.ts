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

/** Where a card beside, above or below a ring sits, in window pixels; null keeps it centred. */
export interface CardBox {
  top?: number;
  bottom?: number;
  left: number;
  width: number;
  /** The card never reaches past the window less the padding; its body scrolls inside. */
  maxHeight: number;
}

/** The card's width when nothing narrower is asked for. */
export const CARD_WIDTH = 440;
/** A card beside the ring starts level with it, no lower than leaves this much room. */
export const BESIDE_ROOM = 320;

export function cardBox(ring: Ring | null, view: Viewport): CardBox | null {
  const place = placeCard(ring, view);
  if (!ring || place.side === 'center') return null;
  // Above or below the ring: centred across the window, as wide as the card or the window allows.
  const width = Math.min(CARD_WIDTH, view.width - 2 * CARD_PAD);
  const left = Math.max(CARD_PAD, (view.width - width) / 2);
  switch (place.side) {
    case 'right':
    case 'left': {
      const top = Math.max(CARD_PAD, Math.min(ring.top, view.height - BESIDE_ROOM));
      const besideLeft = place.side === 'right' ? ring.left + ring.width + CARD_PAD : CARD_PAD;
      return { top, left: besideLeft, width: place.width!, maxHeight: view.height - top - CARD_PAD };
    }
    case 'below': {
      const top = ring.top + ring.height + CARD_PAD;
      return { top, left, width, maxHeight: view.height - top - CARD_PAD };
    }
    case 'above':
      return { bottom: view.height - ring.top + CARD_PAD, left, width, maxHeight: ring.top - 2 * CARD_PAD };
  }
}

/** Where the Studio shows its sound panel: beside the pads, under them, or at the foot. */
export type PanelPlace = 'right' | 'left' | 'under' | 'foot';

/** Content of the Studio further down than this below the panel means the panel is not at its foot. */
const FOOT_SLACK = 48;

export function panelPlace(panel: Rect, pads: Rect | null, studio: Rect | null): PanelPlace {
  if (pads && panel.left >= pads.left + pads.width - 1) return 'right';
  if (pads && panel.left + panel.width <= pads.left + 1) return 'left';
  if (studio && studio.top + studio.height - (panel.top + panel.height) > FOOT_SLACK) return 'under';
  return 'foot';
}

/** The panel's heading and first row of knobs. */
const FIRST_KNOBS = 160;

/** Whether the panel's first knobs lie below the window, so the user has to scroll to them. */
export function knobsBelowWindow(panel: Rect, view: Viewport): boolean {
  return panel.top + Math.min(panel.height, FIRST_KNOBS) > view.height;
}
