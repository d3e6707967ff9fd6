import { describe, expect, it, vi } from 'vitest';
import { signInFlow, signInPageUrl, type AuthState } from './signInFlow';
import type { AppToken, TokenStore } from './tokenStore';

const DAY = 86_400_000;
const PKCE = { verifier: 'V'.repeat(43), challenge: 'C'.repeat(43), state: 'S'.repeat(22) };

interface Call { path: string; auth: string | null; body: string | null }

/** A service stand-in: answers by path; `hold` keeps the token exchange waiting. */
function harness(options: { stored?: AppToken | null; me?: () => Response; exchange?: () => Response } = {}) {
  let clock = 1_000_000;
  const calls: Call[] = [];
  let release: (() => void) | null = null;
  let holdExchange = false;
  const fetchImpl = async (url: string, init: RequestInit = {}) => {
    const path = new URL(url).pathname.replace('/api/v1', '');
    const headers = new Headers(init.headers);
    calls.push({ path, auth: headers.get('authorization'), body: typeof init.body === 'string' ? init.body : null });
    if (path === '/auth/app/token') {
      if (holdExchange) await new Promise<void>((r) => { release = r; });
      return options.exchange?.() ?? Response.json({ token: 'NEW', expiresAt: new Date(clock + 90 * DAY).toISOString() });
    }
    if (path === '/auth/app/refresh') return Response.json({ token: 'REFRESHED', expiresAt: new Date(clock + 90 * DAY).toISOString() });
    if (path === '/me') return options.me?.() ?? Response.json({ handle: 'kit_maker' });
    return new Response(null, { status: 204 });
  };
  let stored: AppToken | null = options.stored ?? null;
  const storage: TokenStore = {
    load: vi.fn(async () => stored),
    save: vi.fn(async (t: AppToken) => { stored = t; }),
    clear: vi.fn(async () => { stored = null; }),
  };
  const session = signInFlow({
    config: { appId: 'kestrine', scheme: 'kestrine', baseUrl: 'https://net.example/' },
    storage, fetchImpl, now: () => clock, makePkce: async () => PKCE,
  });
  const states: AuthState[] = [];
  session.subscribe((s) => states.push(s));
  return {
    session, calls, storage, states,
    stored: () => stored,
    tick: (ms: number) => { clock += ms; },
    hold: () => { holdExchange = true; },
    release: () => release?.(),
    now: () => clock,
  };
}

describe('sign-in page URL', () => {
  it('replaces any base path and form-encodes the parameters in order', () => {
    const url = signInPageUrl({ appId: 'kestrine', scheme: 'kestrine', baseUrl: 'https://net.example/base/x' }, PKCE, ['read', 'account', 'publish']);
    expect(url).toBe(`https://net.example/app-auth?app=kestrine&challenge=${PKCE.challenge}&state=${PKCE.state}&scope=read+account+publish&redirect=kestrine%3A%2F%2Fauth`);
  });
});

