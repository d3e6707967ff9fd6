// The PO-33 engine client: the one caller of the po33_ commands. It owns how bytes cross
// the bridge (raw bodies with request headers; staged base64 pieces only on Android),
// splits the framed decode reply and turns every failure into a Po33Error.
import { currentTransport, InvokeError, invoke, os, type InvokeOptions } from '@kestrine/native';
import { encodeStereoWav, readableWav, wavChannelCount } from '@kestrine/dsp';

// The take WAVs' writer and reader live with every other WAV code.
export { encodeStereoWav, wavChannelCount };

export class Po33Error extends Error {
  readonly code: string;
  readonly detail: string;
  readonly take?: number;

  constructor(code: string, detail: string, take?: number) {
    super(`${code}: ${detail}`);
    this.name = 'Po33Error';
    this.code = code;
    this.detail = detail;
    if (take !== undefined) this.take = take;
  }
}

/** The framed reply's JSON; fields as the native side writes them. */
export interface BackupDecodeReport {
  sampleRate: number;
  frames: number;
  packetCount: number;
  bodyBytes: number;
  channelsSwapped: boolean;
  timing: 'prefix-frozen' | 'adaptive' | 'auto';
  activeStartSec: number | null;
  activeEndSec: number | null;
  coherence: [number | null, number | null];
}

export interface ProvisionalHeader {
  start: number;
  end: number;
  byte8: number;
  boundsValid: boolean;
}

export interface ObjectSummary {
  index: number;
  bytes: number;
  chunkCount: number;
  selectedAgain: boolean;
  provisionalHeader?: ProvisionalHeader | null;
}

export interface BackupInspection {
  packetCount: number;
  bodyBytes: number;
  objectsOk: boolean;
  patterns: ObjectSummary[];
  sounds: ObjectSummary[];
}

export interface JoinedSpan {
  take: number;
  startFrame: number;
  endFrame: number;
}

export interface TakeMerge {
  takes: number[];
  singleCopyPackets: number;
  realignments: number;
  joined: JoinedSpan[];
}

export interface DecodedBackup {
  report: BackupDecodeReport;
  inspection: BackupInspection;
  rawBody: Uint8Array;
  merge?: TakeMerge;
}

export type ObjectKind = 'pattern' | 'sound';

/** Piece size for staging a body where raw bodies cannot be sent; read at each call. */
export const upload = { chunkBytes: 3_145_728 };

/** Shown seconds of a sound are its provisional samples over this rate (the WAV says 23438). */
export const PROVISIONAL_SAMPLE_RATE = 23437.5;

export function asPo33Error(value: unknown): Po33Error {
  if (value instanceof Po33Error) return value;
  if (value instanceof InvokeError) {
    // A command's own failure carries the native {code, detail, take}; any other kind
    // never reached the command.
    if (value.kind === 'command' && value.value !== null && typeof value.value === 'object') return asPo33Error(value.value);
    return new Po33Error('internal', value.message);
  }
  if (value !== null && typeof value === 'object' && 'code' in value) {
    const o = value as { code: unknown; detail?: unknown; take?: unknown };
    return new Po33Error(
      String(o.code),
      o.detail === undefined || o.detail === null ? '' : String(o.detail),
      typeof o.take === 'number' ? o.take : undefined,
    );
  }
  return new Po33Error('internal', value instanceof Error ? value.message : String(value));
}

export function replyBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (Array.isArray(reply) && reply.every((v) => typeof v === 'number')) return Uint8Array.from(reply);
  throw new Po33Error('internal', 'unexpected response');
}

export function toBase64(bytes: Uint8Array): string {
  let text = '';
  // Slices keep each fromCharCode call far below the engines' argument limits.
  for (let at = 0; at < bytes.length; at += 32768) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768) as unknown as number[]);
  }
  return btoa(text);
}

const isAndroid = () => os.platform() === 'android';

/** `stableBody`, `largeReply`, `replyCopy`: as InvokeOptions has them. */
export async function invokeWithBody(
  command: string, body: Uint8Array | Blob, headers: Record<string, string> = {},
  options: Pick<InvokeOptions, 'stableBody' | 'largeReply' | 'replyCopy'> = {},
): Promise<unknown> {
  if (!isAndroid()) {
    if (options.stableBody || options.largeReply || options.replyCopy) return invoke(command, body, { headers, ...options });
    return Object.keys(headers).length > 0 ? invoke(command, body, { headers }) : invoke(command, body);
  }
  const bytes = body instanceof Uint8Array ? body : new Uint8Array(await body.arrayBuffer());
  const id = await invoke<number>('po33_upload_begin', { total: bytes.length });
  try {
    const chunkBytes = upload.chunkBytes;
    for (let offset = 0; offset < bytes.length; offset += chunkBytes) {
      await invoke('po33_upload_chunk', { id, offset, data: toBase64(bytes.subarray(offset, offset + chunkBytes)) });
    }
    return await invoke(command, {}, { headers: { ...headers, 'po33-upload': String(id) } });
  } catch (err) {
    invoke('po33_upload_discard', { id }).catch(() => {});
    throw err;
  }
}

