// A source's samples copied as the reply that brings them arrives, with their peak worked
// out on the way: the slot's first render then starts from this copy (see `renderSlot`)
// instead of copying and scanning the samples after the reply is here. A reply that tells
// up front the peak of the sound it was made from (at that sound's own rate, where the level
// is set) is normalised as it comes too, so no pass over it is left for the render.
import { normaliseGain, peakOf, scaleClipped } from '@kestrine/dsp';
import type { ReplyCopyMessage } from '@kestrine/native';
import { NORMALISE, type SourceCopy } from './slots';

export interface GatheredCopy {
  /** The reply's length has come: `whole` settles (its `done` always follows). */
  begun: boolean;
  /** The copy once all of the reply came; null when it did not. */
  whole: Promise<SourceCopy | null>;
}

/** The peak of the resample's input, when it sent one (header po33-in-peak, exact as f32). */
function toldPeak(headers: Record<string, string>): number | null {
  const text = headers['po33-in-peak'];
  if (text === undefined || text.trim() === '') return null;
  const peak = Math.fround(Number(text));
  return Number.isFinite(peak) && peak >= 0 ? peak : null;
}

/** Gathers the reply's copy that comes to `port` (see `InvokeOptions.replyCopy`). */
export function gatherSourceCopy(port: MessagePort): GatheredCopy {
  let settle!: (made: SourceCopy | null) => void;
  const gathered: GatheredCopy = { begun: false, whole: new Promise((resolve) => { settle = resolve; }) };
  let bytes: Uint8Array | null = null;
  let samples: Float32Array = new Float32Array(0);
  let at = 0;
  let scanned = 0;
  let peak = 0;
  // The normalise's gain when the peak came first: 0 leaves the samples as they are, as it does there.
  let gain: number | null = null;
  port.onmessage = ({ data }: MessageEvent<ReplyCopyMessage>) => {
    if ('length' in data) {
      gathered.begun = true;
      bytes = new Uint8Array(data.length);
      samples = new Float32Array(bytes.buffer, 0, data.length >> 2);
      const told = toldPeak(data.headers);
      if (told !== null) {
        peak = told;
        gain = normaliseGain([], NORMALISE, told);
      }
    } else if ('piece' in data) {
      if (!bytes || at + data.piece.length > bytes.length) {
        bytes = null;
        return;
      }
      bytes.set(data.piece, at);
      at += data.piece.length;
      const upTo = Math.min(samples.length, at >> 2);
      if (gain === null) peak = peakOf(samples, peak, scanned, upTo);
      else if (gain !== 0) scaleClipped(samples, gain, scanned, upTo);
      scanned = upTo;
    } else {
      port.close();
      settle(data.done && bytes && at === bytes.length ? { samples, peak, ...(gain !== null && { normalised: true }) } : null);
    }
  };
  return gathered;
}
