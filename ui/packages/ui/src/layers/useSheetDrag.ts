// Dragging a bottom sheet by its grabber or header (any pointer) or by its body (touch and
// pen, only from the top of its scroll): the height follows with a rubber band past the ends,
// and the release picks a detent from where and how fast it let go.
import { useRef, useState, type MutableRefObject } from 'react';
import {
  DRAG_START_PX, detentLadder, releaseTarget, releaseVelocity, rubberBand, type Detent, type DetentHeights, type ReleaseTarget,
} from './sheetMath';

const NO_DRAG = 'input, textarea, select, [contenteditable]:not([contenteditable="false"]), [role="slider"], [data-sheet-no-drag]';

interface DragRecord {
  pointerId: number;
  source: 'grabber' | 'content';
  startY: number;
  startHeight: number;
  active: boolean;
  samples: { prevY: number; prevT: number; lastY: number; lastT: number };
  lastHeight: number;
  element: HTMLElement;
}

export interface SheetDragOptions {
  allowed: readonly Detent[];
  heights: DetentHeights;
  current: Detent;
  canDismiss: boolean;
  bottom: boolean;
  locked: boolean;
  open: boolean;
  grabberRef: MutableRefObject<HTMLButtonElement | null>;
  changeDetent: (next: ReleaseTarget) => void;
}

export function useSheetDrag({ allowed, heights, current, canDismiss, bottom, locked, open, grabberRef, changeDetent }: SheetDragOptions) {
  const dragRef = useRef<DragRecord | null>(null);
  const pendingBody = useRef<DragRecord | null>(null);
  const [dragHeight, setDragHeight] = useState<number | null>(null);
  const swallowClick = useRef(false);

  const ladder = detentLadder(allowed, heights);
  const dragLowest = canDismiss ? 0 : ladder[0]?.height ?? 0;
  const dragHighest = ladder[ladder.length - 1]?.height ?? 0;

  const startRecord = (e: React.PointerEvent, source: DragRecord['source'], element: HTMLElement): DragRecord => ({
    pointerId: e.pointerId,
    source,
    startY: e.clientY,
    startHeight: heights[current],
    active: false,
    samples: { prevY: e.clientY, prevT: e.timeStamp, lastY: e.clientY, lastT: e.timeStamp },
    lastHeight: heights[current],
    element,
  });

  const onHandleDown = (e: React.PointerEvent<HTMLElement>) => {
    if (!bottom || locked) return;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    if (dragRef.current) return;
    const target = e.target as Element;
    const handle = e.currentTarget;
    const btn = target.closest('button');
    if (btn && btn !== grabberRef.current && handle.contains(btn)) return;
    if (target.closest(NO_DRAG)) return;
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      /* capture failures are ignored */
    }
    dragRef.current = startRecord(e, 'grabber', handle);
  };

  const onBodyDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.pointerType !== 'touch' && e.pointerType !== 'pen') return;
    if (e.button !== 0 || !bottom || locked || !open) return;
    const body = e.currentTarget;
    const target = e.target as Element;
    if (pendingBody.current) {
      pendingBody.current = null;
      return;
    }
    if (dragRef.current) return;
    if ((target as HTMLElement).hasPointerCapture?.(e.pointerId)) return;
    if (target.closest(NO_DRAG)) return;
    for (let el: Element | null = target; el && el !== body; el = el.parentElement) {
      if ((el as HTMLElement).scrollTop > 0) return;
      if (getComputedStyle(el).touchAction === 'none') return;
    }
    if (body.scrollTop > 0) return;
    const rec = startRecord(e, 'content', body);
    pendingBody.current = rec;
    dragRef.current = rec;
  };

  const onMove = (e: React.PointerEvent) => {
    const d = dragRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const dy = e.clientY - d.startY;
    if (!d.active) {
      if (d.source === 'content' && (dy < 0 || d.element.scrollTop > 0)) {
        dragRef.current = null;
        pendingBody.current = null;
        return;
      }
      if (Math.abs(dy) <= DRAG_START_PX) return;
      d.active = true;
      if (d.source === 'content') {
        pendingBody.current = null;
        try {
          d.element.setPointerCapture(e.pointerId);
        } catch {
          /* ignored */
        }
      }
    }
    d.samples = { prevY: d.samples.lastY, prevT: d.samples.lastT, lastY: e.clientY, lastT: e.timeStamp };
    const h = rubberBand(d.startHeight - dy, dragLowest, dragHighest);
    d.lastHeight = h;
    setDragHeight(h);
  };

  const endDrag = (e: React.PointerEvent, cancelled: boolean) => {
    const d = dragRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    dragRef.current = null;
    pendingBody.current = null;
    setDragHeight(null);
    if (!d.active || cancelled) return;
    if (d.source === 'grabber') swallowClick.current = true;
    const v = releaseVelocity(d.samples, e.timeStamp);
    changeDetent(releaseTarget(d.lastHeight, v, ladder, canDismiss));
  };

  return { dragRef, dragHeight, swallowClick, onHandleDown, onBodyDown, onMove, endDrag };
}
