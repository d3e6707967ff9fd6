// The kit's adaptive panel: a bottom sheet with detents in narrow places, a side sheet in
// wide ones; non-modal inside a page, modal in a portal, or laid over the instrument stage.
import {
  createContext,
  useCallback,
  useContext,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useReducedMotion } from '../controls/inputHelpers';
import { SurfaceReset } from '../shell/Section';
import { LayerContext, LayerZ } from './LayerZ';
import { useEscapeLayer } from './escapeStack';
import { focusableIn } from './focusTrap';
import {
  useBodyTouchGuard, useFocusAfterSideSwitch, useGoneAfterClose, useKeptOverlayContent, useMeasureOnResize, useModalFocus,
  useOpenFullIfTall, usePeekClipWarning, usePeekReport, useSettledCallback, useSheetRegistries, useSoftKeyboard,
} from './sheetHooks';
import { useSheetDrag } from './useSheetDrag';
import {
  TOP_GAP,
  allowedDetents,
  choosePresentation,
  cycleDetent,
  detentHeights,
  lowestDetent,
  overlayHeights,
  resolveDetent,
  stepDetent,
  type Detent,
  type DetentHeights,
  type Presentation,
  type ReleaseTarget,
} from './sheetMath';
import '../controls/controls.css';
import './sheet.css';

export interface SheetHeaderAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export interface SheetProps extends Omit<HTMLAttributes<HTMLElement>, 'title' | 'children'> {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  keepMounted?: boolean;
  dismissible?: boolean;
  detent?: Detent;
  onDetentChange?: (detent: Detent) => void;
  detents?: Detent[];
  halfFraction?: number;
  maxHeight?: number;
  peekMaxHeight?: number;
  fitContent?: boolean;
  openFullIfTall?: boolean;
  onDetentSettled?: (detent: Detent) => void;
  onPeekHeightChange?: (peek: number, bottomInset: number) => void;
  presentation?: 'auto' | Presentation;
  modal?: boolean;
  overlay?: boolean;
  overlayFullTop?: number;
  bottomOffset?: number | string;
  safeAreaBottom?: boolean;
  title: string;
  hideTitle?: boolean;
  closeLabel?: string;
  hideClose?: boolean;
  headerContent?: ReactNode;
  headerAction?: SheetHeaderAction;
  peek?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  footerRule?: 'always' | 'overflow';
  rootAttributes?: Record<string, unknown>;
  zIndex?: number;
}

/** What a modal sheet offers content that replaces its header, body and footer with a sub-step. */
export interface SheetStep {
  title: string;
  open: boolean;
  close: () => void;
  enter: (options?: { footer?: boolean }) => (focusAfter?: HTMLElement | null) => void;
  stepTitleId: string;
  header: HTMLElement | null;
  body: HTMLElement | null;
  footer: HTMLElement | null;
}

export const SheetStepContext = createContext<SheetStep | null>(null);

const TEXT_FIELD_EXCLUDED = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

function isTextField(el: EventTarget | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.isContentEditable || (el.hasAttribute('contenteditable') && el.getAttribute('contenteditable') !== 'false')) return true;
  return el.tagName === 'INPUT' && !TEXT_FIELD_EXCLUDED.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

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

function px(n: number): string {
  return `${Math.round(n * 100) / 100}px`;
}

