// The application component: splash, workspace, and the effects set up once per run.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useMantineColorScheme } from '@mantine/core';
import { isDesktopShell, listen, log, mainWindow } from '@kestrine/native';
import { useTheme } from '@kestrine/themes';
import { appLog, cleanOldLogs } from '@kestrine/diagnostics';
import { Splash } from '../splash/Splash';
import { Workspace } from '../layout/Workspace';
import { readiness, markStartRouteLeft } from './readiness';
import { checkFirstRunNeeded } from '../firstRun/firstRunCheck';
import { afterFirstScreen, firstScreenShown, holdPromptsForDialogs, runGuarded, readKey, writeKey, setPromptHold, studioUndo } from '@kestrine/app-services';
import { bringWindowForward } from '../window/bringForward';
import { startRecycleBin } from './features';
import { FirstRunGate } from '../firstRun/FirstRunGate';
import { isAcknowledgedThisRun, subscribeAcknowledged } from '../firstRun/firstRunCheck';
import { GuidedTour } from '../tour/GuidedTour';
import { BetaReaskHost } from '../beta/BetaConsentDialog';
import { ShortcutsDialog } from '../help/ShortcutsDialog';
import { appHotkeyHandler, OPEN_SHORTCUTS_EVENT } from '../help/hotkeys';
import { NetworkStartup } from '../network/NetworkStartup';
import { reportAppOpened, trackEvent } from '@kestrine/analytics';
import { FeedbackQuestionHost, firstRunFinished, subscribeFirstRun, usePromptBusy } from '@kestrine/native-review';
import { ConsentPromptHost } from '../privacy/ConsentPrompt';

export const LAUNCHED_KEY = 'po-launched';

/** The page name logged for a path: without its leading "/", "home" for "/". */
export function pageName(pathname: string): string {
  const name = pathname.replace(/^\//, '');
  return name.length > 0 ? name : 'home';
}

export function App() {
  const location = useLocation();
  const navigate = useNavigate();
  // The router hands out a new navigate on every route change; the start-up effect below
  // must run once per run, not on each page (it cleans the logs and sets up listeners).
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const [splashDone, setSplashDone] = useState(false);
  const [shortcutsAsked, setShortcutsAsked] = useState(false);
  const lastLogged = useRef('');
  const [firstRunDone, setFirstRunDone] = useState(firstRunFinished);
  // No prompt opens over the first-run steps.
  usePromptBusy(!firstRunDone);
  const { activeTheme } = useTheme();
  const { toggleColorScheme } = useMantineColorScheme();
  // The key handler is set up once; it reads the current theme through this ref.
  const schemeToggle = useRef<() => void>(() => {});
  schemeToggle.current = () => {
    if (activeTheme.metadata.colorScheme === 'auto') toggleColorScheme();
  };

  // Readiness: once the start route has been left, wait for fonts and the first-run check.
  useEffect(() => {
    if (location.pathname !== '/') markStartRouteLeft(checkFirstRunNeeded());
  }, [location.pathname]);

  // Page views, after the splash; query and hash changes do not count.
  useEffect(() => {
    if (!splashDone) return;
    const page = pageName(location.pathname);
    if (page !== lastLogged.current) {
      lastLogged.current = page;
      appLog('info', `Navigate: ${page}`);
      trackEvent('page_viewed', { page });
    }
  }, [splashDone, location.pathname]);

  useEffect(() => {
    // Dropped files do nothing unless a page handles them itself.
    const block = (e: DragEvent) => e.preventDefault();
    document.addEventListener('dragover', block);
    document.addEventListener('drop', block);

    // The shortcuts open only once the first run has been acknowledged in this run.
    const askShortcuts = () => {
      if (!isAcknowledgedThisRun()) return false;
      setShortcutsAsked(true);
      return true;
    };
    const onKey = appHotkeyHandler({
      toggleScheme: () => schemeToggle.current(),
      openShortcuts: (via) => {
        if (askShortcuts() && via === '?') trackEvent('keyboard_shortcuts_opened');
      },
      go: (to) => runGuarded(() => navigateRef.current(to)),
      undo: () => studioUndo(false),
      redo: () => studioUndo(true),
    });
    const onOpenShortcuts = () => void askShortcuts();
    window.addEventListener(OPEN_SHORTCUTS_EVENT, onOpenShortcuts);
    window.addEventListener('keydown', onKey);

    // Recycle Bin start-up: tasks, repair and purge, once per run, inside the shell only. It
    // reads the whole journal and bin, so it waits for the first screen, as the housekeeping does.
    if (isDesktopShell()) void afterFirstScreen(startRecycleBin);

    // Housekeeping.
    void afterFirstScreen(() => cleanOldLogs(7));
    const firstLaunch = readKey(LAUNCHED_KEY) === null;
    if (firstLaunch) writeKey(LAUNCHED_KEY, '1');
    void afterFirstScreen(() => reportAppOpened(firstLaunch));

    // The first-run gate reports when its steps are done (at once when none are needed).
    const offFirstRun = subscribeFirstRun(() => setFirstRunDone(true));
    if (firstRunFinished()) setFirstRunDone(true);

    const unlisten: Array<() => void> = [];
    if (isDesktopShell()) {
      unlisten.push(listen<{ message?: unknown }>('systemTray', (payload) => {
        log.write('info', String(payload?.message ?? '')).catch(() => {});
      }));
      unlisten.push(listen('newInstance', () => {
        bringWindowForward(mainWindow).catch((err) => console.warn('window not brought forward:', err));
      }));
    }
    return () => {
      document.removeEventListener('dragover', block);
      document.removeEventListener('drop', block);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(OPEN_SHORTCUTS_EVENT, onOpenShortcuts);
      unlisten.forEach((u) => u());
      offFirstRun();
    };
  }, []);

  // No prompt comes up over an open dialog, whatever built it.
  useEffect(() => holdPromptsForDialogs(document), []);

  // Prompts wait until the first run has been acknowledged in this run.
  useEffect(() => {
    const sync = () => setPromptHold('first-run', !isAcknowledgedThisRun());
    sync();
    return subscribeAcknowledged(sync);
  }, []);
  const onReaskOpen = useCallback((open: boolean) => setPromptHold('beta-reask', open), []);

  return (
    <>
      <Splash
        ready={readiness}
        onDone={() => {
          setSplashDone(true);
          firstScreenShown();
        }}
      />
      <Workspace splashDone={splashDone} />
      <FirstRunGate ready={splashDone}>
        {splashDone ? (
          <>
            <GuidedTour />
            <BetaReaskHost onOpenChange={onReaskOpen} />
          </>
        ) : null}
      </FirstRunGate>
      <ShortcutsDialog opened={shortcutsAsked && splashDone && isAcknowledgedThisRun()} onClose={() => setShortcutsAsked(false)} />
      <NetworkStartup splashDone={splashDone} />
      <FeedbackQuestionHost />
      <ConsentPromptHost />
    </>
  );
}
