// The Sheet's concerns, one hook each: hiding after the close, measuring on resize, the peek
// report and warning, modal focus, Escape, the settled callback, the footer and side registries, the
// soft keyboard, opening full when tall, focus after a switch to the side, and the body's
// touch guard. Each keeps the exact timing and dependencies it had inside the Sheet.
import { useEffect, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useEscapeLayer } from './escapeStack';
import { focusFirst, useFocusTrap } from './focusTrap';
import { registerModal, registerSheetFooter, registerSideSheet } from './registries';
import { SETTLE_MS, SOFT_KEYBOARD_PX, type Detent, type DetentHeights, type Presentation, type ReleaseTarget } from './sheetMath';

type ElementRef<T extends HTMLElement> = RefObject<T | null> | MutableRefObject<T | null>;

const hasRO = () => typeof ResizeObserver !== 'undefined';

export interface OverlayMeasure {
  containerH: number;
  content?: number;
}

/** Keeps an overlay from shrinking while it stands at full and its container keeps its size. */
export function useKeptOverlayContent(
  kept: MutableRefObject<{ container: number; content: number } | null>, isOverlay: boolean, current: Detent, measured: OverlayMeasure,
): void {
  useEffect(() => {
    if (!isOverlay || current !== 'full' || measured.content === undefined) return;
    const k = kept.current;
    if (!k || k.container !== measured.containerH) kept.current = { container: measured.containerH, content: measured.content };
    else if (measured.content > k.content) k.content = measured.content;
  }, [isOverlay, current, measured.content, measured.containerH]); // eslint-disable-line react-hooks/exhaustive-deps
}

/** Closed sheets become hidden once their transition ends. */
export function useGoneAfterClose(open: boolean, reducedMotion: boolean): boolean {
  const [gone, setGone] = useState(!open);
  useEffect(() => {
    if (open) setGone(false);
    else if (reducedMotion) setGone(true);
    else {
      const t = setTimeout(() => setGone(true), 400);
      return () => clearTimeout(t);
    }
  }, [open, reducedMotion]);
  return gone;
}

export interface MeasuredParts {
  root: ElementRef<HTMLElement>;
  top: ElementRef<HTMLDivElement>;
  body: ElementRef<HTMLDivElement>;
  fit: ElementRef<HTMLDivElement>;
  footer: ElementRef<HTMLDivElement>;
}

/** Measures again on window, visual viewport and element resizes. */
export function useMeasureOnResize(
  measureRef: MutableRefObject<() => void>, parts: MeasuredParts, modal: boolean, deps: readonly unknown[],
): void {
  useEffect(() => {
    const run = () => measureRef.current();
    window.addEventListener('resize', run);
    const vv = window.visualViewport;
    vv?.addEventListener('resize', run);
    vv?.addEventListener('scroll', run);
    let ro: ResizeObserver | null = null;
    if (hasRO()) {
      ro = new ResizeObserver(run);
      const root = parts.root.current;
      const parent = !modal ? root?.parentElement : null;
      for (const el of [parent, parts.top.current, parts.body.current, parts.fit.current, parts.footer.current]) if (el) ro.observe(el);
    }
    return () => {
      window.removeEventListener('resize', run);
      vv?.removeEventListener('resize', run);
      vv?.removeEventListener('scroll', run);
      ro?.disconnect();
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
}

/** Reports the peek height (and the bottom inset) when either changes. */
export function usePeekReport(peek: number, bottomInset: number, onPeekHeightChange?: (height: number, bottomInset: number) => void): void {
  const lastPeekReport = useRef<string>('');
  useEffect(() => {
    const key = `${peek}|${bottomInset}`;
    if (key === lastPeekReport.current) return;
    lastPeekReport.current = key;
    onPeekHeightChange?.(peek, bottomInset);
  }, [peek, bottomInset, onPeekHeightChange]);
}

/** Warns once when the peek content is taller than the peek can show. */
export function usePeekClipWarning(top: number, modal: boolean, peekMaxHeight: number | undefined, title: unknown, rest: object): void {
  const warnedPeek = useRef(false);
  useEffect(() => {
    if (modal || warnedPeek.current) return;
    const maxPeek = Math.max(160, peekMaxHeight ?? 0);
    if (top > maxPeek) {
      warnedPeek.current = true;
      const label = (rest as Record<string, unknown>)['aria-label'] ?? title;
      console.warn(
        `[Sheet "${String(label)}"] The peek content is ${Math.round(top)} px, over its ${maxPeek} px maximum, so it is clipped. Trim the peek or pass peekMaxHeight.`,
      );
    }
  }, [top, modal, peekMaxHeight, title, rest]);
}

/** An open modal sheet: in the modal registry, focus trapped, its first focusable element focused. */
export function useModalFocus(modalOpen: boolean, rootRef: MutableRefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!modalOpen) return;
    return registerModal(() => rootRef.current);
  }, [modalOpen]); // eslint-disable-line react-hooks/exhaustive-deps
  useFocusTrap(modalOpen, rootRef);
  useEffect(() => {
    if (!modalOpen) return;
    let tries = 0;
    let raf = 0;
    const attempt = () => {
      const root = rootRef.current;
      if (!root || root.contains(document.activeElement)) return;
      if (focusFirst(root)) return;
      if (++tries < 10) raf = requestAnimationFrame(attempt);
    };
    raf = requestAnimationFrame(attempt);
    return () => cancelAnimationFrame(raf);
  }, [modalOpen]); // eslint-disable-line react-hooks/exhaustive-deps
}

