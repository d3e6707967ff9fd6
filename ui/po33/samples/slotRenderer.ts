// Slot renders whose rate changes run natively, off the page's thread: each source is
// taken to the output rate once and kept while the source lives; a Long Sample's speed
// change is one more native call on the rendered slot.
import { copyInPieces } from '@kestrine/dsp';
import { OUTPUT_RATE, renderSlot, type Po33KitSlot, type SlotRender } from './slots';
import type { RenderReply, RenderRequest } from './slotRenderWorker';

export type Resampler = (samples: Float32Array, inRate: number, outRate: number) => Promise<Float32Array>;

let worker: Worker | null = null;
let noWorker = typeof Worker === 'undefined';
let ids = 0;
const waiting = new Map<number, { resolve: (r: SlotRender | null) => void; reject: (e: Error) => void; slot: Po33KitSlot }>();

function renderWorker(): Worker | null {
  if (noWorker) return null;
  if (worker) return worker;
  let w: Worker;
  try {
    w = new Worker(new URL('./slotRenderWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    // A web view that refuses workers from the page's origin: renders stay on the page.
    noWorker = true;
    return null;
  }
  w.onmessage = ({ data }: MessageEvent<RenderReply>) => {
    const call = waiting.get(data.id);
    waiting.delete(data.id);
    if (!call) return;
    if ('error' in data) call.reject(new Error(data.error));
    else call.resolve(data.render);
  };
  // Only a worker that never started reports here: its renders are made on the page instead.
  w.onerror = (event) => {
    event.preventDefault();
    noWorker = true;
    worker = null;
    w.terminate();
    for (const call of waiting.values()) {
      try {
        call.resolve(renderSlot(call.slot));
      } catch (error) {
        call.reject(error instanceof Error ? error : new Error(String(error)));
      }
    }
    waiting.clear();
  };
  worker = w;
  return w;
}

/** `renderSlot`, run in a worker where there is one; the samples go over as a copy made in pieces. */
export async function renderSlotOffPage(slot: Po33KitSlot): Promise<SlotRender | null> {
  const w = renderWorker();
  if (!w || !slot.source || !slot.source.data.length) return renderSlot(slot);
  const data = await copyInPieces(slot.source.data);
  const sent: Po33KitSlot = { ...slot, source: { ...slot.source, data } };
  const id = ++ids;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, slot });
    w.postMessage({ id, slot: sent } satisfies RenderRequest, [data.buffer as ArrayBuffer]);
  });
}

export function slotRenderer(resample: Resampler): (slot: Po33KitSlot) => Promise<SlotRender | null> {
  // Keyed by the source's samples, so a replaced source drops its entry with it.
  const atOutputRate = new WeakMap<Float32Array, { rate: number; data: Promise<Float32Array> }>();

  const sourceAtOutputRate = (data: Float32Array, rate: number): Promise<Float32Array> => {
    const kept = atOutputRate.get(data);
    if (kept && kept.rate === rate) return kept.data;
    const pending = resample(data, rate, OUTPUT_RATE);
    atOutputRate.set(data, { rate, data: pending });
    // A failed call is not kept: the next render asks again.
    pending.catch(() => {
      if (atOutputRate.get(data)?.data === pending) atOutputRate.delete(data);
    });
    return pending;
  };

  return async (slot) => {
    const source = slot.source;
    if (!source || !source.data.length) return null;
    let atRate = slot;
    if (source.sampleRate !== OUTPUT_RATE) {
      const data = await sourceAtOutputRate(source.data, source.sampleRate);
      const k = OUTPUT_RATE / source.sampleRate;
      atRate = {
        ...slot,
        source: { ...source, sampleRate: OUTPUT_RATE, data },
        slices: slot.slices.map((s) => ({ start: Math.round(s.start * k), end: Math.round(s.end * k) })),
      };
    }
    const factor = slot.longSample.enabled ? 2 ** (slot.longSample.semitones / 12) : 1;
    const plain = await renderSlotOffPage({ ...atRate, longSample: { ...atRate.longSample, enabled: false } });
    if (!plain || factor === 1) return plain;
    const audio = await resample(plain.audio, factor * OUTPUT_RATE, OUTPUT_RATE);
    return { ...plain, audio, seconds: audio.length / OUTPUT_RATE };
  };
}
