import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectTransport, isDesktopShell, type Transport } from './transport';
import { BLOB_TEXT_FROM, buildRequest, invoke, invokeRaw, overrideTransport, replyHeaders } from './invoke';
import { transferOutput } from './plugins/transferOutput';
import { copyToOwnBuffer } from './bodyPost';
import { readReplyBytes, replyCopier, type ReplyCopyMessage } from './replyBytes';
import { InvokeError, errorFromReply } from './errors';
import { app } from './plugins/app';
import { dialog } from './plugins/dialog';
import { opener } from './plugins/opener';
import { fs } from './plugins/fs';
import { httpDownload } from './plugins/http';
import { dispatchNativeEvent, installDispatch, listen, resetEvents } from './events';

const loopback: Transport = { kind: 'loopback', invokeKey: 'k'.repeat(20), ipcBase: '/ipc/', eventsUrl: '/events', platform: 'linux' };
const webkit: Transport = { kind: 'webkit', invokeKey: 'w'.repeat(20), ipcBase: 'ipc://localhost/', eventsUrl: null, platform: 'linux' };

/** The bytes a request body puts on the wire, whichever form it takes. */
async function bodyBytes(body: unknown): Promise<Uint8Array> {
  if (body instanceof Blob) return new Uint8Array(await body.arrayBuffer());
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  return new Uint8Array(body as Uint8Array);
}

describe('detectTransport', () => {
  const cases: Array<[string, unknown, Transport | null]> = [
    ['no marker: browser mode', {}, null],
    ['marker not an object', { __KESTRINE__: 'yes' }, null],
    ['loopback as the shell writes it',
      { __KESTRINE__: { transport: 'loopback', invokeKey: 'k'.repeat(20), ipcBase: '/ipc/', eventsUrl: '/events', platform: 'linux' } },
      loopback],
    ['webkit without an events URL',
      { __KESTRINE__: { transport: 'webkit', invokeKey: 'w'.repeat(20), ipcBase: 'ipc://localhost/', platform: 'linux' } },
      webkit],
    ['missing base and platform take the defaults',
      { __KESTRINE__: { transport: 'loopback', invokeKey: 'abc' } },
      { kind: 'loopback', invokeKey: 'abc', ipcBase: '/ipc/', eventsUrl: '/events', platform: 'web' }],
    ['base without a trailing slash gets one',
      { __KESTRINE__: { transport: 'webkit', invokeKey: 'abc', ipcBase: 'ipc://localhost' } },
      { kind: 'webkit', invokeKey: 'abc', ipcBase: 'ipc://localhost/', eventsUrl: null, platform: 'web' }],
    ['test origins by role; values that are not text are left out',
      { __KESTRINE__: { transport: 'loopback', invokeKey: 'abc', origins: { usage: 'http://127.0.0.1:9', site: 7 } } },
      { kind: 'loopback', invokeKey: 'abc', ipcBase: '/ipc/', eventsUrl: '/events', platform: 'web', origins: { usage: 'http://127.0.0.1:9' } }],
    ['unknown transport', { __KESTRINE__: { transport: 'carrier-pigeon', invokeKey: 'abc' } }, null],
    ['empty key', { __KESTRINE__: { transport: 'loopback', invokeKey: '' } }, null],
    ['key of the wrong type', { __KESTRINE__: { transport: 'loopback', invokeKey: 42 } }, null],
  ];
  it.each(cases)('%s', (_name, scope, expected) => {
    expect(detectTransport(scope)).toEqual(expected);
  });

  it('counts any marker object as inside the shell', () => {
    expect(isDesktopShell({ __KESTRINE__: {} })).toBe(true);
    expect(isDesktopShell({})).toBe(false);
  });
});

