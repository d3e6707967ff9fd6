import { useEffect, useState } from 'react';
import { FLAGS_CHANGED } from '@kestrine/app-services';
import { visibleRoutes, type RouteEntry } from './routeTable';

export function useVisibleRoutes(): RouteEntry[] {
  const [routes, setRoutes] = useState(() => visibleRoutes());
  useEffect(() => {
    const reread = () => setRoutes(visibleRoutes());
    window.addEventListener(FLAGS_CHANGED, reread);
    return () => window.removeEventListener(FLAGS_CHANGED, reread);
  }, []);
  return routes;
}
