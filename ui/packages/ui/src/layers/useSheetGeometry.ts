// Where a sheet stands and how tall its detents are: the presentation its container's size
// gives, the measured parts (top, content, insets, a soft keyboard's cap), the detent heights
// from them, and the body's scroll state.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { isTextField } from './sheetFocus';
import { useKeptOverlayContent, useMeasureOnResize } from './sheetHooks';
import { TOP_GAP, choosePresentation, detentHeights, overlayHeights, type Detent, type DetentHeights, type Presentation } from './sheetMath';
import type { SheetRefs } from './SheetParts';

interface Measured {
  top: number;
  containerH: number;
  content?: number;
  topInset: number;
  bottomInset: number;
  keyboardCap?: number;
}

const hasRO = () => typeof ResizeObserver !== 'undefined';

function sameMeasure(a: Measured, b: Measured): boolean {
  return (
    a.top === b.top &&
    a.containerH === b.containerH &&
    a.content === b.content &&
    a.topInset === b.topInset &&
    a.bottomInset === b.bottomInset &&
    a.keyboardCap === b.keyboardCap
  );
}

/**
 * The caller's presentation, or the one the container's size gives; the latter is kept as
 * state, so a resize that keeps it renders nothing.
 */
export function usePresentation(modal: boolean, requested: 'auto' | Presentation): [Presentation, (p: Presentation) => void] {
  const [auto, setAuto] = useState<Presentation>(() =>
    modal && typeof window !== 'undefined' ? choosePresentation(window.innerWidth, window.innerHeight) : choosePresentation(0, 0),
  );
  return [requested === 'auto' ? auto : requested, setAuto];
}

function useBodyScroll(bodyRef: RefObject<HTMLDivElement | null>) {
  const [scrolled, setScrolled] = useState(false);
  const [moreBelow, setMoreBelow] = useState(false);
  const updateScroll = useCallback(() => {
    const b = bodyRef.current;
    if (!b) return;
    setScrolled(b.scrollTop > 0);
    setMoreBelow(b.scrollHeight - b.clientHeight - b.scrollTop > 1);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return { scrolled, moreBelow, updateScroll };
}

export interface SheetGeometryOptions {
  refs: SheetRefs;
  modal: boolean;
  presentationProp: 'auto' | Presentation;
  setAutoPresentation: (p: Presentation) => void;
  fitContent: boolean;
  isOverlay: boolean;
  current: Detent;
  halfFraction: number;
  maxHeight?: number;
  peekMaxHeight?: number;
  overlayFullTop?: number;
  /** What else makes the sheet measure again before it paints. */
  remeasureOn: readonly unknown[];
  /** What sets the resize listeners up again. */
  listenOn: readonly unknown[];
}

export function useSheetGeometry(o: SheetGeometryOptions) {
  const { refs, modal, presentationProp, setAutoPresentation, fitContent, isOverlay, current, halfFraction, maxHeight, peekMaxHeight, overlayFullTop } = o;
  const [measured, setMeasured] = useState<Measured>({ top: 0, containerH: 0, topInset: 0, bottomInset: 0 });
  const fullContentRef = useRef<{ container: number; content: number } | null>(null);

  const heights: DetentHeights = useMemo(() => {
    const containerH = measured.containerH;
    if (!(containerH > 0)) {
      const h = typeof window !== 'undefined' ? window.innerHeight : 0;
      return { peek: 64, half: h * 0.5, full: h * 0.86 };
    }
    if (isOverlay) {
      let content = measured.content;
      const kept = fullContentRef.current;
      if (current === 'full' && content !== undefined && kept && kept.container === containerH) content = Math.max(content, kept.content);
      return overlayHeights({
        top: measured.top,
        container: containerH,
        peekMaxHeight,
        overlayFullTop,
        content,
        topInset: measured.topInset,
        bottomInset: measured.bottomInset,
      });
    }
    return detentHeights({
      top: measured.top,
      container: containerH,
      halfFraction,
      maxHeight,
      peekMaxHeight,
      content: fitContent ? measured.content : undefined,
      topInset: measured.topInset,
      bottomInset: measured.bottomInset,
      keyboardCap: measured.keyboardCap,
    });
  }, [measured, isOverlay, current, peekMaxHeight, overlayFullTop, halfFraction, maxHeight, fitContent]);

  useKeptOverlayContent(fullContentRef, isOverlay, current, measured);
  const { scrolled, moreBelow, updateScroll } = useBodyScroll(refs.body);

  const measure = useCallback(() => {
    const root = refs.root.current;
    if (!root) return;
    let containerW = 0;
    let containerH = 0;
    if (modal) {
      containerW = window.innerWidth;
      containerH = window.innerHeight;
    } else {
      const parent = root.parentElement;
      if (parent) {
        containerW = parent.clientWidth;
        containerH = parent.clientHeight;
      }
    }
    if (presentationProp === 'auto') setAutoPresentation(choosePresentation(containerW, containerH));
    const top = refs.top.current?.getBoundingClientRect().height ?? 0;
    const topInset = modal ? refs.topProbe.current?.getBoundingClientRect().height ?? 0 : 0;
    const bottomInset = refs.bottomProbe.current?.getBoundingClientRect().height ?? 0;
    let content: number | undefined;
    if (fitContent || isOverlay) {
      const fit = refs.fit.current;
      const body = refs.body.current;
      if (fit && body) {
        const cs = getComputedStyle(body);
        const rs = getComputedStyle(root);
        const fitH = Math.max(fit.getBoundingClientRect().height, fit.scrollHeight);
        const footer = refs.footer.current;
        const f = footer && !footer.hidden ? footer.getBoundingClientRect().height : 0;
        content =
          top +
          fitH +
          (parseFloat(cs.paddingTop) || 0) +
          (parseFloat(cs.paddingBottom) || 0) +
          f +
          (parseFloat(rs.borderTopWidth) || 0) +
          (parseFloat(rs.borderBottomWidth) || 0) +
          (parseFloat(rs.paddingTop) || 0);
      }
      if (!hasRO() && content === undefined) content = 0;
    }
    let keyboardCap: number | undefined;
    const vv = window.visualViewport;
    const focused = document.activeElement;
    if (vv && focused && root.contains(focused) && isTextField(focused)) {
      keyboardCap = vv.height - topInset - TOP_GAP - bottomInset;
      root.style.setProperty('--fnw-sheet-kb', `${Math.max(0, window.innerHeight - vv.height - vv.offsetTop)}px`);
    } else {
      root.style.removeProperty('--fnw-sheet-kb');
    }
    const next: Measured = { top, containerH, content, topInset, bottomInset, keyboardCap };
    setMeasured((prev) => (sameMeasure(prev, next) ? prev : next));
    updateScroll();
  }, [modal, presentationProp, fitContent, isOverlay, updateScroll]); // eslint-disable-line react-hooks/exhaustive-deps

  const measureRef = useRef(measure);
  measureRef.current = measure;

  useLayoutEffect(() => {
    measure();
  }, [measure, ...o.remeasureOn]); // eslint-disable-line react-hooks/exhaustive-deps

  useMeasureOnResize(measureRef, refs, modal, o.listenOn);

  return { measured, heights, measureRef, scrolled, moreBelow, updateScroll };
}