export function parseDecodeResponse(bytes: Uint8Array): DecodedBackup {
  if (bytes.length < 4) throw new Po33Error('internal', 'the decode reply has no JSON length');
  const n = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  // A length past the reply would otherwise read as a backup with an empty body.
  if (4 + n > bytes.length) throw new Po33Error('internal', `the decode reply is ${bytes.length} bytes, its JSON claims ${n}`);
  const json = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n))) as {
    report: BackupDecodeReport; inspection: BackupInspection; merge?: TakeMerge | null;
  };
  const decoded: DecodedBackup = { report: json.report, inspection: json.inspection, rawBody: bytes.slice(4 + n) };
  if (json.merge !== undefined && json.merge !== null) decoded.merge = json.merge;
  return decoded;
}

async function call<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (err) {
    throw asPo33Error(err);
  }
}

export function decodeBackupWav(wavBytes: Uint8Array): Promise<DecodedBackup> {
  return call(async () => parseDecodeResponse(replyBytes(await invokeWithBody('po33_decode_wav', wavBytes))));
}

export function decodeTakeWav(wavBytes: Uint8Array, keptIds: readonly number[] = []): Promise<DecodedBackup> {
  // The header always goes, empty when no take is named.
  return call(async () =>
    parseDecodeResponse(replyBytes(await invokeWithBody('po33_decode_take', wavBytes, { 'po33-takes': keptIds.join(',') }))));
}

export async function discardTakes(ids: readonly number[]): Promise<void> {
  if (ids.length === 0) return;
  try {
    await invoke('po33_discard_takes', { ids: [...ids] });
  } catch {
    // A take the native side cannot drop is dropped at its next eviction or at exit.
  }
}

export function inspectRawBody(bodyBytes: Uint8Array): Promise<BackupInspection> {
  return call(async () => (await invokeWithBody('po33_inspect', bodyBytes)) as BackupInspection);
}

export function exportSoundWav(bodyBytes: Uint8Array, selector: number): Promise<Uint8Array> {
  return call(async () => replyBytes(await invokeWithBody('po33_export_sound', bodyBytes, { 'po33-selector': String(selector) })));
}

export function objectBytes(bodyBytes: Uint8Array, kind: ObjectKind, selector: number): Promise<Uint8Array> {
  return call(async () => replyBytes(await invokeWithBody('po33_object_bytes', bodyBytes, {
    'po33-kind': kind === 'pattern' ? '0' : '1',
    'po33-selector': String(selector),
  })));
}

/** Blobs holding samples' own bytes, by the samples (see `offerSamplesBlob`). */
const samplesBlobs = new WeakMap<Float32Array, Blob>();

/** `blob` holds exactly `samples`' bytes: their resample sends it, so the page never copies them to send them. */
export function offerSamplesBlob(samples: Float32Array, blob: Blob): void {
  if (blob.size === samples.byteLength) samplesBlobs.set(samples, blob);
}

/** Resamples started before their samples were read, by those samples (see `offerResampled`). */
const startedResamples = new WeakMap<Float32Array, { inRate: number; outRate: number; result: Promise<Float32Array> }>();

/** `result` is (or will be) `samples` from inRate to outRate: their resample answers with it unless it fails. */
export function offerResampled(samples: Float32Array, inRate: number, outRate: number, result: Promise<Float32Array>): void {
  result.catch(() => {});
  startedResamples.set(samples, { inRate, outRate, result });
}

function resampleCall(body: Uint8Array | Blob, headers: Record<string, string>, replyCopy?: MessagePort): Promise<Float32Array> {
  return call(async () => {
    // A slot's samples never change once read or made, so the body may be sent from the worker.
    const bytes = replyBytes(await invokeWithBody('po33_resample', body, headers, { stableBody: true, largeReply: true, ...(replyCopy && { replyCopy }) }));
    // The reply's bytes may sit at any offset; copy only when they are not aligned.
    if (bytes.byteOffset % 4 === 0) return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 2);
    return new Float32Array(bytes.slice().buffer, 0, bytes.byteLength >> 2);
  });
}

/** Mono samples from inRate to outRate, resampled natively off the page's thread. */
export async function resampleMono(samples: Float32Array, inRate: number, outRate: number): Promise<Float32Array> {
  const started = startedResamples.get(samples);
  if (started && started.inRate === inRate && started.outRate === outRate) {
    startedResamples.delete(samples);
    try {
      return await started.result;
    } catch {
      // Asked again below, with the samples themselves.
    }
  }
  const body = samplesBlobs.get(samples) ?? new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  return resampleCall(body, { 'po33-in-rate': String(inRate), 'po33-out-rate': String(outRate) });
}

