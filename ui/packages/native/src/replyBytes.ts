// A large raw reply of known length, read into one buffer of that size as its pieces arrive:
// read whole, its pieces are gathered and then copied once more into a fresh buffer.

/** Raw replies from this size up are read a piece at a time into one buffer. */
export const STREAMED_REPLY_FROM = 1 << 20;

/**
 * What a reply's copy port receives (see `InvokeOptions.replyCopy`) when the reply is read in
 * pieces: its length and headers (names lower-case), its pieces in order, then whether all
 * of it came. Once `length` has come, `done` always follows; a reply not read in pieces
 * sends nothing.
 */
export type ReplyCopyMessage = { length: number; headers: Record<string, string> } | { piece: Uint8Array } | { done: boolean };

/** Passes each piece of a reply read in pieces on to `port` (handed over when it has a buffer of its own). */
export function replyCopier(port: MessagePort): { afterPiece: AfterPiece; end: (whole: boolean) => void } {
  let begun = false;
  return {
    afterPiece(piece, length, response) {
      if (!begun) port.postMessage({ length, headers: Object.fromEntries(response.headers) } satisfies ReplyCopyMessage);
      begun = true;
      const sent = piece.byteOffset === 0 && piece.byteLength === piece.buffer.byteLength ? piece : piece.slice();
      port.postMessage({ piece: sent } satisfies ReplyCopyMessage, [sent.buffer as ArrayBuffer]);
    },
    end(whole) {
      if (begun) port.postMessage({ done: whole } satisfies ReplyCopyMessage);
      port.close();
    },
  };
}

/** Told of each piece of a reply read in pieces, with the reply's length and response. */
export type AfterPiece = (piece: Uint8Array, length: number, response: Response) => void;

/**
 * The reply's bytes; `beforePiece` runs before each piece is read (the page takes turns there),
 * `afterPiece` with each piece once it is in the reply's buffer (it may take the piece's buffer).
 */
export async function readReplyBytes(
  response: Response, beforePiece?: () => Promise<void> | void, afterPiece?: AfterPiece,
): Promise<ArrayBuffer> {
  const length = Number(response.headers.get('Content-Length'));
  if (!(length >= STREAMED_REPLY_FROM) || !Number.isSafeInteger(length) || !response.body) return response.arrayBuffer();
  const out = new Uint8Array(length);
  const reader = response.body.getReader();
  let at = 0;
  for (;;) {
    await beforePiece?.();
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > length) throw new Error(`the reply is longer than its ${length} bytes`);
    out.set(value, at);
    at += value.length;
    afterPiece?.(value, length, response);
  }
  if (at !== length) throw new Error(`the reply ended at ${at} of its ${length} bytes`);
  return out.buffer;
}
