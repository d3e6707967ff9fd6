// The window's routes and how they map to devices.
import { isHiddenRoute, type UsableFamily } from '@kestrine/app-services';

export type RoutePlacement = 'main' | 'foot';
export type RoutePath = '/studio' | '/transfer' | '/library' | '/po33' | '/po33-samples' | '/network' | '/settings' | '/recycle-bin';

export interface RouteEntry {
  path: RoutePath;
  name: string;
  icon: string;
  placement: RoutePlacement;
}

export const routeTable: readonly RouteEntry[] = [
  { path: '/studio', name: 'Studio', icon: 'audio-lines', placement: 'main' },
  { path: '/transfer', name: 'Transfer & Import', icon: 'mic', placement: 'main' },
  { path: '/library', name: 'Library', icon: 'library', placement: 'main' },
  { path: '/po33', name: 'PO-33 Backups', icon: 'hard-drive', placement: 'main' },
  { path: '/po33-samples', name: 'PO-33 Samples', icon: 'audio-waveform', placement: 'main' },
  { path: '/network', name: 'Fenwright Network', icon: 'globe', placement: 'main' },
  { path: '/settings', name: 'Settings', icon: 'settings', placement: 'main' },
  { path: '/recycle-bin', name: 'Recycle Bin', icon: 'trash-2', placement: 'foot' },
];

export const navData: Record<RoutePath, { shortLabel: string; section: string }> = {
  '/studio': { shortLabel: 'Studio', section: 'PO-32' },
  '/transfer': { shortLabel: 'Transfer', section: 'PO-32' },
  '/library': { shortLabel: 'Library', section: 'PO-32' },
  '/network': { shortLabel: 'Network', section: 'Community' },
  '/po33': { shortLabel: 'Backups', section: 'PO-33' },
  '/po33-samples': { shortLabel: 'Samples', section: 'PO-33' },
  '/settings': { shortLabel: 'Settings', section: 'App' },
  '/recycle-bin': { shortLabel: 'Bin', section: 'App' },
};

export const SECTION_ORDER = ['PO-32', 'PO-33', 'Community', 'App'] as const;

export const deviceTools: Record<UsableFamily, readonly RoutePath[]> = {
  po32: ['/studio', '/transfer', '/library', '/network'],
  po33: ['/po33', '/po33-samples'],
};

export const deviceHomes: Record<UsableFamily, RoutePath> = { po32: '/studio', po33: '/po33' };

export const pinDefaults: Record<UsableFamily, { storageKey: string; pins: readonly RoutePath[]; tabPriority: readonly RoutePath[] }> = {
  po32: { storageKey: 'kestrine_mobile_tool_pins', pins: ['/studio', '/transfer', '/library'], tabPriority: ['/studio', '/transfer', '/library'] },
  po33: { storageKey: 'kestrine_mobile_tool_pins_po33', pins: ['/po33', '/po33-samples'], tabPriority: ['/po33-samples', '/po33'] },
};

export interface Destination {
  id: RoutePath;
  label: string;
  section: string;
  shortLabel: string;
  icon: string;
  placement: RoutePlacement;
}

export function visibleRoutes(hidden: (path: string) => boolean = isHiddenRoute): RouteEntry[] {
  return routeTable.filter((r) => !hidden(r.path));
}

/** The family that owns a path, or null for routes every device shares. */
export function familyOfPath(path: string): UsableFamily | null {
  for (const family of ['po32', 'po33'] as const) {
    if (deviceTools[family].some((p) => path === p || path.startsWith(p + '/'))) return family;
  }
  return null;
}

export function destinationsFor(family: UsableFamily, routes: readonly RouteEntry[] = visibleRoutes()): Destination[] {
  const other: UsableFamily = family === 'po32' ? 'po33' : 'po32';
  return routes
    .filter((r) => !deviceTools[other].includes(r.path))
    .map((r) => ({
      id: r.path, label: r.name, icon: r.icon, placement: r.placement,
      section: navData[r.path]?.section ?? 'App', shortLabel: navData[r.path]?.shortLabel ?? r.name,
    }));
}

/** The longest destination id that equals the path or is followed in it by "/"; "/" matches only itself. */
export function activeDestination<T extends { id: string }>(path: string, destinations: readonly T[]): T | null {
  let best: T | null = null;
  for (const d of destinations) {
    const matches = d.id === '/' ? path === '/' : path === d.id || path.startsWith(d.id + '/');
    if (matches && (!best || d.id.length > best.id.length)) best = d;
  }
  return best;
}

export type RouteResolution =
  | { kind: 'page'; path: RoutePath }
  | { kind: 'redirect'; to: string; replace: boolean };

/** What the router does with a path: render its page, or go elsewhere. */
export function resolveRoute(path: string, active: UsableFamily, routes: readonly RouteEntry[] = visibleRoutes()): RouteResolution {
  if (path === '/') return { kind: 'redirect', to: deviceHomes[active], replace: false };
  if (path === '/backup') return { kind: 'redirect', to: '/transfer', replace: true };
  const route = routes.find((r) => r.path === path);
  if (route) return { kind: 'page', path: route.path };
  return { kind: 'redirect', to: '/', replace: true };
}
