// Large raw bodies go through a worker on either transport (see bodyWorker.ts); the page only
// copies the caller's bytes into a buffer it can hand over, a piece per few ms.
import { copyInPieces } from '@kestrine/dsp';
import type { BodyReply, BodyRequest } from './bodyWorker';

/** Raw bodies from this size up are posted from the worker. */
export const WORKER_BODY_FROM = 1 << 20;

const PIECE = 1 << 18;

/** The worker could not be started: the caller posts from the page instead. */
export class NoBodyWorker extends Error {}

let worker: Worker | null = null;
let broken = typeof Worker === 'undefined';
let ids = 0;
const pending = new Map<number, { resolve: (r: BodyReply) => void; reject: (e: Error) => void }>();

function startWorker(): Worker | null {
  if (worker) return worker;
  let w: Worker;
  try {
    w = new Worker(new URL('./bodyWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    broken = true;
    return null;
  }
  w.onmessage = ({ data }: MessageEvent<BodyReply>) => {
    const call = pending.get(data.id);
    pending.delete(data.id);
    call?.resolve(data);
  };
  // Only a worker that never started reports here (its handler catches everything else).
  w.onerror = (event) => {
    event.preventDefault();
    broken = true;
    worker = null;
    w.terminate();
    for (const call of pending.values()) call.reject(new NoBodyWorker('the body worker did not start'));
    pending.clear();
  };
  worker = w;
  return w;
}

export const bodyWorkerUsable = (): boolean => !broken;

/** The bytes in a buffer of their own, copied a piece at a time with the page given back between runs. */
export async function copyToOwnBuffer(bytes: Uint8Array): Promise<ArrayBuffer> {
  return (await copyInPieces(bytes, PIECE)).buffer as ArrayBuffer;
}

/**
 * POSTs `body` (a buffer is handed over: detached afterwards) from the worker; rejects with
 * NoBodyWorker when it can't start. `replyCopy` (see `InvokeOptions.replyCopy`) is handed over too.
 */
export function postFromWorker(
  url: string, headers: Record<string, string>, body: ArrayBuffer | Blob, send: BodyRequest['send'], replyCopy?: MessagePort,
): Promise<BodyReply> {
  const w = broken ? null : startWorker();
  if (!w) return Promise.reject(new NoBodyWorker('no body worker here'));
  const id = ++ids;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const request: BodyRequest = replyCopy ? { id, url, headers, body, send, replyCopy } : { id, url, headers, body, send };
    w.postMessage(request, [...(body instanceof ArrayBuffer ? [body] : []), ...(replyCopy ? [replyCopy] : [])]);
  });
}
