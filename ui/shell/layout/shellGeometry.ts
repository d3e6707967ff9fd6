// Publishes where the main scrolling area ends, for cards that float above the bottom
// edge: two CSS properties on the document and a pair offered to subscribers.
import { Listeners } from '@kestrine/native';
import { useEffect, type RefObject } from 'react';
import { measureInFrame } from '@kestrine/ui';

export interface ShellBottom {
  /** Distance from the area's bottom edge to the window's bottom, px. */
  bottom: number;
  /** The safe-area part of that distance (never more than it). */
  safeArea: number;
}

type Listener = (value: ShellBottom) => void;
const listeners = new Listeners<[ShellBottom]>();
let last: ShellBottom | null = null;

export function subscribeShellBottom(listener: Listener): () => void {
  const remove = listeners.add(listener);
  if (last) listener(last);
  return remove;
}

function publish(value: ShellBottom): void {
  if (last && last.bottom === value.bottom && last.safeArea === value.safeArea) return;
  last = value;
  listeners.notify(value);
}

export function bottomDistance(areaBottom: number, windowHeight: number): number {
  return Math.max(0, Math.round(windowHeight - areaBottom));
}

function safeAreaBottom(probe: HTMLElement): number {
  return parseFloat(getComputedStyle(probe).paddingBottom) || 0;
}

export function useShellGeometry(area: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const root = document.documentElement;
    // The probe covers the viewport, so observing it also tells of every window resize, and
    // the observer runs after layout, where reading geometry forces no extra layout pass.
    const probe = document.createElement('div');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = 'position:fixed;inset:0;contain:strict;visibility:hidden;pointer-events:none;padding-bottom:env(safe-area-inset-bottom, 0px);';
    document.body.appendChild(probe);
    // Written only on change: each write restyles the whole document.
    let written = '';
    const read = () => {
      // All reads before the writes, or the next read would have to restyle at once.
      const height = el.clientHeight;
      const bottom = bottomDistance(el.getBoundingClientRect().bottom, window.innerHeight);
      const safeArea = Math.min(bottom, Math.round(safeAreaBottom(probe)));
      const key = `${height}|${bottom}`;
      return () => {
        if (key !== written) {
          written = key;
          root.style.setProperty('--po-shell-main-height', `${height}px`);
          root.style.setProperty('--po-shell-bottom', `${bottom}px`);
        }
        publish({ bottom, safeArea });
      };
    };
    const measure = () => read()();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    // The first values are read in the next frame beside the shell's own, before any of them is
    // written: measured here, the read would force a layout among the first screen's effects,
    // and measured by the observer, after the frame's layout, its writes would lay it out again.
    const first = observer ? measureInFrame(read) : null;
    if (!observer) measure();
    observer?.observe(el);
    const grandparent = el.parentElement?.parentElement;
    if (grandparent) observer?.observe(grandparent);
    observer?.observe(probe);
    if (!observer) window.addEventListener('resize', measure);
    return () => {
      first?.();
      observer?.disconnect();
      window.removeEventListener('resize', measure);
      probe.remove();
      root.style.removeProperty('--po-shell-main-height');
      root.style.removeProperty('--po-shell-bottom');
      last = null;
    };
  }, [area]);
}

/** The header mark: hidden when the window is too narrow for it beside the switcher. */
export function markSize(width: number, showSwitcher: boolean): number | null {
  if (width < (showSwitcher ? 430 : 390)) return null;
  return width < 600 ? 28 : 32;
}
