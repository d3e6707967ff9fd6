// What the application component mounts once for the network features: the deep-link
// listeners (which also check a stored sign-in at every launch), the launch update check
// and the e-mail sign-up card's host.
import { useCallback } from 'react';
import { networkSession, useDeepLinks } from '@kestrine/network';
import { usageEvent } from '@kestrine/app-services';
import { UpdateEmailsCardHost } from '../updates/UpdateEmailsCard';
import { UpdateLaunchHost } from '../updates/UpdateLaunchHost';

export function NetworkStartup({ splashDone }: { splashDone: boolean }) {
  const onEvent = useCallback((name: string, props?: Record<string, unknown>) => usageEvent(name, props), []);
  // The stored sign-in and waiting links are read once the first screen is up.
  useDeepLinks({ session: networkSession, onEvent, enabled: splashDone });
  return (
    <>
      <UpdateLaunchHost ready={splashDone} />
      <UpdateEmailsCardHost />
    </>
  );
}
