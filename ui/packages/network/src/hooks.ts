// The screens' side of the sign-in session: its state with four actions, and the one
// set of deep-link listeners per session.
import { useEffect, useMemo, useState } from 'react';
import { invoke, isDesktopShell, listen } from '@kestrine/native';
import { parseConnectionCode, parseDeepLink, type DeepLink } from './links';
import { DEFAULT_SCOPES, type AuthState, type SignInFlow } from './signInFlow';

export type NetworkEvent = (name: string, properties?: Record<string, unknown>) => void;

export interface NetworkAuthOptions {
  openExternalUrl?: (url: string) => unknown;
  onEvent?: NetworkEvent;
  scopes?: string[];
}

export function useNetworkAuth(session: SignInFlow, { openExternalUrl, onEvent, scopes = DEFAULT_SCOPES }: NetworkAuthOptions = {}) {
  const [state, setState] = useState<AuthState>(() => session.getAuthState());
  useEffect(() => session.subscribe(setState), [session]);
  const actions = useMemo(() => ({
    async signIn(): Promise<void> {
      onEvent?.('fenwright_signin_start');
      const url = await session.startSignIn(scopes);
      if (openExternalUrl) await openExternalUrl(url);
      else window.open(url, '_blank', 'noopener,noreferrer');
    },
    async signOut(): Promise<void> {
      await session.signOut();
      onEvent?.('fenwright_signout');
    },
    cancelSignIn(): void {
      session.cancelSignIn();
    },
    async completeWithCode(text: string): Promise<boolean> {
      const parsed = parseConnectionCode(text, session.config.scheme);
      if (!parsed) return false;
      try {
        const result = await session.completeSignIn(parsed.code, parsed.state);
        if (result === 'applied') onEvent?.('fenwright_signin_success', { via: 'pasted_code' });
      } catch {
        onEvent?.('fenwright_signin_fail', { via: 'pasted_code' });
      }
      return true;
    },
  }), [session, openExternalUrl, onEvent, scopes]);
  return { ...state, ...actions };
}

export type LinkHandler = (link: DeepLink) => unknown;

export interface DeepLinkOptions {
  session: SignInFlow;
  enabled?: boolean;
  onLink?: LinkHandler;
  onEvent?: NetworkEvent;
}

interface Registration {
  onLink?: LinkHandler;
  onEvent?: NetworkEvent;
}

const registrations = new WeakMap<SignInFlow, Registration>();

function handled(result: unknown): boolean {
  if (result === false) return false;
  if (result && typeof result === 'object' && !(result instanceof Promise) && (result as { handled?: unknown }).handled === false) {
    return false;
  }
  return true;
}

/**
 * Sets up the deep-link listeners of a session once (later calls only swap the
 * callbacks). Runs `initAuth`; inside the shell, dispatches each URL once per page load.
 */
export function registerDeepLinks({ session, enabled = true, onLink, onEvent }: DeepLinkOptions): void {
  if (!enabled) return;
  const existing = registrations.get(session);
  if (existing) {
    existing.onLink = onLink;
    existing.onEvent = onEvent;
    return;
  }
  const reg: Registration = { onLink, onEvent };
  registrations.set(session, reg);
  void session.initAuth().catch(() => undefined);
  if (!isDesktopShell()) return;

  const seen = new Set<string>();
  const scheme = session.config.scheme;
  const handleBatch = (urls: unknown): void => {
    if (!Array.isArray(urls)) return;
    for (const url of urls) {
      if (typeof url !== 'string' || seen.has(url)) continue;
      seen.add(url);
      const link = parseDeepLink(url, scheme);
      if (link.kind === 'auth') {
        session.completeSignIn(link.code, link.state).then(
          (result) => {
            if (result === 'applied') reg.onEvent?.('fenwright_signin_success');
          },
          () => reg.onEvent?.('fenwright_signin_fail'),
        );
      } else if (link.kind === 'item' || link.kind === 'import') {
        let ok = false;
        try {
          ok = reg.onLink ? handled(reg.onLink(link)) : false;
        } catch {
          ok = false;
        }
        if (!ok) {
          seen.delete(url);
          continue;
        }
        reg.onEvent?.('fenwright_deeplink_open', { kind: link.kind });
      }
    }
  };

  try {
    listen<unknown>('deep-link://new-url', (payload) => handleBatch(payload));
  } catch {
    // Without the event the start-up list and later launches still arrive.
  }
  invoke<unknown>('plugin:deep-link|get_current').then((urls) => {
    if (urls !== null) handleBatch(urls);
  }, () => undefined);
  try {
    listen<{ args?: unknown }>('newInstance', (payload) => {
      const args = Array.isArray(payload?.args) ? payload.args : [];
      const urls = args.filter((a): a is string => typeof a === 'string' && a.startsWith(`${scheme}://`));
      if (urls.length > 0) handleBatch(urls);
    });
  } catch {
    // A second launch then only shows the window.
  }
}

export function useDeepLinks(options: DeepLinkOptions): void {
  const { session, enabled = true, onLink, onEvent } = options;
  useEffect(() => {
    registerDeepLinks({ session, enabled, onLink, onEvent });
  }, [session, enabled, onLink, onEvent]);
}
