import { lazy, Suspense, type ComponentType } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { Center, Loader } from '@mantine/core';
import { featurePages, loadStudioSettingsServices } from '../startup/features';
import { deviceHomes, type RouteEntry, type RoutePath } from './routeTable';
import { extraRoutes } from './extraRoutes';
import type { UsableFamily } from '@kestrine/app-services';

// Each page's code loads when it is first opened; the start page's is asked for at start-up.
const SettingsPage = lazy(async () => {
  const [{ default: Settings }, studioServices] = await Promise.all([import('../settings/SettingsPage'), loadStudioSettingsServices()]);
  return { default: () => <Settings studioServices={studioServices} /> };
});

type PageModule = { default: ComponentType };

/**
 * A page loaded when first opened. Once its code has arrived (asked for ahead by
 * `preloadPage`), it renders at once, without a loader in between.
 */
function loadablePage(load: () => Promise<PageModule>): { Page: ComponentType; preload: () => Promise<PageModule> } {
  let loaded: ComponentType | null = null;
  let loading: Promise<PageModule> | null = null;
  const preload = () => {
    loading ??= load().then((m) => {
      loaded = m.default;
      return m;
    });
    // A failed load is asked for again next time.
    loading.catch(() => {
      loading = null;
    });
    return loading;
  };
  const Lazy = lazy(preload);
  const Page = () => {
    const Loaded = loaded;
    return Loaded ? <Loaded /> : <Lazy />;
  };
  return { Page, preload };
}

const pages: Record<RoutePath, { Page: ComponentType; preload: () => Promise<unknown> }> = {
  '/studio': loadablePage(featurePages['/studio']),
  '/transfer': loadablePage(featurePages['/transfer']),
  '/library': loadablePage(featurePages['/library']),
  '/po33': loadablePage(featurePages['/po33']),
  '/po33-samples': loadablePage(featurePages['/po33-samples']),
  '/network': loadablePage(featurePages['/network']),
  '/settings': { Page: SettingsPage, preload: () => Promise.resolve() },
  '/recycle-bin': loadablePage(featurePages['/recycle-bin']),
};

/**
 * Starts loading a page's code ahead of its first render (the start page, while the splash
 * shows); resolves when it is there (at once for a path without a page of its own).
 */
export function preloadPage(path: string): Promise<void> {
  const page = (pages as Record<string, { preload: () => Promise<unknown> } | undefined>)[path];
  return page ? page.preload().then(() => undefined, () => undefined) : Promise.resolve();
}

function PageLoader() {
  return (
    <Center h="100%" mih={240} data-page-loading>
      <Loader size="lg" />
    </Center>
  );
}

export function AppRoutes({ routes, active }: { routes: readonly RouteEntry[]; active: UsableFamily }) {
  return (
    <Routes>
      {/* The start route adds a history entry; the two fall-backs below replace theirs. */}
      <Route path="/" element={<Navigate to={deviceHomes[active]} />} />
      <Route path="/backup" element={<Navigate to="/transfer" replace />} />
      {routes.map((r) => {
        const { Page } = pages[r.path];
        return (
          <Route key={r.path} path={r.path} element={<Suspense fallback={<PageLoader />}><Page /></Suspense>} />
        );
      })}
      {extraRoutes().map(({ path, Page }) => (
        <Route key={path} path={path} element={<Suspense fallback={<PageLoader />}><Page /></Suspense>} />
      ))}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