export function Sheet(props: SheetProps) {
  const {
    open,
    onOpenChange,
    keepMounted = true,
    dismissible = true,
    detent: detentProp,
    onDetentChange,
    detents,
    halfFraction = 0.5,
    maxHeight,
    peekMaxHeight,
    fitContent = false,
    openFullIfTall = false,
    onDetentSettled,
    onPeekHeightChange,
    presentation: presentationProp = 'auto',
    modal = false,
    overlay = false,
    overlayFullTop,
    bottomOffset = 0,
    safeAreaBottom = true,
    title,
    hideTitle,
    closeLabel = 'Close',
    hideClose,
    headerContent,
    headerAction,
    peek,
    children,
    footer,
    footerRule = 'always',
    rootAttributes,
    className,
    style,
    zIndex,
    ...rest
  } = props;

  const reducedMotion = useReducedMotion();
  const layer = useContext(LayerContext);
  const uid = useId();
  const titleId = `${uid}-title`;
  const stepTitleId = `${uid}-step-title`;
  const locked = modal && !dismissible;

  const rootRef = useRef<HTMLElement | null>(null);
  const topRef = useRef<HTMLDivElement | null>(null);
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const fitRef = useRef<HTMLDivElement | null>(null);
  const footerRef = useRef<HTMLDivElement | null>(null);
  const grabberRef = useRef<HTMLButtonElement | null>(null);
  const titleRef = useRef<HTMLHeadingElement | null>(null);
  const topProbeRef = useRef<HTMLDivElement | null>(null);
  const bottomProbeRef = useRef<HTMLDivElement | null>(null);
  const [stepHeader, setStepHeader] = useState<HTMLDivElement | null>(null);
  const [stepBody, setStepBody] = useState<HTMLDivElement | null>(null);
  const [stepFooter, setStepFooter] = useState<HTMLDivElement | null>(null);

  // Z-index: inside a layer a modal sheet stacks above it.
  const z = modal && layer ? Math.max(layer.zIndex + 2, LayerZ.modal, zIndex ?? 0) : zIndex;
  const scrimZ = z ?? LayerZ.sheet;
  const sheetZ = z !== undefined ? z + 1 : LayerZ.sheet + 1;

  // Presentation.
  // Kept as the presentation the size gives, so a resize that keeps it renders nothing.
  const [autoPresentation, setAutoPresentation] = useState<Presentation>(() =>
    modal && typeof window !== 'undefined' ? choosePresentation(window.innerWidth, window.innerHeight) : choosePresentation(0, 0),
  );
  const presentation: Presentation = presentationProp === 'auto' ? autoPresentation : presentationProp;
  const bottom = presentation === 'bottom';
  const isOverlay = overlay && !modal && bottom;

  // Detents.
  const allowed = useMemo(() => allowedDetents({ overlay: isOverlay, modal, detents }), [isOverlay, modal, detents?.join(',')]);
  const [innerDetent, setInnerDetent] = useState<Detent | undefined>(detentProp);
  const requested = detentProp ?? innerDetent;
  const current = resolveDetent(requested, allowed, isOverlay);
  const lowest = lowestDetent(allowed);
  const canDismiss = modal && !!onOpenChange && !locked;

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

  const changeDetent = useCallback(
    (next: ReleaseTarget) => {
      if (next === 'closed') {
        onOpenChange?.(false);
        return;
      }
      if (next !== current) {
        setInnerDetent(next);
        onDetentChange?.(next);
      }
    },
    [current, onOpenChange, onDetentChange],
  );

  const lower = useCallback(() => changeDetent(lowest), [changeDetent, lowest]);

  // Typing and the soft keyboard.
  const [typing, setTyping] = useState(false);
  const baseline = useRef<{ w: number; h: number }>({ w: 0, h: 0 });

  // Steps.
  const [step, setStep] = useState<{ footer: boolean } | null>(null);
  const savedScroll = useRef(0);

  // Drag.
  const { dragRef, dragHeight, swallowClick, onHandleDown, onBodyDown, onMove, endDrag } = useSheetDrag({
    allowed, heights, current, canDismiss, bottom, locked, open, grabberRef, changeDetent,
  });
  const dragging = dragHeight !== null;

  // Scroll state of the body.
  const [scrolled, setScrolled] = useState(false);
  const [moreBelow, setMoreBelow] = useState(false);
  const updateScroll = useCallback(() => {
    const b = bodyRef.current;
    if (!b) return;
    setScrolled(b.scrollTop > 0);
    setMoreBelow(b.scrollHeight - b.clientHeight - b.scrollTop > 1);
  }, []);

  const gone = useGoneAfterClose(open, reducedMotion);

  // Measurement.
  const typingRef = useRef(typing);
  typingRef.current = typing;
  const measure = useCallback(() => {
    const root = rootRef.current;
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
    const top = topRef.current?.getBoundingClientRect().height ?? 0;
    const topInset = modal ? topProbeRef.current?.getBoundingClientRect().height ?? 0 : 0;
    const bottomInset = bottomProbeRef.current?.getBoundingClientRect().height ?? 0;
    let content: number | undefined;
    if (fitContent || isOverlay) {
      const fit = fitRef.current;
      const body = bodyRef.current;
      if (fit && body) {
        const cs = getComputedStyle(body);
        const rs = getComputedStyle(root);
        const fitH = Math.max(fit.getBoundingClientRect().height, fit.scrollHeight);
        const f = footerRef.current && !footerRef.current.hidden ? footerRef.current.getBoundingClientRect().height : 0;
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
  }, [modal, presentationProp, fitContent, isOverlay, updateScroll]);

  const measureRef = useRef(measure);
  measureRef.current = measure;

  useLayoutEffect(() => {
    measure();
  }, [measure, halfFraction, maxHeight, peekMaxHeight, bottomOffset, allowed, presentation, fitContent, !!footer, step, overlay, overlayFullTop, current, open]);

  useMeasureOnResize(measureRef, { root: rootRef, top: topRef, body: bodyRef, fit: fitRef, footer: footerRef }, modal, [modal, fitContent, isOverlay, !!footer, keepMounted, open]);

  // Peek height report, and the clipped-peek note.
  usePeekReport(heights.peek, measured.bottomInset, onPeekHeightChange);
  usePeekClipWarning(measured.top, modal, peekMaxHeight, title, rest);

  // Modal registry, focus trap and first focus.
  const modalOpen = modal && open;
  useModalFocus(modalOpen, rootRef);

  // Escape.
  const aboveLowest = DETENTS_ORDER(current) > DETENTS_ORDER(lowest);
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

  // Live announcement.
  const announcement = open && bottom ? `${title}, ${current} height` : '';

  // Settled callback.
  useSettledCallback(current, open, reducedMotion, bottom, onDetentSettled);

  // Footer and side-sheet registries.
  const regKey = uid;
  useSheetRegistries(regKey, rootRef, footerRef, open, !!footer, presentation, [open, !!footer, presentation, regKey, current, step]);

  // Focus entering a text field: typing, and a bottom sheet that allows full goes there.
  const onFocusIn = (e: React.FocusEvent) => {
    if (!isTextField(e.target)) return;
    if (!typingRef.current) {
      const vv = window.visualViewport;
      baseline.current = { w: vv?.width ?? window.innerWidth, h: vv?.height ?? window.innerHeight };
    }
    setTyping(true);
    if (bottom && allowed.includes('full') && current !== 'full') changeDetent('full');
    requestAnimationFrame(() => measureRef.current());
  };
  const onFocusOut = (e: React.FocusEvent) => {
    const next = e.relatedTarget as Element | null;
    const root = rootRef.current;
    if (isTextField(e.target) && !(next && root?.contains(next) && isTextField(next))) {
      setTyping(false);
      requestAnimationFrame(() => measureRef.current());
    }
    // A locked modal keeps focus when its close area or grabber loses it.
    if (locked && modalOpen && root && (!next || !root.contains(next))) {
      const from = e.target as Element;
      if (from.closest('[data-sheet-header], [data-sheet-grabber-row]')) {
        requestAnimationFrame(() => {
          if (root.contains(document.activeElement)) return;
          const first = focusableIn(root)[0];
          if (first) first.focus({ preventScroll: true });
          else titleRef.current?.focus({ preventScroll: true });
        });
      }
    }
  };

  const softKeyboard = useSoftKeyboard(typing, typingRef, baseline);

  // Open full if tall: one check when opening or when the font size or scale changes.
  useOpenFullIfTall({ openFullIfTall, fitContent, isOverlay, open, bottom, current, dragging, content: measured.content, heights, allowed, changeDetent });

  // Bottom to side while the grabber had focus: focus the sheet's first focusable element.
  const grabberHadFocus = useFocusAfterSideSwitch(presentation, rootRef);

  // Touch moves on the body: keep the page from scrolling only while pulling the sheet down from the top.
  useBodyTouchGuard(bodyRef, () => dragRef.current?.source === 'content', keepMounted, open);

  const onGrabberClick = () => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    changeDetent(cycleDetent(current, allowed, heights));
  };

  const onGrabberKey = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    changeDetent(stepDetent(current, e.key === 'ArrowUp' ? 1 : -1, allowed, heights, canDismiss));
  };

  // Steps.
  const step_ = useMemo<SheetStep>(
    () => ({
      title,
      open,
      close: () => onOpenChange?.(false),
      stepTitleId,
      header: stepHeader,
      body: stepBody,
      footer: stepFooter,
      enter: (options) => {
        const body = bodyRef.current;
        savedScroll.current = body?.scrollTop ?? 0;
        setStep({ footer: !!options?.footer });
        requestAnimationFrame(() => {
          if (stepBody) stepBody.scrollTop = 0;
          const t = stepHeader?.querySelector<HTMLElement>('[data-sheet-step-title]');
          t?.focus({ preventScroll: true });
        });
        return (focusAfter) => {
          setStep(null);
          requestAnimationFrame(() => {
            if (bodyRef.current) bodyRef.current.scrollTop = savedScroll.current;
            if (openRef.current && focusAfter && focusAfter.isConnected) focusAfter.focus({ preventScroll: true });
          });
        };
      },
    }),
    [title, open, onOpenChange, stepTitleId, stepHeader, stepBody, stepFooter],
  );
  const openRef = useRef(open);
  openRef.current = open;

  // Rendering.
  const atPeek = bottom && current === 'peek';
  const bodyInert = !open || atPeek;
  const footerHidden = atPeek && !dragging;
  const showFooterRule = !!footer && (footerRule === 'overflow' || !!step);
  const bottomCss = safeAreaBottom
    ? `calc(max(env(safe-area-inset-bottom, 0px), var(--ks-safe-area-bottom, 0px)) + ${typeof bottomOffset === 'number' ? `${bottomOffset}px` : bottomOffset})`
    : `calc(0px + ${typeof bottomOffset === 'number' ? `${bottomOffset}px` : bottomOffset})`;

  const rootStyle: CSSProperties & Record<string, string | number | undefined> = {
    ...(style as CSSProperties),
    '--fnw-sheet-peek': px(heights.peek),
    '--fnw-sheet-half': px(heights.half),
    '--fnw-sheet-full': px(heights.full),
    '--fnw-sheet-rest': px(heights[current]),
    '--fnw-sheet-drag': dragHeight !== null ? px(dragHeight) : undefined,
    '--fnw-sheet-bottom': bottomCss,
    zIndex: modal ? sheetZ : z,
  };
  if (gone && !open) rootStyle.visibility = 'hidden';

  const plainHeader = !headerAction && !headerContent;
  const showClose = !!onOpenChange && !locked && !hideClose;
  const showAction = !!headerAction && !locked;
  const content = !open && !keepMounted && gone ? null : children;

  const grabberRow = bottom ? (
    <div className="fnw-Sheet-grabberRow" data-sheet-grabber-row="" data-locked={locked || undefined}>
      {locked ? (
        <span className="fnw-Sheet-handle" aria-hidden="true">
          <span className="fnw-Sheet-pill" />
        </span>
      ) : (
        <button
          ref={grabberRef}
          type="button"
          className="fnw-Sheet-grabber"
          data-sheet-grabber=""
          aria-label={`Resize ${title}`}
          aria-keyshortcuts="ArrowUp ArrowDown"
          aria-expanded={isOverlay ? current !== lowest : undefined}
          onClick={onGrabberClick}
          onKeyDown={onGrabberKey}
          onPointerDown={onHandleDown}
          onPointerMove={onMove}
          onPointerUp={(e) => endDrag(e, false)}
          onPointerCancel={(e) => endDrag(e, true)}
          onLostPointerCapture={(e) => endDrag(e, true)}
          onFocus={() => (grabberHadFocus.current = true)}
          onBlur={() => (grabberHadFocus.current = false)}
        >
          <span className="fnw-Sheet-handle" aria-hidden="true">
            <span className="fnw-Sheet-pill" />
          </span>
        </button>
      )}
    </div>
  ) : null;

  const headerHandle = modal && !locked && bottom;
  const header = (
    <div
      className="fnw-Sheet-header"
      data-sheet-header=""
      data-locked={locked || undefined}
      data-header-action={showAction || undefined}
      data-plain={plainHeader || undefined}
      hidden={!!step}
      onPointerDown={headerHandle ? onHandleDown : undefined}
      onPointerMove={headerHandle ? onMove : undefined}
      onPointerUp={headerHandle ? (e) => endDrag(e, false) : undefined}
      onPointerCancel={headerHandle ? (e) => endDrag(e, true) : undefined}
      onLostPointerCapture={headerHandle ? (e) => endDrag(e, true) : undefined}
    >
      <h2
        id={titleId}
        ref={titleRef}
        className={hideTitle || headerContent ? 'fnw-Sheet-title fnw-visually-hidden' : 'fnw-Sheet-title'}
        tabIndex={locked ? -1 : undefined}
      >
        {title}
      </h2>
      {headerContent ? <div className="fnw-Sheet-headerContent">{headerContent}</div> : null}
      {showAction ? (
        <button type="button" className="fnw-Sheet-headerAction" onClick={headerAction!.onClick} disabled={headerAction!.disabled}>
          {headerAction!.label}
        </button>
      ) : showClose ? (
        <button type="button" className="fnw-Sheet-close" data-sheet-close="" aria-label={closeLabel} title={closeLabel} onClick={() => onOpenChange?.(false)}>
          <X size={20} aria-hidden="true" />
        </button>
      ) : locked ? (
        <span className="fnw-Sheet-closeSpace" aria-hidden="true" />
      ) : null}
    </div>
  );

  const inner = (
    <>
      <div ref={topRef} className="fnw-Sheet-top" data-sheet-top="">
        {grabberRow}
        {header}
        <div ref={setStepHeader} className="fnw-Sheet-stepHeader" data-sheet-step-header="" hidden={!step} />
        {peek !== undefined && peek !== null ? <div className="fnw-Sheet-peek">{peek}</div> : null}
      </div>
      <div
        ref={bodyRef}
        className="fnw-Sheet-body"
        data-sheet-body=""
        hidden={!!step}
        inert={bodyInert || undefined}
        onScroll={updateScroll}
        onPointerDown={onBodyDown}
        onPointerMove={onMove}
        onPointerUp={(e) => endDrag(e, false)}
        onPointerCancel={(e) => endDrag(e, true)}
        onLostPointerCapture={(e) => endDrag(e, true)}
      >
        <SurfaceReset>
          {fitContent || isOverlay ? (
            <div ref={fitRef} className="fnw-Sheet-fit" data-sheet-fit="">
              {content}
            </div>
          ) : (
            content
          )}
        </SurfaceReset>
      </div>
      <div ref={setStepBody} className="fnw-Sheet-stepBody" data-sheet-step-body="" hidden={!step} inert={bodyInert || undefined} />
      {footer ? (
        <div ref={footerRef} className="fnw-Sheet-footer" data-sheet-footer="" hidden={footerHidden || !!step} inert={bodyInert || undefined}>
          <SurfaceReset>{footer}</SurfaceReset>
        </div>
      ) : null}
      <div ref={setStepFooter} className="fnw-Sheet-footer fnw-Sheet-stepFooter" data-sheet-step-footer="" hidden={!step || !step.footer} />
      <div className="fnw-visually-hidden" aria-live="polite">
        {announcement}
      </div>
      <div ref={topProbeRef} className="fnw-Sheet-probe fnw-Sheet-probeTop" aria-hidden="true" />
      <div ref={bottomProbeRef} className="fnw-Sheet-probe fnw-Sheet-probeBottom" aria-hidden="true" />
    </>
  );

  const common = {
    ...rest,
    ...(rootAttributes ?? {}),
    className: ['fnw-Sheet', 'root', className].filter(Boolean).join(' '),
    style: rootStyle,
    'data-presentation': presentation,
    'data-detent': current,
    'data-open': open ? 'true' : 'false',
    'data-modal': modal || undefined,
    'data-overlay': isOverlay || undefined,
    'data-footer-rule': showFooterRule ? 'overflow' : undefined,
    'data-step': step ? '' : undefined,
    'data-reduced-motion': reducedMotion || undefined,
    'data-scrolled': scrolled || undefined,
    'data-more-below': moreBelow || undefined,
    'data-dragging': dragging || undefined,
    'data-soft-keyboard': (typing && softKeyboard) || undefined,
    inert: !open || undefined,
    onFocus: onFocusIn,
    onBlur: onFocusOut,
  };

  const stepValue = modal ? step_ : null;

  if (modal) {
    if (typeof document === 'undefined') return null;
    return createPortal(
      <div data-portal="true" className="fnw-Sheet-portal">
        <div
          className="fnw-Sheet-scrim"
          data-open={open ? 'true' : 'false'}
          data-reduced-motion={reducedMotion || undefined}
          style={{ zIndex: scrimZ }}
          onClick={() => {
            if (!open) return;
            if (onOpenChange) onOpenChange(false);
            else lower();
          }}
        />
        <div
          {...(common as HTMLAttributes<HTMLDivElement>)}
          ref={rootRef as React.Ref<HTMLDivElement>}
          role="dialog"
          aria-modal={open ? 'true' : undefined}
          aria-labelledby={step ? stepTitleId : titleId}
          data-fnw-back-layer=""
        >
          <SheetStepContext.Provider value={stepValue}>
            <LayerContext.Provider value={{ depth: (layer?.depth ?? 0) + 1, zIndex: sheetZ }}>{inner}</LayerContext.Provider>
          </SheetStepContext.Provider>
        </div>
      </div>,
      document.body,
    );
  }

  return (
    <section {...(common as HTMLAttributes<HTMLElement>)} ref={rootRef} role="region" aria-labelledby={titleId}>
      <SheetStepContext.Provider value={null}>{inner}</SheetStepContext.Provider>
    </section>
  );
}

function DETENTS_ORDER(d: Detent): number {
  return d === 'peek' ? 0 : d === 'half' ? 1 : 2;
}

export { type Detent, type Presentation } from './sheetMath';