function detentOrder(d: Detent): number {
  return d === 'peek' ? 0 : d === 'half' ? 1 : 2;
}

export interface SheetEscape {
  open: boolean;
  modal: boolean;
  locked: boolean;
  presentation: Presentation;
  current: Detent;
  lowest: Detent;
  onOpenChange?: (open: boolean) => void;
  lower: () => void;
}

/** Escape closes a modal (unless locked) or a side sheet the owner can close, else lowers the sheet to its lowest detent. */
export function useSheetEscape({ open, modal, locked, presentation, current, lowest, onOpenChange, lower }: SheetEscape): void {
  const aboveLowest = detentOrder(current) > detentOrder(lowest);
  const escapeActive = open && (modal || presentation === 'side' || aboveLowest);
  useEscapeLayer(escapeActive, () => {
    if (modal) {
      if (locked) return;
      if (onOpenChange) onOpenChange(false);
      else lower();
      return;
    }
    if (presentation === 'side' && onOpenChange) onOpenChange(false);
    else lower();
  });
}

/** Tells the owner the detent it settled at: at once without motion or off the bottom, else after the move. */
export function useSettledCallback(
  current: Detent, open: boolean, reducedMotion: boolean, bottom: boolean, onDetentSettled?: (detent: Detent) => void,
): void {
  const firstSettle = useRef(true);
  const settledRef = useRef(onDetentSettled);
  settledRef.current = onDetentSettled;
  useEffect(() => {
    if (firstSettle.current) {
      firstSettle.current = false;
      return;
    }
    if (!open) return;
    if (reducedMotion || !bottom) {
      settledRef.current?.(current);
      return;
    }
    const t = setTimeout(() => settledRef.current?.(current), SETTLE_MS);
    return () => clearTimeout(t);
  }, [current, open]); // eslint-disable-line react-hooks/exhaustive-deps
}

