// Document-level registries that tell toasts and other floating parts where the open
// modals, sheet footers and side sheets are.
import { Listeners } from '@kestrine/native';
type ModalGetter = () => Element | null;

const modals = new Set<{ get: ModalGetter | undefined }>();
const modalListeners = new Listeners<[boolean]>();

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

function syncModalAttr(): void {
  const el = root();
  if (!el) return;
  if (modals.size) el.setAttribute('data-fnw-modal-open', '');
  else el.removeAttribute('data-fnw-modal-open');
}

/** Marks a modal as open until the returned function is called. */
export function registerModal(getter?: ModalGetter): () => void {
  const entry = { get: getter };
  modals.add(entry);
  syncModalAttr();
  modalListeners.notify(true);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    modals.delete(entry);
    syncModalAttr();
    const open = modals.size > 0;
    modalListeners.notify(open);
  };
}

export function isModalOpen(): boolean {
  return modals.size > 0;
}

/** The elements of the registered modals that can still be found. */
export function openModalElements(): Element[] {
  const out: Element[] = [];
  for (const m of modals) {
    const el = m.get?.();
    if (el) out.push(el);
  }
  return out;
}

/** The element of the modal registered last, null when none is open or it cannot be found. */
export function newestModalElement(): Element | null {
  let newest: { get: ModalGetter | undefined } | undefined;
  for (const m of modals) newest = m;
  return newest?.get?.() ?? null;
}

/** Subscribes to changes; the listener gets whether any modal is open. */
export function onModalOpenChange(listener: (open: boolean) => void): () => void {
  return modalListeners.add(listener);
}

const footers = new Map<string, number>();

/** Registers (or with null withdraws) a sheet footer's viewport occupancy in px. */
export function registerSheetFooter(key: string, px: number | null): void {
  if (px === null) footers.delete(key);
  else footers.set(key, px);
  const el = root();
  if (!el) return;
  if (footers.size) el.style.setProperty('--fnw-sheet-footer', `${Math.max(...footers.values())}px`);
  else el.style.removeProperty('--fnw-sheet-footer');
}

export interface SideInsets {
  left: number;
  right: number;
}

// Insertion order is registration order; an update keeps a sheet's place.
const sides = new Map<string, SideInsets>();

/** Registers (or with null withdraws) a side sheet's distances to the viewport edges. */
export function registerSideSheet(key: string, insets: SideInsets | null): void {
  if (insets) sides.set(key, insets);
  else sides.delete(key);
  const el = root();
  if (!el) return;
  const last = [...sides.values()].pop();
  if (last) {
    el.style.setProperty('--fnw-sheet-left', `${last.left}px`);
    el.style.setProperty('--fnw-sheet-right', `${last.right}px`);
  } else {
    el.style.removeProperty('--fnw-sheet-left');
    el.style.removeProperty('--fnw-sheet-right');
  }
}
