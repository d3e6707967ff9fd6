// Slot renders whose rate changes run natively, off the page's thread: each source is
// taken to the output rate once and kept while the source lives; a Long Sample's speed
// change is one more native call on the rendered slot.
import { OUTPUT_RATE, renderSlot, type Po33KitSlot, type SlotRender } from './slots';

export type Resampler = (samples: Float32Array, inRate: number, outRate: number) => Promise<Float32Array>;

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
    const plain = renderSlot({ ...atRate, longSample: { ...atRate.longSample, enabled: false } });
    if (!plain || factor === 1) return plain;
    const audio = await resample(plain.audio, factor * OUTPUT_RATE, OUTPUT_RATE);
    return { ...plain, audio, seconds: audio.length / OUTPUT_RATE };
  };
}