describe('buildRequest', () => {
  it.each([
    ['bare command', 'po32_render_kit', '/ipc/po32_render_kit'],
    ['plugin command is percent-encoded', 'plugin:app|version', '/ipc/plugin%3Aapp%7Cversion'],
    ['library plugin', 'plugin:fenwright-library|stage_bytes', '/ipc/plugin%3Afenwright-library%7Cstage_bytes'],
  ])('%s', (_name, command, url) => {
    expect(buildRequest(loopback, command).url).toBe(url);
  });

  it('uses the webkit scheme base', () => {
    expect(buildRequest(webkit, 'plugin:app|name').url).toBe('ipc://localhost/plugin%3Aapp%7Cname');
  });

  it('sends JSON arguments with the key', () => {
    const { init } = buildRequest(loopback, 'tray_update_lang', { lang: 'fr' });
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': loopback.invokeKey });
    expect(init.body).toBe('{"lang":"fr"}');
  });

  it('sends an empty object when there are no arguments', () => {
    expect(buildRequest(loopback, 'plugin:app|version').init.body).toBe('{}');
  });

  it.each([
    ['loopback', loopback, {}],
    // WebKit sends no Content-Length to a custom scheme: the body's size goes with it.
    ['webkit', webkit, { 'Kestrine-Body-Length': '3' }],
  ] as const)('sends a raw body with the command headers, only the view bytes (%s)', async (_name, transport, sized) => {
    const backing = new Uint8Array([9, 1, 2, 3, 9]);
    const view = backing.subarray(1, 4);
    const { init } = buildRequest(transport, 'po33_decode_take', view, { headers: { 'po33-takes': '1,2', 'Kestrine-Body-Length': '99' } });
    expect(init.headers).toEqual({
      'po33-takes': '1,2',
      'Content-Type': 'application/octet-stream',
      ...(transport.kind === 'loopback' && { 'Kestrine-Body-Length': '99' }),
      ...sized,
      'Kestrine-Invoke-Key': transport.invokeKey,
    });
    expect([...(await bodyBytes(init.body))]).toEqual([1, 2, 3]);
    // The bytes were taken when the request was built, not when it is sent.
    view[0] = 42;
    expect([...(await bodyBytes(init.body))]).toEqual([1, 2, 3]);
  });

  it.each([
    ['loopback, short', loopback, 10, 'string'],
    ['loopback, long', loopback, BLOB_TEXT_FROM, 'blob'],
    ['webkit, long', webkit, BLOB_TEXT_FROM, 'string'],
  ] as const)('sends JSON arguments as text or a Blob of the same text (%s)', async (_name, transport, size, form) => {
    const args = { id: 'x', offset: 0, chunk: 'é'.repeat(size) };
    const { init } = buildRequest(transport, 'plugin:fenwright-library|stage_append', args);
    expect(init.headers['Content-Type']).toBe('application/json');
    expect(init.body instanceof Blob ? 'blob' : typeof init.body).toBe(form);
    expect(new TextDecoder().decode(await bodyBytes(init.body))).toBe(JSON.stringify(args));
  });

  it('never lets a caller header replace the key or the content type', () => {
    const { init } = buildRequest(loopback, 'x', new ArrayBuffer(1), {
      headers: { 'Kestrine-Invoke-Key': 'forged', 'Content-Type': 'text/plain' },
    });
    expect(init.headers['Kestrine-Invoke-Key']).toBe(loopback.invokeKey);
    expect(init.headers['Content-Type']).toBe('application/octet-stream');
  });
});

