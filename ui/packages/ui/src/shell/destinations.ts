// Navigation records and the pure rules that turn them into rail, sidebar and tab lists.
import type { ComponentType, ReactNode } from 'react';
import { plural } from '../status/libraryTexts';

export interface DestinationShortcut {
  keys: string;
  label?: string;
}

export interface Destination {
  id: string;
  label: string;
  shortLabel?: string;
  icon?: ComponentType<{ size?: number | string; 'aria-hidden'?: boolean }>;
  section?: string;
  placement?: 'foot';
  prominent?: boolean;
  disabled?: boolean;
  count?: number;
  shortcut?: DestinationShortcut;
  statusLabel?: string;
}

export interface ShellAction {
  id: string;
  label: string;
  icon?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  destructive?: boolean;
  hideWhenCompact?: boolean;
  hideWhenTabShown?: string;
}

export type Platform = 'ios' | 'macos' | 'windows' | 'android' | 'linux' | 'unknown';

/** The platform for key labels and icons, from the document mark first, then the user agent. */
export function currentPlatform(): Platform {
  if (typeof document === 'undefined') return 'unknown';
  const mark = document.documentElement.getAttribute('data-fnw-platform') ?? '';
  if (['linux', 'freebsd', 'dragonfly', 'netbsd', 'openbsd', 'solaris'].includes(mark)) return 'linux';
  if (mark === 'windows' || mark === 'android' || mark === 'ios') return mark;
  if (mark === 'macos') return 'macos';
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (/iPad|iPhone|iPod/.test(ua)) return 'ios';
  if (/Windows/.test(ua)) return 'windows';
  if (/Mac OS X|Macintosh/.test(ua)) return navigator.maxTouchPoints > 1 ? 'ios' : 'macos';
  if (/Android/.test(ua)) return 'android';
  if (/Linux|X11|CrOS/.test(ua)) return 'linux';
  return 'unknown';
}

/** `aria-keyshortcuts` value and drawn label of a shortcut. */
export function shortcutText(shortcut: DestinationShortcut | undefined, platform: Platform): { keys: string; label: string } | null {
  if (!shortcut) return null;
  const apple = platform === 'macos' || platform === 'ios';
  if (shortcut.keys.startsWith('Mod+')) {
    const key = shortcut.keys.slice(4);
    return { keys: `${apple ? 'Meta' : 'Control'}+${key}`, label: shortcut.label ?? (apple ? `⌘${key}` : `Ctrl+${key}`) };
  }
  return { keys: shortcut.keys, label: shortcut.label ?? shortcut.keys };
}

export const itemCountText = (count: number) => plural(count, 'item');

/** Label, status and count joined by ", "; null when neither a status nor a count shows (unless always). */
export function destinationAriaLabel(d: Destination, always = false): string | undefined {
  const status = d.statusLabel ?? (d.disabled ? 'Unavailable' : undefined);
  const count = d.count !== undefined ? itemCountText(d.count) : undefined;
  if (!always && status === undefined && count === undefined) return undefined;
  return [d.label, status, count].filter((p) => p !== undefined).join(', ');
}

export interface SplitDestinations {
  prominent: Destination[];
  plain: Destination[];
  foot: Destination[];
}

export function splitDestinations(destinations: readonly Destination[]): SplitDestinations {
  const foot = destinations.filter((d) => d.placement === 'foot');
  const main = destinations.filter((d) => d.placement !== 'foot');
  return { prominent: main.filter((d) => d.prominent), plain: main.filter((d) => !d.prominent), foot };
}

/** Ids in order of preference, each once, only those that exist among the candidates. */
function preferred(candidates: readonly Destination[], ...lists: Array<readonly string[] | undefined>): Destination[] {
  const byId = new Map(candidates.map((d) => [d.id, d]));
  const seen = new Set<string>();
  const out: Destination[] = [];
  for (const list of lists) {
    for (const id of list ?? []) {
      const d = byId.get(id);
      if (d && !seen.has(id)) {
        seen.add(id);
        out.push(d);
      }
    }
  }
  return out;
}

