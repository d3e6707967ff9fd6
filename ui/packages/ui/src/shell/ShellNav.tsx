// The shell's navigation beside the main area: a sidebar (sections, shortcuts, counts) or a
// rail (short labels, "All" opening every tool in a sheet), each with the foot destinations
// and the caller's foot rows below.
import type { HTMLAttributes, ReactNode, RefObject } from 'react';
import { ActionIcon } from '@mantine/core';
import { LayoutGrid, PanelLeftClose, PanelLeftOpen } from 'lucide-react';
import { HoverTooltip } from '../controls';
import { Sheet } from '../layers';
import {
  currentPlatform, destinationAriaLabel, itemCountText, sectionGroups, shortcutText, type Destination, type NavGroup, type NavKind, type RailList,
} from './destinations';
import { useCloseAllTools } from './TabBar';
import { cls, type ShellClassNames } from './shellSlots';

export type NavVariant = 'rail' | 'sidebar' | 'sheet';
export type NavContent = ReactNode | ((o: { variant: NavVariant }) => ReactNode);

export const renderNav = (content: NavContent | undefined, variant: NavVariant) => (typeof content === 'function' ? content({ variant }) : content);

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

function NavGroups({ groups, activeId, onChoose, dataGroup }: { groups: readonly NavGroup[]; activeId: string | null; onChoose: (id: string) => void; dataGroup: boolean }) {
  return groups.map((g) => (
    <div key={g.key} className="fnw-AdaptiveShell-navGroup" data-group={dataGroup ? g.key : undefined}>
      {g.label && <div className="fnw-AdaptiveShell-sectionLabel">{g.label}</div>}
      {g.items.map((d) => <NavItem key={d.id} d={d} variant="sidebar" active={d.id === activeId} onChoose={onChoose} />)}
    </div>
  ));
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

type DataAttributes = Record<`data-${string}`, unknown>;

export interface ShellNavProps {
  nav: NavKind;
  navLabel: string;
  navProps?: HTMLAttributes<HTMLElement> & DataAttributes;
  /** Hover and focus reporting on the destinations. */
  navHandlers: HTMLAttributes<HTMLElement>;
  classNames?: ShellClassNames;
  /** Whether the sidebar collapses to the rail here, and whether it has. */
  canCollapse: boolean;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  groups: readonly NavGroup[];
  rail: RailList;
  foot: readonly Destination[];
  activeId: string | null;
  onChoose: (id: string) => void;
  railSheet: boolean;
  onOpenRailSheet: () => void;
  short: boolean;
  navFooter?: NavContent;
  navAboveFoot?: NavContent;
  railNav: RefObject<HTMLElement | null>;
  railScroll: RefObject<HTMLDivElement | null>;
}

/** The sidebar or the rail; nothing while the tab bar navigates. */
export function ShellNav(p: ShellNavProps) {
  const { nav, navProps, navHandlers, navLabel, classNames, activeId, onChoose, rail } = p;
  const footBlock = (variant: 'rail' | 'sidebar') => (
    <div className={cls('navFooter', classNames)}>
      <div data-foot-destinations="">
        {p.foot.map((d) => <NavItem key={d.id} d={d} variant={variant} active={d.id === activeId} onChoose={onChoose} />)}
      </div>
      {renderNav(p.navFooter, variant)}
    </div>
  );
  const aboveFoot = (variant: 'rail' | 'sidebar') => p.navAboveFoot != null && (
    <div className={cls('navAboveFoot', classNames)} data-nav-above-foot="">{renderNav(p.navAboveFoot, variant)}</div>
  );

  if (nav === 'sidebar') {
    return (
      <nav {...navProps} {...navHandlers} aria-label={navLabel} className={cls('nav', classNames, navProps?.className)} data-variant="sidebar">
        {p.canCollapse && <div className="fnw-AdaptiveShell-navTop"><CollapseToggle collapsed={false} onToggle={p.onToggleCollapsed} /></div>}
        <div className="fnw-AdaptiveShell-navScroll">
          <NavGroups groups={p.groups} activeId={activeId} onChoose={onChoose} dataGroup />
        </div>
        <div className="fnw-AdaptiveShell-navFoot">
          {aboveFoot('sidebar')}
          {footBlock('sidebar')}
        </div>
      </nav>
    );
  }
  if (nav !== 'rail') return null;
  const activeInRail = rail.items.some((d) => d.id === activeId) || p.foot.some((d) => d.id === activeId);
  return (
    <nav {...navProps} {...navHandlers} ref={p.railNav} aria-label={navLabel} className={cls('nav', classNames, navProps?.className)} data-variant="rail">
      {p.canCollapse && p.collapsed && <div className="fnw-AdaptiveShell-navTop"><CollapseToggle collapsed onToggle={p.onToggleCollapsed} /></div>}
      <div className="fnw-AdaptiveShell-navScroll" ref={p.railScroll}>
        {rail.items.map((d) => <NavItem key={d.id} d={d} variant="rail" active={d.id === activeId} onChoose={onChoose} />)}
        {rail.showAll && (
          <button type="button" className="fnw-AdaptiveShell-item fnw-AdaptiveShell-railItem" aria-label="All Tools" aria-haspopup="dialog"
            aria-expanded={p.railSheet} data-active={!activeInRail || undefined} aria-current={!activeInRail && activeId !== null ? 'page' : undefined}
            onClick={p.onOpenRailSheet}>
            <span className="fnw-AdaptiveShell-itemIcon" aria-hidden><LayoutGrid size={20} aria-hidden /></span>
            <span className="fnw-AdaptiveShell-itemLabel">All</span>
          </button>
        )}
        {p.short && aboveFoot('rail')}
      </div>
      <div className="fnw-AdaptiveShell-navFoot">
        {!p.short && aboveFoot('rail')}
        {footBlock('rail')}
      </div>
    </nav>
  );
}

export interface AllToolsSheetProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  plain: readonly Destination[];
  sections: readonly string[];
  activeId: string | null;
  onChoose: (id: string) => void;
}

/** Every plain destination by section, from the rail's "All". */
export function AllToolsSheet({ open, onOpenChange, plain, sections, activeId, onChoose }: AllToolsSheetProps) {
  return (
    <Sheet open={open} onOpenChange={onOpenChange} title="All Tools" modal keepMounted={false} rootAttributes={{ 'data-all-tools-sheet': '' }}>
      <NavGroups groups={sectionGroups(plain, sections)} activeId={activeId} onChoose={onChoose} dataGroup={false} />
    </Sheet>
  );
}
