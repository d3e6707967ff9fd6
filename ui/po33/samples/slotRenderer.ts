// Slot renders whose rate changes run natively, off the page's thread: each source is
// taken to the output rate once and kept while the source lives; a Long Sample's speed
// change is one more native call on the rendered slot. The samples at the output rate are
// lent to the render worker, which hands them back with the render: they are never copied.
import { copyInPieces } from '@kestrine/dsp';
import { OUTPUT_RATE, renderSlot, type Po33KitSlot, type SlotRender } from './slots';
import type { RenderReply, RenderRequest } from './slotRenderWorker';

export type Resampler = (samples: Float32Array, inRate: number, outRate: number) => Promise<Float32Array>;

let worker: Worker | null = null;
let noWorker = typeof Worker === 'undefined';
let ids = 0;

/** Samples handed to the worker for one render: `back` takes them again, `lost` says they will not come back. */
export interface Loan {
  back(data: Float32Array): void;
  lost(): void;
}

/** A worker that never started took lent samples with it: the render is made again. */
export class LentSamplesLost extends Error {}

const waiting = new Map<number, { resolve: (r: SlotRender | null) => void; reject: (e: Error) => void; slot: Po33KitSlot; loan?: Loan }>();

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
    if (call.loan) {
      if (data.source) call.loan.back(data.source);
      else call.loan.lost();
    }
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
      if (call.loan) {
        call.loan.lost();
        call.reject(new LentSamplesLost('the render worker did not start'));
        continue;
      }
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

/** Starts the render worker ahead of its first render, so that render does not wait for its script. */
export function startRenderWorker(): void {
  renderWorker();
}

const ownsItsBuffer = (data: Float32Array) => data.byteOffset === 0 && data.byteLength === data.buffer.byteLength;

/**
 * `renderSlot`, run in a worker where there is one. With a `loan` the source's samples are
 * handed over and come back through it; otherwise (or when they share a buffer) they go
 * over as a copy made in pieces.
 */
export async function renderSlotOffPage(slot: Po33KitSlot, loan?: Loan): Promise<SlotRender | null> {
  const w = renderWorker();
  const source = slot.source;
  const lend = !!(w && loan && source && source.data.length && ownsItsBuffer(source.data));
  if (loan && !lend && source) loan.back(source.data);
  if (!w || !source || !source.data.length) return renderSlot(slot);
  const data = lend ? source.data : await copyInPieces(source.data);
  const sent: Po33KitSlot = { ...slot, source: { ...source, data } };
  const id = ++ids;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, slot, ...(lend ? { loan } : {}) });
    w.postMessage({ id, slot: sent, lent: lend } satisfies RenderRequest, [data.buffer as ArrayBuffer]);
  });
}

export interface SlotRenderer {
  (slot: Po33KitSlot): Promise<SlotRender | null>;
  /** Starts taking a new source to the output rate, and the render worker, ahead of its first render. */
  prepare(source: { data: Float32Array; sampleRate: number }): void;
}

interface AtOutputRate {
  rate: number;
  /** The samples; while they are lent to the worker, their return. */
  data: Promise<Float32Array>;
}

export function slotRenderer(resample: Resampler): SlotRenderer {
  // Keyed by the source's samples, so a replaced source drops its entry with it.
  const atOutputRate = new WeakMap<Float32Array, AtOutputRate>();

  const sourceAtOutputRate = (data: Float32Array, rate: number): AtOutputRate => {
    const kept = atOutputRate.get(data);
    if (kept && kept.rate === rate) return kept;
    const pending = resample(data, rate, OUTPUT_RATE);
    const entry = { rate, data: pending };
    atOutputRate.set(data, entry);
    // A failed call is not kept: the next render asks again.
    pending.catch(() => {
      if (atOutputRate.get(data) === entry) atOutputRate.delete(data);
    });
    return entry;
  };

  /** The source at the output rate, taken out until the loan ends; other renders wait for it. */
  const borrow = async (data: Float32Array, rate: number): Promise<{ samples: Float32Array; loan: Loan }> => {
    for (;;) {
      const entry = sourceAtOutputRate(data, rate);
      const awaited = entry.data;
      const samples = await awaited;
      // Another render took them out while this one waited: wait for their return.
      if (entry.data !== awaited || atOutputRate.get(data) !== entry) continue;
      let back!: (d: Float32Array) => void;
      entry.data = new Promise((resolve) => {
        back = resolve;
      });
      const loan: Loan = {
        back,
        // Gone with a worker that never started: the entry goes, so renders waiting on it
        // (they check) and the next render take the source to the rate again.
        lost: () => {
          if (atOutputRate.get(data) === entry) atOutputRate.delete(data);
          back(samples);
        },
      };
      return { samples, loan };
    }
  };

  const render = async (slot: Po33KitSlot): Promise<SlotRender | null> => {
    const source = slot.source;
    if (!source || !source.data.length) return null;
    let atRate = slot;
    let loan: Loan | undefined;
    if (source.sampleRate !== OUTPUT_RATE) {
      const taken = await borrow(source.data, source.sampleRate);
      loan = taken.loan;
      const k = OUTPUT_RATE / source.sampleRate;
      atRate = {
        ...slot,
        source: { ...source, sampleRate: OUTPUT_RATE, data: taken.samples },
        slices: slot.slices.map((s) => ({ start: Math.round(s.start * k), end: Math.round(s.end * k) })),
      };
    }
    const factor = slot.longSample.enabled ? 2 ** (slot.longSample.semitones / 12) : 1;
    let plain: SlotRender | null;
    try {
      plain = await renderSlotOffPage({ ...atRate, longSample: { ...atRate.longSample, enabled: false } }, loan);
    } catch (error) {
      if (error instanceof LentSamplesLost) return render(slot);
      throw error;
    }
    if (!plain || factor === 1) return plain;
    const audio = await resample(plain.audio, factor * OUTPUT_RATE, OUTPUT_RATE);
    return { ...plain, audio, seconds: audio.length / OUTPUT_RATE };
  };
  const prepare = (source: { data: Float32Array; sampleRate: number }) => {
    startRenderWorker();
    if (source.data.length && source.sampleRate !== OUTPUT_RATE) void sourceAtOutputRate(source.data, source.sampleRate).data.catch(() => {});
  };
  return Object.assign(render, { prepare });
}
