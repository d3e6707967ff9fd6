import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { Center, Loader } from '@mantine/core';
import StudioPage from '../../po32/StudioPage';
import TransferPage from '../../po32/TransferPage';
import LibraryPage from '../../po32/LibraryPage';
import NetworkPage from '../../po32/network/NetworkPage';
import SettingsPage from '../settings/SettingsPage';
import { deviceHomes, type RouteEntry, type RoutePath } from './routeTable';
import type { UsableFamily } from '@kestrine/app-services';

const Po33Backups = lazy(() => import('../../po33/Po33Backups'));
const Po33Samples = lazy(() => import('../../po33/Po33Samples'));
const RecycleBin = lazy(() => import('../../recycleBin/RecycleBin'));
// Test builds only, outside the route table and the navigation; the constant condition lets
// a release bundle drop the gallery's code, and its path then falls to the unknown-path rule.
export const KIT_GALLERY_PATH = '/kit-gallery';
const KitGallery = import.meta.env.VITE_KESTRINE_TEST_HOOKS === '1' ? lazy(() => import('../../fixtures/kitGallery/KitGallery')) : null;

const pages: Record<RoutePath, ComponentType | LazyExoticComponent<ComponentType>> = {
  '/studio': StudioPage,
  '/transfer': TransferPage,
  '/library': LibraryPage,
  '/po33': Po33Backups,
  '/po33-samples': Po33Samples,
  '/network': NetworkPage,
  '/settings': SettingsPage,
  '/recycle-bin': RecycleBin,
};

function PageLoader() {
  return (
    <Center h="100%" mih={240}>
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