export interface RailList {
  items: Destination[];
  /** Whether the "All" button follows the items. */
  showAll: boolean;
}

export function railList(destinations: readonly Destination[], pinnedIds?: readonly string[], defaultPinnedIds?: readonly string[]): RailList {
  const { prominent, plain } = splitDestinations(destinations);
  if (prominent.length + plain.length <= 7) return { items: [...prominent, ...plain], showAll: false };
  const room = Math.max(0, 6 - prominent.length);
  const chosen = preferred(plain, pinnedIds, defaultPinnedIds, plain.map((d) => d.id)).slice(0, room);
  return { items: [...prominent, ...chosen], showAll: true };
}

export interface NavGroup {
  key: string;
  label: string | null;
  items: Destination[];
}

/** Sidebar groups: prominent, "Pinned", then each section's unpinned plain destinations. */
export function sidebarGroups(destinations: readonly Destination[], sections: readonly string[] = [], pinnedIds: readonly string[] = []): NavGroup[] {
  const { prominent, plain } = splitDestinations(destinations);
  const pinned = new Set(pinnedIds);
  const groups: NavGroup[] = [];
  if (prominent.length) groups.push({ key: 'prominent', label: null, items: prominent });
  const pins = plain.filter((d) => pinned.has(d.id));
  if (pins.length) groups.push({ key: 'pinned', label: 'Pinned', items: pins });
  for (const group of sectionGroups(plain.filter((d) => !pinned.has(d.id)), sections)) groups.push(group);
  return groups;
}

/** Destinations by section, in the given section order; unknown or missing sections follow in first-seen order. */
export function sectionGroups(destinations: readonly Destination[], sections: readonly string[] = []): NavGroup[] {
  const names = [...sections];
  for (const d of destinations) {
    const s = d.section ?? '';
    if (!names.includes(s)) names.push(s);
  }
  return names
    .map((name) => ({ key: `section:${name}`, label: name || null, items: destinations.filter((d) => (d.section ?? '') === name) }))
    .filter((g) => g.items.length > 0);
}

export type NavKind = 'tabs' | 'rail' | 'sidebar';

export function navKind(size: { sizeClass: string; short: boolean }, mediumNav: 'rail' | 'sidebar', collapsed: boolean): NavKind {
  if (size.short) return 'rail';
  if (size.sizeClass === 'compact') return 'tabs';
  if (size.sizeClass === 'medium' && mediumNav === 'rail') return 'rail';
  if (collapsed) return 'rail';
  return 'sidebar';
}

/** Whether the collapse toggle is offered. */
export function collapsible(size: { sizeClass: string; short: boolean }, mediumNav: 'rail' | 'sidebar'): boolean {
  return !size.short && (size.sizeClass === 'expanded' || (size.sizeClass === 'medium' && mediumNav === 'sidebar'));
}

export interface HeaderActionSplit {
  shown: ShellAction[];
  more: ShellAction[];
}

/** Header actions after the compact and tab-bar rules; past two, all but the first go into "More". */
export function headerActions(actions: readonly ShellAction[], compact: boolean, tabIds: ReadonlySet<string>): HeaderActionSplit {
  const left = actions.filter((a) => !(compact && a.hideWhenCompact) && !(a.hideWhenTabShown !== undefined && tabIds.has(a.hideWhenTabShown)));
  if (left.length <= 2) return { shown: left, more: [] };
  return { shown: left.slice(0, 1), more: left.slice(1) };
}

/** Index in the "More" list before which a divider goes: the first destructive one unless it leads. */
export function moreDividerIndex(more: readonly ShellAction[]): number {
  const i = more.findIndex((a) => a.destructive);
  return i > 0 ? i : -1;
}
