// The frame around every page: header with title, mark and device switcher, the
// navigation of the active device, and the pages inside the route error boundary.
import { useEffect, useRef } from 'react';
import { markSize, useShellGeometry, useWindowWidth } from './shellGeometry';
import { useLocation, useNavigate } from 'react-router';
import { Box, Group, NavLink, SegmentedControl, Stack, Text } from '@mantine/core';
import { AudioLines, AudioWaveform, Globe, HardDrive, Library, Mic, Settings, Trash2, type LucideIcon } from 'lucide-react';
import { runGuarded } from '../routes/navigationGuard';
import { activeDestination, deviceHomes, destinationsFor, familyOfPath, SECTION_ORDER, type Destination, type RouteEntry } from '../routes/routeTable';
import { AppRoutes } from '../routes/AppRoutes';
import { useVisibleRoutes } from '../routes/useVisibleRoutes';
import { useDeviceChoice } from '../devices/useDeviceChoice';
import { DEVICES_RESTORED, FAMILY_SHORT_NAMES, readDeviceChoice, setActive, type UsableFamily } from '../devices/deviceChoice';
import { RouteErrorBoundary } from '../errors/ErrorBoundaries';
import { APP_NAME } from '../startup/version';
import { readKey, writeKey } from '../stores/webStorage';

const icons: Record<string, LucideIcon> = {
  'audio-lines': AudioLines, mic: Mic, library: Library, 'hard-drive': HardDrive,
  'audio-waveform': AudioWaveform, globe: Globe, settings: Settings, 'trash-2': Trash2,
};

const SIDEBAR_KEY = 'kestrine_sidebar';

/** Once per start: carry the older cookie's sidebar state over into web storage. */
export function migrateSidebarState(cookie: string): void {
  if (readKey(SIDEBAR_KEY) !== null) return;
  const entry = cookie.split(';').map((c) => c.trim()).find((c) => c.startsWith('desktop-nav-opened='));
  if (entry === undefined) return;
  let value = entry.slice('desktop-nav-opened='.length);
  try {
    value = decodeURIComponent(value);
  } catch {
    // Keep the raw text.
  }
  writeKey(SIDEBAR_KEY, value.replace(/"/g, '') === 'false' ? 'collapsed' : 'expanded');
}

export function pageTitle(path: string, active: Destination[], all: readonly RouteEntry[]): string {
  const mine = activeDestination(path, active);
  if (mine) return mine.label;
  const any = activeDestination(path, all.map((r) => ({ id: r.path, label: r.name })));
  return any?.label ?? APP_NAME;
}

export function RootLayout() {
  const location = useLocation();
  const navigate = useNavigate();
  const choice = useDeviceChoice();
  const routes = useVisibleRoutes();
  const destinations = destinationsFor(choice.active, routes);
  const path = location.pathname;
  const leftByRestore = useRef<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const width = useWindowWidth();
  const mark = markSize(width, choice.showSwitcher);
  useShellGeometry(scroller);
  // The first page shown (also when reached from "/") does not fade; every later change does.
  const firstPage = useRef<string | null>(null);
  const pageChanged = useRef(false);
  if (firstPage.current === null && path !== '/') firstPage.current = path;
  else if (firstPage.current !== null && path !== firstPage.current) pageChanged.current = true;

  useEffect(() => migrateSidebarState(document.cookie), []);

  // The active device follows navigation.
  useEffect(() => {
    if (leftByRestore.current !== null && leftByRestore.current !== path) leftByRestore.current = null;
    if (leftByRestore.current === path) return;
    const family = familyOfPath(path);
    const now = readDeviceChoice();
    if (family && family !== now.active && now.myDevices.includes(family)) setActive(family);
  }, [path]);

  // Navigation follows a device choice that arrived after the first screen.
  useEffect(() => {
    const onRestored = () => {
      const now = readDeviceChoice();
      const current = window.location.pathname;
      const family = familyOfPath(current);
      if (family && family !== now.active) {
        leftByRestore.current = current;
        runGuarded(() => navigate(deviceHomes[now.active], { replace: true }));
      }
    };
    window.addEventListener(DEVICES_RESTORED, onRestored);
    return () => window.removeEventListener(DEVICES_RESTORED, onRestored);
  }, [navigate]);

  const go = (id: string) => runGuarded(() => navigate(id, { replace: id === '/settings' && path === '/settings' }));
  const switchDevice = (family: string) => runGuarded(() => {
    setActive(family as UsableFamily);
    navigate(deviceHomes[family as UsableFamily]);
  });

  const current = activeDestination(path, destinations);
  const main = destinations.filter((d) => d.placement === 'main');
  const foot = destinations.filter((d) => d.placement === 'foot');
  const sections = SECTION_ORDER.map((s) => ({ section: s, items: main.filter((d) => d.section === s) })).filter((s) => s.items.length > 0);
  const navItem = (d: Destination) => {
    const Icon = icons[d.icon];
    return (
      <NavLink key={d.id} label={d.label} active={current?.id === d.id} leftSection={Icon ? <Icon size={18} /> : null}
        onClick={() => go(d.id)} data-nav={d.id} aria-current={current?.id === d.id ? 'page' : undefined} />
    );
  };

  return (
    <Box style={{ display: 'grid', gridTemplateRows: 'auto 1fr', height: '100vh', background: 'var(--mantine-color-body)', color: 'var(--ks-text-primary)' }}>
      <Group component="header" justify="space-between" px="md" py="xs" data-drag-region style={{ borderBottom: '1px solid var(--ks-border)' }}>
        <Group gap="sm">
          {mark !== null && <img src="/assets/icon-512x512.png" width={mark} height={mark} alt="" style={{ borderRadius: '17.5%' }} />}
          <Text component="h1" fw={700} size="lg" m={0} data-testid="page-title">{pageTitle(path, destinations, routes)}</Text>
        </Group>
        {choice.showSwitcher && (
          <SegmentedControl aria-label="Device" value={choice.active} onChange={switchDevice}
            data={choice.myDevices.map((f) => ({ value: f, label: FAMILY_SHORT_NAMES[f] }))} />
        )}
      </Group>
      <Box style={{ display: 'grid', gridTemplateColumns: '240px 1fr', minHeight: 0 }}>
        <Stack component="nav" aria-label="Main navigation" justify="space-between" p="xs" style={{ borderRight: '1px solid var(--ks-border)', overflowY: 'auto' }}>
          <Stack gap={4}>
            {sections.map((s) => (
              <Box key={s.section}>
                <Text size="xs" c="dimmed" px="sm" pt="xs">{s.section}</Text>
                {s.items.map(navItem)}
              </Box>
            ))}
          </Stack>
          <Box>{foot.map(navItem)}</Box>
        </Stack>
        <Box component="main" ref={scroller} data-app-scroller style={{ overflowY: 'auto', minHeight: 0 }}>
          <div key={path} className={pageChanged.current ? 'ks-page-fade' : undefined} style={{ height: '100%' }}>
            <RouteErrorBoundary resetKey={path}>
              <AppRoutes routes={routes} active={choice.active} />
            </RouteErrorBoundary>
          </div>
        </Box>
      </Box>
    </Box>
  );
}
