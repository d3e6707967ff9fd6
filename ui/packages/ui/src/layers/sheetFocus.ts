// Focus inside a sheet: a text field taking focus means typing (and a soft keyboard may stand
// over the page), and a locked modal keeps focus when its close area or grabber loses it.
import { useRef, useState, type RefObject } from 'react';
import { focusableIn } from './focusTrap';
import { useSoftKeyboard } from './sheetHooks';

const TEXT_FIELD_EXCLUDED = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

export function isTextField(el: EventTarget | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.isContentEditable || (el.hasAttribute('contenteditable') && el.getAttribute('contenteditable') !== 'false')) return true;
  return el.tagName === 'INPUT' && !TEXT_FIELD_EXCLUDED.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

export interface SheetFocusOptions {
  rootRef: RefObject<HTMLElement | null>;
  titleRef: RefObject<HTMLHeadingElement | null>;
  measureRef: RefObject<() => void>;
  locked: boolean;
  modalOpen: boolean;
  /** A text field took focus (a bottom sheet that allows full goes there). */
  onTextFocus: () => void;
}

export function useSheetFocus({ rootRef, titleRef, measureRef, locked, modalOpen, onTextFocus }: SheetFocusOptions) {
  const [typing, setTyping] = useState(false);
  const typingRef = useRef(typing);
  typingRef.current = typing;
  const baseline = useRef<{ w: number; h: number }>({ w: 0, h: 0 });

  const onFocus = (e: React.FocusEvent) => {
    if (!isTextField(e.target)) return;
    if (!typingRef.current) {
      const vv = window.visualViewport;
      baseline.current = { w: vv?.width ?? window.innerWidth, h: vv?.height ?? window.innerHeight };
    }
    setTyping(true);
    onTextFocus();
    requestAnimationFrame(() => measureRef.current());
  };

  const onBlur = (e: React.FocusEvent) => {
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
  return { typing, softKeyboard, onFocus, onBlur };
}
