// The Sheet's parts: the elements its hooks measure and move, the grabber row and the header
// (which share the drag handlers with the body), the contents around the caller's children,
// and the root's style.
import { createRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { X } from 'lucide-react';
import { SurfaceReset } from '../shell/Section';
import type { Detent, DetentHeights } from './sheetMath';
import type { useSheetDrag } from './useSheetDrag';

export interface SheetHeaderAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export interface SheetRefs {
  root: RefObject<HTMLElement | null>;
  top: RefObject<HTMLDivElement | null>;
  body: RefObject<HTMLDivElement | null>;
  fit: RefObject<HTMLDivElement | null>;
  footer: RefObject<HTMLDivElement | null>;
  grabber: RefObject<HTMLButtonElement | null>;
  title: RefObject<HTMLHeadingElement | null>;
  topProbe: RefObject<HTMLDivElement | null>;
  bottomProbe: RefObject<HTMLDivElement | null>;
}

/** The sheet's elements, one ref each, the same object on every render. */
export function useSheetRefs(): SheetRefs {
  return useState<SheetRefs>(() => ({
    root: createRef(),
    top: createRef(),
    body: createRef(),
    fit: createRef(),
    footer: createRef(),
    grabber: createRef(),
    title: createRef(),
    topProbe: createRef(),
    bottomProbe: createRef(),
  }))[0];
}

type SheetDrag = ReturnType<typeof useSheetDrag>;

/** A drag's pointer handlers on an element, starting with `down`. */
function dragHandlers<E extends HTMLElement>(drag: SheetDrag, down: (e: React.PointerEvent<E>) => void) {
  return {
    onPointerDown: down,
    onPointerMove: drag.onMove,
    onPointerUp: (e: React.PointerEvent) => drag.endDrag(e, false),
    onPointerCancel: (e: React.PointerEvent) => drag.endDrag(e, true),
    onLostPointerCapture: (e: React.PointerEvent) => drag.endDrag(e, true),
  };
}

function Handle() {
  return (
    <span className="fnw-Sheet-handle" aria-hidden="true">
      <span className="fnw-Sheet-pill" />
    </span>
  );
}

export interface SheetGrabberRowProps {
  locked: boolean;
  title: string;
  expanded: boolean | undefined;
  grabberRef: RefObject<HTMLButtonElement | null>;
  drag: SheetDrag;
  /** A click: the next detent round. */
  onCycle: () => void;
  /** An arrow key: one detent up or down. */
  onStep: (dir: 1 | -1) => void;
  /** Whether the grabber has focus, for the switch to a side sheet. */
  hadFocus: { current: boolean };
}

/** A bottom sheet's grabber (a plain handle while locked). */
export function SheetGrabberRow({ locked, title, expanded, grabberRef, drag, onCycle, onStep, hadFocus }: SheetGrabberRowProps) {
  const onClick = () => {
    if (drag.swallowClick.current) {
      drag.swallowClick.current = false;
      return;
    }
    onCycle();
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    onStep(e.key === 'ArrowUp' ? 1 : -1);
  };
  return (
    <div className="fnw-Sheet-grabberRow" data-sheet-grabber-row="" data-locked={locked || undefined}>
      {locked ? (
        <Handle />
      ) : (
        <button
          ref={grabberRef}
          type="button"
          className="fnw-Sheet-grabber"
          data-sheet-grabber=""
          aria-label={`Resize ${title}`}
          aria-keyshortcuts="ArrowUp ArrowDown"
          aria-expanded={expanded}
          onClick={onClick}
          onKeyDown={onKeyDown}
          {...dragHandlers(drag, drag.onHandleDown)}
          onFocus={() => (hadFocus.current = true)}
          onBlur={() => (hadFocus.current = false)}
        >
          <Handle />
        </button>
      )}
    </div>
  );
}

export interface SheetHeaderProps {
  title: string;
  titleId: string;
  titleRef: RefObject<HTMLHeadingElement | null>;
  hideTitle?: boolean;
  headerContent?: ReactNode;
  headerAction?: SheetHeaderAction;
  closeLabel: string;
  /** Null when the sheet shows no close button. */
  onClose: (() => void) | null;
  locked: boolean;
  inStep: boolean;
  /** Set when the header drags the sheet too (a modal bottom sheet that is not locked). */
  drag: SheetDrag | null;
}

/** The title, then the caller's header content and one action, or the close button. */
export function SheetHeader(p: SheetHeaderProps) {
  const { title, titleId, titleRef, hideTitle, headerContent, headerAction, closeLabel, onClose, locked, inStep, drag } = p;
  const showAction = !!headerAction && !locked;
  return (
    <div
      className="fnw-Sheet-header"
      data-sheet-header=""
      data-locked={locked || undefined}
      data-header-action={showAction || undefined}
      data-plain={(!headerAction && !headerContent) || undefined}
      hidden={inStep}
      {...(drag ? dragHandlers(drag, drag.onHandleDown) : {})}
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
        <button type="button" className="fnw-Sheet-headerAction" onClick={headerAction.onClick} disabled={headerAction.disabled}>
          {headerAction.label}
        </button>
      ) : onClose ? (
        <button type="button" className="fnw-Sheet-close" data-sheet-close="" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
          <X size={20} aria-hidden="true" />
        </button>
      ) : locked ? (
        <span className="fnw-Sheet-closeSpace" aria-hidden="true" />
      ) : null}
    </div>
  );
}

