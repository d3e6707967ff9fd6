// The bottom tab bar of narrow layouts: prominent destinations and pinned shortcuts, as
// many as fit, and "All Tools" with a drawer that lists everything and edits the pins.
import { createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type HTMLAttributes, type ReactNode, type Ref } from 'react';
import { Badge, Button, Drawer } from '@mantine/core';
import { ArrowDown, ArrowUp, Check, CircleHelp, LayoutGrid, Pencil, Pin, RotateCcw, X } from 'lucide-react';
import { ActionRow } from '../dialogs/ActionRow';
import { currentPlatform, destinationAriaLabel, itemCountText, sectionGroups, shortcutText, splitDestinations, type Destination } from './destinations';
import { editNote, fitTabs, keepTabs, maxPins, pinnableDestinations, plainTabMode, saveReason, visibleTabs, type AllToolsMode, type FitResult } from './tabFitting';

export interface TabBarProps {
  destinations: readonly Destination[];
  sections?: readonly string[];
  pinnedIds: readonly string[];
  defaultPinnedIds?: readonly string[];
  activeId?: string | null;
  onNavigate: (id: string) => void;
  onPinnedIdsChange?: (ids: string[]) => void;
  onOpenGuide?: () => void;
  navRef?: Ref<HTMLElement>;
  navLabel?: string;
  allTools?: AllToolsMode;
  sheetFooter?: ReactNode;
  navProps?: HTMLAttributes<HTMLElement> & Record<`data-${string}`, unknown>;
  tabPriority?: readonly string[];
  /** Ids that may be pinned (all plain destinations when not given); the others get no Pin button. */
  pinnableIds?: readonly string[];
  /** How many pins the store keeps. */
  pinSlots?: number;
}

/** Closes the All Tools drawer from content placed in its foot, focusing the "All Tools" tab. */
export const TabBarDrawerContext = createContext<(() => void) | null>(null);
export const useCloseAllTools = () => useContext(TabBarDrawerContext);

const nextFrame = (fn: () => void) => requestAnimationFrame(() => requestAnimationFrame(fn));

function setRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref && typeof ref === 'object') (ref as { current: T | null }).current = value;
}

function labelFontSize(nav: HTMLElement): number | null {
  const probe = nav.querySelector<HTMLElement>('.fnw-TabBar-label');
  const size = parseFloat(getComputedStyle(probe ?? nav).getPropertyValue(probe ? 'font-size' : '--fnw-tab-label-size'));
  return Number.isFinite(size) && size > 0 ? size : null;
}

// Label widths by the font they were measured in: a window being resized refits the bar
// on every step, and measuring each word again forced a layout per word.
const labelWidths = new Map<string, Map<string, number>>();

/** Measures label words in the tab label font and bold weight; the span goes away afterwards. */
function measureWith(nav: HTMLElement, fontSize: number | null): { measure: (w: string) => number; done: () => void } {
  const probe = nav.querySelector<HTMLElement>('.fnw-TabBar-label') ?? nav;
  const cs = getComputedStyle(probe);
  const fontKey = `${fontSize}|${cs.fontFamily}|${cs.letterSpacing}|${cs.textTransform}|${cs.fontStretch}`;
  let cache = labelWidths.get(fontKey);
  if (!cache) {
    if (labelWidths.size > 16) labelWidths.clear();
    cache = new Map();
    labelWidths.set(fontKey, cache);
  }
  const widths = cache;
  let span: HTMLSpanElement | null = null;
  return {
    measure: (w) => {
      let v = widths.get(w);
      if (v === undefined) {
        if (!span) {
          span = document.createElement('span');
          span.className = 'fnw-TabBar-label';
          span.style.cssText = `position:absolute;visibility:hidden;white-space:nowrap;font-weight:700;left:-9999px;top:0;${fontSize ? `font-size:${fontSize}px;` : ''}`;
          nav.appendChild(span);
        }
        span.textContent = w;
        v = span.getBoundingClientRect().width;
        // A bar not laid out yet (hidden, detached) measures 0: not worth keeping.
        if (v > 0) widths.set(w, v);
      }
      return v;
    },
    done: () => span?.remove(),
  };
}

