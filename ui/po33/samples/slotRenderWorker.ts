// A slot's render, worked out off the page's thread: for a long sound it touches tens of
// megabytes of fresh memory, which on the page's thread holds it up. Same code, same result.
import { renderSlot, type Po33KitSlot, type SlotRender } from './slots';

export interface RenderRequest {
  id: number;
  slot: Po33KitSlot;
}

export type RenderReply = { id: number; render: SlotRender | null } | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage(message: RenderReply, transfer?: Transferable[]): void;
};

scope.onmessage = ({ data: { id, slot } }) => {
  try {
    const render = renderSlot(slot);
    scope.postMessage({ id, render }, render ? [render.audio.buffer as ArrayBuffer] : []);
  } catch (err) {
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
