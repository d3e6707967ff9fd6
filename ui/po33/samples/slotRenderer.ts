// Slot renders whose rate changes run natively, off the page's thread: each source is
// taken to the output rate once and kept while the source lives; a Long Sample's speed
// change is one more native call on the rendered slot.
import { copyInPieces } from '@kestrine/dsp';
import { peakOf } from '@kestrine/dsp';
import { editedPeak, OUTPUT_RATE, playsWholeSource, renderSlot, type Po33KitSlot, type SlotRender } from './slots';
import type { CopyRequest, RenderReply, RenderRequest } from './slotRenderWorker';

export type Resampler = (samples: Float32Array, inRate: number, outRate: number) => Promise<Float32Array>;

interface Waiting {
  resolve: (r: { render: SlotRender | null; lent?: Float32Array }) => void;
  reject: (e: Error) => void;
  slot: Po33KitSlot;
  sourcePeak?: number;
}

let worker: Worker | null = null;
/** The worker has said it runs: samples handed to it now come back. */
let workerReady = false;
let noWorker = typeof Worker === 'undefined';
let ids = 0;
const waiting = new Map<number, Waiting>();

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
    if ('ready' in data) {
      workerReady = true;
      return;
    }
    const call = waiting.get(data.id);
    waiting.delete(data.id);
    if (!call) return;
    if ('error' in data) {
      const error = new Error(data.error) as Error & { lent?: Float32Array };
      if (data.lent) error.lent = data.lent;
      call.reject(error);
    } else {
      call.resolve(data.lent ? { render: data.render, lent: data.lent } : { render: data.render });
    }
  };
  // Only a worker that never started reports here: its renders are made on the page instead.
  w.onerror = (event) => {
    event.preventDefault();
    noWorker = true;
    worker = null;
    w.terminate();
    for (const call of waiting.values()) {
      try {
        call.resolve({ render: renderSlot(call.slot, undefined, call.sourcePeak) });
      } catch (error) {
        call.reject(error instanceof Error ? error : new Error(String(error)));
      }
    }
    waiting.clear();
  };
  worker = w;
  return w;
}

function post(w: Worker, slot: Po33KitSlot, sent: Po33KitSlot, lent: boolean, copy?: number, sourcePeak?: number) {
  const id = ++ids;
  return new Promise<{ render: SlotRender | null; lent?: Float32Array }>((resolve, reject) => {
    waiting.set(id, { resolve, reject, slot, sourcePeak });
    const request: RenderRequest = {
      id, slot: sent, ...(lent && { lent }), ...(lent && copy !== undefined && { copy }), ...(sourcePeak !== undefined && { sourcePeak }),
    };
    w.postMessage(request, [sent.source!.data.buffer as ArrayBuffer]);
  });
}

/** Peaks of whole sources, by their samples: told when they were read, or measured once. */
const sourcePeaks = new WeakMap<Float32Array, number>();

/** `peak` is the largest magnitude of `samples` (the reader that made them worked it out). */
export function offerSourcePeak(samples: Float32Array, peak: number): void {
  if (Number.isFinite(peak) && peak >= 0) sourcePeaks.set(samples, peak);
}

/** The slot's `editedPeak`; a slot that plays its whole source without fades needs no pass over it once known. */
function normalisePeak(slot: Po33KitSlot): number {
  const data = slot.source!.data;
  if (!playsWholeSource(slot)) return editedPeak(slot);
  let peak = sourcePeaks.get(data);
  if (peak === undefined) {
    peak = peakOf(data);
    sourcePeaks.set(data, peak);
  }
  return peak;
}

/** Copies made ahead by the worker, by the samples they copy (see `copyAhead`). */
const copiesAhead = new WeakMap<Float32Array, number>();

/**
 * A port to pass as a resample's `replyCopy`: the worker copies the reply as it arrives, so
 * the first render of the samples it becomes (named with `of`) starts from that copy instead
 * of making one after the reply is here. Null where renders stay on the page.
 */
export function copyAhead(): { port: MessagePort; of(samples: Float32Array): void } | null {
  const w = renderWorker();
  if (!w || typeof MessageChannel === 'undefined') return null;
  const { port1, port2 } = new MessageChannel();
  const copy = ++ids;
  w.postMessage({ copy, port: port2 } satisfies CopyRequest, [port2]);
  return { port: port1, of: (samples) => copiesAhead.set(samples, copy) };
}

/** `renderSlot`, run in a worker where there is one; the samples go over as a copy made in pieces. */
export async function renderSlotOffPage(slot: Po33KitSlot, sourcePeak?: number): Promise<SlotRender | null> {
  const w = renderWorker();
  if (!w || !slot.source || !slot.source.data.length) return renderSlot(slot, undefined, sourcePeak);
  const data = await copyInPieces(slot.source.data);
  return (await post(w, slot, { ...slot, source: { ...slot.source, data } }, false, undefined, sourcePeak)).render;
}

