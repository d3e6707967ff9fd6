// The arithmetic of toast placement, kept apart from the DOM so it can be checked by table.

export const TOAST_GAP = 12;
export const TOAST_MIN_STACK = 64;
export const TOAST_TOP_MIN = 16;
export const TOAST_HOLD_RECHECK_MS = 500;
/** A lift that falls short by more than this holds the toasts instead. */
export const TOAST_LIFT_SLACK = 12;

export type ToastPlace = 'normal' | 'bottom' | 'hold';

export interface Band {
  top: number;
  bottom: number;
}

export const overlaps = (a: Band, b: Band): boolean => a.top < b.bottom && b.top < a.bottom;

/** The most one toast may take of `room` when `count` toasts share it. */
export function toastShare(room: number, floor: number, count: number, spacing: number): number {
  const n = Math.max(1, count);
  return Math.max(Math.min(floor, room), (room - (n - 1) * spacing) / n);
}

/** Height of a stack whose toasts are each cut to their share, gaps included. */
export function squeezedHeight(heights: number[], room: number, floor: number, spacing: number): number {
  if (heights.length === 0) return 0;
  const share = toastShare(room, floor, heights.length, spacing);
  return heights.reduce((sum, h) => sum + Math.min(h, share), 0) + (heights.length - 1) * spacing;
}

/** Lift that keeps a bottom stack 12 px clear of an element whose top edge is `elementTop`. */
export function liftNeed(windowHeight: number, elementTop: number, bottomOffset: number): number {
  return windowHeight - elementTop + TOAST_GAP - bottomOffset;
}

/**
 * How far a bottom stack can go up: its resting top minus the top limit. The top limit is
 * 12 px under the lowest header near the top, never above 16 px or the safe top + 12 px.
 */
export function liftRoom(windowHeight: number, bottomOffset: number, stackHeight: number, safeTop: number, headerBottom: number | null): number {
  const limit = Math.max(TOAST_TOP_MIN, safeTop + TOAST_GAP, headerBottom === null ? 0 : headerBottom + TOAST_GAP);
  return windowHeight - bottomOffset - stackHeight - limit;
}

/** A need the room cannot meet by more than 12 px holds; a smaller shortfall lifts as far as it can. */
export function resolveLift(need: number, room: number): { lift: number; hold: boolean } {
  if (need <= 0) return { lift: 0, hold: false };
  if (need - room > TOAST_LIFT_SLACK) return { lift: 0, hold: true };
  return { lift: Math.max(0, Math.min(need, room)), hold: false };
}

export interface ModalScene {
  /** Natural height of each container's stack; the tallest decides. */
  stackHeights: number[];
  /** Heights of the toasts of the tallest stack. */
  toastHeights: number[];
  safeTop: number;
  /** Window height minus the toasts' bottom offset. */
  bottomLimit: number;
  /** Boxes of the open modals' headers and close buttons. */
  headers: Band[];
  /** Boxes of the open modals' interactive elements outside their headers. */
  controls: Band[];
  floor: number;
  spacing: number;
}

export interface ModalPlacement {
  place: 'top' | 'bottom' | 'hold';
  /** Where the toasts (or, at the bottom, their room) start from the top. */
  top: number;
}

/** Where toasts go while a modal is open: at the top, squeezed at the bottom, or held. */
export function placeWithModal(s: ModalScene): ModalPlacement {
  const need = s.stackHeights.length > 0 ? Math.max(...s.stackHeights) : TOAST_MIN_STACK;
  const base = s.safeTop + TOAST_GAP;
  let candidate = base;
  // A header reaching into the band pushes the toasts below it.
  const inBand = s.headers.filter((h) => overlaps(h, { top: candidate, bottom: candidate + need }));
  if (inBand.length > 0) candidate = Math.max(...inBand.map((h) => h.bottom)) + TOAST_GAP;
  const topBand = { top: candidate, bottom: candidate + need };
  if (candidate + need <= s.bottomLimit && !s.controls.some((c) => overlaps(c, topBand))) {
    return { place: 'top', top: candidate };
  }
  const above = s.headers.filter((h) => h.bottom <= s.bottomLimit);
  const roomTop = above.length > 0 ? Math.max(...above.map((h) => h.bottom)) + TOAST_GAP : base;
  const room = s.bottomLimit - roomTop;
  const squeezed = squeezedHeight(s.toastHeights, room, s.floor, s.spacing);
  const bottomBand = { top: s.bottomLimit - squeezed, bottom: s.bottomLimit };
  if (room >= TOAST_MIN_STACK && squeezed <= room + 0.5 && !s.controls.some((c) => overlaps(c, bottomBand))) {
    return { place: 'bottom', top: roomTop };
  }
  return { place: 'hold', top: roomTop };
}
