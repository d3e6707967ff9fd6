// A large raw reply of known length, read into one buffer of that size as its pieces arrive:
// read whole, its pieces are gathered and then copied once more into a fresh buffer.

/** Raw replies from this size up are read a piece at a time into one buffer. */
export const STREAMED_REPLY_FROM = 1 << 20;

/** The reply's bytes; `beforePiece` runs before each piece is read (the page takes turns there). */
export async function readReplyBytes(response: Response, beforePiece?: () => Promise<void> | void): Promise<ArrayBuffer> {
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
  }
  if (at !== length) throw new Error(`the reply ended at ${at} of its ${length} bytes`);
  return out.buffer;
}
