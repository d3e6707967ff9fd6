// The arithmetic of the sheet: presentation, detent heights, drags, flings and keys.
export type Detent = 'peek' | 'half' | 'full';
export type Presentation = 'bottom' | 'side';
export const DETENTS: readonly Detent[] = ['peek', 'half', 'full'];

export const DRAG_START_PX = 4;
export const FLING_SPEED = 0.5;
export const VELOCITY_WINDOW_MS = 100;
export const RUBBER_FACTOR = 0.35;
export const RUBBER_MAX = 32;
export const MIN_PEEK = 64;
export const DEFAULT_PEEK_MAX = 160;
export const TOP_GAP = 12;
export const SIDE_WIDTH = 700;
export const SETTLE_MS = 240;
export const SOFT_KEYBOARD_PX = 120;
export const DETENT_EPSILON = 1;

export interface DetentHeights {
  peek: number;
  half: number;
  full: number;
}

/** "auto": bottom without a size, side from 700 px wide or when wider than high. */
export function choosePresentation(width: number, height: number): Presentation {
  if (!(width > 0) || !(height > 0)) return 'bottom';
  return width >= SIDE_WIDTH || width > height ? 'side' : 'bottom';
}

export interface HeightInput {
  top: number;
  container: number;
  halfFraction?: number;
  maxHeight?: number;
  peekMaxHeight?: number;
  /** Content height; undefined when content is not measured. */
  content?: number;
  topInset?: number;
  bottomInset?: number;
  /** Extra cap while the soft keyboard narrows the visual viewport. */
  keyboardCap?: number;
}

export function peekHeight(top: number, peekMaxHeight?: number): number {
  return Math.min(Math.max(DEFAULT_PEEK_MAX, peekMaxHeight ?? 0), Math.max(MIN_PEEK, top));
}

export function detentHeights(input: HeightInput): DetentHeights {
  const { top, container, halfFraction = 0.5, maxHeight, peekMaxHeight, content, topInset = 0, bottomInset = 0, keyboardCap } = input;
  const peek = peekHeight(top, peekMaxHeight);
  let cap: number | undefined = content === undefined ? maxHeight : Math.min(maxHeight ?? Infinity, Math.ceil(content));
  if (keyboardCap !== undefined) cap = Math.min(cap ?? Infinity, keyboardCap);
  let half = Math.max(peek, container * halfFraction);
  if (cap !== undefined) half = Math.max(peek, Math.min(half, cap));
  let full = container - topInset - TOP_GAP - bottomInset;
  if (cap !== undefined) full = Math.min(full, cap);
  full = Math.max(half, full);
  return { peek, half, full };
}

export interface OverlayHeightInput {
  top: number;
  container: number;
  peekMaxHeight?: number;
  overlayFullTop?: number;
  content?: number;
  topInset?: number;
  bottomInset?: number;
}

export function overlayHeights(input: OverlayHeightInput): DetentHeights {
  const { top, container, peekMaxHeight, overlayFullTop, content, topInset = 0, bottomInset = 0 } = input;
  const peek = peekHeight(top, peekMaxHeight);
  const s = container - topInset - TOP_GAP - bottomInset;
  let o = overlayFullTop !== undefined ? container - Math.max(0, overlayFullTop) - bottomInset : s;
  if (content !== undefined) o = Math.max(o, Math.min(s, Math.ceil(content)));
  const full = Math.max(peek, o);
  return { peek, half: full, full };
}

export function allowedDetents(opts: { overlay?: boolean; modal?: boolean; detents?: readonly Detent[] }): Detent[] {
  if (opts.overlay) return ['peek', 'full'];
  if (opts.detents && opts.detents.length) return DETENTS.filter((d) => opts.detents!.includes(d));
  return opts.modal ? ['half', 'full'] : [...DETENTS];
}

/** The detent shown: the asked one when allowed, else the nearest allowed in peek-half-full order. */
export function resolveDetent(detent: Detent | undefined, allowed: readonly Detent[], overlay = false): Detent {
  let d: Detent = detent ?? allowed[0] ?? 'half';
  if (overlay && d === 'half') d = 'full';
  if (allowed.includes(d)) return d;
  const at = DETENTS.indexOf(d);
  let best = allowed[0];
  let bestDist = Infinity;
  for (const a of allowed) {
    const dist = Math.abs(DETENTS.indexOf(a) - at);
    if (dist < bestDist) {
      best = a;
      bestDist = dist;
    }
  }
  return best;
}

