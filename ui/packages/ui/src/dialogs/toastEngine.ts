// Keeps Mantine's toasts out of the way: lifted above bars, moved for open modals, squeezed
// to share the height, or held (hidden, timers paused) when they would cover controls.
import { Notification } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { onModalOpenChange } from '../layers/registries';
import {
  TOAST_GAP, TOAST_HOLD_RECHECK_MS, type Band, liftNeed, liftRoom, overlaps, placeWithModal, resolveLift,
} from './toastPlacement';

export const TOAST_CLASS = 'fnw-toasts';

const SAFE_TOP = 'var(--fnw-safe-top-override, env(safe-area-inset-top, 0px))';
const SAFE_BOTTOM = 'var(--fnw-safe-bottom-override, max(env(safe-area-inset-bottom, 0px), var(--ks-safe-area-bottom, 0px)))';
const SAFE_LEFT = 'var(--fnw-safe-left-override, env(safe-area-inset-left, 0px))';
const SAFE_RIGHT = 'var(--fnw-safe-right-override, env(safe-area-inset-right, 0px))';

/** CSS expressions shared by the host's style and the engine's probes, so both agree. */
export const TOAST_EXPR = {
  bottom: `calc(max(${SAFE_BOTTOM}, var(--fnw-shell-bottom, 0px), var(--fnw-sheet-footer, 0px)) + ${TOAST_GAP}px)`,
  modalTop: `var(--fnw-toast-modal-top, calc(${SAFE_TOP} + ${TOAST_GAP}px))`,
  safeTop: SAFE_TOP,
  safeBottom: SAFE_BOTTOM,
  safeLeft: SAFE_LEFT,
  safeRight: SAFE_RIGHT,
  // Three lines of small text, the toast's own vertical padding and its border.
  floor: 'calc(3 * var(--mantine-line-height-sm, 1.45) * var(--mantine-font-size-sm, 0.875rem) + 2 * var(--mantine-spacing-xs, 10px) + 2px)',
  spacing: 'var(--mantine-spacing-md, 16px)',
};

const CLEAR = '[data-toast-clear]';
const SCROLL_MARK = 'data-fnw-toast-scroll';
const PROBE = 'data-fnw-toast-probe';
const MODAL = '[aria-modal="true"]';
const MODAL_HEADERS = '[data-sheet-header], [data-sheet-close], .mantine-Modal-header, .mantine-Drawer-header, .mantine-Modal-close, .mantine-Drawer-close, .mantine-CloseButton-root';
const INTERACTIVE = 'button, a[href], [role="button"], [role="link"], [role="checkbox"], [role="switch"], [role="radio"], input:not([type="hidden"]), select, textarea, [data-toast-clear]';
const TOP_BANNERS = 'header, [role="banner"]';

const noteSelector = () => `.${Notifications.classes.notification}`;
const textSelector = () => ['body', 'title', 'description'].map((k) => `.${(Notification.classes as Record<string, string>)[k]}`).join(', ');

function hasBox(el: Element): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

