// The kit's adaptive panel: a bottom sheet with detents in narrow places, a side sheet in
// wide ones; non-modal inside a page, modal in a portal, or laid over the instrument stage.
import { useContext, useId, type HTMLAttributes, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useReducedMotion } from '../controls/inputHelpers';
import { LayerContext, LayerZ } from './LayerZ';
import {
  useBodyTouchGuard, useFocusAfterSideSwitch, useGoneAfterClose, useModalFocus, useOpenFullIfTall, usePeekClipWarning, usePeekReport,
  useSettledCallback, useSheetEscape, useSheetRegistries,
} from './sheetHooks';
import { useSheetFocus } from './sheetFocus';
import { SheetStepContext, useSheetSteps } from './sheetSteps';
import { SheetContents, SheetGrabberRow, SheetHeader, sheetRootStyle, useSheetRefs, type SheetHeaderAction } from './SheetParts';
import { useSheetDetent } from './useSheetDetent';
import { usePresentation, useSheetGeometry } from './useSheetGeometry';
import { useSheetDrag } from './useSheetDrag';
import { cycleDetent, stepDetent, type Detent, type Presentation } from './sheetMath';
import '../controls/controls.css';
import './sheet.css';

export { SheetStepContext, type SheetStep } from './sheetSteps';
export type { SheetHeaderAction } from './SheetParts';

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

