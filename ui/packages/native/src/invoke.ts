// The one request path to the native side: a POST of the command name with the invoke
// key, JSON arguments or a raw body with the command's own headers; the reply is JSON
// or raw bytes by its content type.
import { commandUrl, detectTransport, type Transport } from './transport';
import { errorFromReply, networkError, replyError, unavailableError } from './errors';
import { SLICE_MS, yieldToPage } from '@kestrine/dsp';
import { bodyWorkerUsable, copyToOwnBuffer, NoBodyWorker, postFromWorker, WORKER_BODY_FROM } from './bodyPost';
import { readReplyBytes } from './replyBytes';

/** A Blob is a raw body too: the loopback transport sends it as it is, with no copy on the page. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array | Blob;

export interface InvokeOptions {
  /** Request headers of the command (used with a raw body, e.g. `po33-takes`). */
  headers?: Record<string, string>;
  /**
   * Sent only once this has resolved; the request is built at once, so the next call of a
   * series that must go one at a time is ready while the one before is on its way. When
   * it rejects nothing is sent and the call rejects with its reason.
   */
  after?: Promise<unknown>;
  /**
   * The caller leaves a raw body's bytes unchanged (and its buffer attached) until the call
   * settles. A large one may then be read after the call returns, in pieces, and posted
   * from a worker; otherwise the body is taken at once, as the call is made.
   */
  stableBody?: boolean;
  /**
   * The reply is large raw bytes: it is read off the page's thread (as a large raw body's
   * is) whatever the size of the body.
   */
  largeReply?: boolean;
  /**
   * A successful reply that the body worker reads in pieces is also posted to this port as it
   * arrives (see `ReplyCopyMessage`), so another worker can work on it meanwhile. A reply read
   * anywhere else sends the port nothing.
   */
  replyCopy?: MessagePort;
}

export interface NativeRequest {
  url: string;
  init: RequestInit & { method: 'POST'; headers: Record<string, string> };
}

export const INVOKE_KEY_HEADER = 'Kestrine-Invoke-Key';
/**
 * A raw body's size, for the window's scheme: WebKit sends its requests without a
 * Content-Length, and the native side reads a body of known size in one piece.
 */
export const BODY_LENGTH_HEADER = 'Kestrine-Body-Length';

/** JSON text from this length up goes over the loopback transport as a Blob. */
export const BLOB_TEXT_FROM = 64 * 1024;

let transportOverride: Transport | null | undefined;
let detected: Transport | null | undefined;

/** The transport in use; detected once from the bootstrap. */
export function currentTransport(): Transport | null {
  if (transportOverride !== undefined) return transportOverride;
  if (detected === undefined) detected = detectTransport();
  return detected;
}

/** Replaces the detected transport (tests, tools); `undefined` detects again. */
export function overrideTransport(transport: Transport | null | undefined): void {
  transportOverride = transport;
  detected = undefined;
}

/**
 * How a raw body goes on the wire. The window's scheme gets a Blob's bytes: with a Blob body,
 * WebKitGTK (2.50) crashes the program in webkit_uri_scheme_request_get_http_body. Ends when a
 * WebKitGTK release reads Blob bodies of custom-scheme requests.
 */
const wireForm = (transport: Transport): 'blob' | 'bytes' => (transport.kind === 'loopback' ? 'blob' : 'bytes');

const isBlob = (args: unknown): args is Blob => typeof Blob !== 'undefined' && args instanceof Blob;

function isRaw(args: InvokeArgs | undefined): args is ArrayBuffer | Uint8Array | Blob {
  return args instanceof ArrayBuffer || args instanceof Uint8Array || isBlob(args);
}

/** Builds the request for a command; pure, so the wire form can be checked directly. */
export function buildRequest(transport: Transport, command: string, args?: InvokeArgs, options: InvokeOptions = {}): NativeRequest {
  const headers: Record<string, string> = {};
  let body: BodyInit;
  // Chromium uploads a Blob several times faster than the same bytes as a typed array or
  // a long string, so the loopback transport sends big bodies as one (ends when a Chromium
  // release uploads typed arrays as fast: sending them as they are saves the Blob); the
  // window's own scheme gets plain bytes and text (see wireForm).
  const asBlob = wireForm(transport) === 'blob';
  if (isRaw(args)) {
    for (const [name, value] of Object.entries(options.headers ?? {})) headers[name] = value;
    headers['Content-Type'] = 'application/octet-stream';
    // A view into a larger buffer must send only its own bytes (a Blob copies just those).
    if (isBlob(args)) body = args;
    else if (asBlob) body = new Blob([args as ArrayBuffer | Uint8Array<ArrayBuffer>]);
    else body = args instanceof Uint8Array ? args.slice() : args;
    if (!asBlob) headers[BODY_LENGTH_HEADER] = String(isBlob(args) ? args.size : args.byteLength);
  } else {
    for (const [name, value] of Object.entries(options.headers ?? {})) headers[name] = value;
    headers['Content-Type'] = 'application/json';
    const text = JSON.stringify(args ?? {});
    body = asBlob && text.length >= BLOB_TEXT_FROM ? new Blob([text]) : text;
  }
  // Set last so a caller's header can never replace the key.
  headers[INVOKE_KEY_HEADER] = transport.invokeKey;
  return {
    url: commandUrl(transport, command),
    init: { method: 'POST', headers, body, credentials: 'same-origin', cache: 'no-store' },
  };
}

