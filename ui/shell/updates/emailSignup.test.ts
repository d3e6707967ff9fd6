import { afterEach, describe, expect, it, vi } from 'vitest';
import { emailSignup, reasonTexts, type SignupResult } from './emailSignup';
import { createUpdateEmails } from './updateEmails';

function service(answer: () => Response | Promise<Response>) {
  const bodies: string[] = [];
  const fetchImpl = vi.fn(async (_url: string, init: RequestInit = {}) => {
    bodies.push(String(init.body));
    return answer();
  });
  return { bodies, fetchImpl, client: emailSignup({ fetchImpl, origin: () => 'https://site.example' }) };
}

const input = (over = {}) => ({ email: '  me@example.com ', consent: true, trigger: 'app_settings' as const, source: 'po-app-desktop', ...over });

describe('emailSignup', () => {
  afterEach(() => vi.useRealTimers());

  it('sends exactly the consent body, trimmed, keys in order', async () => {
    const s = service(() => Response.json({ ok: true, confirm: 'email' }));
    expect(await s.client.submit(input())).toEqual({ ok: true, confirm: true });
    expect(s.fetchImpl.mock.calls[0][0]).toBe('https://site.example/api/licensing/signup');
    expect(s.bodies[0]).toBe('{"email":"me@example.com","form":"news","version":1,"consent":true,"trigger":"app_settings","source":"po-app-desktop"}');
    const headers = s.fetchImpl.mock.calls[0][1]?.headers as Record<string, string>;
    expect(headers).toEqual({ 'Content-Type': 'application/json', Accept: 'application/json' });
  });

  it.each([
    ['me@exa mple.com'], ['me@@example.com'], ['a@b@example.com'], ['me@example'], ['@example.com'], [''],
  ])('refuses %j locally', async (email) => {
    const s = service(() => Response.json({ ok: true }));
    expect(await s.client.submit(input({ email }))).toEqual({ ok: false, reason: 'invalid_email' });
    expect(await s.client.submit(input({ consent: false }))).toEqual({ ok: false, reason: 'consent_required' });
    expect(s.fetchImpl).not.toHaveBeenCalled();
  });

  it.each<[number, unknown, SignupResult]>([
    [200, { ok: true }, { ok: true, confirm: false }],
    [200, { ok: 'true', confirm: 'email' }, { ok: false, reason: 'signup_failed' }],
    [429, { reason: 'form_outdated' }, { ok: false, reason: 'form_outdated' }],
    [429, { reason: 'slow_down' }, { ok: false, reason: 'rate_limited' }],
    [429, 'not json', { ok: false, reason: 'rate_limited' }],
    [400, { reason: 'invalid_email' }, { ok: false, reason: 'invalid_email' }],
    [400, { reason: 'unknown_form' }, { ok: false, reason: 'unknown_form' }],
    [503, { reason: 'unavailable' }, { ok: false, reason: 'unavailable' }],
    [500, [1, 2], { ok: false, reason: 'signup_failed' }],
  ])('status %i with %j', async (status, body, want) => {
    const s = service(() => (typeof body === 'string' ? new Response(body, { status }) : Response.json(body, { status })));
    expect(await s.client.submit(input())).toEqual(want);
  });

  it('gives the network reason after 12 s without an answer and aborts the request', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const client = emailSignup({
      fetchImpl: (_u, init) => { signal = init?.signal ?? undefined; return new Promise<Response>(() => {}); },
      origin: () => 'https://site.example',
    });
    const result = client.submit(input());
    await vi.advanceTimersByTimeAsync(11_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual({ ok: false, reason: 'network_error' });
    expect(signal?.aborted).toBe(true);
    expect(reasonTexts.network_error).toBe("I couldn't reach the sign-up service. Check your connection and try again.");
  });

  it('maps every reason to its sentence', () => {
    expect(reasonTexts.form_outdated).toBe(reasonTexts.unknown_form);
    expect(reasonTexts.signup_failed).toBe(reasonTexts.unavailable);
    expect(reasonTexts.rate_limited).toBe('Too many tries. Wait a minute and try again.');
  });
});

function memory(): Storage {
  const m = new Map<string, string>();
  return { get length() { return m.size; }, clear: () => m.clear(), getItem: (k) => m.get(k) ?? null, key: () => null,
    removeItem: (k) => { m.delete(k); }, setItem: (k, v) => { m.set(k, v); } };
}

describe('card rule', () => {
  const make = (storage: Storage) => createUpdateEmails({ source: 'po-app-desktop', fetchImpl: async () => Response.json({ ok: true }), storage: () => storage });

  it('the third send offers the card; a card shown in two runs never comes again', () => {
    const storage = memory();
    for (let run = 1; run <= 3; run++) {
      const c = make(storage);
      const offered = [1, 2, 3].map(() => c.recordSuccessfulSend() && c.takeCardTurn(true));
      if (run === 1) expect(offered).toEqual([false, false, true]);
      else expect(offered.some(Boolean)).toBe(run === 2);
      if (offered.some(Boolean)) c.noteCardShown();
    }
    expect(storage.getItem('po_update_emails_sends')).toBe('3');
    expect(storage.getItem('po_update_emails_card_sessions')).toBe('2');
  });

  it('Not Now stops every later offer; a consent prompt holds it off for this load only', () => {
    const storage = memory();
    storage.setItem('po_update_emails_sends', '3');
    const c = make(storage);
    c.noteConsentPromptShown();
    expect(c.recordSuccessfulSend()).toBe(false);
    expect(make(storage).recordSuccessfulSend()).toBe(true);
    make(storage).dismissCard();
    expect(make(storage).recordSuccessfulSend()).toBe(false);
  });

  it('a successful sign-up sets the submitted flag', async () => {
    const storage = memory();
    const c = make(storage);
    expect(await c.submit({ email: 'a@b.co', consent: true, trigger: 'app_card' })).toEqual({ ok: true, confirm: false });
    expect(c.hasSignedUp()).toBe(true);
  });
});