export function Sheet(props: SheetProps) {
  const {
    open, onOpenChange, keepMounted = true, dismissible = true, detent, onDetentChange, detents, halfFraction = 0.5, maxHeight,
    peekMaxHeight, fitContent = false, openFullIfTall = false, onDetentSettled, onPeekHeightChange, presentation: presentationProp = 'auto',
    modal = false, overlay = false, overlayFullTop, bottomOffset = 0, safeAreaBottom = true, title, hideTitle, closeLabel = 'Close',
    hideClose, headerContent, headerAction, peek, children, footer, footerRule = 'always', rootAttributes, className, style, zIndex, ...rest
  } = props;

  const reducedMotion = useReducedMotion();
  const layer = useContext(LayerContext);
  const uid = useId();
  const titleId = `${uid}-title`;
  const locked = modal && !dismissible;
  const modalOpen = modal && open;
  const refs = useSheetRefs();

  // Z-index: inside a layer a modal sheet stacks above it.
  const z = modal && layer ? Math.max(layer.zIndex + 2, LayerZ.modal, zIndex ?? 0) : zIndex;
  const scrimZ = z ?? LayerZ.sheet;
  const sheetZ = z !== undefined ? z + 1 : LayerZ.sheet + 1;

  const [presentation, setAutoPresentation] = usePresentation(modal, presentationProp);
  const bottom = presentation === 'bottom';
  const isOverlay = overlay && !modal && bottom;
  const { allowed, current, lowest, canDismiss, changeDetent, lower } = useSheetDetent({ detent, detents, isOverlay, modal, locked, onOpenChange, onDetentChange });
  const steps = useSheetSteps({ title, open, onOpenChange, stepTitleId: `${uid}-step-title`, bodyRef: refs.body });
  const { step } = steps;
  const gone = useGoneAfterClose(open, reducedMotion);
  const { measured, heights, measureRef, scrolled, moreBelow, updateScroll } = useSheetGeometry({
    refs, modal, presentationProp, setAutoPresentation, fitContent, isOverlay, current, halfFraction, maxHeight, peekMaxHeight, overlayFullTop,
    remeasureOn: [halfFraction, maxHeight, peekMaxHeight, bottomOffset, allowed, presentation, fitContent, !!footer, step, overlay, overlayFullTop, current, open],
    listenOn: [modal, fitContent, isOverlay, !!footer, keepMounted, open],
  });
  const drag = useSheetDrag({ allowed, heights, current, canDismiss, bottom, locked, open, grabberRef: refs.grabber, changeDetent });
  const dragging = drag.dragHeight !== null;

  usePeekReport(heights.peek, measured.bottomInset, onPeekHeightChange);
  usePeekClipWarning(measured.top, modal, peekMaxHeight, title, rest);
  useModalFocus(modalOpen, refs.root);
  useSheetEscape({ open, modal, locked, presentation, current, lowest, onOpenChange, lower });
  useSettledCallback(current, open, reducedMotion, bottom, onDetentSettled);
  useSheetRegistries(uid, refs.root, refs.footer, open, !!footer, presentation, [open, !!footer, presentation, uid, current, step]);
  // Focus entering a text field: typing, and a bottom sheet that allows full goes there.
  const focus = useSheetFocus({
    rootRef: refs.root, titleRef: refs.title, measureRef, locked, modalOpen,
    onTextFocus: () => {
      if (bottom && allowed.includes('full') && current !== 'full') changeDetent('full');
    },
  });
  useOpenFullIfTall({ openFullIfTall, fitContent, isOverlay, open, bottom, current, dragging, content: measured.content, heights, allowed, changeDetent });
  const grabberHadFocus = useFocusAfterSideSwitch(presentation, refs.root);
  useBodyTouchGuard(refs.body, () => drag.dragRef.current?.source === 'content', keepMounted, open);

  const atPeek = bottom && current === 'peek';
  const bodyInert = !open || atPeek;
  const inner = (
    <SheetContents
      refs={refs}
      grabberRow={bottom ? (
        <SheetGrabberRow
          locked={locked} title={title} expanded={isOverlay ? current !== lowest : undefined} grabberRef={refs.grabber} drag={drag} hadFocus={grabberHadFocus}
          onCycle={() => changeDetent(cycleDetent(current, allowed, heights))}
          onStep={(dir) => changeDetent(stepDetent(current, dir, allowed, heights, canDismiss))}
        />
      ) : null}
      header={(
        <SheetHeader
          title={title} titleId={titleId} titleRef={refs.title} hideTitle={hideTitle} headerContent={headerContent} headerAction={headerAction}
          closeLabel={closeLabel} onClose={!!onOpenChange && !locked && !hideClose ? () => onOpenChange?.(false) : null} locked={locked} inStep={!!step}
          drag={modal && !locked && bottom ? drag : null}
        />
      )}
      peek={peek}
      content={!open && !keepMounted && gone ? null : children}
      fitted={fitContent || isOverlay}
      footer={footer}
      footerHidden={atPeek && !dragging}
      bodyInert={bodyInert}
      step={step}
      setStepHeader={steps.setStepHeader}
      setStepBody={steps.setStepBody}
      setStepFooter={steps.setStepFooter}
      announcement={open && bottom ? `${title}, ${current} height` : ''}
      drag={drag}
      onScroll={updateScroll}
    />
  );

  const common = {
    ...rest,
    ...(rootAttributes ?? {}),
    className: ['fnw-Sheet', 'root', className].filter(Boolean).join(' '),
    style: sheetRootStyle({ style, heights, current, dragHeight: drag.dragHeight, safeAreaBottom, bottomOffset, zIndex: modal ? sheetZ : z, hidden: gone && !open }),
    'data-presentation': presentation,
    'data-detent': current,
    'data-open': open ? 'true' : 'false',
    'data-modal': modal || undefined,
    'data-overlay': isOverlay || undefined,
    'data-footer-rule': !!footer && (footerRule === 'overflow' || !!step) ? 'overflow' : undefined,
    'data-step': step ? '' : undefined,
    'data-reduced-motion': reducedMotion || undefined,
    'data-scrolled': scrolled || undefined,
    'data-more-below': moreBelow || undefined,
    'data-dragging': dragging || undefined,
    'data-soft-keyboard': (focus.typing && focus.softKeyboard) || undefined,
    inert: !open || undefined,
    onFocus: focus.onFocus,
    onBlur: focus.onBlur,
  };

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
          ref={refs.root as React.Ref<HTMLDivElement>}
          role="dialog"
          aria-modal={open ? 'true' : undefined}
          aria-labelledby={step ? steps.value.stepTitleId : titleId}
          data-fnw-back-layer=""
        >
          <SheetStepContext.Provider value={steps.value}>
            <LayerContext.Provider value={{ depth: (layer?.depth ?? 0) + 1, zIndex: sheetZ }}>{inner}</LayerContext.Provider>
          </SheetStepContext.Provider>
        </div>
      </div>,
      document.body,
    );
  }

  return (
    <section {...(common as HTMLAttributes<HTMLElement>)} ref={refs.root} role="region" aria-labelledby={titleId}>
      <SheetStepContext.Provider value={null}>{inner}</SheetStepContext.Provider>
    </section>
  );
}

export { type Detent, type Presentation } from './sheetMath';
