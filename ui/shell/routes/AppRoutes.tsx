import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { Center, Loader } from '@mantine/core';
import { featurePages, loadStudioSettingsServices } from '../startup/features';
import { deviceHomes, type RouteEntry, type RoutePath } from './routeTable';
import type { UsableFamily } from '@kestrine/app-services';

// Each page's code loads when it is first opened; the start page's is asked for at start-up.
const SettingsPage = lazy(async () => {
  const [{ default: Settings }, studioServices] = await Promise.all([import('../settings/SettingsPage'), loadStudioSettingsServices()]);
  return { default: () => <Settings studioServices={studioServices} /> };
});
// Test builds only, outside the route table and the navigation; the constant condition lets
// a release bundle drop the gallery's code, and its path then falls to the unknown-path rule.
export const KIT_GALLERY_PATH = '/kit-gallery';
const KitGallery = import.meta.env.VITE_KESTRINE_TEST_HOOKS === '1' ? lazy(() => import('../../fixtures/kitGallery/KitGallery')) : null;

const pages: Record<RoutePath, ComponentType | LazyExoticComponent<ComponentType>> = {
  '/studio': lazy(featurePages['/studio']),
  '/transfer': lazy(featurePages['/transfer']),
  '/library': lazy(featurePages['/library']),
  '/po33': lazy(featurePages['/po33']),
  '/po33-samples': lazy(featurePages['/po33-samples']),
  '/network': lazy(featurePages['/network']),
  '/settings': SettingsPage,
  '/recycle-bin': lazy(featurePages['/recycle-bin']),
};

/** Starts loading a page's code ahead of its first render (the start page, while the splash shows). */
export function preloadPage(path: string): void {
  const load = (featurePages as Record<string, (() => Promise<unknown>) | undefined>)[path];
  void load?.().catch(() => {});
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
        const Page = pages[r.path];
        return (
          <Route key={r.path} path={r.path} element={<Suspense fallback={<PageLoader />}><Page /></Suspense>} />
        );
      })}
      {KitGallery && (
        <Route path={KIT_GALLERY_PATH} element={<Suspense fallback={<PageLoader />}><KitGallery /></Suspense>} />
      )}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