export function TabBar(props: TabBarProps) {
  const {
    destinations, sections = [], pinnedIds, defaultPinnedIds = [], activeId = null, onNavigate, onPinnedIdsChange, onOpenGuide,
    navRef, navLabel = 'Main navigation', allTools = 'always', sheetFooter, navProps, tabPriority = [], pinnableIds, pinSlots = 4,
  } = props;
  const nav = useRef<HTMLElement | null>(null);
  const allToolsTab = useRef<HTMLButtonElement | null>(null);
  const plain = plainTabMode(destinations, allTools);
  const tabs = useMemo(() => visibleTabs(destinations, pinnedIds, plain), [destinations, pinnedIds, plain]);
  const [fit, setFit] = useState<FitResult>({ count: null, labelFit: null });
  const shown = useMemo(() => (fit.count === null ? tabs : keepTabs(tabs, fit.count, tabPriority)), [tabs, fit.count, tabPriority]);
  const showAllTools = !(plain && fit.count === null);
  const activeShown = shown.some((t) => t.id === activeId);

  // Fitting: re-run on list changes and whenever the bar resizes.
  const runFit = useCallback(() => {
    const el = nav.current;
    if (!el) return;
    const style = getComputedStyle(el);
    const width = el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    const pad = parseFloat(style.getPropertyValue('--mtn-tab-pad-x'));
    const fontSize = labelFontSize(el);
    const m = measureWith(el, fontSize);
    try {
      const next = fitTabs({ tabs, width, tabSpacing: 2 * (Number.isFinite(pad) ? pad : 12), plain, allTools, tabPriority, measure: m.measure, fontSize });
      setFit((prev) => (prev.count === next.count && JSON.stringify(prev.labelFit) === JSON.stringify(next.labelFit) ? prev : next));
    } finally {
      m.done();
    }
  }, [tabs, plain, allTools, tabPriority]);
  useLayoutEffect(() => {
    runFit();
    const el = nav.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let last = -1;
    const ro = new ResizeObserver(() => {
      if (el.clientWidth === last) return;
      last = el.clientWidth;
      runFit();
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [runFit]);

  // Bar height for the rest of the page, without the bottom safe area.
  useLayoutEffect(() => {
    const el = nav.current;
    if (!el) return;
    const write = () => {
      const h = Math.round(el.getBoundingClientRect().height - (parseFloat(getComputedStyle(el).paddingBottom) || 0));
      if (h > 0) document.documentElement.style.setProperty('--fnw-tab-bar-height', `${h}px`);
    };
    write();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(write);
    ro?.observe(el);
    return () => ro?.disconnect();
  });
  useEffect(() => () => { document.documentElement.style.removeProperty('--fnw-tab-bar-height'); }, []);

  // Focus when tabs come and go.
  const lastFocused = useRef<string | null>(null);
  const pending = useRef<string | null>(null);
  useLayoutEffect(() => {
    const el = nav.current;
    if (!el) return;
    const focusedGone = lastFocused.current !== null && !shown.some((t) => t.id === lastFocused.current);
    if (focusedGone && (document.activeElement === document.body || document.activeElement === null)) {
      pending.current = lastFocused.current;
      allToolsTab.current?.focus();
    } else if (pending.current && shown.some((t) => t.id === pending.current) && document.activeElement === allToolsTab.current) {
      el.querySelector<HTMLElement>(`[data-destination-id="${CSS.escape(pending.current)}"]`)?.focus();
      pending.current = null;
    }
  }, [shown]);
  const onNavFocus = (e: React.FocusEvent<HTMLElement>) => {
    const id = (e.target as HTMLElement).getAttribute?.('data-destination-id');
    if (id) {
      lastFocused.current = id;
      pending.current = null;
    } else if (e.target !== allToolsTab.current) {
      lastFocused.current = null;
      pending.current = null;
    }
    navProps?.onFocus?.(e);
  };

  const [drawerOpen, setDrawerOpen] = useState(false);
  const [returnFocus, setReturnFocus] = useState(true);
  useEffect(() => {
    if (!showAllTools) setDrawerOpen(false);
  }, [showAllTools]);
  const closeDrawer = useCallback((focusTab: boolean) => {
    setReturnFocus(!focusTab);
    setDrawerOpen(false);
    if (focusTab) allToolsTab.current?.focus();
  }, []);
  const closeFromFooter = useCallback(() => closeDrawer(true), [closeDrawer]);

  const labelFit = fit.labelFit;
  const platform = currentPlatform();
  const tabButton = (d: Destination) => {
    const sc = shortcutText(d.shortcut, platform);
    const label = d.shortLabel ?? d.label;
    const Icon = d.icon;
    const active = d.id === activeId;
    return (
      <button
        key={d.id} type="button" className="fnw-TabBar-tab" data-destination-id={d.id} data-prominent={d.prominent || undefined}
        data-active={active || undefined}
        aria-label={[d.label, d.statusLabel ?? (d.disabled ? 'Unavailable' : undefined)].filter(Boolean).join(', ')}
        aria-keyshortcuts={sc?.keys} aria-current={active ? 'page' : undefined} aria-disabled={d.disabled || undefined}
        onClick={() => { if (!d.disabled) onNavigate(d.id); }}
      >
        <span className="fnw-TabBar-icon" aria-hidden>{Icon && <Icon size={d.prominent ? 26 : 22} aria-hidden />}</span>
        <span className="fnw-TabBar-label" data-label={label}>{label}</span>
        {d.disabled && <span className="fnw-TabBar-caption">Unavailable</span>}
      </button>
    );
  };

  return (
    <>
      <nav
        {...navProps}
        ref={(el) => { nav.current = el; setRef(navRef, el); }}
        className={['fnw-TabBar', navProps?.className].filter(Boolean).join(' ')}
        data-fnw-app-nav=""
        data-fixed-labels={allTools === 'never' || undefined}
        data-label-fit={labelFit ? '' : undefined}
        style={{ ...navProps?.style, ...(labelFit?.size ? { ['--mtn-label-fit' as string]: `${labelFit.size}px` } : {}) }}
        aria-label={navLabel}
        onFocus={onNavFocus}
      >
        {shown.map(tabButton)}
        {showAllTools && (
          <button
            ref={allToolsTab} type="button" className="fnw-TabBar-tab" data-all-tools=""
            data-active={drawerOpen || (!activeShown && activeId !== null) || undefined}
            aria-label="All Tools" aria-haspopup="dialog" aria-expanded={drawerOpen}
            aria-current={!drawerOpen && !activeShown && activeId !== null ? 'page' : undefined}
            onClick={() => { setReturnFocus(true); setDrawerOpen(true); }}
          >
            <span className="fnw-TabBar-icon" aria-hidden><LayoutGrid size={22} aria-hidden /></span>
            <span className="fnw-TabBar-label" data-label="All Tools">All Tools</span>
          </button>
        )}
      </nav>
      {showAllTools && (
        <TabBarDrawerContext.Provider value={closeFromFooter}>
          <AllToolsDrawer
            open={drawerOpen} returnFocus={returnFocus} onClose={(focusTab) => closeDrawer(focusTab)}
            destinations={destinations} sections={sections} pinnedIds={pinnedIds} defaultPinnedIds={defaultPinnedIds}
            activeId={activeId} onNavigate={onNavigate} onPinnedIdsChange={onPinnedIdsChange} onOpenGuide={onOpenGuide}
            sheetFooter={sheetFooter} plain={plain} pinnableIds={pinnableIds} pinSlots={pinSlots}
          />
        </TabBarDrawerContext.Provider>
      )}
    </>
  );
}

interface DrawerProps {
  open: boolean;
  returnFocus: boolean;
  onClose: (focusTab: boolean) => void;
  destinations: readonly Destination[];
  sections: readonly string[];
  pinnedIds: readonly string[];
  defaultPinnedIds: readonly string[];
  activeId: string | null;
  onNavigate: (id: string) => void;
  onPinnedIdsChange?: (ids: string[]) => void;
  onOpenGuide?: () => void;
  sheetFooter?: ReactNode;
  plain: boolean;
  pinnableIds?: readonly string[];
  pinSlots: number;
}

function DrawerRow({ d, active, onChoose }: { d: Destination; active: boolean; onChoose: () => void }) {
  const Icon = d.icon;
  return (
    <button
      type="button" className="fnw-AllTools-row" data-destination-id={d.id} aria-current={active ? 'page' : undefined}
      aria-disabled={d.disabled || undefined} aria-label={destinationAriaLabel(d)} onClick={() => { if (!d.disabled) onChoose(); }}
    >
      <span className="fnw-AllTools-rowIcon" aria-hidden>{Icon && <Icon size={22} aria-hidden />}</span>
      <span className="fnw-AllTools-rowLabel">{d.label}</span>
      {d.statusLabel && <Badge size="xs" variant="light">{d.statusLabel}</Badge>}
      {d.count !== undefined && <span className="fnw-AllTools-count" aria-hidden>{d.count}<span hidden>{itemCountText(d.count)}</span></span>}
    </button>
  );
}

function AllToolsDrawer(p: DrawerProps) {
  const { destinations, sections, pinnedIds, defaultPinnedIds, activeId } = p;
  const [editing, setEditing] = useState(false);
  const [working, setWorking] = useState<string[]>([]);
  const [live, setLive] = useState('');
  const contentRef = useRef<HTMLDivElement | null>(null);
  const closeRef = useRef<HTMLButtonElement | null>(null);
  const footerRef = useRef<HTMLDivElement | null>(null);
  const noteId = useId();
  const split = useMemo(() => splitDestinations(destinations), [destinations]);
  const pinnable = useMemo(() => new Set(pinnableDestinations(destinations, p.pinnableIds).map((d) => d.id)), [destinations, p.pinnableIds]);
  const max = maxPins(destinations, p.pinSlots, p.pinnableIds);
  const byId = useMemo(() => new Map(destinations.map((d) => [d.id, d])), [destinations]);
  const labelOf = (id: string) => byId.get(id)?.label ?? 'Shortcut';
  const cleanPins = useCallback((ids: readonly string[]) => ids.filter((id) => pinnable.has(id) && !byId.get(id)?.prominent).filter((id, i, a) => a.indexOf(id) === i).slice(0, max), [pinnable, byId, max]);

  // Outside editing, the working list follows the pins.
  useEffect(() => {
    if (!editing) setWorking(cleanPins(pinnedIds));
  }, [editing, pinnedIds, cleanPins]);
  useEffect(() => {
    if (p.open) setEditing(false);
    else {
      setEditing(false);
      setLive('');
    }
  }, [p.open]);

  const focusAfter = (rowId: string | null, direction: 'up' | 'down' | null) => nextFrame(() => {
    const root = contentRef.current;
    const row = rowId ? root?.querySelector<HTMLElement>(`[data-pin-row="${CSS.escape(rowId)}"]`) : null;
    const same = direction ? row?.querySelector<HTMLButtonElement>(`[data-pin-action="${direction}"]`) : null;
    const target = (same && !same.disabled ? same : null) ?? row?.querySelector<HTMLButtonElement>('button:not(:disabled)') ?? closeRef.current;
    target?.focus();
  });

  const startEditing = () => {
    setWorking(cleanPins(pinnedIds));
    setEditing(true);
    nextFrame(() => {
      closeRef.current?.focus();
      contentRef.current?.querySelectorAll<HTMLElement>('[data-scroll-area]').forEach((el) => { el.scrollTop = 0; });
    });
  };
  const move = (i: number, delta: -1 | 1) => {
    const next = [...working];
    const j = i + delta;
    [next[i], next[j]] = [next[j], next[i]];
    setWorking(next);
    setLive(`${labelOf(next[j])} moved to position ${j + 1} of ${next.length}.`);
    focusAfter(next[j], delta < 0 ? 'up' : 'down');
  };
  const remove = (i: number) => {
    const id = working[i];
    const next = working.filter((_, k) => k !== i);
    setWorking(next);
    setLive(`${labelOf(id)} removed. Choose another tool before saving.`);
    focusAfter(next[Math.min(i, next.length - 1)] ?? null, null);
  };
  const pin = (id: string) => {
    const next = [...working, id];
    setWorking(next);
    setLive(`${labelOf(id)} added.`);
    focusAfter(id, null);
  };
  const reset = () => {
    setWorking(cleanPins(defaultPinnedIds));
    setLive('Default shortcuts selected. Save to apply.');
  };
  const save = () => {
    p.onPinnedIdsChange?.(working);
    setEditing(false);
    setLive('Shortcuts saved.');
    nextFrame(() => footerRef.current?.querySelector<HTMLElement>('[data-action-id="edit-shortcuts"]')?.focus());
  };

  const choose = (id: string) => {
    p.onClose(false);
    p.onNavigate(id);
  };
  const missing = max - working.length;
  const groups = sectionGroups([...split.prominent, ...split.plain], sections);
  const title = editing ? 'Edit Shortcuts' : 'All Tools';
  const heightCap = 'min(85vh, 680px, calc(100vh - var(--fnw-safe-top-override, env(safe-area-inset-top, 0px)) - 24px))';

  return (
    <Drawer.Root
      opened={p.open} onClose={() => p.onClose(false)} position="bottom" zIndex={210} returnFocus={p.returnFocus} size="auto"
      classNames={{ content: 'fnw-AllTools' }} styles={{ content: { maxHeight: heightCap, height: editing ? heightCap : undefined } }}
    >
      <Drawer.Overlay />
      <Drawer.Content aria-label={title} data-editing={editing || undefined}>
        <Drawer.Header>
          <Drawer.Title fw={600}>{title}</Drawer.Title>
          <Drawer.CloseButton ref={closeRef} aria-label="Close" icon={<X size={20} />} />
        </Drawer.Header>
        <Drawer.Body>
          <div ref={contentRef} className="fnw-AllTools-body" data-scroll-area="">
            {!editing && (
              <>
                {p.onOpenGuide && (
                  <div className="fnw-AllTools-group">
                    <h3 className="fnw-AllTools-groupTitle">Help</h3>
                    <button type="button" className="fnw-AllTools-row" onClick={() => { p.onClose(true); p.onOpenGuide?.(); }}>
                      <span className="fnw-AllTools-rowIcon" aria-hidden><CircleHelp size={22} aria-hidden /></span>
                      <span className="fnw-AllTools-rowLabel">Guide</span>
                    </button>
                  </div>
                )}
                {groups.map((g) => (
                  <div key={g.key} className="fnw-AllTools-group">
                    {g.label && <h3 className="fnw-AllTools-groupTitle">{g.label}</h3>}
                    {g.items.map((d) => <DrawerRow key={d.id} d={d} active={d.id === activeId} onChoose={() => choose(d.id)} />)}
                  </div>
                ))}
                {split.foot.length > 0 && (
                  <div className="fnw-AllTools-group" data-foot-destinations="">
                    {split.foot.map((d) => <DrawerRow key={d.id} d={d} active={d.id === activeId} onChoose={() => choose(d.id)} />)}
                  </div>
                )}
                {p.sheetFooter}
              </>
            )}
            {editing && (
              <>
                <div role="group" aria-label="Pinned shortcuts" aria-describedby={noteId} className="fnw-AllTools-group">
                  <h3 className="fnw-AllTools-groupTitle">Pinned Shortcuts</h3>
                  <p id={noteId} className="fnw-AllTools-note">The top shortcut is on the left of the tab bar.</p>
                  {working.map((id, i) => {
                    const label = labelOf(id);
                    return (
                      <div key={id} className="fnw-AllTools-pinRow" data-pin-row={id}>
                        <span className="fnw-AllTools-rowLabel">{`${i + 1}. ${label}`}{byId.get(id)?.disabled ? ' (Unavailable)' : ''}</span>
                        <button type="button" className="fnw-AllTools-pinButton" data-pin-action="up" aria-label={`Move ${label} up`} disabled={i === 0} onClick={() => move(i, -1)}><ArrowUp size={20} aria-hidden /></button>
                        <button type="button" className="fnw-AllTools-pinButton" data-pin-action="down" aria-label={`Move ${label} down`} disabled={i === working.length - 1} onClick={() => move(i, 1)}><ArrowDown size={20} aria-hidden /></button>
                        <button type="button" className="fnw-AllTools-pinButton" data-pin-action="remove" data-fnw-destructive="" aria-label={`Remove ${label}`} onClick={() => remove(i)}><X size={20} aria-hidden /></button>
                      </div>
                    );
                  })}
                </div>
                <p className="fnw-AllTools-note">{editNote(max, split.prominent.map((d) => d.label))}</p>
                {sectionGroups(split.plain, sections).map((g) => (
                  <div key={g.key} className="fnw-AllTools-group">
                    {g.label && <h3 className="fnw-AllTools-groupTitle">{g.label}</h3>}
                    {g.items.map((d) => {
                      const isPinned = working.includes(d.id);
                      return (
                        <div key={d.id} className="fnw-AllTools-staticRow" data-destination-id={d.id}>
                          <span className="fnw-AllTools-rowIcon" aria-hidden>{d.icon && <d.icon size={22} aria-hidden />}</span>
                          <span className="fnw-AllTools-rowLabel">{d.label}</span>
                          {isPinned && <Badge size="sm" variant="light">Pinned</Badge>}
                          {!isPinned && pinnable.has(d.id) && (
                            <Button size="compact-sm" variant="light" leftSection={<Pin size={16} aria-hidden />} aria-label={`Pin ${d.label}`}
                              disabled={working.length >= max || d.disabled} onClick={() => pin(d.id)}>Pin</Button>
                          )}
                        </div>
                      );
                    })}
                  </div>
                ))}
              </>
            )}
          </div>
          {!p.plain && (
            <div ref={footerRef} className="fnw-AllTools-footer">
              {editing ? (
                <ActionRow
                  placement="footer" label="Shortcut Actions"
                  secondary={{ id: 'reset-defaults', label: 'Reset Defaults', icon: <RotateCcw size={16} aria-hidden />, onClick: reset }}
                  primary={{
                    id: 'save-shortcuts', label: 'Save', icon: <Check size={16} aria-hidden />, onClick: save,
                    disabled: working.length !== max, disabledReason: missing > 0 ? saveReason(missing) : undefined,
                  }}
                />
              ) : (
                <ActionRow
                  placement="footer" label="Shortcut Actions" primaryVariant="default"
                  primary={{ id: 'edit-shortcuts', label: 'Edit Shortcuts', icon: <Pencil size={16} aria-hidden />, onClick: startEditing }}
                />
              )}
            </div>
          )}
          <div role="status" aria-live="polite" className="fnw-visually-hidden" data-all-tools-live="">{live}</div>
        </Drawer.Body>
      </Drawer.Content>
    </Drawer.Root>
  );
}
