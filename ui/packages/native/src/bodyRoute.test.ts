// Which thread a raw body is posted from, and in which form it goes on the wire, on each transport.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transport } from './transport';
import type { BodyReply, BodyRequest } from './bodyWorker';

const worker = vi.hoisted(() => ({ usable: true, calls: [] as unknown[][] }));

vi.mock('./bodyPost', async (original) => {
  const real = await original<typeof import('./bodyPost')>();
  return {
    ...real,
    bodyWorkerUsable: () => worker.usable,
    postFromWorker: vi.fn(async (...args: unknown[]) => {
      worker.calls.push(args);
      if (!worker.usable) throw new real.NoBodyWorker('no body worker here');
      return { id: 1, status: 200, type: 'application/octet-stream', reply: new Uint8Array([5, 6]).buffer };
    }),
  };
});

const { invoke, overrideTransport } = await import('./invoke');

const loopback: Transport = { kind: 'loopback', invokeKey: 'k'.repeat(20), ipcBase: '/ipc/', eventsUrl: '/events', platform: 'linux' };
const webkit: Transport = { kind: 'webkit', invokeKey: 'w'.repeat(20), ipcBase: 'ipc://localhost/', eventsUrl: null, platform: 'linux' };

const MiB = 1 << 20;
const bytes = (n: number) => new Uint8Array(n).map((_, i) => i % 251);
const blob = (n: number) => new Blob([bytes(n)]);
const same = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i]);

describe('where a raw body is posted from', () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    worker.usable = true;
    worker.calls = [];
    vi.stubGlobal('fetch', fetchMock);
    vi.stubGlobal('location', { href: 'kestrine-app://localhost/po33-samples' });
    fetchMock.mockResolvedValue(new Response(new Uint8Array([5, 6]), { headers: { 'Content-Type': 'application/octet-stream' } }));
  });
  afterEach(() => {
    fetchMock.mockReset();
    vi.unstubAllGlobals();
    overrideTransport(undefined);
  });

  it.each([
    ['loopback: a large stable body', loopback, () => bytes(2 * MiB), { stableBody: true }, 'worker', 'blob'],
    ['window: a large stable body', webkit, () => bytes(2 * MiB), { stableBody: true }, 'worker', 'bytes'],
    ['window: a large Blob, never read on the page', webkit, () => blob(2 * MiB), {}, 'worker', 'bytes'],
    ['window: a small body with a large reply', webkit, () => bytes(64), { stableBody: true, largeReply: true }, 'worker', 'bytes'],
    ['window: an empty Blob with a large reply', webkit, () => blob(0), { largeReply: true }, 'worker', 'bytes'],
    ['window: a large body the caller may change is taken at once', webkit, () => bytes(2 * MiB), {}, 'page', null],
    ['window: a small Blob', webkit, () => blob(64), {}, 'page', null],
  ] as const)('%s', async (_name, transport, make, options, where, form) => {
    overrideTransport(transport);
    const body = make();
    const sent = body instanceof Blob ? new Uint8Array(await body.arrayBuffer()) : body.slice();
    const reply = await invoke('po33_resample', body, { headers: { 'po33-in-rate': '44100' }, ...options });
    expect([...new Uint8Array(reply as ArrayBuffer)]).toEqual([5, 6]);
    if (where === 'page') {
      expect(worker.calls).toEqual([]);
      const init = fetchMock.mock.calls[0][1] as RequestInit;
      // The window's scheme takes bytes, never a Blob.
      expect(init.body instanceof Blob).toBe(false);
      return;
    }
    expect(fetchMock).not.toHaveBeenCalled();
    const [url, headers, wire, send] = worker.calls[0] as [string, Record<string, string>, ArrayBuffer | Blob, string];
    expect(url).toBe(new URL(`${transport.ipcBase}po33_resample`, 'kestrine-app://localhost/').href);
    expect(headers).toMatchObject({ 'po33-in-rate': '44100', 'Kestrine-Invoke-Key': transport.invokeKey });
    // The window's scheme is told the body's size, which WebKit leaves out.
    expect(headers['Kestrine-Body-Length']).toBe(form === 'bytes' ? String(body instanceof Blob ? body.size : body.byteLength) : undefined);
    expect(send).toBe(form);
    // A Blob goes to the worker as it is; bytes in a buffer of their own, handed over.
    if (body instanceof Blob) expect(wire).toBe(body);
    else expect(same(new Uint8Array(wire as ArrayBuffer), sent)).toBe(true);
  });

  it('posts from the page, with the bytes, where the worker cannot start', async () => {
    overrideTransport(webkit);
    worker.usable = false;
    const body = blob(2 * MiB);
    await invoke('po33_resample', body, { stableBody: true });
    const init = fetchMock.mock.calls[0][1] as RequestInit;
    expect(init.body instanceof ArrayBuffer).toBe(true);
    expect((init.body as ArrayBuffer).byteLength).toBe(2 * MiB);
  });
});

describe('the body worker', () => {
  const fetchMock = vi.fn();
  const posted: BodyReply[] = [];
  let onmessage: (event: { data: BodyRequest }) => Promise<void>;
  beforeEach(async () => {
    vi.stubGlobal('fetch', fetchMock);
    const scope = { onmessage: null as unknown, postMessage: (m: BodyReply) => posted.push(m) };
    vi.stubGlobal('self', scope);
    vi.resetModules();
    await import('./bodyWorker');
    onmessage = scope.onmessage as typeof onmessage;
    posted.length = 0;
  });
  afterEach(() => {
    fetchMock.mockReset();
    vi.unstubAllGlobals();
  });

  it.each([
    ['a Blob for the window', () => blob(300), 'bytes', 'ArrayBuffer'],
    ['bytes for the window', () => bytes(300).buffer, 'bytes', 'ArrayBuffer'],
    ['a Blob for loopback', () => blob(300), 'blob', 'Blob'],
    ['bytes for loopback', () => bytes(300).buffer, 'blob', 'Blob'],
  ] as const)('sends %s in the form its transport takes', async (_name, make, send, form) => {
    fetchMock.mockResolvedValue(new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'application/octet-stream' } }));
    await onmessage({ data: { id: 7, url: 'ipc://localhost/x', headers: { 'Kestrine-Invoke-Key': 'k' }, body: make(), send } });
    const init = fetchMock.mock.calls[0][1] as RequestInit;
    expect(init.body?.constructor.name).toBe(form);
    const wire = init.body instanceof Blob ? await init.body.arrayBuffer() : (init.body as ArrayBuffer);
    expect(same(new Uint8Array(wire), bytes(300))).toBe(true);
    expect(init.headers).toEqual({ 'Kestrine-Invoke-Key': 'k' });
    expect(posted).toEqual([{ id: 7, status: 200, type: 'application/octet-stream', reply: new Uint8Array([1, 2, 3]).buffer }]);
  });
});
