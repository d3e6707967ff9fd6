// The sign-in session: PKCE sign-in through the browser, the token and its refresh, the
// profile, and the state published to the screens. One per page load.
import { Listeners } from '@kestrine/native';
import { createNetworkClient, type FetchLike, type NetworkClient, type NetworkConfig } from './client';
import { FenwrightError } from './errors';
import { createPkce, type PkceParams } from './pkce';
import type { AppToken, TokenStore } from './tokenStore';

export type AuthStatus = 'unknown' | 'signed-out' | 'signing-in' | 'signed-in';

export interface AuthState {
  status: AuthStatus;
  me: Record<string, unknown> | null;
  error: string | null;
}

export const DEFAULT_SCOPES = ['read', 'account', 'publish'];
export const PENDING_TTL_MS = 600_000;
// A token is refreshed once less than a third of its 90 days remain.
export const REFRESH_WINDOW_MS = 2_592_000_000;

export const authTexts = {
  noSignIn: 'No sign-in is in progress.',
  expired: 'Sign-in expired. Please try again.',
  unverified: 'Sign-in could not be verified.',
  failedKept: 'Sign-in failed. You are still signed in as before.',
  failed: 'Sign-in failed. Please try again.',
  profile: 'Could not load your profile. You are still signed in.',
} as const;

interface Pending {
  pkce: PkceParams;
  createdAt: number;
  generation: number;
}

export interface SignInFlowOptions {
  config: NetworkConfig;
  storage: TokenStore;
  fetchImpl?: FetchLike;
  pendingTtlMs?: number;
  /** Seams for tests: the clock and the PKCE maker. */
  now?: () => number;
  makePkce?: () => Promise<PkceParams>;
}

/** The browser sign-in page's address for a pending sign-in. */
export function signInPageUrl(config: NetworkConfig, pkce: PkceParams, scopes: string[]): string {
  const url = new URL('/app-auth', config.baseUrl);
  url.searchParams.set('app', config.appId);
  url.searchParams.set('challenge', pkce.challenge);
  url.searchParams.set('state', pkce.state);
  url.searchParams.set('scope', scopes.join(' '));
  url.searchParams.set('redirect', `${config.scheme}://auth`);
  return url.toString();
}

function isTokenBody(body: unknown): body is AppToken {
  if (!body || typeof body !== 'object') return false;
  const b = body as Record<string, unknown>;
  return typeof b.token === 'string' && typeof b.expiresAt === 'string';
}

export function isDueForRefresh(token: AppToken, now: number): boolean {
  const at = Date.parse(token.expiresAt);
  return Number.isNaN(at) || at - now < REFRESH_WINDOW_MS;
}

