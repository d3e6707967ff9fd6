// A slot's render, worked out off the page's thread: for a long sound it touches tens of
// megabytes of fresh memory, which on the page's thread holds it up. Same code, same result.
import { renderSlot, type Po33KitSlot, type SlotRender } from './slots';

export interface RenderRequest {
  id: number;
  slot: Po33KitSlot;
  /** The source's samples were handed over, not copied: they go back with the reply. */
  lent?: boolean;
}

export type RenderReply =
  | { id: number; render: SlotRender | null; lent?: Float32Array }
  | { id: number; error: string; lent?: Float32Array }
  /** Sent once on start: from then on samples may be lent. */
  | { id: 0; ready: true };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage(message: RenderReply, transfer?: Transferable[]): void;
};

scope.onmessage = ({ data: { id, slot, lent } }) => {
  const data = lent ? slot.source?.data : undefined;
  const back: Transferable[] = data ? [data.buffer as ArrayBuffer] : [];
  try {
    let render = renderSlot(slot);
    // A render never shares the source's buffer, but one that did would be sent twice.
    if (render && data && render.audio.buffer === data.buffer) render = { ...render, audio: render.audio.slice() };
    scope.postMessage({ id, render, lent: data }, render ? [...back, render.audio.buffer as ArrayBuffer] : back);
  } catch (err) {
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err), lent: data }, back);
  }
};

scope.postMessage({ id: 0, ready: true });
