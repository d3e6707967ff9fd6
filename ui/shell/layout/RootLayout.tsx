// The frame around every page, built on the kit's page frame: title, mark and device
// switcher in the header, the active device's destinations and pins, the guide, and the
// pages inside the route error boundary.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { SegmentedControl, useComputedColorScheme, useMantineColorScheme } from '@mantine/core';
import { AudioLines, AudioWaveform, Globe, HardDrive, Library, Mic, Settings, Trash2, type LucideIcon } from 'lucide-react';
import {
  GuidePanel, GuideSheet, MoreAppsEntry, PageFrame, standardHeaderActions, useContextualHelp, usePinnedShortcuts, useWindowSizeClass,
  type Destination as KitDestination,
} from '@kestrine/ui';
import { useTheme } from '@kestrine/themes';
import { markSize, useShellGeometry } from './shellGeometry';
import {
  runGuarded, DEVICES_RESTORED, FAMILY_SHORT_NAMES, readDeviceChoice, setActive, type UsableFamily, APP_NAME, readKey, writeKey, helpEntry, pageEntries,
} from '@kestrine/app-services';
import {
  activeDestination, deviceHomes, destinationsFor, familyOfPath, pinDefaults, SECTION_ORDER, type Destination, type RouteEntry,
} from '../routes/routeTable';
import { AppRoutes } from '../routes/AppRoutes';
import { useVisibleRoutes } from '../routes/useVisibleRoutes';
import { useDeviceChoice } from '../devices/useDeviceChoice';
import { RouteErrorBoundary } from '../errors/ErrorBoundaries';
import { GuideActions, guideTopicList, PocketwireButton } from '../help/GuideExtras';

const icons: Record<string, LucideIcon> = {
  'audio-lines': AudioLines, mic: Mic, library: Library, 'hard-drive': HardDrive,
  'audio-waveform': AudioWaveform, globe: Globe, settings: Settings, 'trash-2': Trash2,
};

export const SIDEBAR_KEY = 'kestrine_sidebar';
export const HELP_SIDEBAR_KEY = 'help-sidebar-opened';
/** The app keeps three pins per device. */
export const PIN_SLOTS = 3;
/** Routes that are never pinned. */
const UNPINNABLE = new Set<string>(['/settings']);
/** The help sidebar needs an expanded, not short window at least this wide. */
export const HELP_SIDEBAR_MIN_WIDTH = 1180;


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

/** The kit's navigation records for a family's destinations. */
export function kitDestinations(destinations: readonly Destination[]): KitDestination[] {
  return destinations.map((d) => ({
    id: d.id, label: d.label, shortLabel: d.shortLabel, section: d.section, icon: icons[d.icon],
    placement: d.placement === 'foot' ? 'foot' : undefined,
  }));
}

/** Destinations the user may pin: plain, not in the foot, and not one of the fixed ones. */
export function pinnableIds(destinations: readonly Destination[]): string[] {
  return destinations.filter((d) => d.placement === 'main' && !UNPINNABLE.has(d.id)).map((d) => d.id);
}

