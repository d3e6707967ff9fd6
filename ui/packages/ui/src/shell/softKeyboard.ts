// Whether a soft keyboard is up on a touch device. One tracker for the page, so the shell
// and the page action bar always agree; it listens only while someone subscribes.
import { Listeners } from '@kestrine/native';
import { useSyncExternalStore } from 'react';

/** Drop below the baseline that counts as a keyboard, in px. */
export const KEYBOARD_DROP = 120;

const NOT_TEXT = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

/** A text-entry element: content-editable, a text area or a text-like input (selects do not count). */
export function isKeyboardField(el: Element | null | undefined): boolean {
  if (!el || !(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || (el.hasAttribute('contenteditable') && el.getAttribute('contenteditable') !== 'false')) return true;
  if (el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && !NOT_TEXT.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

export interface ViewportLike {
  width: number;
  height: number;
}

/**
 * The keyboard test on one reading. The baseline (the visual viewport's size) starts over
 * when the width changes by more than 1 px and rises to the tallest height seen while a
 * text field has focus; the keyboard is up when the viewport sits more than 120 px below it.
 */
export function keyboardStep(
  baseline: ViewportLike | null,
  reading: { field: boolean; coarse: boolean; viewport: ViewportLike | null; innerHeight: number },
): { baseline: ViewportLike | null; visible: boolean } {
  const { field, coarse, viewport, innerHeight } = reading;
  if (!viewport) return { baseline, visible: field && coarse };
  let base = baseline && Math.abs(baseline.width - viewport.width) <= 1 ? baseline : { width: viewport.width, height: viewport.height };
  if (field) {
    const h = Math.max(base.height, viewport.height, innerHeight);
    if (h !== base.height) base = { width: base.width, height: h };
  }
  return { baseline: base, visible: field && coarse && base.height - viewport.height > KEYBOARD_DROP };
}

type Listener = () => void;

const listeners = new Listeners();
let visible = false;
let baseline: ViewportLike | null = null;
let frame = 0;
let detach: (() => void) | null = null;
let coarseQuery: MediaQueryList | null = null;

function evaluate() {
  frame = 0;
  const coarse = !!coarseQuery?.matches;
  if (!coarse) {
    // A fine pointer has no soft keyboard; reading the viewport would only lay the page out.
    baseline = null;
    setVisible(false);
    return;
  }
  const vv = window.visualViewport;
  const next = keyboardStep(baseline, {
    field: isKeyboardField(document.activeElement),
    coarse,
    viewport: vv ? { width: vv.width, height: vv.height } : null,
    innerHeight: window.innerHeight,
  });
  baseline = next.baseline;
  setVisible(next.visible);
}

function setVisible(next: boolean) {
  if (next === visible) return;
  visible = next;
  listeners.notify();
}

const schedule = () => {
  if (!frame) frame = requestAnimationFrame(evaluate);
};

function attach(): () => void {
  const vv = window.visualViewport;
  // The baseline is taken at the first reading, in a frame, not here in the middle of a render.
  baseline = null;
  coarseQuery = typeof window.matchMedia === 'function' ? window.matchMedia('(pointer: coarse)') : null;
  document.addEventListener('focusin', schedule);
  document.addEventListener('focusout', schedule);
  window.addEventListener('resize', schedule);
  window.addEventListener('orientationchange', schedule);
  vv?.addEventListener('resize', schedule);
  schedule();
  return () => {
    cancelAnimationFrame(frame);
    frame = 0;
    document.removeEventListener('focusin', schedule);
    document.removeEventListener('focusout', schedule);
    window.removeEventListener('resize', schedule);
    window.removeEventListener('orientationchange', schedule);
    vv?.removeEventListener('resize', schedule);
    visible = false;
    baseline = null;
  };
}

function subscribe(listener: Listener): () => void {
  const remove = listeners.add(listener);
  if (!detach && typeof window !== 'undefined') detach = attach();
  return () => {
    remove();
    if (listeners.size === 0 && detach) {
      detach();
      detach = null;
    }
  };
}

/** True while a soft keyboard covers part of the page. */
export function useSoftKeyboard(): boolean {
  return useSyncExternalStore(subscribe, () => visible, () => false);
}
