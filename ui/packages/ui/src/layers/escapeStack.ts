// One document-level Escape handler for the kit's overlays: the most recently activated
// layer closes first. Mantine's modal manager keeps its own rule (capture phase, in the
// root layout); both look at the same topmost layer so one press never closes two.
import { Listeners } from '@kestrine/native';
import { useEffect, useRef } from 'react';

type Handler = (event: KeyboardEvent) => void;
interface Entry {
  seq: number;
  handler: { current: Handler };
}

const stack: Entry[] = [];
const listeners = new Listeners();
let counter = 0;
let installedOn: Document | null = null;

export const BACK_LAYER_ATTR = 'data-fnw-back-layer';
export const MANAGED_MODAL_ATTR = 'data-fnw-managed-modal';

const KEY_TAKERS = [
  '.mantine-Popover-dropdown',
  '.mantine-Menu-dropdown',
  '.mantine-Combobox-dropdown',
  '[data-combobox-dropdown]',
  '[role="combobox"][aria-expanded="true"]',
  '[role="menu"]',
  '[role="listbox"]',
  '[data-mantine-stop-propagation]',
].join(', ');

export function escapeDepth(): number {
  return stack.length;
}

/** Sequence number of the top layer, 0 when the stack is empty. */
export function topEscapeSequence(): number {
  return stack.length ? stack[stack.length - 1].seq : 0;
}

/** The last sequence number handed out. */
export function escapeSequenceCounter(): number {
  return counter;
}

export function onEscapeStackChange(listener: () => void): () => void {
  return listeners.add(listener);
}

function changed(): void {
  listeners.notify();
}

type ManagedModalResolver = (element: Element) => boolean;
let managedResolver: ManagedModalResolver | null = null;

/** Lets the root layout say which elements belong to modals of the modal manager. */
export function setManagedModalResolver(resolver: ManagedModalResolver | null): void {
  managedResolver = resolver;
}

/** True for an element inside a modal of the modal manager. */
export function isManagedModalTarget(element: Element | null | undefined): boolean {
  if (!element) return false;
  const host = element.closest(`[${MANAGED_MODAL_ATTR}]`);
  if (host) return managedResolver ? managedResolver(host) : true;
  return managedResolver ? managedResolver(element) : false;
}

function hiddenByAncestor(el: Element): boolean {
  for (let e: Element | null = el; e; e = e.parentElement) {
    if (e.hasAttribute('hidden') || e.hasAttribute('inert')) return true;
    const view = e.ownerDocument.defaultView;
    if (view && view.getComputedStyle(e).display === 'none') return true;
  }
  return false;
}

/** Whether a layer element is shown: not hidden, inert, undisplayed, nor `data-open` "false". */
export function isVisibleLayer(el: Element): boolean {
  return el.getAttribute('data-open') !== 'false' && !hiddenByAncestor(el);
}

/** The stacking level of an element: a Mantine modal or drawer root's `--mb-z-index`, else the first numeric computed z-index up the tree. */
export function stackingZ(el: Element): number {
  const view = el.ownerDocument.defaultView;
  for (let e: Element | null = el; e; e = e.parentElement) {
    const mb = (e as HTMLElement).style?.getPropertyValue('--mb-z-index');
    if (mb && !Number.isNaN(parseInt(mb, 10))) return parseInt(mb, 10);
    const z = view ? parseInt(view.getComputedStyle(e).zIndex, 10) : NaN;
    if (!Number.isNaN(z)) return z;
  }
  return 0;
}

/** The visible element matching `selector` that is highest in stacking order (the later one on a tie). */
export function topmostVisible(selector: string, doc: Document = document): Element | null {
  let best: Element | null = null;
  let bestZ = -Infinity;
  for (const el of doc.querySelectorAll(selector)) {
    if (!isVisibleLayer(el)) continue;
    const z = stackingZ(el);
    if (z >= bestZ) {
      best = el;
      bestZ = z;
    }
  }
  return best;
}

/** The highest z-index among visible back layers, or null without one. */
export function highestBackLayerZ(doc: Document = document): number | null {
  let best: number | null = null;
  for (const el of doc.querySelectorAll(`[${BACK_LAYER_ATTR}]`)) {
    if (!isVisibleLayer(el)) continue;
    const z = stackingZ(el);
    if (best === null || z > best) best = z;
  }
  return best;
}

const LAYER_SELECTOR = `[aria-modal="true"], [${BACK_LAYER_ATTR}]`;

function isBackLayer(el: Element): boolean {
  return el.closest(`[${BACK_LAYER_ATTR}]`) !== null;
}

/**
 * Whether the top of the screen belongs to someone else: a modal that is not a back layer
 * of the kit, or any layer of the modal manager. A foreign modal lying under the topmost
 * back layer does not count, so a kit layer opened over it still closes.
 */
function foreignOnTop(doc: Document): boolean {
  const top = topmostVisible(LAYER_SELECTOR, doc);
  if (!top) return false;
  if (isManagedModalTarget(top)) return true;
  return top.getAttribute('aria-modal') === 'true' && !isBackLayer(top);
}

export function handleEscapeKey(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing || event.keyCode === 229) return;
  if (!stack.length) return;
  const target = event.target instanceof Element ? event.target : null;
  if (target) {
    const taker = target.closest(KEY_TAKERS);
    if (taker && !taker.closest('[data-fnw-layer-escape]')) return;
    const dialog = target.closest('[role="dialog"], [role="alertdialog"]');
    if (dialog && !isBackLayer(dialog)) return;
  }
  const doc = target?.ownerDocument ?? document;
  if (foreignOnTop(doc)) return;
  const top = stack[stack.length - 1];
  event.preventDefault();
  event.stopPropagation();
  top.handler.current(event);
}

const onKeyDown = (e: Event) => handleEscapeKey(e as KeyboardEvent);

function syncListener(): void {
  if (typeof document === 'undefined') return;
  if (stack.length && !installedOn) {
    installedOn = document;
    // Bubble phase: the modal manager's capture-phase rule has had its turn.
    document.addEventListener('keydown', onKeyDown);
  } else if (!stack.length && installedOn) {
    installedOn.removeEventListener('keydown', onKeyDown);
    installedOn = null;
  }
}

/** Puts a handler on top of the stack; returns its removal. */
export function pushEscapeLayer(handler: { current: Handler }): () => void {
  const entry: Entry = { seq: ++counter, handler };
  stack.push(entry);
  syncListener();
  changed();
  return () => {
    const i = stack.indexOf(entry);
    if (i < 0) return;
    stack.splice(i, 1);
    syncListener();
    changed();
  };
}

/** While `active`, `handler` is on the Escape stack; each activation puts it on top. */
export function useEscapeLayer(active: boolean, handler: Handler): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!active) return;
    return pushEscapeLayer(ref);
  }, [active]);
}