/** A value of the window's width that changes only when `pick` gives a different answer. */
function useWidthValue<T>(pick: (width: number) => T): T {
  const [value, setValue] = useState(() => pick(window.innerWidth));
  const pickRef = useRef(pick);
  pickRef.current = pick;
  useEffect(() => {
    const onResize = () => setValue(pickRef.current(window.innerWidth));
    onResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return value;
}

/** Whether the active theme fixes light or dark; without a theme context nothing is fixed. */
function useSchemeFixed(): boolean {
  try {
    return useTheme().activeTheme.metadata.colorScheme !== 'auto';
  } catch {
    return false;
  }
}

function readHelpSidebar(): boolean {
  return readKey(HELP_SIDEBAR_KEY) === 'true';
}

interface GuideState {
  poGuide?: boolean;
  poGuideFromAllTools?: boolean;
}

export function RootLayout() {
  const location = useLocation();
  const navigate = useNavigate();
  const choice = useDeviceChoice();
  const routes = useVisibleRoutes();
  const destinations = useMemo(() => destinationsFor(choice.active, routes), [choice.active, routes]);
  const kit = useMemo(() => kitDestinations(destinations), [destinations]);
  const pinnable = useMemo(() => pinnableIds(destinations), [destinations]);
  const family = pinDefaults[choice.active];
  const pins = usePinnedShortcuts({
    storageKey: family.storageKey, defaultPinnedIds: family.pins, slotCount: PIN_SLOTS, availableIds: pinnable,
  });
  const path = location.pathname;
  const leftByRestore = useRef<string | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const size = useWindowSizeClass();
  const compact = size.sizeClass === 'compact';
  const wideEnough = useWidthValue((w) => w >= HELP_SIDEBAR_MIN_WIDTH);
  const markShown = useWidthValue((w) => markSize(w, choice.showSwitcher) !== null);
  const markPx = !markShown ? null : compact ? 28 : 32;
  const helpSidebarPossible = size.sizeClass === 'expanded' && !size.short && wideEnough;
  const [helpSidebarOpened, setHelpSidebarOpened] = useState(readHelpSidebar);
  const { showHelp, clearHelp } = useContextualHelp();
  const schemeFixed = useSchemeFixed();
  const { setColorScheme } = useMantineColorScheme();
  // Read during the first render: read in an effect, it rendered the whole page twice at start.
  const colorScheme = useComputedColorScheme('dark', { getInitialValueInEffect: false });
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
    const owner = familyOfPath(path);
    const now = readDeviceChoice();
    if (owner && owner !== now.active && now.myDevices.includes(owner)) setActive(owner);
  }, [path]);

  // Navigation follows a device choice that arrived after the first screen.
  useEffect(() => {
    const onRestored = () => {
      const now = readDeviceChoice();
      const current = window.location.pathname;
      const owner = familyOfPath(current);
      if (owner && owner !== now.active) {
        leftByRestore.current = current;
        runGuarded(() => navigate(deviceHomes[now.active], { replace: true }));
      }
    };
    window.addEventListener(DEVICES_RESTORED, onRestored);
    return () => window.removeEventListener(DEVICES_RESTORED, onRestored);
  }, [navigate]);

  const pathRef = useRef(path);
  pathRef.current = path;
  const go = useCallback((id: string) => runGuarded(() => {
    // Settings from Settings: a pushed section goes back to the list, anything else is replaced.
    if (id === '/settings' && pathRef.current === '/settings' && (window.history.state?.usr as { settingsPushed?: boolean } | undefined)?.settingsPushed
      && new URLSearchParams(window.location.search).has('page')) {
      navigate(-1);
      return;
    }
    navigate(id, { replace: id === '/settings' && pathRef.current === '/settings' });
  }), [navigate]);
  const switchDevice = (next: string) => runGuarded(() => {
    setActive(next as UsableFamily);
    navigate(deviceHomes[next as UsableFamily]);
  });

  // The guide: a history entry of its own, so Back closes it.
  const guideState = (location.state ?? {}) as GuideState;
  const guideOpen = guideState.poGuide === true && !helpSidebarPossible;
  // The sheet is mounted from its first opening on, so windows that never open it pay nothing.
  const [guideUsed, setGuideUsed] = useState(guideOpen);
  if (guideOpen && !guideUsed) setGuideUsed(true);
  const openGuide = useCallback((fromAllTools: boolean) => {
    const state: GuideState = fromAllTools ? { poGuide: true, poGuideFromAllTools: true } : { poGuide: true };
    navigate({ pathname: window.location.pathname, search: window.location.search, hash: window.location.hash }, { state });
  }, [navigate]);
  const closeGuide = useCallback(() => navigate(-1), [navigate]);
  // The sheet gives way to the sidebar when the window grows enough for it.
  useEffect(() => {
    if (helpSidebarPossible && guideState.poGuide) navigate(-1);
  }, [helpSidebarPossible]); // eslint-disable-line react-hooks/exhaustive-deps

  const onGuide = useCallback(() => {
    if (helpSidebarPossible) {
      setHelpSidebarOpened((open) => {
        writeKey(HELP_SIDEBAR_KEY, open ? 'false' : 'true');
        return !open;
      });
    } else openGuide(false);
  }, [helpSidebarPossible, openGuide]);

  const inSettings = path === '/settings';
  const actions = useMemo(() => standardHeaderActions({
    compact, inSettings, onSettings: () => go('/settings'), settingsTabId: '/settings',
    inspectorShown: helpSidebarPossible, helpSidebarOpened, colorScheme, schemeFixed, onGuide,
    onToggleScheme: () => setColorScheme(colorScheme === 'dark' ? 'light' : 'dark'),
  }), [compact, inSettings, go, helpSidebarPossible, helpSidebarOpened, colorScheme, schemeFixed, onGuide, setColorScheme]);

  const onHover = useCallback((id: string | null) => {
    if (id === null) {
      clearHelp();
      return;
    }
    const entry = helpEntry(`nav.${id}`);
    if (entry) showHelp(entry.title, entry.description);
  }, [showHelp, clearHelp]);

  const current = activeDestination(path, destinations);
  const title = pageTitle(path, destinations, routes);
  const topics = useMemo(() => guideTopicList(choice.po33, choice.active), [choice.po33, choice.active]);
  const guideContent = { screen: path, screenEntries: pageEntries, topics, touchHint: '' };

  return (
    <>
      <PageFrame
        title={title} compactTitle={current?.shortLabel} route={path}
        mark={markPx === null ? undefined : (
          <img src="/assets/icon-512x512.png" width={markPx} height={markPx} alt="" style={{ borderRadius: '17.5%', display: 'block' }} />
        )}
        headerProps={{ 'data-drag-region': '' }}
        headerEnd={choice.showSwitcher ? (
          <SegmentedControl aria-label="Device" value={choice.active} onChange={switchDevice} size={compact ? 'md' : 'sm'}
            data={choice.myDevices.map((f) => ({ value: f, label: FAMILY_SHORT_NAMES[f] }))} />
        ) : undefined}
        actions={actions}
        destinations={kit} sections={SECTION_ORDER} activeId={current?.id ?? null} onNavigate={go}
        pinnedIds={pins.pinnedIds} defaultPinnedIds={family.pins} onPinnedIdsChange={pins.setPinnedIds}
        pinnableIds={pinnable} pinSlots={PIN_SLOTS} tabPriority={family.tabPriority}
        onOpenGuide={() => openGuide(true)} navLabel="Main navigation" allTools="always" sidebarStorageKey={SIDEBAR_KEY}
        onDestinationHover={onHover}
        navFooter={({ variant }) => <MoreAppsEntry variant={variant} />}
        mainRef={scroller} mainProps={{ 'data-app-scroller': '' }}
        inspector={helpSidebarPossible && helpSidebarOpened ? (
          <GuidePanel {...guideContent}><GuideActions path={path} /><PocketwireButton /></GuidePanel>
        ) : undefined}
      >
        <div key={path} className={pageChanged.current ? 'ks-page-fade' : undefined} style={{ height: '100%' }}>
          <RouteErrorBoundary resetKey={path}>
            <AppRoutes routes={routes} active={choice.active} />
          </RouteErrorBoundary>
        </div>
      </PageFrame>
      {guideUsed && (
        <GuideSheet open={guideOpen} onOpenChange={(open) => { if (!open) closeGuide(); }} {...guideContent}>
          <GuideActions path={path} />
        </GuideSheet>
      )}
    </>
  );
}
