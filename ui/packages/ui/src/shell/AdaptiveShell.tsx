// The page skeleton: header, navigation (tab bar, rail or sidebar by size class), main
// area, inspector and footer. It is the size provider for everything inside it.
import {
  createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState,
  type HTMLAttributes, type ReactNode, type Ref, type RefObject,
} from 'react';
import { ActionIcon, Button } from '@mantine/core';
import { HoverTooltip } from '../controls';
import { Sheet } from '../layers';
import { LayoutGrid, PanelLeftClose, PanelLeftOpen } from 'lucide-react';
import { ActionMenu } from '../dialogs/ActionMenu';
import { MoreIcon } from '../dialogs/MoreIcon';
import { SizeClassContext, classifySize, type SizeClass, type SizeState } from './sizeClass';
import {
  collapsible, currentPlatform, destinationAriaLabel, headerActions, itemCountText, navKind, railList,
  sectionGroups, shortcutText, sidebarGroups, splitDestinations, type Destination, type NavKind, type ShellAction,
} from './destinations';
import { TabBar, useCloseAllTools } from './TabBar';
import { useSoftKeyboard } from './softKeyboard';
import { measureInFrame } from './frameMeasure';
import './shell.css';
import type { AllToolsMode } from './tabFitting';

export type ShellSlot = 'root' | 'titleBar' | 'header' | 'headerStart' | 'title' | 'actions' | 'headerEnd' | 'row' | 'nav' | 'main' | 'inspector' | 'footer' | 'tabs' | 'navAboveFoot' | 'navFooter';
type NavVariant = 'rail' | 'sidebar' | 'sheet';
type NavContent = ReactNode | ((o: { variant: NavVariant }) => ReactNode);
type DataAttributes = Record<`data-${string}`, unknown>;

export interface AdaptiveShellProps {
  title?: ReactNode;
  titleLines?: 1 | 2;
  actions?: readonly ShellAction[];
  actionsPlacement?: 'end' | 'beforeHeaderEnd';
  labelActions?: boolean;
  headerStart?: ReactNode;
  headerEnd?: ReactNode;
  titleBar?: ReactNode;
  headerProps?: HTMLAttributes<HTMLElement> & DataAttributes;
  destinations?: readonly Destination[];
  sections?: readonly string[];
  pinnedIds?: readonly string[];
  defaultPinnedIds?: readonly string[];
  activeId?: string | null;
  onNavigate?: (id: string) => void;
  onPinnedIdsChange?: (ids: string[]) => void;
  onOpenGuide?: () => void;
  allTools?: AllToolsMode;
  tabPriority?: readonly string[];
  navLabel?: string;
  navProps?: HTMLAttributes<HTMLElement> & DataAttributes;
  mediumNav?: 'rail' | 'sidebar';
  sidebarStorageKey?: string;
  navFooter?: NavContent;
  navAboveFoot?: NavContent;
  onDestinationHover?: (id: string | null) => void;
  /** Ids that may be pinned and the store's slot count, passed to the tab bar. */
  pinnableIds?: readonly string[];
  pinSlots?: number;
  children?: ReactNode;
  mainRef?: Ref<HTMLElement>;
  mainScroll?: 'shell' | 'content';
  mainProps?: HTMLAttributes<HTMLElement> & DataAttributes;
  inspector?: ReactNode;
  footer?: ReactNode;
  sizeClass?: SizeClass;
  classNames?: Partial<Record<ShellSlot, string>>;
}

/** What the shell tells its descendants beyond the size class. */
export interface ShellLayout {
  nav: NavKind;
  inspectorShown: boolean;
  rootRef: { current: HTMLDivElement | null };
}
export const ShellLayoutContext = createContext<ShellLayout | null>(null);
export const useShellLayout = () => useContext(ShellLayoutContext);

const cls = (slot: ShellSlot, classNames?: Partial<Record<ShellSlot, string>>, extra?: string) =>
  [`fnw-AdaptiveShell-${slot}`, classNames?.[slot], extra].filter(Boolean).join(' ');

const renderNav = (content: NavContent | undefined, variant: NavVariant) => (typeof content === 'function' ? content({ variant }) : content);

function setRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref && typeof ref === 'object') (ref as { current: T | null }).current = value;
}

function readCollapsed(key: string | undefined): boolean {
  if (!key) return false;
  try {
    return localStorage.getItem(key) === 'collapsed';
  } catch {
    return false;
  }
}

