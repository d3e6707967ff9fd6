// The shell's HTTP client plugin behind the shape of `fetch`: the page's requests to the
// maker's services go through it inside the shell, where the native side checks every
// address (redirect hops included) against the granted scope. Bodies travel raw, or
// stream straight into a file (`httpDownload`).
import { invoke } from '../invoke';

interface SentResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

// Statuses whose Response may not carry a body.
const NULL_BODY = new Set([101, 204, 205, 304]);

async function bodyBytes(body: BodyInit | null | undefined): Promise<Uint8Array> {
  if (body === null || body === undefined) return new Uint8Array(0);
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (body instanceof Uint8Array) return body;
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof URLSearchParams) return new TextEncoder().encode(body.toString());
  if (typeof Blob !== 'undefined' && body instanceof Blob) return new Uint8Array(await body.arrayBuffer());
  throw new TypeError('this body type cannot be sent through the HTTP plugin');
}

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

/** `fetch` over "plugin:http": resolves once the whole body has arrived. */
export async function httpFetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? null;
  if (signal?.aborted) throw abortError();
  const headers: [string, string][] = [];
  new Headers(init.headers).forEach((value, name) => headers.push([name, value]));
  const body = await bodyBytes(init.body);
  const request = { method: (init.method ?? 'GET').toUpperCase(), url: String(input), headers };
  const rid = await invoke<number>('plugin:http|fetch', body, {
    headers: { 'http-request': encodeURIComponent(JSON.stringify(request)) },
  });
  let done = false;
  const cancel = () => {
    if (!done) void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  };
  signal?.addEventListener('abort', cancel, { once: true });
  try {
    const sent = invoke<SentResponse>('plugin:http|fetch_send', { rid });
    const response = await (signal ? Promise.race([sent, aborted(signal)]) : sent);
    const read = invoke<ArrayBuffer>('plugin:http|fetch_read_body', { rid: response.rid });
    const bytes = await (signal ? Promise.race([read, aborted(signal)]) : read);
    done = true;
    const out = new Response(NULL_BODY.has(response.status) ? null : bytes, {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
    Object.defineProperty(out, 'url', { value: response.url });
    return out;
  } finally {
    done = true;
    signal?.removeEventListener('abort', cancel);
  }
}

function aborted(signal: AbortSignal): Promise<never> {
  return new Promise((_, reject) => {
    if (signal.aborted) reject(abortError());
    signal.addEventListener('abort', () => reject(abortError()), { once: true });
  });
}

export interface HttpDownloadResult {
  status: number;
  /** Bytes written; 0 when the status was not 2xx. */
  size: number;
  /** The body's SHA-256, 64 lower-case hexadecimal digits; empty when the status was not 2xx. */
  sha256: string;
  /** Whether the file now holds the body (false after another status or a digest mismatch). */
  saved: boolean;
}

export interface HttpDownloadLimits {
  /** The body is refused, and nothing kept, once it passes this many bytes. */
  size?: number;
  /** 64 hexadecimal digits: the file is kept only when the body has this digest. */
  sha256?: string;
}

/**
 * GET `url` with the shell streaming the body into `path` (a temporary file beside it until
 * the body is whole), hashing it as it arrives. A status other than 2xx writes nothing.
 */
export async function httpDownload(url: string, path: string, limits: HttpDownloadLimits = {}): Promise<HttpDownloadResult> {
  const request = { method: 'GET', url, headers: [] };
  const rid = await invoke<number>('plugin:http|fetch', new Uint8Array(0), {
    headers: { 'http-request': encodeURIComponent(JSON.stringify(request)) },
  });
  const response = await invoke<SentResponse>('plugin:http|fetch_send', { rid });
  if (response.status < 200 || response.status >= 300) {
    await invoke('plugin:http|fetch_cancel', { rid: response.rid }).catch(() => undefined);
    return { status: response.status, size: 0, sha256: '', saved: false };
  }
  const saved = await invoke<Omit<HttpDownloadResult, 'status'>>('plugin:http|fetch_download', {
    rid: response.rid, path, size: limits.size ?? null, sha256: limits.sha256 ?? null,
  });
  return { status: response.status, ...saved };
}
