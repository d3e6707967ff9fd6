// The one caller of the eight po32_ commands: argument shapes, the fixed render rate and
// the check of raw PCM replies. Native failures reject unchanged (the native text).
import { invoke } from '@kestrine/native';
import type {
  DecodedTransfer, InstrumentPatch, Params, PatternInput, StepInput, TakeInput, TakesDecode,
} from './params';

export const PO32_SAMPLE_RATE = 44100;
export const DEFAULT_VELOCITY = 100;

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function replyBytes(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  if (reply === null || reply === undefined) return new Uint8Array(0);
  throw new Error(`unexpected PCM reply of type ${typeof reply}`);
}

/** Reads a raw reply as little-endian f32 samples, viewing the bytes in place when aligned. */
export function pcmFromReply(command: string, reply: unknown): Float32Array {
  const bytes = replyBytes(reply);
  const n = bytes.byteLength;
  if (n % 4 !== 0) throw new Error(`${command}: PCM byte length ${n} is not a multiple of 4`);
  if (!littleEndian) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, n);
    const out = new Float32Array(n / 4);
    for (let i = 0; i < out.length; i++) out[i] = view.getFloat32(i * 4, true);
    return out;
  }
  if (bytes.byteOffset % 4 === 0) return new Float32Array(bytes.buffer, bytes.byteOffset, n / 4);
  return new Float32Array(bytes.slice().buffer);
}

export async function invokePcm(command: string, args: Record<string, unknown>): Promise<Float32Array> {
  return pcmFromReply(command, await invoke<unknown>(command, args));
}

/** The native sample readers take plain JSON arrays of numbers. */
function plainArray(samples: ArrayLike<number>): number[] {
  return Array.isArray(samples) ? samples : Array.from(samples);
}

export const po32Client = {
  synthHit(params: Params, velocity: number = DEFAULT_VELOCITY): Promise<Float32Array> {
    return invokePcm('po32_synth_hit', { params, velocity, sampleRate: PO32_SAMPLE_RATE });
  },

  parseMtdrum(text: string): Promise<Params> {
    return invoke<Params>('po32_parse_mtdrum', { text });
  },

  renderInstrument(instrument: number, left: Params, right: Params, morph?: number | null): Promise<Float32Array> {
    return invokePcm('po32_render_instrument', { instrument, left, right, morph: morph ?? null, sampleRate: PO32_SAMPLE_RATE });
  },

  renderKit(instruments: InstrumentPatch[]): Promise<Float32Array> {
    return invokePcm('po32_render_kit', { instruments, sampleRate: PO32_SAMPLE_RATE });
  },

  renderPattern(steps: StepInput[], patternNumber: number, tempo: number, swingTimes12: number, morph?: number | null): Promise<Float32Array> {
    return invokePcm('po32_render_pattern', {
      steps, patternNumber, tempo, swingTimes12, morph: morph ?? null, sampleRate: PO32_SAMPLE_RATE,
    });
  },

  renderSnapshot(
    instruments: InstrumentPatch[], patterns: PatternInput[], tempo: number, swingTimes12: number,
    patternChain?: number[] | null,
  ): Promise<Float32Array> {
    return invokePcm('po32_render_snapshot', {
      instruments, patterns, tempo, swingTimes12, patternChain: patternChain ?? null, sampleRate: PO32_SAMPLE_RATE,
    });
  },

  decodeTransfer(samples: ArrayLike<number>, sampleRate: number = PO32_SAMPLE_RATE): Promise<DecodedTransfer> {
    return invoke<DecodedTransfer>('po32_decode_transfer', { samples: plainArray(samples), sampleRate });
  },

  decodeTakes(takes: TakeInput[]): Promise<TakesDecode> {
    return invoke<TakesDecode>('po32_decode_takes', {
      takes: takes.map((t) => ({ samples: plainArray(t.samples), sampleRate: t.sampleRate ?? PO32_SAMPLE_RATE })),
    });
  },
};

export type Po32Client = typeof po32Client;
