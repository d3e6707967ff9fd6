// A slot's render, worked out off the page's thread: for a long sound it touches tens of
// megabytes of fresh memory, which on the page's thread holds it up. Same code, same result.
import { renderSlot, type Po33KitSlot, type SlotRender } from './slots';
import { gatherSourceCopy, type GatheredCopy } from './sourceCopy';

export interface RenderRequest {
  id: number;
  slot: Po33KitSlot;
  /** The source's samples were handed over, not copied: they go back with the reply. */
  lent?: boolean;
  /** The copy made ahead of the source's samples (see `CopyRequest`). */
  copy?: number;
  /** What the normalise measures, from the sound at the rate it was read at (see `renderSlot`). */
  sourcePeak?: number;
}

/** Copy the reply that comes to `port` as it arrives: it becomes the source's samples, rendered later. */
export interface CopyRequest {
  copy: number;
  port: MessagePort;
}

export type RenderReply =
  | { id: number; render: SlotRender | null; lent?: Float32Array }
  | { id: number; error: string; lent?: Float32Array }
  /** Sent once on start: from then on samples may be lent. */
  | { id: 0; ready: true };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RenderRequest | CopyRequest>) => void) | null;
  postMessage(message: RenderReply, transfer?: Transferable[]): void;
};

/** Copies being made or made, by their number. */
const copies = new Map<number, GatheredCopy>();

scope.onmessage = async ({ data: request }) => {
  if ('port' in request) {
    // Only the newest copy is kept: the render of an older one has come or does without it.
    copies.clear();
    copies.set(request.copy, gatherSourceCopy(request.port));
    return;
  }
  const { id, slot, lent, copy, sourcePeak } = request;
  const data = lent ? slot.source?.data : undefined;
  const back: Transferable[] = data ? [data.buffer as ArrayBuffer] : [];
  try {
    const made = copy === undefined ? undefined : copies.get(copy);
    if (copy !== undefined) copies.delete(copy);
    // A copy whose length came always ends; one that never began is not waited for.
    const ahead = made?.begun ? await made.whole : null;
    let render = renderSlot(slot, ahead ?? undefined, sourcePeak);
    // A render never shares the source's buffer, but one that did would be sent twice.
    if (render && data && render.audio.buffer === data.buffer) render = { ...render, audio: render.audio.slice() };
    scope.postMessage({ id, render, lent: data }, render ? [...back, render.audio.buffer as ArrayBuffer] : back);
  } catch (err) {
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err), lent: data }, back);
  }
};

scope.postMessage({ id: 0, ready: true });