export interface SheetContentsProps {
  refs: SheetRefs;
  grabberRow: ReactNode;
  header: ReactNode;
  peek: ReactNode;
  /** The caller's children (null once a closed sheet that is not kept mounted is gone). */
  content: ReactNode;
  /** Whether the content sits in a measured wrapper (fitted or overlay sheets). */
  fitted: boolean;
  footer: ReactNode;
  footerHidden: boolean;
  bodyInert: boolean;
  step: { footer: boolean } | null;
  setStepHeader: (el: HTMLDivElement | null) => void;
  setStepBody: (el: HTMLDivElement | null) => void;
  setStepFooter: (el: HTMLDivElement | null) => void;
  announcement: string;
  drag: SheetDrag;
  onScroll: () => void;
}

/** Everything inside the sheet's root: top, body, step slots, footer, the live region and the inset probes. */
export function SheetContents(p: SheetContentsProps) {
  const { refs, step, bodyInert, content } = p;
  return (
    <>
      <div ref={refs.top} className="fnw-Sheet-top" data-sheet-top="">
        {p.grabberRow}
        {p.header}
        <div ref={p.setStepHeader} className="fnw-Sheet-stepHeader" data-sheet-step-header="" hidden={!step} />
        {p.peek !== undefined && p.peek !== null ? <div className="fnw-Sheet-peek">{p.peek}</div> : null}
      </div>
      <div
        ref={refs.body}
        className="fnw-Sheet-body"
        data-sheet-body=""
        hidden={!!step}
        inert={bodyInert || undefined}
        onScroll={p.onScroll}
        {...dragHandlers(p.drag, p.drag.onBodyDown)}
      >
        <SurfaceReset>
          {p.fitted ? (
            <div ref={refs.fit} className="fnw-Sheet-fit" data-sheet-fit="">
              {content}
            </div>
          ) : (
            content
          )}
        </SurfaceReset>
      </div>
      <div ref={p.setStepBody} className="fnw-Sheet-stepBody" data-sheet-step-body="" hidden={!step} inert={bodyInert || undefined} />
      {p.footer ? (
        <div ref={refs.footer} className="fnw-Sheet-footer" data-sheet-footer="" hidden={p.footerHidden || !!step} inert={bodyInert || undefined}>
          <SurfaceReset>{p.footer}</SurfaceReset>
        </div>
      ) : null}
      <div ref={p.setStepFooter} className="fnw-Sheet-footer fnw-Sheet-stepFooter" data-sheet-step-footer="" hidden={!step || !step.footer} />
      <div className="fnw-visually-hidden" aria-live="polite">
        {p.announcement}
      </div>
      <div ref={refs.topProbe} className="fnw-Sheet-probe fnw-Sheet-probeTop" aria-hidden="true" />
      <div ref={refs.bottomProbe} className="fnw-Sheet-probe fnw-Sheet-probeBottom" aria-hidden="true" />
    </>
  );
}

function px(n: number): string {
  return `${Math.round(n * 100) / 100}px`;
}

export interface SheetRootStyleInput {
  style?: CSSProperties;
  heights: DetentHeights;
  current: Detent;
  dragHeight: number | null;
  safeAreaBottom: boolean;
  bottomOffset: number | string;
  zIndex: number | undefined;
  /** A closed sheet whose close has finished. */
  hidden: boolean;
}

/** The root's style: the detent heights and the bottom offset as custom properties. */
export function sheetRootStyle(i: SheetRootStyleInput): CSSProperties & Record<string, string | number | undefined> {
  const offset = typeof i.bottomOffset === 'number' ? `${i.bottomOffset}px` : i.bottomOffset;
  const bottomCss = i.safeAreaBottom
    ? `calc(max(env(safe-area-inset-bottom, 0px), var(--ks-safe-area-bottom, 0px)) + ${offset})`
    : `calc(0px + ${offset})`;
  const rootStyle: CSSProperties & Record<string, string | number | undefined> = {
    ...i.style,
    '--fnw-sheet-peek': px(i.heights.peek),
    '--fnw-sheet-half': px(i.heights.half),
    '--fnw-sheet-full': px(i.heights.full),
    '--fnw-sheet-rest': px(i.heights[i.current]),
    '--fnw-sheet-drag': i.dragHeight !== null ? px(i.dragHeight) : undefined,
    '--fnw-sheet-bottom': bottomCss,
    zIndex: i.zIndex,
  };
  if (i.hidden) rootStyle.visibility = 'hidden';
  return rootStyle;
}