describe('errorFromReply', () => {
  const cases: Array<[string, number, string, Partial<InvokeError> & { code?: string | null }]> = [
    ['JSON string error of an application command', 400, '"Command foo not found"',
      { kind: 'command', status: 400, value: 'Command foo not found', message: 'Command foo not found', code: null }],
    ['PO-33 error object', 400, '{"code":"not-a-backup","detail":"no start packet","take":3}',
      { kind: 'command', value: { code: 'not-a-backup', detail: 'no start packet', take: 3 }, message: 'no start packet', code: 'not-a-backup' }],
    ['library error object', 400, '{"code":"name-taken","message":"the name is taken"}',
      { kind: 'command', message: 'the name is taken', code: 'name-taken' }],
    ['400 with a body that is not JSON keeps the text', 400, 'boom',
      { kind: 'command', value: 'boom', message: 'boom' }],
    ['missing key', 401, '', { kind: 'unauthorized', status: 401, value: null }],
    ['wrong host', 403, '', { kind: 'forbidden', status: 403 }],
    ['body too large', 413, '', { kind: 'too-large', status: 413 }],
    ['anything else', 500, 'oops', { kind: 'http', status: 500, message: 'cmd: unexpected reply status 500' }],
  ];
  it.each(cases)('%s', (_name, status, body, expected) => {
    const err = errorFromReply('cmd', status, body);
    expect(err).toBeInstanceOf(InvokeError);
    expect(err.command).toBe('cmd');
    for (const [k, v] of Object.entries(expected)) expect((err as unknown as Record<string, unknown>)[k]).toEqual(v);
  });
});

