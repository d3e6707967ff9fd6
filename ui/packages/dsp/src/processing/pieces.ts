// Work over long sample arrays in pieces, giving the page's thread back between them, so a
// long sound's copy or mix never holds up a frame.

/** Elements per piece: well under a millisecond of copying or mixing. */
export const PIECE_LENGTH = 65_536;

/** The page gets its thread back once a run of pieces has taken this long (a third of a frame). */
export const SLICE_MS = 6;

const clock = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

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

/** Calls `work` for each [start, end) of [0, length), yielding whenever a run of pieces has taken a few ms. */
export async function inPieces(length: number, work: (start: number, end: number) => void, piece = PIECE_LENGTH): Promise<void> {
  let since = clock();
  for (let start = 0; start < length; start += piece) {
    if (start > 0 && clock() - since >= SLICE_MS) {
      await yieldToPage();
      since = clock();
    }
    work(start, Math.min(length, start + piece));
  }
}

/** A copy of `source` in its own buffer, the same as `source.slice()`, made in pieces. */
export async function copyInPieces<T extends Float32Array | Uint8Array>(source: T, piece = PIECE_LENGTH): Promise<T> {
  const out = new (source.constructor as { new (n: number): T })(source.length);
  await inPieces(source.length, (start, end) => out.set(source.subarray(start, end), start), piece);
  return out;
}
