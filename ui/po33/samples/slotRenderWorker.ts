// A slot's render, worked out off the page's thread: for a long sound it touches tens of
// megabytes of fresh memory, which on the page's thread holds it up. Same code, same result.
import { renderSlot, type Po33KitSlot, type SlotRender } from './slots';

export interface RenderRequest {
  id: number;
  slot: Po33KitSlot;
  /** The source's samples are lent: they go back with the reply. */
  lent?: boolean;
}

/** `source`: the lent samples, handed back. */
export type RenderReply =
  | { id: number; render: SlotRender | null; source?: Float32Array }
  | { id: number; error: string; source?: Float32Array };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage(message: RenderReply, transfer?: Transferable[]): void;
};

scope.onmessage = ({ data: { id, slot, lent } }) => {
  const source = lent ? slot.source?.data : undefined;
  const back = source ? { source } : {};
  const sent = source ? [source.buffer as ArrayBuffer] : [];
  try {
    const render = renderSlot(slot);
    // A render's audio is always its own buffer, never the source's.
    scope.postMessage({ id, render, ...back }, render ? [render.audio.buffer as ArrayBuffer, ...sent] : sent);
  } catch (err) {
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err), ...back }, sent);
  }
};