export function signInFlow(options: SignInFlowOptions) {
  const config = { ...options.config, baseUrl: options.config.baseUrl.replace(/\/+$/, '') };
  const doFetch: FetchLike = options.fetchImpl ?? ((input, init) => fetch(input, init));
  const storage = options.storage;
  const ttl = options.pendingTtlMs ?? PENDING_TTL_MS;
  const now = options.now ?? Date.now;
  const makePkce = options.makePkce ?? (() => createPkce());

  let state: AuthState = { status: 'unknown', me: null, error: null };
  let token: AppToken | null = null;
  let pending: Pending | null = null;
  let refreshing: Promise<void> | null = null;
  let generation = 0;
  const subscribers = new Listeners<[AuthState]>((error) => console.error('auth listener failed', error));

  const client: NetworkClient = createNetworkClient({ config, fetchImpl: doFetch, getToken: () => token?.token ?? null });

  function publish(change: Partial<AuthState>): void {
    state = { ...state, ...change };
    subscribers.notify(state);
  }

  const heldStatus = (): AuthStatus => (token ? 'signed-in' : 'signed-out');

  function post(path: string, bearer: string | null, body?: unknown): Promise<Response> {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (bearer) headers.authorization = `Bearer ${bearer}`;
    return doFetch(`${config.baseUrl}/api/v1${path}`, {
      method: 'POST',
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }

  async function revoke(bearer: string): Promise<void> {
    try {
      await post('/auth/app/revoke', bearer);
    } catch {
      // The service lets unused tokens lapse.
    }
  }

  async function exchange(code: string, verifier: string): Promise<AppToken> {
    const response = await post('/auth/app/token', null, { code, codeVerifier: verifier });
    if (!response.ok) throw new Error(`Token exchange failed (${response.status}).`);
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (!isTokenBody(body)) throw new Error('Token exchange returned an unexpected body.');
    return { token: body.token, expiresAt: body.expiresAt };
  }

  async function loadProfile(): Promise<void> {
    if (!token) {
      publish({ status: 'signed-out', me: null });
      return;
    }
    const asked = token;
    try {
      const me = await client.me();
      if (token !== asked) return;
      publish({ status: 'signed-in', me, error: null });
    } catch (error) {
      if (token !== asked) return;
      if (error instanceof FenwrightError && (error.status === 401 || error.status === 403)) {
        token = null;
        await storage.clear();
        publish({ status: 'signed-out', me: null });
      } else {
        publish({ status: 'signed-in', error: authTexts.profile });
      }
    }
  }

  function ensureFreshToken(): Promise<void> {
    if (!token || !isDueForRefresh(token, now())) return Promise.resolve();
    if (refreshing) return refreshing;
    const remembered = token;
    refreshing = (async () => {
      try {
        const response = await post('/auth/app/refresh', remembered.token);
        if (!response.ok) return;
        const body: unknown = await response.json();
        if (!isTokenBody(body) || token !== remembered) return;
        token = { token: body.token, expiresAt: body.expiresAt };
        await storage.save(token);
      } catch {
        // The old token stays in use; the next request with it decides.
      } finally {
        refreshing = null;
      }
    })();
    return refreshing;
  }

  return {
    client,
    config,
    getAuthState: () => state,
    subscribe(listener: (s: AuthState) => void): () => void {
      const remove = subscribers.add(listener);
      listener(state);
      return remove;
    },
    async initAuth(): Promise<void> {
      const stored = await storage.load();
      if (!stored) {
        publish({ status: 'signed-out' });
        return;
      }
      token = stored;
      await ensureFreshToken();
      await loadProfile();
    },
    ensureFreshToken,
    async startSignIn(scopes: string[] = DEFAULT_SCOPES): Promise<string> {
      const pkce = await makePkce();
      generation += 1;
      pending = { pkce, createdAt: now(), generation };
      publish({ status: 'signing-in', error: null });
      return signInPageUrl(config, pkce, scopes);
    },
    cancelSignIn(): void {
      pending = null;
      generation += 1;
      publish({ status: heldStatus() });
    },
    async completeSignIn(code: string, givenState: string): Promise<'applied' | 'superseded'> {
      const p = pending;
      pending = null;
      if (!p) throw new Error(authTexts.noSignIn);
      if (now() - p.createdAt > ttl) {
        publish({ status: heldStatus(), error: authTexts.expired });
        throw new Error('sign-in expired');
      }
      if (!givenState || givenState !== p.pkce.state) {
        publish({ status: heldStatus(), error: authTexts.unverified });
        throw new Error('state mismatch');
      }
      const previous = token;
      let fresh: AppToken;
      try {
        fresh = await exchange(code, p.pkce.verifier);
      } catch (error) {
        if (generation === p.generation) {
          token = previous;
          if (previous) {
            publish({ status: 'signed-in', error: authTexts.failedKept });
          } else {
            await storage.clear();
            publish({ status: 'signed-out', me: null, error: authTexts.failed });
          }
        }
        throw error;
      }
      if (generation !== p.generation) {
        // Cancelled, restarted or signed out meanwhile: the late token is never kept.
        void revoke(fresh.token);
        return 'superseded';
      }
      token = fresh;
      await storage.save(fresh);
      await loadProfile();
      return token === fresh ? 'applied' : 'superseded';
    },
    async signOut(): Promise<void> {
      const remembered = token?.token ?? null;
      token = null;
      pending = null;
      generation += 1;
      await storage.clear();
      publish({ status: 'signed-out', me: null, error: null });
      if (remembered) await revoke(remembered);
    },
  };
}

export type SignInFlow = ReturnType<typeof signInFlow>;