/** The window's size state, changed only when the class or `short` changes. */
function useShellSize(forced: SizeClass | undefined): SizeState {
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

interface ItemProps {
  d: Destination;
  variant: 'rail' | 'sidebar';
  active: boolean;
  onChoose: (id: string) => void;
}

function NavItem({ d, variant, active, onChoose }: ItemProps) {
  const sc = shortcutText(d.shortcut, currentPlatform());
  const Icon = d.icon;
  const showsStatus = d.statusLabel !== undefined || d.disabled;
  const label = variant === 'rail' ? destinationAriaLabel(d, true) : destinationAriaLabel(d);
  return (
    <button
      type="button" className={`fnw-AdaptiveShell-item fnw-AdaptiveShell-${variant}Item`} data-destination-id={d.id}
      data-prominent={d.prominent || undefined} data-active={active || undefined} aria-current={active ? 'page' : undefined}
      aria-keyshortcuts={sc?.keys} disabled={d.disabled} aria-label={label}
      onClick={() => onChoose(d.id)}
    >
      <span className="fnw-AdaptiveShell-itemIcon" aria-hidden>{Icon && <Icon size={20} aria-hidden />}</span>
      <span className="fnw-AdaptiveShell-itemLabel">{variant === 'rail' ? d.shortLabel ?? d.label : d.label}</span>
      {variant === 'sidebar' && sc && <kbd className="fnw-AdaptiveShell-kbd">{sc.label}</kbd>}
      {variant === 'sidebar' && showsStatus && d.statusLabel && <span className="fnw-AdaptiveShell-status">{d.statusLabel}</span>}
      {variant === 'sidebar' && d.count !== undefined && <span className="fnw-AdaptiveShell-count" aria-hidden={label !== undefined}>{d.count}<span className="fnw-visually-hidden">{` ${itemCountText(d.count).split(' ')[1]}`}</span></span>}
    </button>
  );
}

function CollapseToggle({ collapsed, onToggle }: { collapsed: boolean; onToggle: () => void }) {
  const label = collapsed ? 'Expand Sidebar' : 'Collapse Sidebar';
  return (
    <HoverTooltip label={label}>
      <ActionIcon variant="subtle" size={44} className="fnw-AdaptiveShell-collapse" aria-label={label} aria-expanded={!collapsed} onClick={onToggle}>
        {collapsed ? <PanelLeftOpen size={20} aria-hidden /> : <PanelLeftClose size={20} aria-hidden />}
      </ActionIcon>
    </HoverTooltip>
  );
}

function HeaderActionButton({ a, labelled }: { a: ShellAction; labelled: boolean }) {
  if (labelled) {
    return (
      <Button
        variant="subtle" className="fnw-AdaptiveShell-labelledAction" leftSection={a.icon} data-action-id={a.id} disabled={a.disabled}
        data-fnw-destructive={a.destructive || undefined} color={a.destructive ? 'red' : undefined} onClick={a.onClick}
      >
        {a.label}
      </Button>
    );
  }
  return (
    <HoverTooltip label={a.label}>
      <ActionIcon
        variant="subtle" size={44} aria-label={a.label} data-action-id={a.id} disabled={a.disabled}
        data-fnw-destructive={a.destructive || undefined} color={a.destructive ? 'red' : undefined} onClick={a.onClick}
      >
        {a.icon}
      </ActionIcon>
    </HoverTooltip>
  );
}

function MoreMenu({ items }: { items: readonly ShellAction[] }) {
  // The kit's menu: groups split at the first destructive action, which draws the divider.
  const menuItems = items.map((a) => ({
    id: a.id, label: a.label, destructive: a.destructive, disabled: a.disabled, onClick: a.onClick,
    icon: a.icon ? <span className="fnw-AdaptiveShell-menuIcon" aria-hidden>{a.icon}</span> : undefined,
  }));
  return (
    <ActionMenu title="More" label="More" items={menuItems}>
      <ActionIcon variant="subtle" size={44} aria-label="More" data-action-id="more"><MoreIcon size={20} /></ActionIcon>
    </ActionMenu>
  );
}

/** Room the title keeps beside labelled actions, at the least. */
export const TITLE_KEEPS = 160;
/** Extra room labels need before they come back. */
export const LABEL_HYSTERESIS = 8;

/**
 * Whether header actions show their labels. `spare` is the header's content width minus
 * every header child but the title (with gaps); `remembered` the actions' width when last
 * labelled, `current` their width now. Labels stay while the title keeps `minimum`, and come
 * back only when the labelled actions would leave it `minimum` + 8 px.
 */
export function labelsFit(labelled: boolean, spare: number, minimum: number, remembered: number | null, current: number): boolean {
  if (labelled) return spare >= minimum;
  if (remembered === null) return false;
  return spare - (remembered - current) >= minimum + LABEL_HYSTERESIS;
}

/** Labels on the header's actions while the title keeps max(its minimum width, 160 px). */
/**
 * The elements come as refs: held as state, their arrival rendered the whole shell a second
 * time on mounting. `placement` names where the actions are drawn, so a moved or newly drawn
 * actions element is measured again.
 */
function useActionLabels(
  enabled: boolean, headerRef: RefObject<HTMLElement | null>, titleRef: RefObject<HTMLElement | null>, actionsRef: RefObject<HTMLElement | null>,
  idsKey: string, placement: string,
): boolean {
  const [labelled, setLabelled] = useState(true);
  const remembered = useRef<number | null>(null);
  const labelledRef = useRef(labelled);
  labelledRef.current = labelled;

  // A new set of actions starts labelled again.
  useLayoutEffect(() => {
    remembered.current = null;
    setLabelled(true);
  }, [idsKey]);

  useLayoutEffect(() => {
    const header = headerRef.current;
    const titleEl = titleRef.current;
    const actionsEl = actionsRef.current;
    if (!enabled || !header || !titleEl || !actionsEl) return;
    const measure = () => {
      const style = getComputedStyle(header);
      const content = header.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      const gap = parseFloat(style.columnGap) || 0;
      const children = Array.from(header.children).filter((c) => (c as HTMLElement).offsetParent !== null || c === titleEl);
      let others = 0;
      for (const c of children) if (c !== titleEl) others += c.getBoundingClientRect().width;
      const spare = content - others - gap * Math.max(0, children.length - 1);
      const titleStyle = getComputedStyle(titleEl);
      const ownMin = titleStyle.minWidth.endsWith('px')
        ? parseFloat(titleStyle.minWidth)
        : Math.min(0.25 * content, 10 * (parseFloat(getComputedStyle(document.documentElement).fontSize) || 16));
      const minimum = Math.max(Number.isFinite(ownMin) ? ownMin : 0, TITLE_KEEPS);
      const current = actionsEl.getBoundingClientRect().width;
      const fits = labelsFit(labelledRef.current, spare, minimum, remembered.current, current);
      if (labelledRef.current && fits) remembered.current = current;
      if (fits !== labelledRef.current) {
        labelledRef.current = fits;
        setLabelled(fits);
      }
    };
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    const observeAll = () => {
      ro?.disconnect();
      ro?.observe(header);
      for (const c of Array.from(header.children)) ro?.observe(c);
    };
    observeAll();
    const mo = new MutationObserver(() => {
      observeAll();
      measure();
    });
    mo.observe(header, { childList: true });
    return () => {
      ro?.disconnect();
      mo.disconnect();
    };
  }, [enabled, placement]); // eslint-disable-line react-hooks/exhaustive-deps

  return enabled && labelled;
}

/** Ids currently drawn in the tab bar, watched through its attributes. */
function useTabIds(tabs: HTMLElement | null): Set<string> {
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

export function NavFootRow({ variant, label, shortLabel, icon, onClick, opensDialog = true }: {
  variant: NavVariant; label: string; shortLabel?: string; icon?: ReactNode; onClick?: () => void; opensDialog?: boolean;
}) {
  const closeAllTools = useCloseAllTools();
  const run = () => {
    if (variant === 'sheet') closeAllTools?.();
    onClick?.();
  };
  if (variant === 'rail') {
    return (
      <button type="button" className="fnw-AdaptiveShell-item fnw-AdaptiveShell-railItem" data-nav-foot-row="" aria-label={label}
        aria-haspopup={opensDialog ? 'dialog' : undefined} onClick={run}>
        <span className="fnw-AdaptiveShell-itemIcon" aria-hidden>{icon}</span>
        <span className="fnw-AdaptiveShell-itemLabel">{shortLabel ?? label}</span>
      </button>
    );
  }
  return (
    <button type="button" className="fnw-AdaptiveShell-item fnw-AdaptiveShell-sidebarItem" data-nav-foot-row="" data-variant={variant}
      aria-haspopup={opensDialog ? 'dialog' : undefined} onClick={run}>
      <span className="fnw-AdaptiveShell-itemIcon" aria-hidden>{icon}</span>
      <span className="fnw-AdaptiveShell-itemLabel">{label}</span>
    </button>
  );
}

export const AdaptiveShell = memo(function AdaptiveShell(props: AdaptiveShellProps) {
  const {
    title, titleLines = 1, actions = [], actionsPlacement = 'end', labelActions = false, headerStart, headerEnd, titleBar, headerProps,
    destinations = [], sections = [], pinnedIds = [], defaultPinnedIds = [], activeId = null, onNavigate, onPinnedIdsChange,
    onOpenGuide, allTools = 'always', tabPriority, navLabel = 'Tools', navProps, mediumNav = 'rail', sidebarStorageKey,
    navFooter, navAboveFoot, onDestinationHover, pinnableIds, pinSlots, children, mainRef, mainScroll = 'shell', mainProps,
    inspector, footer, classNames,
  } = props;
  const size = useShellSize(props.sizeClass);
  const [collapsed, setCollapsed] = useState(() => readCollapsed(sidebarStorageKey));
  const nav = navKind(size, mediumNav, collapsed);
  const canCollapse = collapsible(size, mediumNav);
  const compact = size.sizeClass === 'compact';
  const inspectorShown = inspector != null && size.sizeClass === 'expanded' && !size.short;
  const rootRef = useRef<HTMLDivElement | null>(null);
  const mainEl = useRef<HTMLElement | null>(null);
  const footerEl = useRef<HTMLDivElement | null>(null);
  const [tabsEl, setTabsEl] = useState<HTMLDivElement | null>(null);
  const tabIds = useTabIds(nav === 'tabs' ? tabsEl : null);
  const split = useMemo(() => headerActions(actions, compact, tabIds), [actions, compact, tabIds]);
  const [railSheet, setRailSheet] = useState(false);
  const titleRef = useRef<HTMLHeadingElement | null>(null);
  const keyboard = useSoftKeyboard();
  const headerEl = useRef<HTMLElement | null>(null);
  const actionsEl = useRef<HTMLDivElement | null>(null);
  const shownIds = split.shown.map((a) => a.id).join('\n');
  const actionsDrawn = split.shown.length > 0 || split.more.length > 0;
  const labelled = useActionLabels(
    labelActions && !compact && !size.short && split.shown.length > 0, headerEl, titleRef, actionsEl, shownIds, `${actionsDrawn}|${actionsPlacement}`,
  );

  const toggleCollapsed = useCallback(() => {
    setCollapsed((c) => {
      const next = !c;
      if (sidebarStorageKey) {
        try {
          localStorage.setItem(sidebarStorageKey, next ? 'collapsed' : 'expanded');
        } catch {
          // Holds for this run.
        }
      }
      return next;
    });
  }, [sidebarStorageKey]);

  const choose = useCallback((id: string) => {
    setRailSheet(false);
    onNavigate?.(id);
  }, [onNavigate]);

  // The rail's sheet closes when the navigation stops being a rail.
  useEffect(() => {
    if (nav !== 'rail') setRailSheet(false);
  }, [nav]);

  // Focus across navigation changes: the same destination in the new navigation.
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
  }, [nav, destinations]);

  // Focus tracked by action id: across a switch of labels it stays on the same action; a
  // vanished action hands it to the title.
  const focusedAction = useRef<string | null>(null);
  useLayoutEffect(() => {
    const id = focusedAction.current;
    if (!id || (document.activeElement && document.activeElement !== document.body)) return;
    const root = rootRef.current;
    const again = root?.querySelector<HTMLElement>(`header [data-action-id="${CSS.escape(id)}"]`);
    if (again) again.focus();
    else titleRef.current?.focus();
  }, [split, labelled]);

  // Soft keyboard: the shell pins itself to the visual viewport, once per frame.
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
  }, [keyboard]);

  // Chrome measurement, written only on change.
  useLayoutEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    let last = '';
    const read = () => {
      const vh = window.visualViewport?.height ?? window.innerHeight;
      const vw = document.documentElement.clientWidth || window.innerWidth;
      const tops: number[] = [];
      const visible = (el: Element | null | undefined): el is HTMLElement => !!el && (el as HTMLElement).offsetParent !== null;
      if (visible(footerEl.current)) tops.push(footerEl.current.getBoundingClientRect().top);
      const tabNav = root.querySelector<HTMLElement>('.fnw-AdaptiveShell-tabs nav');
      if (visible(tabNav)) tops.push(tabNav.getBoundingClientRect().top);
      let covered = tops.length ? Math.max(0, Math.ceil(vh - Math.min(...tops))) : 0;
      const raised = root.querySelector<HTMLElement>('.fnw-AdaptiveShell-tabs [data-prominent] .fnw-TabBar-icon');
      if (visible(raised)) covered = Math.max(covered, Math.ceil(vh - raised.getBoundingClientRect().top) + 5);
      const m = mainEl.current?.getBoundingClientRect();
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
    for (const el of [root, footerEl.current, tabsEl, mainEl.current]) if (el) ro?.observe(el);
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
  }, [nav, tabsEl, footer]);
  useEffect(() => () => {
    document.documentElement.style.removeProperty('--fnw-shell-bottom');
  }, []);

  // Hover reporting: mouse only, once per change.
  const hovered = useRef<string | null>(null);
  const report = (id: string | null) => {
    if (hovered.current === id) return;
    hovered.current = id;
    onDestinationHover?.(id);
  };
  const navHandlers = {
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

  const { prominent, plain, foot } = useMemo(() => splitDestinations(destinations), [destinations]);
  const rail = useMemo(() => railList(destinations, pinnedIds, defaultPinnedIds), [destinations, pinnedIds, defaultPinnedIds]);
  const groups = useMemo(() => sidebarGroups(destinations, sections, pinnedIds), [destinations, sections, pinnedIds]);

  // Rail overflow flags.
  const railScroll = useRef<HTMLDivElement | null>(null);
  const railNav = useRef<HTMLElement | null>(null);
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
  }, [nav, rail]);

  const activeInRail = rail.items.some((d) => d.id === activeId) || foot.some((d) => d.id === activeId);
  const footBlock = (variant: 'rail' | 'sidebar') => (
    <div className={cls('navFooter', classNames)}>
      <div data-foot-destinations="">
        {foot.map((d) => <NavItem key={d.id} d={d} variant={variant} active={d.id === activeId} onChoose={choose} />)}
      </div>
      {renderNav(navFooter, variant)}
    </div>
  );
  const aboveFoot = (variant: 'rail' | 'sidebar') => navAboveFoot != null && (
    <div className={cls('navAboveFoot', classNames)} data-nav-above-foot="">{renderNav(navAboveFoot, variant)}</div>
  );

  let navigation: ReactNode = null;
  if (nav === 'sidebar') {
    navigation = (
      <nav {...navProps} {...navHandlers} aria-label={navLabel} className={cls('nav', classNames, navProps?.className)} data-variant="sidebar">
        {canCollapse && <div className="fnw-AdaptiveShell-navTop"><CollapseToggle collapsed={false} onToggle={toggleCollapsed} /></div>}
        <div className="fnw-AdaptiveShell-navScroll">
          {groups.map((g) => (
            <div key={g.key} className="fnw-AdaptiveShell-navGroup" data-group={g.key}>
              {g.label && <div className="fnw-AdaptiveShell-sectionLabel">{g.label}</div>}
              {g.items.map((d) => <NavItem key={d.id} d={d} variant="sidebar" active={d.id === activeId} onChoose={choose} />)}
            </div>
          ))}
        </div>
        <div className="fnw-AdaptiveShell-navFoot">
          {aboveFoot('sidebar')}
          {footBlock('sidebar')}
        </div>
      </nav>
    );
  } else if (nav === 'rail') {
    navigation = (
      <nav {...navProps} {...navHandlers} ref={railNav} aria-label={navLabel} className={cls('nav', classNames, navProps?.className)} data-variant="rail">
        {canCollapse && collapsed && <div className="fnw-AdaptiveShell-navTop"><CollapseToggle collapsed onToggle={toggleCollapsed} /></div>}
        <div className="fnw-AdaptiveShell-navScroll" ref={railScroll}>
          {rail.items.map((d) => <NavItem key={d.id} d={d} variant="rail" active={d.id === activeId} onChoose={choose} />)}
          {rail.showAll && (
            <button type="button" className="fnw-AdaptiveShell-item fnw-AdaptiveShell-railItem" aria-label="All Tools" aria-haspopup="dialog"
              aria-expanded={railSheet} data-active={!activeInRail || undefined} aria-current={!activeInRail && activeId !== null ? 'page' : undefined}
              onClick={() => setRailSheet(true)}>
              <span className="fnw-AdaptiveShell-itemIcon" aria-hidden><LayoutGrid size={20} aria-hidden /></span>
              <span className="fnw-AdaptiveShell-itemLabel">All</span>
            </button>
          )}
          {size.short && aboveFoot('rail')}
        </div>
        <div className="fnw-AdaptiveShell-navFoot">
          {!size.short && aboveFoot('rail')}
          {footBlock('rail')}
        </div>
      </nav>
    );
  }

  const actionNodes = actionsDrawn && (
    <div
      ref={actionsEl} className={cls('actions', classNames)} data-labelled={labelled || undefined}
      onFocus={(e) => { focusedAction.current = (e.target as HTMLElement).closest('[data-action-id]')?.getAttribute('data-action-id') ?? null; }}
      onBlur={(e) => {
        // Focus moving on to somewhere else forgets the action; focus lost with its element does not.
        const next = e.relatedTarget as Node | null;
        if (next && !e.currentTarget.contains(next)) focusedAction.current = null;
      }}
    >
      {split.shown.map((a) => <HeaderActionButton key={a.id} a={a} labelled={labelled} />)}
      {split.more.length > 0 && <MoreMenu items={split.more} />}
    </div>
  );

  const layout = useMemo<ShellLayout>(() => ({ nav, inspectorShown, rootRef }), [nav, inspectorShown]);
  const raisedTab = nav === 'tabs' && !keyboard && prominent.length > 0;

  return (
    <SizeClassContext.Provider value={size}>
      <ShellLayoutContext.Provider value={layout}>
        <div
          ref={rootRef} className={cls('root', classNames)} data-size-class={size.sizeClass} data-nav={nav}
          data-short={size.short ? 'true' : 'false'} data-raised-tab={raisedTab || undefined} data-keyboard={keyboard || undefined}
        >
          {titleBar != null && <div className={cls('titleBar', classNames)}>{titleBar}</div>}
          <header
            {...headerProps} ref={headerEl} className={cls('header', classNames, headerProps?.className)}
            data-no-actions={split.shown.length + split.more.length === 0 || undefined}
            data-actions-placement={actionsPlacement === 'beforeHeaderEnd' ? 'before-header-end' : undefined}
            data-title-lines={titleLines === 2 && !size.short ? '2' : undefined}
          >
            {headerStart != null && <div className={cls('headerStart', classNames)}>{headerStart}</div>}
            <h1 ref={titleRef} tabIndex={-1} className={cls('title', classNames)}>{title}</h1>
            {actionsPlacement === 'beforeHeaderEnd' && actionNodes}
            {headerEnd != null && <div className={cls('headerEnd', classNames)}>{headerEnd}</div>}
            {actionsPlacement !== 'beforeHeaderEnd' && actionNodes}
          </header>
          <div className={cls('row', classNames)}>
            {navigation}
            <main
              {...mainProps}
              ref={(el) => { mainEl.current = el; setRef(mainRef, el); }}
              className={cls('main', classNames, mainProps?.className)} data-scroll={mainScroll}
            >
              {children}
            </main>
            {inspectorShown && <aside className={cls('inspector', classNames)}>{inspector}</aside>}
          </div>
          {footer != null && <div ref={footerEl} className={cls('footer', classNames)} data-shell-footer="">{footer}</div>}
          {nav === 'tabs' && (
            <div ref={setTabsEl} className={cls('tabs', classNames)}>
              <TabBar
                destinations={destinations} sections={sections} pinnedIds={pinnedIds} defaultPinnedIds={defaultPinnedIds}
                activeId={activeId} onNavigate={choose} onPinnedIdsChange={onPinnedIdsChange} onOpenGuide={onOpenGuide}
                navLabel={navLabel} allTools={allTools} tabPriority={tabPriority} navProps={{ ...navProps, ...navHandlers }}
                pinnableIds={pinnableIds} pinSlots={pinSlots} sheetFooter={renderNav(navFooter, 'sheet')}
              />
            </div>
          )}
          {nav === 'rail' && rail.showAll && (
            <Sheet open={railSheet} onOpenChange={setRailSheet} title="All Tools" modal keepMounted={false} rootAttributes={{ 'data-all-tools-sheet': '' }}>
              {sectionGroups(plain, sections).map((g) => (
                <div key={g.key} className="fnw-AdaptiveShell-navGroup">
                  {g.label && <div className="fnw-AdaptiveShell-sectionLabel">{g.label}</div>}
                  {g.items.map((d) => <NavItem key={d.id} d={d} variant="sidebar" active={d.id === activeId} onChoose={choose} />)}
                </div>
              ))}
            </Sheet>
          )}
        </div>
      </ShellLayoutContext.Provider>
    </SizeClassContext.Provider>
  );
});
