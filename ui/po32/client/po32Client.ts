// The one caller of the eight po32_ commands: argument shapes, the fixed render rate and
// the check of raw PCM replies. Native failures reject unchanged (the native text).
// Decodes send samples as raw f32 bodies; the native side keeps each take of a capture
// by id, so a call for several takes sends only the takes it does not keep yet and names
// the rest. A capture's first take is kept by its own decode when asked.
import { invoke, InvokeError } from '@kestrine/native';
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

/** Little-endian f32 bytes of the samples, without a copy where the array already is one. */
export function f32Body(samples: ArrayLike<number>): Uint8Array {
  const floats = samples instanceof Float32Array ? samples : Float32Array.from(samples);
  if (littleEndian) return new Uint8Array(floats.buffer, floats.byteOffset, floats.byteLength);
  const out = new Uint8Array(floats.length * 4);
  const view = new DataView(out.buffer);
  for (let i = 0; i < floats.length; i++) view.setFloat32(i * 4, floats[i], true);
  return out;
}

const RATE_HEADER = 'po32-sample-rate';
const TAKES_HEADER = 'po32-takes';
const KEEP_HEADER = 'po32-keep-take';

/** The native id of each sample array already sent as a take. */
const keptTakes = new WeakMap<object, number>();

function isForgottenTake(error: unknown): boolean {
  return error instanceof InvokeError && /^take \d+ is no longer kept$/.test(error.message);
}

type KeptReply<T> = T & { takeId?: number | null };

/** Merges takes the native side keeps, by their ids alone: no samples travel. */
function mergeKept(ids: number[]): Promise<KeptReply<TakesDecode>> {
  return invoke<KeptReply<TakesDecode>>('po32_decode_takes', new Uint8Array(0), { headers: { [TAKES_HEADER]: ids.join(',') } });
}

async function sendTake(take: TakeInput, earlier: number[]): Promise<KeptReply<TakesDecode>> {
  const headers: Record<string, string> = { [RATE_HEADER]: String(take.sampleRate ?? PO32_SAMPLE_RATE) };
  if (earlier.length > 0) headers[TAKES_HEADER] = earlier.join(',');
  const reply = await invoke<KeptReply<TakesDecode>>('po32_decode_takes', f32Body(take.samples), { headers });
  if (typeof reply.takeId === 'number' && typeof take.samples === 'object') keptTakes.set(take.samples, reply.takeId);
  return reply;
}

/** Sends each take not yet kept (all of them once a name was forgotten), the newest last. */
async function decodeTakesById(takes: TakeInput[], resend: boolean): Promise<TakesDecode> {
  const ids: number[] = [];
  let reply: KeptReply<TakesDecode> | null = null;
  for (let i = 0; i < takes.length; i++) {
    const id = resend ? undefined : keptTakes.get(takes[i].samples as object);
    if (id !== undefined && !ids.includes(id)) {
      ids.push(id);
      if (i < takes.length - 1) continue;
      reply = await mergeKept(ids);
      break;
    }
    reply = await sendTake(takes[i], ids);
    // A take without a transfer decides the whole answer, as it does for the list at once.
    if (typeof reply.takeId !== 'number') break;
    ids.push(reply.takeId);
  }
  const { takeId: _, ...answer } = reply!;
  return answer;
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

  /**
   * `keepTake`: the first take of a capture. When the decode had to read the take as a take
   * (no end marker), the native side keeps it, and a later `decodeTakes` names it instead of
   * sending its samples again.
   */
  async decodeTransfer(
    samples: ArrayLike<number>, sampleRate: number = PO32_SAMPLE_RATE, { keepTake = false }: { keepTake?: boolean } = {},
  ): Promise<DecodedTransfer> {
    const headers: Record<string, string> = { [RATE_HEADER]: String(sampleRate) };
    if (!keepTake) return invoke<DecodedTransfer>('po32_decode_transfer', f32Body(samples), { headers });
    headers[KEEP_HEADER] = '1';
    const { takeId, ...decode } = await invoke<KeptReply<DecodedTransfer>>('po32_decode_transfer', f32Body(samples), { headers });
    if (typeof takeId === 'number' && typeof samples === 'object') keptTakes.set(samples, takeId);
    return decode as DecodedTransfer;
  },

  /** Merges a capture's takes in order; only takes the native side does not keep yet travel. */
  async decodeTakes(takes: TakeInput[]): Promise<TakesDecode> {
    if (takes.length === 0) return invoke<TakesDecode>('po32_decode_takes', { takes: [] });
    try {
      return await decodeTakesById(takes, false);
    } catch (error) {
      if (!isForgottenTake(error)) throw error;
      return decodeTakesById(takes, true);
    }
  },
};

export type Po32Client = typeof po32Client;
