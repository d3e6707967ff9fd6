// Posts a large raw body from off the page's thread: building the upload and reading the
// reply each touch every byte in fresh memory, which on the page's thread holds it up for
// hundreds of milliseconds. The body comes in and the reply goes back transferred, not copied.
import { readReplyBytes, replyCopier } from './replyBytes';

export interface BodyRequest {
  id: number;
  url: string;
  headers: Record<string, string>;
  body: ArrayBuffer | Blob;
  /** How the body goes on the wire: as a Blob (loopback) or as its bytes (the window's scheme). */
  send: 'blob' | 'bytes';
  /** A successful reply's pieces go here too as they arrive (see `InvokeOptions.replyCopy`). */
  replyCopy?: MessagePort;
}

export type BodyReply =
  | { id: number; status: number; type: string; reply: ArrayBuffer }
  | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<BodyRequest>) => void) | null;
  postMessage(message: BodyReply, transfer?: Transferable[]): void;
};

/** The body in the form its transport takes; a Blob is read here, never on the page. */
export async function wireBody(body: ArrayBuffer | Blob, send: BodyRequest['send']): Promise<ArrayBuffer | Blob> {
  if (send === 'blob') return body instanceof Blob ? body : new Blob([body]);
  return body instanceof Blob ? body.arrayBuffer() : body;
}

scope.onmessage = async ({ data: { id, url, headers, body, send, replyCopy } }) => {
  const copy = replyCopy && replyCopier(replyCopy);
  try {
    const response = await fetch(url, { method: 'POST', headers, body: await wireBody(body, send), credentials: 'same-origin', cache: 'no-store' });
    const reply = await readReplyBytes(response, undefined, response.status === 200 ? copy?.afterPiece : undefined);
    // The copy ends before the page hears of the reply: a worker the page asks next has all of it.
    copy?.end(true);
    scope.postMessage({ id, status: response.status, type: response.headers.get('Content-Type') ?? '', reply }, [reply]);
  } catch (err) {
    copy?.end(false);
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
