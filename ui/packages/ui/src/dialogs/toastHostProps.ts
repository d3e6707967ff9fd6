// Props for the application's one Mantine `Notifications` host. Everything not set here
// keeps Mantine's defaults (bottom-right, 4,000 ms, 250 ms transitions, 440 px, five at once).
import type { CSSProperties } from 'react';
import { TOAST_CLASS, TOAST_EXPR, installToastEngine } from './toastEngine';
import { TOAST_GAP } from './toastPlacement';
import './toasts.css';

export interface ToastHostProps {
  className: string;
  style: CSSProperties;
  notificationMaxHeight: string;
}

export function toastHostProps(className?: string): ToastHostProps {
  if (typeof document !== 'undefined') installToastEngine(document);
  return {
    className: className ? `${TOAST_CLASS} ${className}` : TOAST_CLASS,
    style: {
      '--fnw-toast-bottom': TOAST_EXPR.bottom,
      '--fnw-toast-modal-top-css': TOAST_EXPR.modalTop,
      '--fnw-toast-safe-top': TOAST_EXPR.safeTop,
      '--fnw-toast-safe-bottom': TOAST_EXPR.safeBottom,
      '--fnw-toast-safe-left': TOAST_EXPR.safeLeft,
      '--fnw-toast-safe-right': TOAST_EXPR.safeRight,
      '--fnw-toast-gap': `${TOAST_GAP}px`,
      '--fnw-toast-floor': TOAST_EXPR.floor,
    } as CSSProperties,
    notificationMaxHeight: 'var(--fnw-toast-share, var(--fnw-toast-room, 100dvh))',
  };
}