/** How much of a file is read to find its WAV header. */
const WAV_HEAD_BYTES = 1 << 16;

/**
 * When `file` is a WAV the toolkit reads itself (see `readableWav`: 16, 24, 32-bit integer or
 * 32-bit float, any channel count a decoder mixes) of at most `maxSeconds`, not at outRate,
 * its frames go to the native resampler at once, straight from the file, to come back as the
 * mono samples the page's WAV reader makes of them, at outRate; else null. The page reads the
 * same file meanwhile (see `offerResampled`). The result's bytes may also go to `replyCopy` as
 * they arrive (see `InvokeOptions.replyCopy`).
 */
export async function resampleWavFile(
  file: Blob, outRate: number, maxSeconds: number, replyCopy?: MessagePort,
): Promise<{ rate: number; frames: number; result: Promise<Float32Array> } | null> {
  const wav = readableWav(new Uint8Array(await file.slice(0, WAV_HEAD_BYTES).arrayBuffer()), file.size);
  if (!wav) return null;
  const { frames, block } = wav;
  // A sound already at outRate is never resampled; one over the limit is never kept.
  if (wav.sampleRate === outRate || frames / wav.sampleRate > maxSeconds) return null;
  const rates = { 'po33-in-rate': String(wav.sampleRate), 'po33-out-rate': String(outRate) };
  const format = `${wav.kind}/${wav.channels}`;
  const data = (first: number, end: number) => file.slice(wav.dataStart + first * block, wav.dataStart + end * block);
  const result = frames * block >= RESAMPLE_PARTS_FROM && partsPay()
    ? resampleInParts(frames, data, format, rates, replyCopy)
    : resampleCall(data(0, frames), { ...rates, 'po33-in-format': format }, replyCopy);
  return { rate: wav.sampleRate, frames, result };
}

/** A data chunk of this many bytes or more goes to the resampler as parts sent side by side, where that pays. */
export const RESAMPLE_PARTS_FROM = 4 << 20;
const RESAMPLE_PARTS = 4;

/**
 * Workaround, until Chromium uploads one large request body as fast as a few smaller ones
 * side by side (today about half as fast; bench/po33-import shows when that changes): only
 * the loopback transport, which a browser such as Chromium serves, gains from parts. The
 * desktop window posts each body whole, and staged uploads (Android) hold two bodies at most.
 */
const partsPay = () => currentTransport()?.kind === 'loopback' && !isAndroid();

/** The frames sent as RESAMPLE_PARTS parts at once, then resampled natively as one source (see `partsPay`). */
async function resampleInParts(
  frames: number, data: (first: number, end: number) => Blob, format: string, rates: Record<string, string>, replyCopy?: MessagePort,
): Promise<Float32Array> {
  const gather = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  const parts = Array.from({ length: RESAMPLE_PARTS }, (_, k) => {
    // The native side cuts the frames the same way and refuses a part of another length.
    const first = Math.floor((frames * k) / RESAMPLE_PARTS);
    const end = Math.floor((frames * (k + 1)) / RESAMPLE_PARTS);
    return call(() => invokeWithBody('po33_resample', data(first, end), {
      'po33-gather': gather, 'po33-part': `${k}/${RESAMPLE_PARTS}`, 'po33-in-frames': String(frames), 'po33-in-format': format,
    }, { stableBody: true }));
  });
  const failed = (await Promise.allSettled(parts)).find((p) => p.status === 'rejected');
  if (failed) throw failed.reason;
  return resampleCall(new Blob([]), { ...rates, 'po33-gather': gather }, replyCopy);
}

/** Files are read a piece of this size at a time. */
export const READ_PIECE_BYTES = 1 << 20;

export async function readFileBytes(file: Blob): Promise<Uint8Array> {
  // Read whole, a long file fills one fresh buffer in one task and holds up the page.
  if (file.size > READ_PIECE_BYTES && typeof file.slice === 'function' && typeof file.arrayBuffer === 'function') {
    const out = new Uint8Array(file.size);
    for (let at = 0; at < file.size; at += READ_PIECE_BYTES) {
      const piece = new Uint8Array(await file.slice(at, at + READ_PIECE_BYTES).arrayBuffer());
      if (piece.length !== Math.min(READ_PIECE_BYTES, file.size - at)) throw new Error('the file changed while it was read');
      out.set(piece, at);
    }
    return out;
  }
  if (typeof file.arrayBuffer === 'function') return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsArrayBuffer(file);
  });
}
