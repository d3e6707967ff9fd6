// Focus trap with return of focus to the opener, and the first-focus helper.
import { useEffect, useRef, type RefObject } from 'react';

export const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function hasBox(el: HTMLElement): boolean {
  return el.getClientRects().length > 0;
}

export function focusableIn(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(hasBox);
}

/** Focuses the first `[data-autofocus]` element, else the first visible focusable one, without scrolling. */
export function focusFirst(container: Element | null | undefined): boolean {
  if (!container) return false;
  const auto = Array.from(container.querySelectorAll<HTMLElement>('[data-autofocus]')).find(hasBox);
  const el = auto ?? focusableIn(container)[0];
  if (!el) return false;
  el.focus({ preventScroll: true });
  return true;
}

/** The element focus should return to: the focused one, or a menu item's menu trigger. */
function openerOf(doc: Document): HTMLElement | null {
  const active = doc.activeElement as HTMLElement | null;
  if (!active || active === doc.body) return null;
  const menu = active.closest('[role="menu"]');
  if (menu) {
    const ids = menu.getAttribute('aria-labelledby')?.split(/\s+/).filter(Boolean) ?? [];
    const trigger = ids.map((id) => doc.getElementById(id)).find(Boolean);
    if (trigger) return trigger as HTMLElement;
  }
  return active;
}

/** While `active`, focus stays inside the container; afterwards it returns to the opener. */
export function useFocusTrap(active: boolean, containerRef: RefObject<HTMLElement | null>): void {
  const openerRef = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!active || typeof document === 'undefined') return;
    const doc = document;
    openerRef.current = openerOf(doc);
    const onFocusIn = (e: FocusEvent) => {
      const container = containerRef.current;
      const target = e.target as Element | null;
      if (!container || !target || container.contains(target)) return;
      const portal = target.closest('[data-portal]');
      if (portal && target !== openerRef.current) return;
      const from = e.relatedTarget as HTMLElement | null;
      if (from && container.contains(from) && from.isConnected) from.focus({ preventScroll: true });
      else if (!focusFirst(container)) container.focus?.({ preventScroll: true });
    };
    doc.addEventListener('focusin', onFocusIn);
    return () => {
      doc.removeEventListener('focusin', onFocusIn);
      const opener = openerRef.current;
      openerRef.current = null;
      if (opener && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [active, containerRef]);
}
