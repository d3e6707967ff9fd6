// The shell's state, one concern per hook: the window's size, the sidebar's collapse, the
// tab bar's ids, the rail's "All Tools" sheet, focus across navigation changes, hover
// reports, and the rail's overflow flags.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { classifySize, type SizeClass, type SizeState } from './sizeClass';
import type { Destination, NavKind, RailList } from './destinations';

/** The window's size state, changed only when the class or `short` changes. */
export function useShellSize(forced: SizeClass | undefined): SizeState {
  const [state, setState] = useState<SizeState>(() =>
    typeof window === 'undefined' ? { sizeClass: 'expanded', short: false } : classifySize(window.innerWidth, window.innerHeight));
  useLayoutEffect(() => {
    if (forced) return;
    const update = () => setState((prev) => {
      const next = classifySize(window.innerWidth, window.innerHeight, prev);
      return next.sizeClass === prev.sizeClass && next.short === prev.short ? prev : next;
    });
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, [forced]);
  const forcedState = useMemo<SizeState | null>(() => (forced ? { sizeClass: forced, short: false } : null), [forced]);
  return forcedState ?? state;
}

function readCollapsed(key: string | undefined): boolean {
  if (!key) return false;
  try {
    return localStorage.getItem(key) === 'collapsed';
  } catch {
    return false;
  }
}

/** Whether the sidebar is collapsed to the rail, kept under `storageKey` when there is one. */
export function useCollapsedSidebar(storageKey: string | undefined): { collapsed: boolean; toggleCollapsed: () => void } {
  const [collapsed, setCollapsed] = useState(() => readCollapsed(storageKey));
  const toggleCollapsed = useCallback(() => {
    setCollapsed((c) => {
      const next = !c;
      if (storageKey) {
        try {
          localStorage.setItem(storageKey, next ? 'collapsed' : 'expanded');
        } catch {
          // Holds for this run.
        }
      }
      return next;
    });
  }, [storageKey]);
  return { collapsed, toggleCollapsed };
}

/** Ids currently drawn in the tab bar, watched through its attributes. */
export function useTabIds(tabs: HTMLElement | null): Set<string> {
  const [ids, setIds] = useState<Set<string>>(() => new Set());
  useEffect(() => {
    const read = () => {
      const next = new Set(Array.from(tabs?.querySelectorAll('[data-destination-id]') ?? []).map((el) => el.getAttribute('data-destination-id')!));
      setIds((prev) => (prev.size === next.size && [...next].every((x) => prev.has(x)) ? prev : next));
    };
    read();
    if (!tabs) return;
    const mo = new MutationObserver(read);
    mo.observe(tabs, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-destination-id'] });
    return () => mo.disconnect();
  }, [tabs]);
  return ids;
}

/** The rail's "All Tools" sheet, closed by a choice and when the navigation stops being a rail; `choose` navigates. */
export function useRailSheet(nav: NavKind, onNavigate: ((id: string) => void) | undefined) {
  const [railSheet, setRailSheet] = useState(false);
  const choose = useCallback((id: string) => {
    setRailSheet(false);
    onNavigate?.(id);
  }, [onNavigate]);
  useEffect(() => {
    if (nav !== 'rail') setRailSheet(false);
  }, [nav]);
  return { railSheet, setRailSheet, choose };
}

/** Focus across navigation changes: the same destination in the new navigation. Gives the last destination focused. */
export function useNavFocus(nav: NavKind, destinations: readonly Destination[], rootRef: RefObject<HTMLElement | null>): RefObject<string | null> {
  const lastDestination = useRef<string | null>(null);
  const prevNav = useRef(nav);
  useLayoutEffect(() => {
    if (prevNav.current === nav) return;
    prevNav.current = nav;
    const id = lastDestination.current;
    const root = rootRef.current;
    if (!id || !root || (document.activeElement && document.activeElement !== document.body)) return;
    const d = destinations.find((x) => x.id === id);
    const target = root.querySelector<HTMLElement>(`[data-destination-id="${CSS.escape(id)}"]`)
      ?? Array.from(root.querySelectorAll<HTMLElement>('nav button')).find((b) => d && (b.getAttribute('aria-label') === d.label || b.textContent?.trim() === d.label));
    target?.focus();
  }, [nav, destinations]); // eslint-disable-line react-hooks/exhaustive-deps
  return lastDestination;
}

/** The navigation's handlers: hover reports (mouse only, once per change) and the last destination focused. */
export function useNavHandlers(onDestinationHover: ((id: string | null) => void) | undefined, lastDestination: RefObject<string | null>) {
  const hovered = useRef<string | null>(null);
  const report = (id: string | null) => {
    if (hovered.current === id) return;
    hovered.current = id;
    onDestinationHover?.(id);
  };
  return {
    onPointerOver: (e: React.PointerEvent) => {
      if (e.pointerType !== 'mouse') return;
      const item = (e.target as HTMLElement).closest?.('[data-destination-id]');
      report(item?.getAttribute('data-destination-id') ?? null);
    },
    onPointerLeave: (e: React.PointerEvent) => {
      if (e.pointerType === 'mouse') report(null);
    },
    onFocus: (e: React.FocusEvent) => {
      const id = (e.target as HTMLElement).getAttribute?.('data-destination-id');
      if (id) lastDestination.current = id;
    },
  };
}

/** The rail's overflow flags: unpinned when its fixed parts take over half its height, else more below and scrolled. */
export function useRailFlags(nav: NavKind, rail: RailList, railNav: RefObject<HTMLElement | null>, railScroll: RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const list = railScroll.current;
    const railEl = railNav.current;
    if (nav !== 'rail' || !list || !railEl) return;
    const flags = () => {
      const fixed = railEl.clientHeight - list.clientHeight;
      const unpinned = fixed > railEl.clientHeight / 2;
      railEl.toggleAttribute('data-rail-unpinned', unpinned);
      railEl.toggleAttribute('data-rail-more', !unpinned && list.scrollHeight - list.clientHeight - list.scrollTop > 1);
      railEl.toggleAttribute('data-rail-scrolled', !unpinned && list.scrollTop > 0);
    };
    list.addEventListener('scroll', flags, { passive: true });
    // The observer's first report comes after layout, so the flags need no forced one now.
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(flags);
    if (!ro) flags();
    ro?.observe(railEl);
    ro?.observe(list);
    return () => {
      list.removeEventListener('scroll', flags);
      ro?.disconnect();
    };
  }, [nav, rail]); // eslint-disable-line react-hooks/exhaustive-deps
}