/** Shown to the user: laid out, not inside a hidden, inert or closed element. */
function isShown(el: Element): boolean {
  if (!hasBox(el)) return false;
  if (el.closest('[hidden], [inert], [data-open="false"]')) return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

function noteVisible(el: Element): boolean {
  return hasBox(el) && getComputedStyle(el).opacity !== '0';
}

const band = (r: DOMRect): Band => ({ top: r.top, bottom: r.bottom });

interface Engine {
  schedule: () => void;
  uninstall: () => void;
}

let engine: Engine | null = null;
let titleIds = 0;

/** Installs the engine once for the page; later calls return the same engine. */
export function installToastEngine(doc: Document = document): Engine {
  if (engine) return engine;
  const win = doc.defaultView!;
  const root = doc.documentElement;
  let frame = 0;
  let holdTimer: number | undefined;
  let held: Element[] = [];

  const probe = doc.createElement('div');
  probe.setAttribute(PROBE, '');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = 'position:fixed;left:0;bottom:0;width:0;height:0;visibility:hidden;pointer-events:none;';
  const probes: Record<'bottom' | 'safeTop' | 'floor' | 'spacing', HTMLDivElement> = {} as never;
  for (const key of ['bottom', 'safeTop', 'floor', 'spacing'] as const) {
    const p = doc.createElement('div');
    p.style.cssText = `position:absolute;left:0;bottom:0;width:0;height:${TOAST_EXPR[key]};`;
    probe.appendChild(p);
    probes[key] = p;
  }
  doc.body.appendChild(probe);
  const measure = (key: keyof typeof probes) => probes[key].getBoundingClientRect().height;

  const resizeWatched = new Set<Element>();
  const containerWatched = new WeakSet<Element>();
  const scrollWatched = new WeakSet<Element>();

  const schedule = () => {
    // A window being torn down (a closing page, a test's document) has no frames left.
    if (frame || typeof win.requestAnimationFrame !== 'function') return;
    frame = win.requestAnimationFrame(() => {
      frame = 0;
      update();
    });
  };

  const resizeObserver = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(schedule) : null;
  const containerObserver = new MutationObserver(schedule);
  const docObserver = new MutationObserver((records) => {
    // The probe is ours; its own changes must not wake the engine.
    if (records.every((r) => r.target === probe || probe.contains(r.target)
      || [...r.addedNodes, ...r.removedNodes].every((n) => n === probe))) return;
    schedule();
  });
  docObserver.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-modal', 'data-toast-clear'] });

  function watchResize(el: Element) {
    if (!resizeObserver || resizeWatched.has(el)) return;
    resizeWatched.add(el);
    resizeObserver.observe(el);
  }

  function pruneResize() {
    for (const el of resizeWatched) {
      if (!el.isConnected) {
        resizeObserver?.unobserve(el);
        resizeWatched.delete(el);
      }
    }
  }

  function markScrollRegions(note: Element) {
    const title = note.querySelector(`.${(Notification.classes as Record<string, string>).title}`);
    for (const el of note.querySelectorAll<HTMLElement>(textSelector())) {
      watchResize(el);
      const style = getComputedStyle(el);
      const scrollable = /(auto|scroll)/.test(style.overflowY);
      const overflows = scrollable && el.scrollHeight > el.clientHeight + 1;
      if (overflows && !el.hasAttribute(SCROLL_MARK)) {
        el.setAttribute(SCROLL_MARK, '');
        el.tabIndex = 0;
        el.setAttribute('role', 'region');
        if (title && title !== el) {
          if (!title.id) title.id = `fnw-toast-title-${++titleIds}`;
          el.setAttribute('aria-labelledby', title.id);
        } else {
          el.setAttribute('aria-label', 'Message');
        }
      } else if (!overflows && el.hasAttribute(SCROLL_MARK) && doc.activeElement !== el) {
        for (const a of [SCROLL_MARK, 'tabindex', 'role', 'aria-labelledby', 'aria-label', 'data-more-below']) el.removeAttribute(a);
      }
      if (el.hasAttribute(SCROLL_MARK)) {
        const more = el.scrollTop + el.clientHeight < el.scrollHeight - 1;
        el.toggleAttribute('data-more-below', more);
        if (!scrollWatched.has(el)) {
          scrollWatched.add(el);
          el.addEventListener('scroll', () => el.toggleAttribute('data-more-below', el.scrollTop + el.clientHeight < el.scrollHeight - 1), { passive: true });
        }
      }
    }
  }

  /** Natural heights: each toast plus what its scrolling parts hide. */
  function stackOf(container: Element, spacing: number) {
    const heights = [...container.querySelectorAll(noteSelector())].filter(noteVisible).map((n) => {
      let h = n.getBoundingClientRect().height;
      for (const s of n.querySelectorAll<HTMLElement>(`[${SCROLL_MARK}]`)) h += Math.max(0, s.scrollHeight - s.clientHeight);
      return h;
    });
    const total = heights.reduce((a, b) => a + b, 0) + Math.max(0, heights.length - 1) * spacing;
    return { heights, total };
  }

  function writeVar(el: HTMLElement, name: string, value: string | null) {
    if (value === null) {
      if (el.style.getPropertyValue(name)) el.style.removeProperty(name);
    } else if (el.style.getPropertyValue(name) !== value) {
      el.style.setProperty(name, value);
    }
  }

  function writeAttr(el: Element, name: string, value: string | null) {
    if (value === null) el.removeAttribute(name);
    else if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  function startHold(notes: Element[]) {
    held = notes;
    const pause = () => {
      for (const n of doc.querySelectorAll(`.${TOAST_CLASS} ${noteSelector()}`)) {
        n.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        if (!held.includes(n)) held.push(n);
      }
    };
    pause();
    if (holdTimer === undefined) holdTimer = win.setInterval(pause, TOAST_HOLD_RECHECK_MS);
  }

  function endHold() {
    if (holdTimer === undefined) return;
    win.clearInterval(holdTimer);
    holdTimer = undefined;
    for (const n of held) {
      if (!n.isConnected) continue;
      n.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      n.dispatchEvent(new MouseEvent('mouseout', { bubbles: true }));
    }
    held = [];
  }

  function update() {
    const containers = [...doc.querySelectorAll<HTMLElement>(`.${TOAST_CLASS}`)];
    const allNotes: Element[] = [];
    for (const c of containers) {
      if (!containerWatched.has(c)) {
        containerWatched.add(c);
        containerObserver.observe(c, { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'class'] });
      }
      const notes = [...c.querySelectorAll(noteSelector())];
      notes.forEach((n) => {
        watchResize(n);
        markScrollRegions(n);
      });
      allNotes.push(...notes);
      const visible = notes.filter(noteVisible).length;
      writeVar(c, '--fnw-toast-count', visible > 1 ? String(visible) : null);
    }
    const outside = (el: Element) => !containers.some((c) => c.contains(el)) && !probe.contains(el);
    const clears = [...doc.querySelectorAll(CLEAR)].filter(outside);
    clears.forEach(watchResize);
    pruneResize();

    const modals = [...doc.querySelectorAll(MODAL)].filter((m) => outside(m) && isShown(m));
    if (allNotes.length === 0 && modals.length === 0) {
      // Nothing to place: the resting values, without measuring (which would lay the page out
      // on every change while the page is being built).
      writeVar(root, '--fnw-toast-lift', null);
      writeVar(root, '--fnw-toast-modal-top', null);
      writeAttr(root, 'data-fnw-toast-modal', null);
      writeAttr(root, 'data-fnw-toast-place', null);
      endHold();
      return;
    }
    const spacing = measure('spacing');
    const winH = win.innerHeight;
    const safeTop = measure('safeTop');
    const bottomOffset = measure('bottom');
    let place: 'bottom' | 'hold' | null = null;
    let modalTop: string | null = null;
    let lift = 0;

    if (modals.length > 0) {
      const stacks = containers.map((c) => stackOf(c, spacing)).filter((s) => s.heights.length > 0);
      const tallest = stacks.reduce<{ heights: number[]; total: number } | null>((a, s) => (!a || s.total > a.total ? s : a), null);
      const headerEls = modals.flatMap((m) => [...m.querySelectorAll(MODAL_HEADERS)]).filter(isShown);
      const inHeader = (el: Element) => headerEls.some((h) => h.contains(el));
      const controls = modals.flatMap((m) => [...m.querySelectorAll(INTERACTIVE)]).filter((el) => !inHeader(el) && isShown(el));
      const result = placeWithModal({
        stackHeights: stacks.map((s) => s.total),
        toastHeights: tallest?.heights ?? [],
        safeTop,
        bottomLimit: winH - bottomOffset,
        headers: headerEls.map((h) => band(h.getBoundingClientRect())),
        controls: controls.map((c) => band(c.getBoundingClientRect())),
        floor: measure('floor'),
        spacing,
      });
      if (result.place !== 'top') place = result.place;
      if (result.place !== 'hold') modalTop = `${Math.round(result.top)}px`;
    } else {
      const header = [...doc.querySelectorAll(TOP_BANNERS)].filter((h) => outside(h) && isShown(h))
        .map((h) => h.getBoundingClientRect()).filter((r) => r.top < winH / 4 && r.bottom <= winH / 2);
      const headerBottom = header.length > 0 ? Math.max(...header.map((r) => r.bottom)) : null;
      const clearBoxes = clears.filter(isShown).map((el) => el.getBoundingClientRect());
      for (const c of containers) {
        if (!(c.getAttribute('data-position') ?? '').startsWith('bottom')) continue;
        const { total } = stackOf(c, spacing);
        if (total <= 0) continue;
        const r = c.getBoundingClientRect();
        const resting = { top: winH - bottomOffset - total, bottom: winH - bottomOffset };
        let need = 0;
        for (const e of clearBoxes) {
          const horizontal = e.left < r.right && r.left < e.right;
          if (horizontal && overlaps(band(e), resting)) need = Math.max(need, liftNeed(winH, e.top, bottomOffset));
        }
        const outcome = resolveLift(need, liftRoom(winH, bottomOffset, total, safeTop, headerBottom));
        if (outcome.hold) place = 'hold';
        else lift = Math.max(lift, outcome.lift);
      }
    }

    writeVar(root, '--fnw-toast-lift', lift > 0 ? `${Math.round(lift)}px` : null);
    writeVar(root, '--fnw-toast-modal-top', modalTop);
    writeAttr(root, 'data-fnw-toast-modal', modals.length > 0 ? '' : null);
    writeAttr(root, 'data-fnw-toast-place', place);
    if (place === 'hold') startHold(allNotes);
    else endHold();
  }

  const onScroll = () => {
    if (doc.querySelector(`${MODAL}, ${CLEAR}`)) schedule();
  };
  const onFocusOut = (e: Event) => {
    if (e.target instanceof Element && e.target.hasAttribute(SCROLL_MARK)) schedule();
  };
  const offModals = onModalOpenChange(() => schedule());
  win.addEventListener('resize', schedule);
  doc.addEventListener('transitionend', schedule, true);
  doc.addEventListener('animationend', schedule, true);
  doc.addEventListener('scroll', onScroll, true);
  doc.addEventListener('focusout', onFocusOut, true);
  schedule();

  const uninstall = () => {
    if (frame) win.cancelAnimationFrame(frame);
    frame = 0;
    endHold();
    docObserver.disconnect();
    containerObserver.disconnect();
    resizeObserver?.disconnect();
    offModals();
    win.removeEventListener('resize', schedule);
    doc.removeEventListener('transitionend', schedule, true);
    doc.removeEventListener('animationend', schedule, true);
    doc.removeEventListener('scroll', onScroll, true);
    doc.removeEventListener('focusout', onFocusOut, true);
    probe.remove();
    for (const name of ['--fnw-toast-lift', '--fnw-toast-modal-top']) root.style.removeProperty(name);
    root.removeAttribute('data-fnw-toast-place');
    root.removeAttribute('data-fnw-toast-modal');
    for (const c of doc.querySelectorAll<HTMLElement>(`.${TOAST_CLASS}`)) c.style.removeProperty('--fnw-toast-count');
    for (const el of doc.querySelectorAll(`[${SCROLL_MARK}]`)) {
      for (const a of [SCROLL_MARK, 'tabindex', 'role', 'aria-labelledby', 'aria-label', 'data-more-below']) el.removeAttribute(a);
    }
    engine = null;
  };
  engine = { schedule, uninstall };
  return engine;
}

/** Lets other layers (the modal registry) ask for a re-check. */
export function scheduleToastPlacement(): void {
  engine?.schedule();
}
