// Keeps the layout inert behind the splash: no control and no shortcut reacts there.
import { memo, useEffect } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { RootLayout } from './RootLayout';
import { deviceHomes } from '../routes/routeTable';
import { readDeviceChoice } from '@kestrine/app-services';

// The application component's own state (first-run steps, the shortcuts dialog) changes right
// after the first screen; the whole page need not render again for it.
export const Workspace = memo(function Workspace({ splashDone }: { splashDone: boolean }) {
  const location = useLocation();
  const navigate = useNavigate();

  useEffect(() => {
    if (splashDone) return;
    const swallow = (e: KeyboardEvent) => {
      e.stopImmediatePropagation();
      e.preventDefault();
    };
    window.addEventListener('keydown', swallow, true);
    return () => window.removeEventListener('keydown', swallow, true);
  }, [splashDone]);

  useEffect(() => {
    if (splashDone && location.pathname === '/') navigate(deviceHomes[readDeviceChoice().active], { replace: true });
  }, [splashDone, location.pathname, navigate]);

  return (
    <div inert={!splashDone} data-workspace={splashDone ? 'ready' : 'waiting'}>
      <RootLayout />
    </div>
  );
});