/** Keeps the footer and side-sheet registries up to date while the sheet is open. */
export function useSheetRegistries(
  regKey: string, rootRef: MutableRefObject<HTMLElement | null>, footerRef: MutableRefObject<HTMLDivElement | null>,
  open: boolean, hasFooter: boolean, presentation: Presentation, deps: readonly unknown[],
): void {
  useEffect(() => {
    if (!open) return;
    const update = () => {
      const root = rootRef.current;
      const f = footerRef.current;
      if (hasFooter && f && !f.hidden) {
        const r = f.getBoundingClientRect();
        registerSheetFooter(regKey, Math.ceil(window.innerHeight - r.top));
      } else registerSheetFooter(regKey, null);
      if (presentation === 'side' && root) {
        const r = root.getBoundingClientRect();
        registerSideSheet(regKey, { left: r.left, right: window.innerWidth - r.right });
      } else registerSideSheet(regKey, null);
    };
    update();
    window.addEventListener('resize', update);
    const vv = window.visualViewport;
    vv?.addEventListener('resize', update);
    const root = rootRef.current;
    root?.addEventListener('transitionend', update);
    return () => {
      window.removeEventListener('resize', update);
      vv?.removeEventListener('resize', update);
      root?.removeEventListener('transitionend', update);
      registerSheetFooter(regKey, null);
      registerSideSheet(regKey, null);
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
}

/** Whether a soft keyboard stands over the page while typing: the visual viewport shrank under its baseline. */
export function useSoftKeyboard(typing: boolean, typingRef: MutableRefObject<boolean>, baseline: MutableRefObject<{ w: number; h: number }>): boolean {
  const [softKeyboard, setSoftKeyboard] = useState(false);
  useEffect(() => {
    const vv = window.visualViewport;
    if (!vv) return;
    const check = () => {
      const b = baseline.current;
      if (!typingRef.current) return setSoftKeyboard(false);
      if (b.h === 0 || Math.abs(vv.width - b.w) > 0.5) baseline.current = { w: vv.width, h: vv.height };
      else if (vv.height > b.h) baseline.current = { w: vv.width, h: vv.height };
      setSoftKeyboard(vv.height < baseline.current.h - SOFT_KEYBOARD_PX);
    };
    check();
    vv.addEventListener('resize', check);
    return () => vv.removeEventListener('resize', check);
  }, [typing]); // eslint-disable-line react-hooks/exhaustive-deps
  return softKeyboard;
}

export interface OpenFullIfTall {
  openFullIfTall: boolean;
  fitContent: boolean;
  isOverlay: boolean;
  open: boolean;
  bottom: boolean;
  current: Detent;
  dragging: boolean;
  content: number | undefined;
  heights: DetentHeights;
  allowed: readonly Detent[];
  changeDetent: (next: ReleaseTarget) => void;
}

/** Open full if tall: one check when opening or when the font size or scale changes. */
export function useOpenFullIfTall(p: OpenFullIfTall): void {
  const { openFullIfTall, fitContent, isOverlay, open, bottom, current, dragging, heights, allowed, changeDetent } = p;
  const tallCheck = useRef(false);
  const [tallTick, setTallTick] = useState(0);
  useEffect(() => {
    if (!openFullIfTall || !fitContent || isOverlay || !open) return;
    tallCheck.current = true;
    setTallTick((t) => t + 1);
    if (typeof MutationObserver === 'undefined') return;
    const docEl = document.documentElement;
    const read = () => `${getComputedStyle(docEl).fontSize}|${getComputedStyle(docEl).getPropertyValue('--ks-font-scale')}`;
    let last = read();
    const mo = new MutationObserver(() => {
      const now = read();
      if (now === last) return;
      last = now;
      tallCheck.current = true;
      setTallTick((t) => t + 1);
    });
    mo.observe(docEl, { attributes: true, attributeFilter: ['style', 'class'] });
    return () => mo.disconnect();
  }, [openFullIfTall, fitContent, isOverlay, open]);
  useEffect(() => {
    if (!tallCheck.current) return;
    if (!(bottom && current === 'half' && !dragging)) {
      tallCheck.current = false;
      return;
    }
    if (!(p.content && p.content > 0)) return;
    tallCheck.current = false;
    if (allowed.includes('full') && heights.full > heights.half + 1) changeDetent('full');
  }, [tallTick, p.content, heights, bottom, current, dragging, allowed, changeDetent]); // eslint-disable-line react-hooks/exhaustive-deps
}

/** Bottom to side while the grabber had focus: focus the sheet's first focusable element. Gives the grabber's focus flag. */
export function useFocusAfterSideSwitch(presentation: Presentation, rootRef: MutableRefObject<HTMLElement | null>): MutableRefObject<boolean> {
  const prevPresentation = useRef(presentation);
  const grabberHadFocus = useRef(false);
  useEffect(() => {
    const was = prevPresentation.current;
    prevPresentation.current = presentation;
    if (was === 'bottom' && presentation === 'side' && grabberHadFocus.current) {
      requestAnimationFrame(() => {
        if (document.activeElement === document.body || !document.activeElement) focusFirst(rootRef.current);
      });
    }
  }, [presentation]); // eslint-disable-line react-hooks/exhaustive-deps
  return grabberHadFocus;
}

/** Touch moves on the body: keep the page from scrolling only while pulling the sheet down from the top. */
export function useBodyTouchGuard(
  bodyRef: MutableRefObject<HTMLDivElement | null>, isContentDrag: () => boolean, keepMounted: boolean, open: boolean,
): void {
  useEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    let lastY: number | null = null;
    const start = (e: TouchEvent) => {
      lastY = e.touches[0]?.clientY ?? null;
    };
    const move = (e: TouchEvent) => {
      const y = e.touches[0]?.clientY;
      const down = y !== undefined && lastY !== null && y > lastY;
      if (y !== undefined) lastY = y;
      if (isContentDrag() && down && body.scrollTop <= 0 && e.cancelable) e.preventDefault();
    };
    body.addEventListener('touchstart', start, { passive: true });
    body.addEventListener('touchmove', move, { passive: false });
    return () => {
      body.removeEventListener('touchstart', start);
      body.removeEventListener('touchmove', move);
    };
  }, [keepMounted, open]); // eslint-disable-line react-hooks/exhaustive-deps
}
