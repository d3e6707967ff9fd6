// Entry of the user interface. Order matters: logging is in place before anything can
// fail, and the stored device choice and beta mode are restored before the first render.
import '@mantine/core/styles.css';
import '@mantine/notifications/styles.css';
import '@kestrine/themes/themes.css';
import { createRoot } from 'react-dom/client';
import { UNSAFE_createBrowserHistory as createBrowserHistory } from 'react-router';
import { currentTransport, installDispatch, isDesktopShell, os } from '@kestrine/native';
import { appLog, captureConsole } from '@kestrine/diagnostics';
import { usageReports } from '@kestrine/analytics';
import { initReviewPrompt } from '@kestrine/native-review';
import { crossSellSchedule } from '@kestrine/ui';
import { App } from './startup/App';
import { RenderTree } from './startup/RenderTree';
import { prepareThemesAtStart } from './startup/accessibility';
import { removeSplashInEmergency } from './splash/Splash';
import { afterFirstScreen, holdUntilFirstScreen, openKestrineDb, readDeviceChoice, restoreBetaMode, restoreDeviceChoice, storeWritesSettled } from '@kestrine/app-services';
import { connectFeatures } from './startup/features';
import { checkFirstRunNeeded } from './firstRun/firstRunCheck';
import { preloadPage } from './routes/AppRoutes';
import { deviceHomes } from './routes/routeTable';
// Registers the e-mail card with the success moments' schedule.
import './updates/updateEmails';

// The start page's code is asked for first, so it arrives while the rest starts (from the
// device choice in web storage; asked again below once the stored choice is read).
const startPage = () => (location.pathname === '/' ? deviceHomes[readDeviceChoice().active] : location.pathname);
void preloadPage(startPage());
prepareThemesAtStart();
connectFeatures();

function measureTextZoom(): void {
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;visibility:hidden;font-size:100px;';
  document.body.appendChild(probe);
  const n = parseFloat(getComputedStyle(probe).fontSize);
  probe.remove();
  const zoom = n >= 50 && n <= 400 ? Math.round(n) / 100 : 1;
  document.documentElement.style.setProperty('--text-zoom', String(zoom));
}

async function start(): Promise<void> {
  // What the first screen does not show reads and writes its files once that screen is up.
  holdUntilFirstScreen();
  captureConsole();
  void afterFirstScreen(() => {
    initReviewPrompt();
    void crossSellSchedule().recordLaunch();
  });
  appLog('info', 'App starting');
  if (isDesktopShell()) installDispatch();
  // The window waits for this before it closes, so a setting changed just before reaches its file.
  if (currentTransport()?.kind === 'webkit') window.__KESTRINE__!.beforeClose = storeWritesSettled;
  document.documentElement.setAttribute('data-fnw-platform', (os.platform() ?? 'web').toLowerCase());
  measureTextZoom();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') measureTextZoom();
  });
  window.addEventListener('resize', measureTextZoom);
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  // Loads the consent record only; the client itself waits for a flag to be on.
  void afterFirstScreen(() => usageReports.ready()).catch(() => {});

  const root = createRoot(document.getElementById('root')!, {
    onUncaughtError: (error) => {
      removeSplashInEmergency();
      console.error('Uncaught at the root:', error);
    },
  });

  // Beside the reads the first render needs (the device choice and beta mode), the first-run
  // check the splash waits for, and the page's database, which the start page reads its
  // session from, open once, now.
  void openKestrineDb().catch(() => {});
  void checkFirstRunNeeded();
  await Promise.allSettled([restoreDeviceChoice(), restoreBetaMode()]);
  // The same load when the stored device choice did not change the start page.
  void preloadPage(startPage());

  // The start route's redirect (the same history entry its route would push), made before the
  // first render: the first render is then the start page's, in one pass, rather than "/" first
  // and the start page after it as a transition.
  const history = createBrowserHistory({ window, v5Compat: true });
  if (history.location.pathname === '/') history.push(startPage());

  root.render(
    <RenderTree history={history}>
      <App />
    </RenderTree>,
  );
}

// Test builds only: browser tests reach export saving, which no screen of this version offers yet.
if (import.meta.env.VITE_KESTRINE_TEST_HOOKS === '1') {
  void import('@kestrine/app-services').then(({ saveExportFile, openExportStream }) => {
    (window as unknown as { __kestrineExport?: unknown }).__kestrineExport = { saveExportFile, openExportStream };
  });
}

void start();