const rawReplyHeaders = new WeakMap<ArrayBuffer, Record<string, string>>();

/**
 * The headers a raw reply came with (names lower-case), for a buffer the page's own request
 * read; undefined for any other buffer.
 */
export function replyHeaders(reply: ArrayBufferLike): Readonly<Record<string, string>> | undefined {
  return rawReplyHeaders.get(reply as ArrayBuffer);
}

/** Reads a 200 reply: raw bytes for application/octet-stream, JSON otherwise (empty = null). */
export async function readReply(command: string, response: Response): Promise<unknown> {
  const type = (response.headers.get('Content-Type') ?? '').toLowerCase();
  try {
    if (type.startsWith('application/octet-stream')) {
      const bytes = await readBytes(response);
      rawReplyHeaders.set(bytes, Object.fromEntries(response.headers));
      return bytes;
    }
    const text = await response.text();
    return text.length === 0 ? null : JSON.parse(text);
  } catch (err) {
    throw replyError(command, err);
  }
}

/**
 * The reply's bytes. A large one is gathered as its pieces arrive, each in its own task:
 * reading it whole touches all of a fresh buffer at once and holds up the page.
 */
function readBytes(response: Response): Promise<ArrayBuffer> {
  let since = performance.now();
  return readReplyBytes(response, async () => {
    // Pieces already here come back as microtasks, all in one task unless the page is given a turn.
    if (performance.now() - since >= SLICE_MS) {
      await yieldToPage();
      since = performance.now();
    }
  });
}

/** A reply the worker read, as `invoke` answers it. */
function workerReply(command: string, status: number, type: string, reply: ArrayBuffer): unknown {
  if (status !== 200) throw errorFromReply(command, status, new TextDecoder().decode(reply));
  if (type.toLowerCase().startsWith('application/octet-stream')) return reply;
  try {
    const text = new TextDecoder().decode(reply);
    return text.length === 0 ? null : JSON.parse(text);
  } catch (err) {
    throw replyError(command, err);
  }
}

/** A large raw body posted from the worker; undefined when there is none. */
async function invokeFromWorker(transport: Transport, command: string, raw: Uint8Array | Blob, options: InvokeOptions | undefined): Promise<{ value: unknown } | undefined> {
  // The wire form (URL, headers, the key set last) is the page's own; only the body differs.
  const { url, init } = buildRequest(transport, command, new Uint8Array(0), options);
  if (BODY_LENGTH_HEADER in init.headers) init.headers[BODY_LENGTH_HEADER] = String(isBlob(raw) ? raw.size : raw.byteLength);
  const body = isBlob(raw) ? raw : await copyToOwnBuffer(raw);
  if (options?.after) await options.after;
  let answer;
  try {
    answer = await postFromWorker(new URL(url, location.href).href, init.headers as Record<string, string>, body, wireForm(transport), options?.replyCopy);
  } catch (err) {
    if (err instanceof NoBodyWorker) return undefined;
    throw err;
  }
  if ('error' in answer) throw networkError(command, new Error(answer.error));
  return { value: workerReply(command, answer.status, answer.type, answer.reply) };
}

/**
 * Calls a native command. Resolves with its JSON value or, for a raw reply, an
 * ArrayBuffer; rejects with an `InvokeError` (kind "command" carries the error value).
 */
export async function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const transport = currentTransport();
  if (!transport) throw unavailableError(command);
  const size = isBlob(args) ? args.size : isRaw(args) ? args.byteLength : 0;
  // A Blob never changes, so it is as good as a stable body.
  const offPage = size >= WORKER_BODY_FROM || options?.largeReply === true;
  if ((options?.stableBody || isBlob(args)) && isRaw(args) && offPage && bodyWorkerUsable()) {
    const done = await invokeFromWorker(transport, command, args instanceof ArrayBuffer ? new Uint8Array(args) : args, options);
    if (done) return done.value as T;
  }
  if (isBlob(args) && wireForm(transport) === 'bytes') args = await args.arrayBuffer();
  const { url, init } = buildRequest(transport, command, args, options);
  if (options?.after) await options.after;
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (err) {
    throw networkError(command, err);
  }
  if (response.status !== 200) {
    let text = '';
    try {
      text = await response.text();
    } catch {
      // The status alone still classifies the failure.
    }
    throw errorFromReply(command, response.status, text);
  }
  return (await readReply(command, response)) as T;
}

/** A raw body with request headers; the reply must be raw bytes. */
export async function invokeRaw(command: string, body: ArrayBuffer | Uint8Array, headers: Record<string, string> = {}): Promise<ArrayBuffer> {
  const reply = await invoke<unknown>(command, body, { headers });
  if (!(reply instanceof ArrayBuffer)) {
    throw replyError(command, new Error('expected raw bytes, got JSON'));
  }
  return reply;
}
