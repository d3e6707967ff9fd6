import { describe, expect, it } from 'vitest';
import { normaliseChannels } from '@kestrine/dsp';
import type { ReplyCopyMessage } from '@kestrine/native';
import { NORMALISE } from './slots';
import { gatherSourceCopy } from './sourceCopy';

// Samples whose largest magnitude is a negative one, as bytes cut at places that split samples.
const samples = Float32Array.from({ length: 1001 }, (_, i) => (i === 700 ? -0.75 : 0.5 * Math.sin(i / 3)));
const bytes = new Uint8Array(samples.buffer);
const cuts = [0, 3, 4, 1001, 2002, 4004];

function piecesOf(upTo: number): ReplyCopyMessage[] {
  const out: ReplyCopyMessage[] = [];
  for (let k = 0; k + 1 < cuts.length; k++) out.push({ piece: bytes.slice(cuts[k], Math.min(upTo, cuts[k + 1])) });
  return out;
}

describe('gatherSourceCopy', () => {
  it.each([
    ['a whole reply', [{ length: bytes.length, headers: {} }, ...piecesOf(bytes.length), { done: true }], true],
    ['a reply that failed', [{ length: bytes.length, headers: {} }, ...piecesOf(2002), { done: false }], false],
    ['a reply shorter than its length', [{ length: bytes.length, headers: {} }, ...piecesOf(2002), { done: true }], false],
    ['a reply longer than its length', [{ length: 2000, headers: {} }, ...piecesOf(bytes.length), { done: true }], false],
  ] as const)('copies %s as it comes, with its peak', async (_n, messages, whole) => {
    const { port1, port2 } = new MessageChannel();
    const gathered = gatherSourceCopy(port2);
    for (const m of messages) port1.postMessage(m);
    const copy = await gathered.whole;
    expect(gathered.begun).toBe(true);
    if (!whole) {
      expect(copy).toBeNull();
      return;
    }
    expect(copy!.peak).toBe(0.75);
    expect(copy!.samples).toEqual(samples);
  });

  const normalised = samples.slice();
  normaliseChannels([normalised], NORMALISE);
  const gather = (headers: Record<string, string>, upTo = bytes.length) => {
    const { port1, port2 } = new MessageChannel();
    const gathered = gatherSourceCopy(port2);
    for (const m of [{ length: bytes.length, headers }, ...piecesOf(upTo), { done: true }]) port1.postMessage(m);
    return gathered.whole;
  };

  // The level is set from the sound the reply was made from (po33-in-peak), not from the
  // reply's own peak. A told peak of 0 is silence: the normalise leaves such samples as they are.
  const atSourceLevel = samples.slice();
  normaliseChannels([atSourceLevel], NORMALISE, Math.fround(0.8));
  it.each([
    ['its source\'s peak', { 'po33-in-peak': '0.75' }, normalised, 0.75, true],
    ['a source peak above its own', { 'po33-in-peak': '0.8', 'po33-peak': '0.75' }, atSourceLevel, Math.fround(0.8), true],
    ['a peak of silence', { 'po33-in-peak': '0' }, samples, 0, true],
    ['no peak', {}, samples, 0.75, false],
    ['only its own peak', { 'po33-peak': '0.75' }, samples, 0.75, false],
    ['a peak that is not a number', { 'po33-in-peak': 'NaN' }, samples, 0.75, false],
    ['an empty peak', { 'po33-in-peak': '' }, samples, 0.75, false],
    ['a negative peak', { 'po33-in-peak': '-1' }, samples, 0.75, false],
  ] as const)('normalises the copy as it comes when the reply tells %s first', async (_n, headers, want, peak, isNormalised) => {
    const copy = (await gather(headers))!;
    // Bit for bit what the render's own normalise makes of the whole samples.
    expect(copy.samples).toEqual(want);
    expect(copy.peak).toBe(peak);
    expect(copy.normalised === true).toBe(isNormalised);
  });

  it('has not begun before the reply\'s length comes', async () => {
    const { port1, port2 } = new MessageChannel();
    const gathered = gatherSourceCopy(port2);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(gathered.begun).toBe(false);
    port1.postMessage({ length: 8, headers: {} });
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(gathered.begun).toBe(true);
    port1.close();
    port2.close();
  });
});
