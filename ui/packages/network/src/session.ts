// The page's one sign-in session, made when the script loads.
import { httpFetch, isDesktopShell } from '@kestrine/native';
import type { FetchLike } from './client';
import { serviceOrigin } from './origins';
import { signInFlow } from './signInFlow';
import { tokenStore } from './tokenStore';

/** The shell's HTTP client inside the shell (its scope is checked natively), else the view's fetch. */
export const serviceFetch: FetchLike = (input, init) =>
  isDesktopShell() ? httpFetch(input, init) : fetch(input, init);

export const networkSession = signInFlow({
  config: { appId: 'kestrine', scheme: 'kestrine', baseUrl: serviceOrigin('network') },
  storage: tokenStore(),
  fetchImpl: serviceFetch,
});
