// A centred modal on larger windows and a modal bottom sheet on small ones.
import { useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Button, CloseButton, Modal } from '@mantine/core';
import { X } from 'lucide-react';
import { Sheet } from '../layers/Sheet';
import type { Detent } from '../layers/sheetMath';
import { LayerContext, LayerProvider, LayerZ, nestedModalZ } from '../layers/LayerZ';
import { useEscapeLayer } from '../layers/escapeStack';
import { useFocusTrap } from '../layers/focusTrap';
import { registerModal } from '../layers/registries';
import { useWindowSizeClass } from '../shell/sizeClass';
import { SurfaceReset } from '../shell/Section';
import './dialogs.css';

export type DialogKind = 'confirm' | 'choice' | 'editor';

export const DIALOG_WIDTH: Record<DialogKind, number> = { confirm: 400, choice: 440, editor: 620 };
export const DIALOG_DETENTS: Record<DialogKind, Detent[]> = { confirm: ['full'], choice: ['half', 'full'], editor: ['full'] };

export interface DialogHeaderAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export interface ResponsiveDialogProps {
  opened: boolean;
  onClose: () => void;
  title: string;
  kind?: DialogKind;
  footer?: ReactNode;
  children?: ReactNode;
  zIndex?: number;
  dismissible?: boolean;
  hideClose?: boolean;
  headerAction?: DialogHeaderAction;
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
const MARK = 'responsive-modal';
const TEXT_INPUT = /^(text|search|email|url|tel|password|number|)$/;

function eligible(el: HTMLElement): boolean {
  if (el.closest('[hidden], [inert], [aria-hidden="true"], [data-fnw-destructive]')) return false;
  if ((el as HTMLButtonElement).disabled) return false;
  return el.getClientRects().length > 0 || /jsdom/i.test(navigator.userAgent);
}

function isTextField(el: HTMLElement): boolean {
  return el.tagName === 'TEXTAREA' || el.isContentEditable || (el.tagName === 'INPUT' && TEXT_INPUT.test((el as HTMLInputElement).type));
}

/** The element a dialog focuses first; destructive buttons never qualify. */
export function initialFocusTarget(dialog: HTMLElement, kind: DialogKind, coarse: boolean): HTMLElement | null {
  const auto = [...dialog.querySelectorAll<HTMLElement>('[data-autofocus]')].find((el) => el.getAttribute('data-autofocus') !== MARK && eligible(el));
  if (auto) return auto;
  const footer = dialog.querySelector('[data-dialog-footer]');
  if (kind === 'confirm' && footer) {
    const controls = [...footer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0 || /jsdom/i.test(navigator.userAgent));
    if (controls.length >= 2) {
      const first = controls.find(eligible);
      if (first) return first;
    }
  }
  const body = dialog.querySelector<HTMLElement>('[data-dialog-body]') ?? dialog;
  if (kind === 'choice') {
    const radio = body.querySelector<HTMLElement>('input[type="radio"]:checked');
    if (radio && eligible(radio)) return radio;
  }
  const first = [...body.querySelectorAll<HTMLElement>(FOCUSABLE)].find((el) => eligible(el) && !(coarse && isTextField(el)));
  return first ?? null;
}

export function ResponsiveDialog(props: ResponsiveDialogProps) {
  const { opened, onClose, title, kind = 'confirm', footer, children, dismissible = true, hideClose = false, headerAction } = props;
  const { sizeClass, short } = useWindowSizeClass();
  const sheetForm = sizeClass === 'compact' || (kind === 'editor' && (sizeClass === 'medium' || short));
  const outer = useContext(LayerContext);
  const zIndex = nestedModalZ(outer) ?? props.zIndex ?? (sheetForm ? LayerZ.sheet : LayerZ.modal);
  const anchorRef = useRef<HTMLSpanElement>(null);
  const contentRef = useRef<HTMLElement | null>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const [scrolled, setScrolled] = useState(false);
  const [detent, setDetent] = useState<Detent>(DIALOG_DETENTS[kind][0]);

  useLayoutEffect(() => {
    if (opened) setDetent(DIALOG_DETENTS[kind][0]);
  }, [opened, kind]);

  // Modal form: registry, focus trap, Escape.
  const modalOpen = opened && !sheetForm;
  useEffect(() => (modalOpen ? registerModal(() => contentRef.current) : undefined), [modalOpen]);
  useFocusTrap(modalOpen, contentRef);
  useEscapeLayer(modalOpen, () => {
    if (dismissible) onClose();
  });

  // Initial focus, on up to 20 frames until the dialog exists. Kept: Mantine's Portal puts the
  // dialog in the document in a render after this effect first runs, and neither it nor the
  // Modal tells when that happened before the opening transition ends (onEnterTransitionEnd
  // comes a transition too late for the first focus).
  useEffect(() => {
    if (!opened) return;
    let frames = 0;
    let raf = 0;
    let marked: HTMLElement | null = null;
    const coarse = typeof window !== 'undefined' && window.matchMedia?.('(pointer: coarse)').matches;
    const tryFocus = () => {
      const dialog = anchorRef.current?.closest<HTMLElement>('[role="dialog"], [role="alertdialog"]');
      if (!dialog) {
        if (++frames < 20) raf = requestAnimationFrame(tryFocus);
        return;
      }
      const active = document.activeElement as HTMLElement | null;
      if (active && dialog.contains(active) && active !== dialog) {
        if (!dialog.querySelector('[data-autofocus]')) {
          active.setAttribute('data-autofocus', MARK);
          marked = active;
        }
        return;
      }
      const target = initialFocusTarget(dialog, kind, !!coarse) ?? dialog.querySelector<HTMLElement>('[data-dialog-title], [data-sheet-header] h2');
      if (!target) return;
      if (!target.hasAttribute('data-autofocus')) {
        target.setAttribute('data-autofocus', MARK);
        marked = target;
      }
      if (target.hasAttribute('data-dialog-title') || target.tagName === 'H2') target.tabIndex = -1;
      target.focus({ preventScroll: true });
    };
    // Tried at once as well: a sheet's own opening focus (its grabber) must not come first.
    tryFocus();
    // Later focus moves inside carry the mark along, unless a real autofocus element exists.
    const onFocusIn = (e: FocusEvent) => {
      const dialog = anchorRef.current?.closest('[role="dialog"], [role="alertdialog"]');
      const el = e.target as HTMLElement;
      if (!dialog || !dialog.contains(el) || el === marked) return;
      const real = [...dialog.querySelectorAll('[data-autofocus]')].some((x) => x.getAttribute('data-autofocus') !== MARK);
      if (real || !marked) return;
      marked.removeAttribute('data-autofocus');
      el.setAttribute('data-autofocus', MARK);
      marked = el;
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      cancelAnimationFrame(raf);
      document.removeEventListener('focusin', onFocusIn);
      if (marked?.getAttribute('data-autofocus') === MARK) marked.removeAttribute('data-autofocus');
    };
  }, [opened, kind]);

  // A close button that disappears under the focus hands focus on instead of dropping it.
  const closeHadFocus = useRef(false);
  useEffect(() => {
    if (dismissible || !closeHadFocus.current) return;
    closeHadFocus.current = false;
    requestAnimationFrame(() => {
      if (document.activeElement && document.activeElement !== document.body) return;
      const dialog = anchorRef.current?.closest<HTMLElement>('[role="dialog"], [role="alertdialog"]');
      if (!dialog) return;
      const next = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].find(eligible);
      if (next) next.focus();
      else {
        const t = dialog.querySelector<HTMLElement>('[data-dialog-title], [data-sheet-header] h2');
        if (t) {
          t.tabIndex = -1;
          t.focus();
        }
      }
    });
  }, [dismissible]);

