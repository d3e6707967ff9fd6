import { describe, expect, it } from 'vitest';
import { createNetworkClient } from './client';
import { FenwrightError } from './errors';

function recorder(reply: (url: string, init: RequestInit) => Response = () => Response.json({ results: [] })) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetchImpl = async (url: string, init: RequestInit = {}) => {
    calls.push({ url, init });
    return reply(url, init);
  };
  return { calls, fetchImpl };
}

describe('network client', () => {
  it('builds every address under one base, with or without a trailing slash', () => {
    for (const baseUrl of ['https://net.example', 'https://net.example/']) {
      const c = createNetworkClient({ config: { baseUrl, scheme: 'kestrine' } });
      expect(c.downloadUrl('a/b')).toBe('https://net.example/api/v1/items/a%2Fb/download');
      expect(c.previewUrl('7')).toBe('https://net.example/api/v1/items/7/preview');
      expect(c.coverUrl('7')).toBe('https://net.example/api/v1/items/7/cover');
      expect(c.webUrl('my kit')).toBe('https://net.example/i/my%20kit');
      expect(c.projectWebUrl('p')).toBe('https://net.example/projects/p');
      expect(c.deepLink('7')).toBe('kestrine://item/7');
    }
  });

  it('puts given browse filters in their order and sends the token when held', async () => {
    const r = recorder();
    let token: string | null = null;
    const c = createNetworkClient({ config: { baseUrl: 'https://n.example', scheme: 'k' }, fetchImpl: r.fetchImpl, getToken: () => token });
    await c.browse();
    token = 't1';
    await c.browse({ limit: 48, sort: 'popular', device: 'po-32', genre: '', type: undefined });
    await c.search('a b&c');
    expect(r.calls.map((x) => x.url)).toEqual([
      'https://n.example/api/v1/items',
      'https://n.example/api/v1/items?device=po-32&sort=popular&limit=48',
      'https://n.example/api/v1/search?q=a%20b%26c',
    ]);
    expect((r.calls[0].init.headers as Record<string, string>).authorization).toBeUndefined();
    expect((r.calls[1].init.headers as Record<string, string>).authorization).toBe('Bearer t1');
  });

  it.each([
    ['30', { retryAfter: 5 }, 30],
    [null, { retryAfter: 5 }, 5],
    ['0', { retryAfter: 5 }, 5],
    ['Wed, 21 Oct 2015 07:28:00 GMT', { retryAfter: 5 }, 5],
    [null, {}, undefined],
  ])('Retry-After %s with body %j gives %s', async (header, body, want) => {
    const headers = header === null ? undefined : { 'Retry-After': header };
    const r = recorder(() => Response.json({ error: 'rate_limited', ...body }, { status: 429, headers }));
    const c = createNetworkClient({ config: { baseUrl: 'https://n.example', scheme: 'k' }, fetchImpl: r.fetchImpl });
    const error = await c.browse().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(FenwrightError);
    expect((error as FenwrightError).retryAfter).toBe(want);
    expect((error as FenwrightError).code).toBe('rate_limited');
  });

  it('names an HTML failure by code and status, and refuses tokenless calls without a request', async () => {
    const r = recorder(() => new Response('<html>oops</html>', { status: 500 }));
    const c = createNetworkClient({ config: { baseUrl: 'https://n.example', scheme: 'k' }, fetchImpl: r.fetchImpl });
    await expect(c.taxonomy()).rejects.toMatchObject({ name: 'FenwrightError', status: 500, code: 'http_error', message: 'http_error (500)' });
    const before = r.calls.length;
    await expect(c.me()).rejects.toMatchObject({ status: 401, code: 'unauthorized', message: 'Sign in required.' });
    await expect(c.publish({ bytes: new Uint8Array(1), filename: 'a.wav', contentType: 'audio/wav', meta: {} }))
      .rejects.toMatchObject({ status: 401 });
    expect(r.calls.length).toBe(before);
  });

  it('uploads raw bytes with the descriptive headers and checks the answer', async () => {
    const r = recorder(() => Response.json({ held: true }, { status: 201 }));
    const c = createNetworkClient({ config: { baseUrl: 'https://n.example', scheme: 'k' }, fetchImpl: r.fetchImpl, getToken: () => 'T' });
    const bytes = new Uint8Array([1, 2, 3]);
    await expect(c.publish({ bytes, filename: 'k.wav', contentType: 'audio/wav', meta: { title: 'Ünï “x”' } }))
      .rejects.toMatchObject({ status: 200, code: 'bad_response', message: 'Publish succeeded but returned no slug.' });
    const { init } = r.calls[0];
    expect(init.body).toBe(bytes);
    const headers = init.headers as [string, string][];
    expect(headers.map(([n]) => n)).toEqual(['authorization', 'content-type', 'x-fw-filename', 'x-fw-content-type', 'x-fw-meta']);
    expect(headers[4][1]).toMatch(/^[\x20-\x7e]+$/);
    expect(JSON.parse(decodeURIComponent(headers[4][1]))).toEqual({ title: 'Ünï “x”' });

    const ok = recorder(() => Response.json({ slug: 's1', held: 'yes' }, { status: 201 }));
    const c2 = createNetworkClient({ config: { baseUrl: 'https://n.example', scheme: 'k' }, fetchImpl: ok.fetchImpl, getToken: () => 'T' });
    expect(await c2.publish({ bytes, filename: 'k.wav', contentType: 'audio/wav', meta: {} })).toEqual({ slug: 's1', held: false });
  });
});