export function lowestDetent(allowed: readonly Detent[]): Detent {
  return DETENTS.find((d) => allowed.includes(d)) ?? 'half';
}

export interface Rung {
  detent: Detent;
  height: number;
}

/** Allowed detents bottom-up with their heights; one within 1 px of the previous counts as the same. */
export function detentLadder(allowed: readonly Detent[], heights: DetentHeights): Rung[] {
  const out: Rung[] = [];
  for (const d of DETENTS) {
    if (!allowed.includes(d)) continue;
    const h = heights[d];
    if (out.length && Math.abs(h - out[out.length - 1].height) < DETENT_EPSILON) continue;
    out.push({ detent: d, height: h });
  }
  return out;
}

/** Resistance beyond the highest detent and below the lowest (0 when the sheet can be dismissed). */
export function rubberBand(h: number, lowest: number, highest: number): number {
  if (h > highest) return highest + Math.min(RUBBER_MAX, RUBBER_FACTOR * (h - highest));
  if (h < lowest) return Math.max(0, lowest - Math.min(RUBBER_MAX, RUBBER_FACTOR * (lowest - h)));
  return h;
}

export interface VelocitySamples {
  prevY: number;
  prevT: number;
  lastY: number;
  lastT: number;
}

/** px/ms, positive downwards; 0 when the last sample is stale or the interval is not positive. */
export function releaseVelocity(s: VelocitySamples, now: number): number {
  if (now - s.lastT > VELOCITY_WINDOW_MS) return 0;
  const dt = s.lastT - s.prevT;
  if (!(dt > 0)) return 0;
  return (s.lastY - s.prevY) / dt;
}

export type ReleaseTarget = Detent | 'closed';

export function releaseTarget(height: number, velocity: number, ladder: readonly Rung[], dismissable: boolean): ReleaseTarget {
  if (!ladder.length) return dismissable ? 'closed' : 'half';
  const lowest = ladder[0];
  const highest = ladder[ladder.length - 1];
  if (Math.abs(velocity) > FLING_SPEED) {
    if (velocity < 0) return (ladder.find((r) => r.height > height + 0.5) ?? highest).detent;
    const lower = ladder.filter((r) => r.height < height - 0.5).pop();
    if (lower) return lower.detent;
    return dismissable ? 'closed' : lowest.detent;
  }
  if (dismissable && height < lowest.height / 2) return 'closed';
  let best = lowest;
  for (const r of ladder) if (Math.abs(r.height - height) < Math.abs(best.height - height)) best = r;
  return best.detent;
}

/** Index of the rung the current detent stands on (the highest not above its height). */
function rungIndex(ladder: readonly Rung[], current: Detent, heights: DetentHeights): number {
  const h = heights[current];
  let idx = 0;
  ladder.forEach((r, i) => {
    if (r.height <= h + DETENT_EPSILON - 1e-9) idx = i;
  });
  return idx;
}

/** Grabber click: the next higher detent, wrapping from the highest to the lowest. */
export function cycleDetent(current: Detent, allowed: readonly Detent[], heights: DetentHeights): Detent {
  const ladder = detentLadder(allowed, heights);
  if (ladder.length < 2) {
    const list = DETENTS.filter((d) => allowed.includes(d));
    if (!list.length) return current;
    const i = list.indexOf(current);
    return list[(i + 1) % list.length];
  }
  const i = rungIndex(ladder, current, heights);
  return ladder[(i + 1) % ladder.length].detent;
}

/** ArrowUp / ArrowDown on the grabber: one rung, or "closed" below the lowest when dismissable. */
export function stepDetent(current: Detent, dir: 1 | -1, allowed: readonly Detent[], heights: DetentHeights, dismissable: boolean): ReleaseTarget {
  const ladder = detentLadder(allowed, heights);
  if (!ladder.length) return current;
  const i = rungIndex(ladder, current, heights);
  if (dir > 0) return ladder[Math.min(ladder.length - 1, i + 1)].detent;
  if (i === 0) return dismissable ? 'closed' : ladder[0].detent;
  return ladder[i - 1].detent;
}