  const closeLabel = `Close ${title}`;
  const body = (
    <LayerProvider zIndex={zIndex}>
      <SurfaceReset>
        <span ref={anchorRef} hidden />
        {children}
      </SurfaceReset>
    </LayerProvider>
  );
  const footerEl = footer ? (
    <LayerProvider zIndex={zIndex}>
      <SurfaceReset>{footer}</SurfaceReset>
    </LayerProvider>
  ) : undefined;

  if (sheetForm) {
    return (
      <Sheet
        open={opened}
        onOpenChange={(o) => { if (!o && dismissible) onClose(); }}
        modal
        presentation="bottom"
        detents={DIALOG_DETENTS[kind]}
        detent={detent}
        onDetentChange={setDetent}
        fitContent={kind !== 'editor'}
        openFullIfTall={kind === 'choice'}
        keepMounted={false}
        dismissible={dismissible}
        title={title}
        closeLabel={closeLabel}
        hideClose={hideClose}
        headerAction={headerAction}
        zIndex={zIndex}
        footer={footer ? <div data-dialog-footer="">{footerEl}</div> : undefined}
      >
        <div data-dialog-body="">{body}</div>
      </Sheet>
    );
  }

  return (
    <Modal.Root
      opened={opened}
      onClose={() => { if (dismissible) onClose(); }}
      centered
      size={DIALOG_WIDTH[kind]}
      zIndex={zIndex}
      closeOnEscape={false}
      closeOnClickOutside={dismissible}
      returnFocus={false}
      trapFocus={false}
    >
      <Modal.Overlay />
      <Modal.Content
        ref={(el: HTMLElement | null) => { contentRef.current = el; }}
        data-fnw-back-layer=""
        data-scrolled={scrolled ? '' : undefined}
        className="fnw-ResponsiveDialog-content"
        onScroll={(e) => setScrolled(e.currentTarget.scrollTop > 0)}
        onFocusCapture={(e) => { closeHadFocus.current = (e.target as Element) === closeRef.current; }}
      >
        <Modal.Header className="fnw-ResponsiveDialog-header">
          <Modal.Title data-dialog-title="" className="fnw-ResponsiveDialog-title">{title}</Modal.Title>
          {dismissible ? (
            headerAction ? (
              <Button variant="light" onClick={headerAction.onClick} disabled={headerAction.disabled}>{headerAction.label}</Button>
            ) : hideClose ? null : (
              <CloseButton
                ref={closeRef}
                size={44}
                variant="subtle"
                c="gray"
                aria-label={closeLabel}
                icon={<X size={20} />}
                onClick={onClose}
              />
            )
          ) : hideClose && !headerAction ? null : <span className="fnw-ResponsiveDialog-spacer" aria-hidden="true" />}
        </Modal.Header>
        <Modal.Body data-modal-body="" data-dialog-body="">{body}</Modal.Body>
        {footer ? <div className="fnw-ResponsiveDialog-footer" data-dialog-footer="">{footerEl}</div> : null}
      </Modal.Content>
    </Modal.Root>
  );
}
