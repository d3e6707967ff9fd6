// Work over long sample arrays in pieces, giving the page's thread back between them, so a
// long sound's copy or mix never holds up a frame.

/** Elements per piece: about a millisecond of copying, far under a frame even on a busy machine. */
export const PIECE_LENGTH = 262_144;

/** A task boundary without the timer clamp that nested setTimeout calls get. */
export function yieldToPage(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Calls `work` for each [start, end) of [0, length), yielding between pieces. */
export async function inPieces(length: number, work: (start: number, end: number) => void, piece = PIECE_LENGTH): Promise<void> {
  for (let start = 0; start < length; start += piece) {
    if (start > 0) await yieldToPage();
    work(start, Math.min(length, start + piece));
  }
}

/** A copy of `source` in its own buffer, the same as `source.slice()`, made in pieces. */
export async function copyInPieces<T extends Float32Array | Uint8Array>(source: T, piece = PIECE_LENGTH): Promise<T> {
  const out = new (source.constructor as { new (n: number): T })(source.length);
  await inPieces(source.length, (start, end) => out.set(source.subarray(start, end), start), piece);
  return out;
}
