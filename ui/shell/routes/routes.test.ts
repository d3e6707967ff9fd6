// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  activeDestination, destinationsFor, familyOfPath, resolveRoute, routeTable, visibleRoutes, type RouteEntry,
} from './routeTable';
import { registerNavigationGuard, runGuarded } from '../../packages/app-services/src/navigationGuard';
import { readDeviceChoice } from '../../packages/app-services/src/devices/deviceChoice';
import { isHiddenRoute, recomputeBetaMode } from '../../packages/app-services/src/beta/featureFlags';

const all = routeTable;
const noPo33 = visibleRoutes((p) => p === '/po33' || p === '/po33-samples' || p === '/network');

describe('resolveRoute', () => {
  const cases: Array<[string, string, 'po32' | 'po33', readonly RouteEntry[], ReturnType<typeof resolveRoute>]> = [
    ['start route leads home (PO-32), adding an entry', '/', 'po32', all, { kind: 'redirect', to: '/studio', replace: false }],
    ['start route leads home (PO-33)', '/', 'po33', all, { kind: 'redirect', to: '/po33', replace: false }],
    ['/backup is replaced by /transfer', '/backup', 'po32', all, { kind: 'redirect', to: '/transfer', replace: true }],
    ['unknown path is replaced by /', '/nowhere', 'po32', all, { kind: 'redirect', to: '/', replace: true }],
    ['a hidden route is not routable', '/po33', 'po32', noPo33, { kind: 'redirect', to: '/', replace: true }],
    ['a sub-path is not a route', '/studio/x', 'po32', all, { kind: 'redirect', to: '/', replace: true }],
    ['a visible route renders its page', '/recycle-bin', 'po33', all, { kind: 'page', path: '/recycle-bin' }],
  ];
  it.each(cases)('%s', (_n, path, active, routes, expected) => {
    expect(resolveRoute(path, active, routes)).toEqual(expected);
  });
});

describe('destinations', () => {
  it('gives each family its own tools and the shared ones, in table order', () => {
    expect(destinationsFor('po32', all).map((d) => d.id)).toEqual(['/studio', '/transfer', '/library', '/network', '/settings', '/recycle-bin']);
    expect(destinationsFor('po33', all).map((d) => d.id)).toEqual(['/po33', '/po33-samples', '/settings', '/recycle-bin']);
    expect(destinationsFor('po33', all)[0]).toEqual({ id: '/po33', label: 'PO-33 Backups', icon: 'hard-drive', placement: 'main', section: 'PO-33', shortLabel: 'Backups' });
  });

  const dest = (...ids: string[]) => ids.map((id) => ({ id }));
  it.each([
    ['exact match', '/po33', dest('/po33', '/po33-samples'), '/po33'],
    ['longest prefix followed by /', '/po33-samples/a', dest('/po33', '/po33-samples'), '/po33-samples'],
    ['prefix without / does not count', '/po33x', dest('/po33'), null],
    ['"/" matches only itself', '/studio', dest('/', '/studio'), '/studio'],
    ['"/" at the root', '/', dest('/', '/studio'), '/'],
    ['nested destinations', '/settings/about/licences', dest('/settings', '/settings/about'), '/settings/about'],
  ])('%s', (_n, path, list, expected) => {
    expect(activeDestination(path, list)?.id ?? null).toBe(expected);
  });

  it.each([
    ['/studio', 'po32'], ['/network', 'po32'], ['/po33-samples', 'po33'], ['/po33', 'po33'], ['/settings', null], ['/recycle-bin', null],
  ])('%s belongs to %s', (path, family) => {
    expect(familyOfPath(path)).toBe(family);
  });
});

describe('device choice and hidden routes from web storage', () => {
  afterEach(() => {
    localStorage.clear();
    recomputeBetaMode();
  });

  const cases: Array<[string, Record<string, string>, { myDevices: string[]; active: string; showSwitcher: boolean }]> = [
    ['nothing stored', {}, { myDevices: ['po32'], active: 'po32', showSwitcher: false }],
    ['both owned, PO-33 active, PO-33 tools on', { po_po33_support: 'true', po_my_devices: '["po33","po32"]', po_active_device: 'po33' }, { myDevices: ['po32', 'po33'], active: 'po33', showSwitcher: true }],
    ['PO-33 tools off: always PO-32', { po_my_devices: '["po33"]', po_active_device: 'po33' }, { myDevices: ['po32'], active: 'po32', showSwitcher: false }],
    ['PO-35 counts as PO-32', { po_po33_support: 'true', po_my_devices: '["po35","po33"]' }, { myDevices: ['po32', 'po33'], active: 'po32', showSwitcher: true }],
    ['only other: PO-32', { po_po33_support: 'true', po_my_devices: '["other","bogus"]' }, { myDevices: ['po32'], active: 'po32', showSwitcher: false }],
    ['unreadable list', { po_po33_support: 'true', po_my_devices: '{"a":1}', po_active_device: 'po33' }, { myDevices: ['po32'], active: 'po32', showSwitcher: false }],
  ];
  it.each(cases)('%s', (_n, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(readDeviceChoice()).toMatchObject(expected);
  });

  it('reveals /network only in beta tester mode with a consent', () => {
    expect(isHiddenRoute('/network')).toBe(true);
    localStorage.setItem('po_beta_tester', 'true');
    recomputeBetaMode();
    expect(isHiddenRoute('/network')).toBe(true);
    localStorage.setItem('po_beta_consent', JSON.stringify({ acceptedAt: '2026-01-01T00:00:00Z', appVersion: '1.4.2', consentVersion: 1 }));
    recomputeBetaMode();
    expect(isHiddenRoute('/network')).toBe(false);
    expect(isHiddenRoute('/po33')).toBe(false);
    expect(isHiddenRoute('/studio')).toBe(false);
  });
});

describe('navigation guard', () => {
  it('runs actions at once without a handler and hands them to the latest handler', () => {
    const action = vi.fn();
    runGuarded(action);
    expect(action).toHaveBeenCalledTimes(1);
    const first = vi.fn();
    const second = vi.fn();
    const releaseFirst = registerNavigationGuard(first);
    const releaseSecond = registerNavigationGuard(second);
    runGuarded(action);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(action);
    releaseFirst(); // an older registration cannot release the newer one
    runGuarded(action);
    expect(second).toHaveBeenCalledTimes(2);
    releaseSecond();
    runGuarded(action);
    expect(action).toHaveBeenCalledTimes(2);
  });

  it('puts the address back on browser back and lets the handler repeat the step', () => {
    history.replaceState(null, '', '/studio');
    history.pushState(null, '', '/transfer');
    let proceed: (() => void) | null = null;
    const release = registerNavigationGuard((p) => { proceed = p; });
    // The router listens from start-up on, before any guard: it must not hear a held step.
    const router = vi.fn();
    window.addEventListener('popstate', router);
    history.replaceState(null, '', '/studio'); // what the browser does on back
    window.dispatchEvent(new PopStateEvent('popstate'));
    expect(location.pathname).toBe('/transfer');
    expect(router).not.toHaveBeenCalled();
    expect(proceed).not.toBeNull();
    proceed!();
    expect(location.pathname).toBe('/studio');
    expect(router).toHaveBeenCalledTimes(1);
    window.removeEventListener('popstate', router);
    release();
  });
});
