// What the shell tells the page about its chrome: with a soft keyboard up, the visible part
// of the viewport; otherwise how much the footer and tab bar cover and where the main area
// sits, as CSS properties written only on change.
import { useEffect, useLayoutEffect, type RefObject } from 'react';
import { measureInFrame } from './frameMeasure';

/** Soft keyboard: the shell pins itself to the visual viewport, once per frame. */
export function useKeyboardPin(rootRef: RefObject<HTMLElement | null>, keyboard: boolean): void {
  useLayoutEffect(() => {
    const root = rootRef.current;
    if (!keyboard || !root) return;
    let frame = 0;
    const pin = () => {
      frame = 0;
      const vv = window.visualViewport;
      window.scrollTo(0, 0);
      root.style.setProperty('--fnw-keyboard-visible-height', `${Math.max(0, vv?.height ?? window.innerHeight)}px`);
      root.style.setProperty('--fnw-keyboard-visible-top', `${Math.max(0, vv?.offsetTop ?? 0)}px`);
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused !== root && root.contains(focused)) focused.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(pin);
    };
    pin();
    const vv = window.visualViewport;
    vv?.addEventListener('resize', schedule);
    vv?.addEventListener('scroll', schedule);
    window.addEventListener('scroll', schedule);
    root.addEventListener('focusin', schedule);
    return () => {
      cancelAnimationFrame(frame);
      vv?.removeEventListener('resize', schedule);
      vv?.removeEventListener('scroll', schedule);
      window.removeEventListener('scroll', schedule);
      root.removeEventListener('focusin', schedule);
      root.style.removeProperty('--fnw-keyboard-visible-height');
      root.style.removeProperty('--fnw-keyboard-visible-top');
    };
  }, [keyboard]); // eslint-disable-line react-hooks/exhaustive-deps
}

export interface ChromeParts {
  root: RefObject<HTMLElement | null>;
  footer: RefObject<HTMLElement | null>;
  main: RefObject<HTMLElement | null>;
  tabs: HTMLElement | null;
}

/** Chrome measurement, written only on change; `remeasureOn` sets the watch up again. */
export function useChromeMeasure(parts: ChromeParts, remeasureOn: readonly unknown[]): void {
  const { tabs } = parts;
  useLayoutEffect(() => {
    const root = parts.root.current;
    if (!root) return;
    let last = '';
    const read = () => {
      const vh = window.visualViewport?.height ?? window.innerHeight;
      const vw = document.documentElement.clientWidth || window.innerWidth;
      const tops: number[] = [];
      const visible = (el: Element | null | undefined): el is HTMLElement => !!el && (el as HTMLElement).offsetParent !== null;
      const footer = parts.footer.current;
      if (visible(footer)) tops.push(footer.getBoundingClientRect().top);
      const tabNav = root.querySelector<HTMLElement>('.fnw-AdaptiveShell-tabs nav');
      if (visible(tabNav)) tops.push(tabNav.getBoundingClientRect().top);
      let covered = tops.length ? Math.max(0, Math.ceil(vh - Math.min(...tops))) : 0;
      const raised = root.querySelector<HTMLElement>('.fnw-AdaptiveShell-tabs [data-prominent] .fnw-TabBar-icon');
      if (visible(raised)) covered = Math.max(covered, Math.ceil(vh - raised.getBoundingClientRect().top) + 5);
      const m = parts.main.current?.getBoundingClientRect();
      const left = m ? Math.floor(m.left) : 0;
      const right = m ? Math.ceil(vw - m.right) : 0;
      const key = `${covered}|${left}|${right}`;
      if (key === last) return undefined;
      return () => {
        last = key;
        root.style.setProperty('--fnw-shell-chrome', `${covered}px`);
        root.style.setProperty('--fnw-shell-main-left', `${left}px`);
        root.style.setProperty('--fnw-shell-main-right', `${right}px`);
        document.documentElement.style.setProperty('--fnw-shell-bottom', `${covered}px`);
      };
    };
    let queued: (() => void) | null = null;
    const schedule = () => {
      if (queued) return;
      queued = measureInFrame(() => {
        queued = null;
        return read();
      });
    };
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    // Measuring inside the commit would force a layout between the other effects' writes;
    // in the frame, the reads of every measurer come before their writes.
    if (ro) schedule();
    else read()?.();
    for (const el of [root, parts.footer.current, tabs, parts.main.current]) if (el) ro?.observe(el);
    window.addEventListener('resize', schedule);
    window.visualViewport?.addEventListener('resize', schedule);
    root.addEventListener('transitionend', schedule);
    return () => {
      queued?.();
      ro?.disconnect();
      window.removeEventListener('resize', schedule);
      window.visualViewport?.removeEventListener('resize', schedule);
      root.removeEventListener('transitionend', schedule);
    };
  }, remeasureOn); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => {
    document.documentElement.style.removeProperty('--fnw-shell-bottom');
  }, []);
}