describe('completion', () => {
  it('applies a good code: one exchange with the verifier, the token saved, the profile loaded', async () => {
    const h = harness();
    await h.session.startSignIn();
    expect(h.session.getAuthState().status).toBe('signing-in');
    expect(await h.session.completeSignIn('CODE', PKCE.state)).toBe('applied');
    expect(h.calls[0]).toEqual({ path: '/auth/app/token', auth: null, body: JSON.stringify({ code: 'CODE', codeVerifier: PKCE.verifier }) });
    expect(h.stored()?.token).toBe('NEW');
    expect(h.calls[1]).toMatchObject({ path: '/me', auth: 'Bearer NEW' });
    expect(h.session.getAuthState()).toEqual({ status: 'signed-in', me: { handle: 'kit_maker' }, error: null });
    // The pending sign-in is gone: the same link again is refused without a request.
    await expect(h.session.completeSignIn('CODE', PKCE.state)).rejects.toThrow('No sign-in is in progress.');
    expect(h.calls).toHaveLength(2);
  });

  it.each([
    ['a wrong state', 600_000, 'X', 'state mismatch', 'Sign-in could not be verified.'],
    ['an empty state', 1, '', 'state mismatch', 'Sign-in could not be verified.'],
    ['a late completion', 600_001, PKCE.state, 'sign-in expired', 'Sign-in expired. Please try again.'],
  ])('%s sends no exchange and drops the pending sign-in', async (_name, wait, state, failure, sentence) => {
    const h = harness();
    await h.session.initAuth();
    await h.session.startSignIn();
    h.tick(wait);
    await expect(h.session.completeSignIn('CODE', state)).rejects.toThrow(failure);
    expect(h.calls.filter((c) => c.path === '/auth/app/token')).toHaveLength(0);
    expect(h.session.getAuthState()).toMatchObject({ status: 'signed-out', error: sentence });
    await expect(h.session.completeSignIn('CODE', PKCE.state)).rejects.toThrow('No sign-in is in progress.');
  });

  it('accepts a completion exactly at the time limit', async () => {
    const h = harness();
    await h.session.startSignIn();
    h.tick(600_000);
    expect(await h.session.completeSignIn('CODE', PKCE.state)).toBe('applied');
  });

  it('revokes a token that arrives after a cancel and keeps the cancelled state', async () => {
    const h = harness();
    await h.session.initAuth();
    await h.session.startSignIn();
    h.hold();
    const result = h.session.completeSignIn('CODE', PKCE.state);
    await vi.waitFor(() => expect(h.calls.some((c) => c.path === '/auth/app/token')).toBe(true));
    h.session.cancelSignIn();
    h.release();
    expect(await result).toBe('superseded');
    await vi.waitFor(() => expect(h.calls.at(-1)).toEqual({ path: '/auth/app/revoke', auth: 'Bearer NEW', body: null }));
    expect(h.stored()).toBeNull();
    expect(h.session.getAuthState().status).toBe('signed-out');
  });

  it.each([
    ['with an earlier token', { token: 'OLD', expiresAt: '2099-01-01T00:00:00Z' }, 'signed-in', 'Sign-in failed. You are still signed in as before.'],
    ['without one', null, 'signed-out', 'Sign-in failed. Please try again.'],
  ])('a failed exchange %s', async (_name, stored, status, sentence) => {
    const h = harness({ stored, exchange: () => new Response('nope', { status: 400 }) });
    await h.session.initAuth();
    await h.session.startSignIn();
    await expect(h.session.completeSignIn('CODE', PKCE.state)).rejects.toThrow('Token exchange failed (400).');
    expect(h.session.getAuthState()).toMatchObject({ status, error: sentence });
    expect(h.stored()?.token ?? null).toBe(stored?.token ?? null);
  });

  it('refuses an exchange answer without both texts', async () => {
    const h = harness({ exchange: () => Response.json({ token: 'T', expiresAt: 5 }) });
    await h.session.startSignIn();
    await expect(h.session.completeSignIn('CODE', PKCE.state)).rejects.toThrow('Token exchange returned an unexpected body.');
  });
});

describe('start of a session', () => {
  it.each([
    ['29 days ahead', (now: number) => new Date(now + 29 * DAY).toISOString(), true],
    ['31 days ahead', (now: number) => new Date(now + 31 * DAY).toISOString(), false],
    ['unreadable', () => 'soon', true],
    ['expired', (now: number) => new Date(now - DAY).toISOString(), true],
  ])('a stored token %s is refreshed: %s', async (_name, expiresAt, refreshed) => {
    const h = harness();
    const stored = { token: 'OLD', expiresAt: expiresAt(h.now()) };
    await h.storage.save(stored);
    await h.session.initAuth();
    expect(h.calls.some((c) => c.path === '/auth/app/refresh' && c.auth === 'Bearer OLD')).toBe(refreshed);
    expect(h.stored()?.token).toBe(refreshed ? 'REFRESHED' : 'OLD');
    expect(h.session.getAuthState().status).toBe('signed-in');
  });

  it('shares one refresh between concurrent callers', async () => {
    const h = harness({ stored: { token: 'OLD', expiresAt: '2099-01-01T00:00:00Z' } });
    await h.session.initAuth();
    h.tick(Date.parse('2099-01-01T00:00:00Z') - h.now() - DAY);
    h.calls.length = 0;
    await Promise.all([h.session.ensureFreshToken(), h.session.ensureFreshToken(), h.session.ensureFreshToken()]);
    expect(h.calls.filter((c) => c.path === '/auth/app/refresh')).toHaveLength(1);
    expect(h.stored()?.token).toBe('REFRESHED');
  });

  it.each([
    [500, { status: 'signed-in', error: 'Could not load your profile. You are still signed in.' }, 'OLD'],
    [403, { status: 'signed-out', me: null }, null],
    [401, { status: 'signed-out', me: null }, null],
  ])('a profile answering %i', async (status, state, kept) => {
    const h = harness({ stored: { token: 'OLD', expiresAt: '2099-01-01T00:00:00Z' }, me: () => Response.json({ error: 'x' }, { status }) });
    await h.session.initAuth();
    expect(h.session.getAuthState()).toMatchObject(state);
    expect(h.stored()?.token ?? null).toBe(kept);
  });
});

describe('sign-out', () => {
  it('revokes the held token; with none it sends nothing', async () => {
    const h = harness({ stored: { token: 'OLD', expiresAt: '2099-01-01T00:00:00Z' } });
    await h.session.initAuth();
    await h.session.signOut();
    expect(h.calls.at(-1)).toMatchObject({ path: '/auth/app/revoke', auth: 'Bearer OLD' });
    expect(h.session.getAuthState()).toEqual({ status: 'signed-out', me: null, error: null });
    const count = h.calls.length;
    await h.session.signOut();
    expect(h.calls).toHaveLength(count);
  });
});
