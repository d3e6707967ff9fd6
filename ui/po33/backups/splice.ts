// Phase-continuous splices of PCM takes. A PO-33 backup is keyed by phase differences
// between symbols, and two takes of it reach the recorder with different carrier phases
// (and cuts a fraction of a frame apart), so a later take's stretch is turned to the
// phase of the stretch before it: the symbol across the splice then reads as it was sent.
import { fft } from '@kestrine/dsp';

/** Integer PCM samples of one take as numbers in [-1, 1). */
export interface PcmTake {
  bytes: Uint8Array;
  start: number;
  frames: number;
  channels: number;
  bits: number;
}

export function pcmSample(t: PcmTake, frame: number, channel: number): number {
  const at = t.start + (frame * t.channels + channel) * (t.bits / 8);
  const b = t.bytes;
  switch (t.bits) {
    case 8: return (b[at] - 128) / 128;
    case 16: return (((b[at] | (b[at + 1] << 8)) << 16) >> 16) / 32768;
    case 24: return (((b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) << 8) >> 8) / 8388608;
    default: return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) / 2147483648;
  }
}

/** Writes `v` clipped to the format's range at byte offset `at`. */
export function putPcmSample(out: Uint8Array, at: number, bits: number, v: number): void {
  const full = 2 ** (bits - 1);
  const n = Math.max(-full, Math.min(full - 1, Math.round(v * full)));
  if (bits === 8) {
    out[at] = n + 128;
    return;
  }
  for (let i = 0; i < bits / 8; i++) out[at + i] = (n >> (8 * i)) & 0xff;
}

// Blocks of the Hilbert transform, and the take's own frames read on each side of a block.
const BLOCK = 32768;
const MARGIN = 4096;

/**
 * The Hilbert transform of channels `a` and `b` (b may equal a) of frames [from, to) of a
 * take, from the take's own frames around them. `each(frame, ha, hb)` hears every frame.
 */
function hilbert(t: PcmTake, a: number, b: number, from: number, to: number, each: (frame: number, ha: number, hb: number) => void): void {
  const re = new Float64Array(BLOCK);
  const im = new Float64Array(BLOCK);
  const half = BLOCK / 2;
  for (let s = from; s < to; s += BLOCK - 2 * MARGIN) {
    const e = Math.min(to, s + BLOCK - 2 * MARGIN);
    const lo = Math.max(0, s - MARGIN);
    const hi = Math.min(t.frames, e + MARGIN);
    re.fill(0);
    im.fill(0);
    for (let f = lo; f < hi; f++) {
      re[f - lo] = pcmSample(t, f, a);
      im[f - lo] = b === a ? 0 : pcmSample(t, f, b);
    }
    // Both real channels in one transform: the filter -j sgn(f) has a real impulse response.
    fft(re, im);
    re[0] = im[0] = re[half] = im[half] = 0;
    for (let k = 1; k < BLOCK; k++) {
      if (k === half) continue;
      const [r, i] = [re[k], im[k]];
      if (k < half) {
        re[k] = i;
        im[k] = -r;
      } else {
        re[k] = -i;
        im[k] = r;
      }
    }
    // Inverse by the conjugate trick.
    for (let k = 0; k < BLOCK; k++) im[k] = -im[k];
    fft(re, im);
    for (let f = s; f < e; f++) each(f, re[f - lo] / BLOCK, -im[f - lo] / BLOCK);
  }
}

/** Per channel, the phase by which take `b` at frame `atB` trails take `a` at frame `atA`, over `window` frames. */
export function phaseGap(a: PcmTake, atA: number, b: PcmTake, atB: number, window: number): number[] {
  const gaps: number[] = [];
  for (let ch = 0; ch < a.channels; ch++) {
    const n = Math.min(window, a.frames - atA, b.frames - atB);
    const ha = new Float64Array(n);
    const hb = new Float64Array(n);
    hilbert(a, ch, ch, atA, atA + n, (f, h) => { ha[f - atA] = h; });
    hilbert(b, ch, ch, atB, atB + n, (f, h) => { hb[f - atB] = h; });
    // The sum of analytic(a) times the conjugate of analytic(b).
    let re = 0;
    let im = 0;
    for (let i = 0; i < n; i++) {
      const [xr, xi] = [pcmSample(a, atA + i, ch), ha[i]];
      const [yr, yi] = [pcmSample(b, atB + i, ch), hb[i]];
      re += xr * yr + xi * yi;
      im += xi * yr - xr * yi;
    }
    gaps.push(re === 0 && im === 0 ? 0 : Math.atan2(im, re));
  }
  return gaps;
}

/** Frames [from, to) of a take with each channel's phase advanced by `turns[ch]` radians, written at `at`. */
export function writeTurned(t: PcmTake, from: number, to: number, turns: readonly number[], out: Uint8Array, at: number): void {
  const width = t.bits / 8;
  const block = t.channels * width;
  for (let ch = 0; ch < t.channels; ch += 2) {
    const other = Math.min(ch + 1, t.channels - 1);
    const [ca, sa, cb, sb] = [Math.cos(turns[ch]), Math.sin(turns[ch]), Math.cos(turns[other]), Math.sin(turns[other])];
    // Re((x + jH x) e^{j turn}) = x cos(turn) - H x sin(turn).
    hilbert(t, ch, other, from, to, (f, ha, hb) => {
      const base = at + (f - from) * block;
      putPcmSample(out, base + ch * width, t.bits, pcmSample(t, f, ch) * ca - ha * sa);
      if (other !== ch) putPcmSample(out, base + other * width, t.bits, pcmSample(t, f, other) * cb - hb * sb);
    });
  }
}