describe('invoke over a mocked fetch', () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    vi.stubGlobal('fetch', fetchMock);
    overrideTransport(loopback);
  });
  afterEach(() => {
    fetchMock.mockReset();
    vi.unstubAllGlobals();
    overrideTransport(undefined);
  });

  const reply = (status: number, body: BodyInit | null, type = 'application/json') =>
    new Response(body, { status, headers: { 'Content-Type': type } });

  it('reads the version through the app plugin', async () => {
    fetchMock.mockResolvedValue(reply(200, '"1.4.2"'));
    await expect(app.getVersion()).resolves.toBe('1.4.2');
    expect(fetchMock).toHaveBeenCalledWith('/ipc/plugin%3Aapp%7Cversion', expect.objectContaining({ method: 'POST' }));
  });

  it.each([
    ['JSON object', reply(200, '{"a":1}'), { a: 1 }],
    ['empty JSON reply is null', reply(200, ''), null],
  ])('decodes a %s', async (_n, response, value) => {
    fetchMock.mockResolvedValue(response);
    await expect(invoke('x')).resolves.toEqual(value);
  });

  it('returns raw bytes for an octet-stream reply', async () => {
    fetchMock.mockResolvedValue(reply(200, new Uint8Array([1, 2, 255]), 'application/octet-stream'));
    const bytes = await invokeRaw('echo', new Uint8Array([1]));
    expect([...new Uint8Array(bytes)]).toEqual([1, 2, 255]);
  });

  it('keeps a raw reply\'s headers with its bytes, so the window can play a kept render by its token', async () => {
    overrideTransport(webkit);
    fetchMock.mockResolvedValue(new Response(new Uint8Array(8), { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'Transfer-Output-Token': 'r3' } }));
    const bytes = await invoke<ArrayBuffer>('po32_render_kit', {});
    expect(replyHeaders(bytes)?.['transfer-output-token']).toBe('r3');
    expect(replyHeaders(new ArrayBuffer(8))).toBeUndefined();
  });

  it('sends samples for the transfers\' output as a raw body with their rate', async () => {
    overrideTransport(webkit);
    fetchMock.mockResolvedValue(reply(200, '{"id":1,"duration":0.5}'));
    const all = new Float32Array([9, 0.25, -0.5]);
    await expect(transferOutput.playSamples(all.subarray(1), 48000)).resolves.toEqual({ id: 1, duration: 0.5 });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('ipc://localhost/plugin%3Atransfer-output%7Cplay');
    expect(init.headers['transfer-output-rate']).toBe('48000');
    expect([...new Float32Array((await bodyBytes(init.body)).slice().buffer)]).toEqual([0.25, -0.5]);
  });

  it.each([
    ['its whole length', 0, null],
    ['a piece short', -1, 'the reply ended at'],
    ['a piece long', 1, 'longer than its'],
  ])('gathers a large raw reply of known length piece by piece: %s', async (_n, extraPieces, error) => {
    const piece = 1 << 18;
    const pieces = Array.from({ length: 8 + extraPieces }, (_, k) => new Uint8Array(piece).fill(k + 1));
    const body = new ReadableStream<Uint8Array>({
      pull(c) {
        const next = pieces.shift();
        if (next) c.enqueue(next);
        else c.close();
      },
    });
    fetchMock.mockResolvedValue(new Response(body, { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': String(8 * piece) } }));
    const call = invokeRaw('plugin:fs|read_file', new Uint8Array([1]));
    if (error) {
      await expect(call).rejects.toMatchObject({ kind: 'reply', message: expect.stringContaining(error) });
      return;
    }
    const bytes = new Uint8Array(await call);
    expect(bytes.length).toBe(8 * piece);
    expect([bytes[0], bytes[piece - 1], bytes[piece], bytes[8 * piece - 1]]).toEqual([1, 1, 2, 8]);
  });

  it.each([
    ['a whole reply', 0, 1 << 18, [true]],
    ['a reply that ends a piece short', -1, 1 << 18, [false]],
    ['a reply too small to read in pieces', 0, 64, []],
  ] as const)('copies a reply read in pieces to a port as it comes: %s', async (_n, extraPieces, piece, ends) => {
    // Pieces of their own buffer are handed over; a piece that is a view into a larger one is copied.
    const shared = new Uint8Array(2 * piece);
    const pieces = Array.from({ length: 4 + extraPieces }, (_, k) => {
      const p = k === 1 ? shared.subarray(piece, 2 * piece) : new Uint8Array(piece);
      return p.fill(k + 1);
    });
    const sent = [...pieces];
    const body = new ReadableStream<Uint8Array>({
      pull(c) {
        const next = sent.shift();
        if (next) c.enqueue(next);
        else c.close();
      },
    });
    const response = new Response(body, { headers: { 'Content-Length': String(4 * piece), 'Po33-Peak': '0.5' } });
    const { port1, port2 } = new MessageChannel();
    const got: ReplyCopyMessage[] = [];
    port2.onmessage = ({ data }) => got.push(data);
    const copier = replyCopier(port1);
    let whole = true;
    try {
      await readReplyBytes(response, undefined, copier.afterPiece);
    } catch {
      whole = false;
    }
    copier.end(whole);
    await new Promise((resolve) => setTimeout(resolve, 20));
    port2.close();
    expect(got.filter((m) => 'done' in m).map((m) => (m as { done: boolean }).done)).toEqual(ends);
    if (!ends.length) {
      expect(got).toEqual([]);
      return;
    }
    expect(got[0]).toMatchObject({ length: 4 * piece, headers: { 'po33-peak': '0.5' } });
    const copied = got.flatMap((m) => ('piece' in m ? [Array.from(new Set(m.piece))] : []));
    expect(copied).toEqual(Array.from({ length: 4 + extraPieces }, (_, k) => [k + 1]));
    expect(pieces.map((p) => p.byteLength)).toEqual(pieces.map((_, k) => (k === 1 ? piece : 0)));
  });

  it.each([
    ['loopback sends the Blob itself', loopback, true],
    ['the window\'s scheme gets its bytes', webkit, false],
  ] as const)('takes a Blob as a raw body: %s', async (_n, transport, same) => {
    overrideTransport(transport);
    fetchMock.mockResolvedValue(reply(200, new Uint8Array([7]), 'application/octet-stream'));
    const blob = new Blob([new Uint8Array([1, 2, 3])]);
    await invoke('po33_resample', blob, { headers: { 'po33-in-rate': '44100' } });
    const init = fetchMock.mock.calls[0][1] as RequestInit & { headers: Record<string, string> };
    expect(init.headers).toMatchObject({ 'po33-in-rate': '44100', 'Content-Type': 'application/octet-stream' });
    expect(init.body === blob).toBe(same);
    expect([...(await bodyBytes(init.body))]).toEqual([1, 2, 3]);
  });

  it('copies a body into a buffer of its own, a piece at a time, the same bytes', async () => {
    const big = new Uint8Array(1_300_003).map((_, i) => i * 7);
    const view = big.subarray(5, 1_200_005);
    const own = new Uint8Array(await copyToOwnBuffer(view));
    expect(own.byteLength).toBe(view.length);
    expect(own.every((v, i) => v === view[i])).toBe(true);
  });

  it('refuses a JSON reply where raw bytes were expected', async () => {
    fetchMock.mockResolvedValue(reply(200, '{}'));
    await expect(invokeRaw('echo', new Uint8Array([1]))).rejects.toMatchObject({ kind: 'reply' });
  });

  it('rejects with the command error value', async () => {
    fetchMock.mockResolvedValue(reply(400, '{"code":"locked","message":"library is locked"}'));
    await expect(invoke('plugin:fenwright-library|status')).rejects.toMatchObject({
      kind: 'command', code: 'locked', message: 'library is locked', command: 'plugin:fenwright-library|status',
    });
  });

  it('reports a malformed 200 JSON reply', async () => {
    fetchMock.mockResolvedValue(reply(200, '{oops'));
    await expect(invoke('x')).rejects.toMatchObject({ kind: 'reply' });
  });

  it('reports a failed request as a network error', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(invoke('x')).rejects.toMatchObject({ kind: 'network' });
  });

  it.each([
    ['folder dialog', () => dialog.open({ directory: true, title: 'Choose Export Folder' }), 'plugin:dialog|open',
      { options: { directory: true, title: 'Choose Export Folder' } }],
    ['opener', () => opener.openUrl('https://fenwright.com/terms'), 'plugin:opener|open_url', { url: 'https://fenwright.com/terms' }],
    ['remove relative to a folder', () => fs.remove('a.wav', { baseDir: 7 }), 'plugin:fs|remove', { path: 'a.wav', options: { baseDir: 7 } }],
  ])('sends the %s arguments the native plugin reads', async (_n, call, command, args) => {
    fetchMock.mockResolvedValue(reply(200, 'null'));
    await call();
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`/ipc/${encodeURIComponent(command)}`);
    expect(JSON.parse(init.body)).toEqual(args);
  });

  it('writes a whole file as a raw body, path and options in headers', async () => {
    fetchMock.mockResolvedValue(reply(200, 'null'));
    await fs.writeFile('/tmp/a b/é.wav', new Uint8Array([7, 8]), { createNew: true });
    const [, init] = fetchMock.mock.calls[0];
    expect(init.headers.path).toBe(encodeURIComponent('/tmp/a b/é.wav'));
    expect(JSON.parse(decodeURIComponent(init.headers.options))).toEqual({ createNew: true });
    expect(init.headers['Content-Type']).toBe('application/octet-stream');
    expect([...(await bodyBytes(init.body))]).toEqual([7, 8]);
  });

  it('builds a request at once but sends it only after the call it follows, and never after a failed one', async () => {
    fetchMock.mockImplementation(async () => reply(200, '1'));
    let release!: () => void;
    const before = new Promise((resolve) => { release = () => resolve(1); });
    const args = { id: 'u', offset: 1, chunk: 'AAAA' };
    const next = invoke('plugin:fenwright-library|stage_append', args, { after: before });
    // The body is taken now: a later change to the arguments does not reach the wire.
    args.offset = 99;
    await Promise.resolve();
    expect(fetchMock).not.toHaveBeenCalled();
    release();
    await expect(next).resolves.toBe(1);
    expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toEqual({ id: 'u', offset: 1, chunk: 'AAAA' });

    fetchMock.mockClear();
    const failed = Promise.reject(new Error('piece 1 failed'));
    await expect(invoke('plugin:fenwright-library|stage_append', args, { after: failed })).rejects.toThrow('piece 1 failed');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    ['a 2xx body streams to the file with its limits', 200, { size: 15, sha256: 'ab'.repeat(32) },
      [['fetch_send', { rid: 4 }], ['fetch_download', { rid: 4, path: '/d/K.deb', size: 15, sha256: 'ab'.repeat(32) }]],
      { status: 200, size: 15, sha256: 'ab'.repeat(32), saved: true }],
    ['no limits are sent as none, not as zero', 200, {},
      [['fetch_send', { rid: 4 }], ['fetch_download', { rid: 4, path: '/d/K.deb', size: null, sha256: null }]],
      { status: 200, size: 15, sha256: 'ab'.repeat(32), saved: true }],
    ['another status is cancelled and writes nothing', 404, { size: 15 },
      [['fetch_send', { rid: 4 }], ['fetch_cancel', { rid: 4 }]],
      { status: 404, size: 0, sha256: '', saved: false }],
  ])('httpDownload: %s', async (_n, status, limits, calls, result) => {
    const answers: Record<string, unknown> = {
      fetch: 4,
      fetch_send: { status, statusText: '', url: 'https://dl.example/K.deb', headers: [], rid: 4 },
      fetch_download: { size: 15, sha256: 'ab'.repeat(32), saved: true },
      fetch_cancel: null,
    };
    fetchMock.mockImplementation(async (url: string) => {
      const command = decodeURIComponent(url).replace('/ipc/plugin:http|', '');
      return reply(200, JSON.stringify(answers[command]));
    });
    await expect(httpDownload('https://dl.example/K.deb', '/d/K.deb', limits)).resolves.toEqual(result);
    const sent = fetchMock.mock.calls.slice(1).map(([url, init]) =>
      [decodeURIComponent(url).replace('/ipc/plugin:http|', ''), JSON.parse(init.body)]);
    expect(sent).toEqual(calls);
  });

  it('fails at once outside the shell without touching the network', async () => {
    overrideTransport(null);
    await expect(invoke('plugin:app|version')).rejects.toMatchObject({ kind: 'unavailable' });
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('events', () => {
  afterEach(() => {
    resetEvents();
    overrideTransport(undefined);
  });

  it('delivers dispatched events to every handler until unlistened, past a throwing one', () => {
    overrideTransport(null);
    const seen: unknown[] = [];
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    listen('newInstance', () => { throw new Error('bad handler'); });
    const off = listen('newInstance', (p) => seen.push(p));
    dispatchNativeEvent('newInstance', { args: ['a'], cwd: '/' });
    dispatchNativeEvent('other', 1);
    off();
    dispatchNativeEvent('newInstance', 2);
    expect(seen).toEqual([{ args: ['a'], cwd: '/' }]);
    expect(spy).toHaveBeenCalledTimes(2); // the throwing handler stays registered
    spy.mockRestore();
  });

  it('installs dispatch on the bootstrap only when the shell left none', () => {
    const scope: { __KESTRINE__?: { dispatch?: unknown } } = { __KESTRINE__: {} };
    installDispatch(scope);
    expect(scope.__KESTRINE__!.dispatch).toBe(dispatchNativeEvent);
    const own = () => {};
    const other = { __KESTRINE__: { dispatch: own } };
    installDispatch(other);
    expect(other.__KESTRINE__.dispatch).toBe(own);
  });

  it('subscribes to the loopback event stream once per event name', () => {
    const added: string[] = [];
    class FakeSource {
      static made: string[] = [];
      constructor(url: string) { FakeSource.made.push(url); }
      addEventListener(name: string, fn: (e: { data: string }) => void) { added.push(name); listeners.set(name, fn); }
      close() {}
    }
    const listeners = new Map<string, (e: { data: string }) => void>();
    vi.stubGlobal('EventSource', FakeSource);
    overrideTransport(loopback);
    const got: unknown[] = [];
    listen('systemTray', (p) => got.push(p));
    listen('systemTray', (p) => got.push(p));
    listeners.get('systemTray')!({ data: '{"message":"quit"}' });
    expect(FakeSource.made).toEqual(['/events']);
    expect(added).toEqual(['systemTray']);
    expect(got).toEqual([{ message: 'quit' }, { message: 'quit' }]);
    vi.unstubAllGlobals();
  });
});