/**
 * `renderSlotOffPage` for samples only the caller holds: once the worker runs they are handed
 * to it and come back with the render, with no copy (meanwhile they are detached here).
 * Resolves with the samples to use from then on; on a failure, `lent` on the error holds them.
 */
async function renderLending(
  slot: Po33KitSlot & { source: { data: Float32Array } }, sourcePeak?: number,
): Promise<{ render: SlotRender | null; data: Float32Array }> {
  const w = renderWorker();
  if (!w || !workerReady || !slot.source.data.length) return { render: await renderSlotOffPage(slot, sourcePeak), data: slot.source.data };
  const copy = copiesAhead.get(slot.source.data);
  copiesAhead.delete(slot.source.data);
  const answer = await post(w, slot, slot, true, copy, sourcePeak);
  return { render: answer.render, data: answer.lent ?? slot.source.data };
}

export function slotRenderer(resample: Resampler): (slot: Po33KitSlot) => Promise<SlotRender | null> {
  // Keyed by the source's samples, so a replaced source drops its entry with it. Each user
  // of an entry's samples takes them and puts them back (they may be lent to the worker),
  // so users follow one another.
  const atOutputRate = new WeakMap<Float32Array, { rate: number; data: Promise<Float32Array> }>();
  // The worker starts with the page, so the first render can already lend its samples.
  renderWorker();

  const keep = (source: Float32Array, entry: { rate: number; data: Promise<Float32Array> }, data: Promise<Float32Array>) => {
    entry.data = data;
    // A failed call is not kept: the next render asks again.
    data.catch(() => {
      if (atOutputRate.get(source) === entry && entry.data === data) atOutputRate.delete(source);
    });
  };

  /** Runs `use` on the source at the output rate, kept for the next use once `use` gives it back. */
  const withSourceAtOutputRate = async <T>(
    source: Float32Array, rate: number, use: (data: Float32Array) => Promise<{ value: T; data: Float32Array }>,
  ): Promise<T> => {
    let entry = atOutputRate.get(source);
    if (!entry || entry.rate !== rate) {
      entry = { rate, data: resample(source, rate, OUTPUT_RATE) };
      atOutputRate.set(source, entry);
    }
    const before = entry.data;
    let giveBack!: (data: Float32Array) => void;
    let fail!: (error: unknown) => void;
    keep(source, entry, new Promise<Float32Array>((resolve, reject) => {
      giveBack = resolve;
      fail = reject;
    }));
    let data: Float32Array;
    try {
      data = await before;
    } catch (error) {
      fail(error);
      throw error;
    }
    try {
      const used = await use(data);
      giveBack(used.data);
      return used.value;
    } catch (error) {
      const lent = (error as { lent?: unknown }).lent;
      if (lent instanceof Float32Array) giveBack(lent);
      // Samples lent and not given back are gone: the next use resamples again.
      else if (data.length) giveBack(data);
      else fail(error);
      throw error;
    }
  };

  const renderAt = (atRate: Po33KitSlot, lend: boolean, sourcePeak?: number): Promise<{ value: SlotRender | null; data: Float32Array }> => {
    const plainSlot = { ...atRate, longSample: { ...atRate.longSample, enabled: false } };
    if (!lend) return renderSlotOffPage(plainSlot).then((value) => ({ value, data: atRate.source!.data }));
    return renderLending(plainSlot as Po33KitSlot & { source: { data: Float32Array } }, sourcePeak).then(({ render, data }) => ({ value: render, data }));
  };

  return async (slot) => {
    const source = slot.source;
    if (!source || !source.data.length) return null;
    let plain: SlotRender | null;
    if (source.sampleRate !== OUTPUT_RATE) {
      const k = OUTPUT_RATE / source.sampleRate;
      // The level is set from the sound at its own rate, before the rate changes.
      const sourcePeak = slot.edits.normalise ? normalisePeak(slot) : undefined;
      plain = await withSourceAtOutputRate(source.data, source.sampleRate, (data) => renderAt({
        ...slot,
        source: { ...source, sampleRate: OUTPUT_RATE, data },
        slices: slot.slices.map((s) => ({ start: Math.round(s.start * k), end: Math.round(s.end * k) })),
      }, true, sourcePeak));
    } else {
      // The page's own samples are never lent: the page keeps using them meanwhile.
      plain = (await renderAt(slot, false)).value;
    }
    const factor = slot.longSample.enabled ? 2 ** (slot.longSample.semitones / 12) : 1;
    if (!plain || factor === 1) return plain;
    const audio = await resample(plain.audio, factor * OUTPUT_RATE, OUTPUT_RATE);
    return { ...plain, audio, seconds: audio.length / OUTPUT_RATE };
  };
}
