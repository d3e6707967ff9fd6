// Modals opened through the modal manager, and the one Escape rule that closes them:
// only the most recently opened one, only when it is the top layer, never twice, and
// never while a popover or menu inside it should take the key first.
import { modals, type ModalSettings, type OpenConfirmModal } from '@mantine/modals';
import { confirmModalProps, dangerConfirmProps, setManagedModalResolver } from '@kestrine/ui';

export const MANAGED_ATTR = 'data-managed-modal-id';
const STOP_ATTR = 'data-mantine-stop-propagation';
const LAYERS = '[role="dialog"][aria-modal="true"], [data-fnw-back-layer]';
const KEY_TAKERS = '[role="menu"], [role="listbox"], [data-popover-dropdown], .mantine-Popover-dropdown, .mantine-Menu-dropdown, .mantine-Combobox-dropdown, [data-stop-propagation]';

interface Entry {
  order: number;
  closeOnEscape: boolean;
  closed: boolean;
}

const registry = new Map<string, Entry>();
let opened = 0;
type Closer = (id: string) => void;
let closeModal: Closer = (id) => modals.close(id);

/** Registers a modal (tests call this directly; pages use `openManagedModal`). */
export function trackManagedModal(id: string, closeOnEscape: boolean): void {
  registry.set(id, { order: ++opened, closeOnEscape, closed: false });
}

export function untrackManagedModal(id: string): void {
  registry.delete(id);
}

/** Test seam: how a modal is closed, and a fresh registry. */
export function resetManagedModals(closer?: Closer): void {
  registry.clear();
  opened = 0;
  closeModal = closer ?? ((id) => modals.close(id));
}

/** Opens a modal through the manager, tagged with its id so the Escape rule can find it. */
export function openManagedModal(settings: ModalSettings): string {
  const id = settings.modalId ?? `managed-${opened + 1}`;
  trackManagedModal(id, settings.closeOnEscape !== false);
  modals.open({
    ...settings,
    modalId: id,
    // The rule below decides; the modal's own Escape handling would close the wrong one.
    closeOnEscape: false,
    [MANAGED_ATTR]: id,
    onClose: () => {
      untrackManagedModal(id);
      settings.onClose?.();
    },
  } as ModalSettings);
  return id;
}

/** Opens a confirmation: the confirm layer (290), `data-fnw-confirm`, and for a dangerous one the danger fill. */
export function openManagedConfirm(settings: OpenConfirmModal & { danger?: boolean }): string {
  const { danger, ...rest } = settings;
  const id = rest.modalId ?? `managed-${opened + 1}`;
  trackManagedModal(id, rest.closeOnEscape !== false);
  modals.openConfirmModal({
    ...confirmModalProps,
    ...rest,
    modalId: id,
    closeOnEscape: false,
    [MANAGED_ATTR]: id,
    confirmProps: danger ? { ...dangerConfirmProps(), ...rest.confirmProps } : rest.confirmProps,
    onClose: () => {
      untrackManagedModal(id);
      rest.onClose?.();
    },
  } as OpenConfirmModal);
  return id;
}

function isVisible(el: Element): boolean {
  return !el.closest('[hidden], [aria-hidden="true"], [inert]') && (el as HTMLElement).style?.display !== 'none';
}

function stackLevel(el: Element): number {
  for (let e: Element | null = el; e; e = e.parentElement) {
    const z = parseInt(getComputedStyle(e).zIndex, 10);
    if (!Number.isNaN(z)) return z;
  }
  return 0;
}

/** The visible layer highest in stacking order (the later one in the document on a tie). */
export function topLayer(doc: Document): Element | null {
  let best: Element | null = null;
  let bestLevel = -Infinity;
  for (const el of doc.querySelectorAll(LAYERS)) {
    if (!isVisible(el)) continue;
    const level = stackLevel(el);
    if (level >= bestLevel) {
      best = el;
      bestLevel = level;
    }
  }
  return best;
}

function mostRecent(): string | null {
  let id: string | null = null;
  let order = -1;
  for (const [key, entry] of registry) {
    if (!entry.closed && entry.order > order) {
      id = key;
      order = entry.order;
    }
  }
  return id;
}

export function handleManagedEscape(event: KeyboardEvent, doc: Document = document): void {
  if (event.key !== 'Escape' || event.isComposing || event.defaultPrevented) return;
  const top = topLayer(doc);
  const host = top?.closest(`[${MANAGED_ATTR}]`);
  const id = host?.getAttribute(MANAGED_ATTR);
  if (!id || !registry.has(id)) return;
  const target = event.target instanceof Element ? event.target : null;
  const focused = doc.activeElement;
  const taker = target?.closest(KEY_TAKERS) ?? focused?.closest(KEY_TAKERS);
  if (taker && target) {
    // Let the popover close while the modal stays.
    target.setAttribute(STOP_ATTR, '');
    setTimeout(() => target.removeAttribute(STOP_ATTR), 0);
    return;
  }
  if (taker) return;
  if (event.repeat) {
    event.stopPropagation();
    event.preventDefault();
    return;
  }
  const entry = registry.get(id)!;
  if (mostRecent() !== id || !entry.closeOnEscape || entry.closed) return;
  event.stopPropagation();
  event.preventDefault();
  entry.closed = true;
  closeModal(id);
}

/** Installs the rule on the document (capture phase); returns the removal. */
export function installManagedModalEscape(doc: Document = document): () => void {
  const listener = (e: Event) => handleManagedEscape(e as KeyboardEvent, doc);
  setManagedModalResolver((el) => el.closest(`[${MANAGED_ATTR}]`) !== null);
  doc.addEventListener('keydown', listener, true);
  return () => doc.removeEventListener('keydown', listener, true);
}
