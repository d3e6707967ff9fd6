// Any audio file the user opens, into float channels: AIFF by hand, everything else by
// the web view's decoder at the file's own rate, and one error with the user's text.
import type { AudioAsset } from './audioAsset';
import { audioFormats, detectAudioFormat, sniffSampleRate, type AudioFormatId } from './audioFormats';
import { readAiff } from './aiff';
import { copyInPieces } from '../processing/pieces';
import { writePcmWavHeader, type WavHeader } from './wav';
import { plainPcmWav } from './pcmWav';

export type DecoderName = 'pure' | 'platform' | 'native';
export type DecodeFailureReason = 'unsupported' | 'corrupt' | 'too_long' | 'failed';

export interface DecodeAttempt {
  decoder: DecoderName;
  error: unknown;
}

function failureReason(error: unknown): DecodeFailureReason {
  const kind = error && typeof error === 'object' ? (error as { kind?: unknown }).kind : undefined;
  if (kind === 'unsupported' || kind === 'too_long') return kind;
  if (kind === 'corrupt' || kind === 'empty') return 'corrupt';
  return 'failed';
}

export class AudioDecodeError extends Error {
  readonly format: AudioFormatId | null;
  readonly reason: DecodeFailureReason;
  readonly attempts: DecodeAttempt[];

  constructor(format: AudioFormatId | null, attempts: DecodeAttempt[]) {
    super(`Couldn't decode ${format ? `this ${format.toUpperCase()} file` : 'this file'}.`);
    this.name = 'AudioDecodeError';
    this.format = format;
    this.attempts = attempts;
    this.reason = attempts.length > 0 ? failureReason(attempts[attempts.length - 1].error) : 'failed';
  }
}

/** What the platform decoder needs of an offline audio context. */
export interface DecodingContext {
  decodeAudioData(data: ArrayBuffer): Promise<{
    numberOfChannels: number;
    length: number;
    sampleRate: number;
    getChannelData(index: number): Float32Array;
  }>;
}

export interface DecodeAudioFileOptions {
  name?: string | null;
  mime?: string | null;
  fallbackSampleRate?: number;
  createContext?: (channels: number, length: number, sampleRate: number) => DecodingContext;
  nativeDecoder?: (bytes: Uint8Array, file: { name?: string | null; mime?: string | null; format: AudioFormatId | null }) => Promise<AudioAsset>;
  onDecodeFailure?: (error: AudioDecodeError) => unknown;
}

export interface DecodedAudioFile {
  asset: AudioAsset;
  format: AudioFormatId | null;
  decodedBy: DecoderName;
}

function usable(asset: AudioAsset): AudioAsset {
  const { channels, sampleRate } = asset;
  const ok = channels.length >= 1 && channels[0].length >= 1 && Number.isFinite(sampleRate) && sampleRate > 0
    && channels.every((c) => c.length === channels[0].length);
  if (!ok) throw new Error('Decoder returned no usable audio');
  return asset;
}

const defaultContext = (channels: number, length: number, sampleRate: number): DecodingContext =>
  new OfflineAudioContext(channels, length, sampleRate);

/** Plain PCM WAV data from this size up is handed to the platform decoder a piece at a time. */
export const WAV_PIECED_FROM_BYTES = 4 << 20;
/** Seconds of sound per piece. */
export const WAV_PIECE_SECONDS = 2;

/** The header of a whole, plain 16- or 24-bit PCM WAV, mono or stereo, worth decoding in pieces; else null. */
function pieceableWav(bytes: Uint8Array): (WavHeader & { block: number }) | null {
  return bytes.length < WAV_PIECED_FROM_BYTES ? null : plainPcmWav(bytes);
}

/**
 * The platform's decode of plain PCM, a few seconds per call: each sample decodes on its
 * own, so the pieces join into the same samples, while the platform's work on the page's
 * thread for each piece stays short (a long file's whole decode holds the page up for
 * hundreds of milliseconds). Null when a piece doesn't come back as expected.
 */
async function decodePcmInPieces(bytes: Uint8Array, wav: WavHeader & { block: number }, context: DecodingContext): Promise<AudioAsset | null> {
  const frames = wav.dataSize / wav.block;
  const per = Math.max(1, Math.round(WAV_PIECE_SECONDS * wav.sampleRate));
  const channels = Array.from({ length: wav.channels }, () => new Float32Array(frames));
  for (let at = 0; at < frames; at += per) {
    const count = Math.min(per, frames - at);
    const piece = new Uint8Array(44 + count * wav.block);
    writePcmWavHeader(piece, wav, count * wav.block);
    piece.set(bytes.subarray(wav.dataStart + at * wav.block, wav.dataStart + (at + count) * wav.block), 44);
    const buffer = await context.decodeAudioData(piece.buffer);
    if (buffer.numberOfChannels !== wav.channels || buffer.length !== count || buffer.sampleRate !== wav.sampleRate) return null;
    for (let c = 0; c < wav.channels; c++) channels[c].set(buffer.getChannelData(c), at);
  }
  return { channels, sampleRate: wav.sampleRate, frameCount: frames };
}

async function decodeOnPlatform(bytes: Uint8Array, options: DecodeAudioFileOptions, format: AudioFormatId | null): Promise<AudioAsset> {
  const sniffed = sniffSampleRate(bytes);
  // Opening the context at the file's own rate keeps the platform from resampling it.
  const rate = sniffed !== null && sniffed >= 3000 && sniffed <= 768000 ? sniffed : (options.fallbackSampleRate ?? 48000);
  const context = (options.createContext ?? defaultContext)(1, 1, rate);
  const wav = format === 'wav' ? pieceableWav(bytes) : null;
  if (wav && wav.sampleRate === rate) {
    const pieced = await decodePcmInPieces(bytes, wav, context);
    if (pieced) return pieced;
  }
  // The decoder takes its buffer away, so it gets a copy; copies are made in pieces because
  // a long file's would hold up the page.
  const buffer = await context.decodeAudioData((await copyInPieces(bytes)).buffer as ArrayBuffer);
  if (buffer.length === 0 || buffer.numberOfChannels === 0) throw new Error('Decoded audio is empty');
  const channels: Float32Array[] = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(await copyInPieces(buffer.getChannelData(c)));
  return { channels, sampleRate: buffer.sampleRate, frameCount: buffer.length };
}

export async function decodeAudioFile(bytes: Uint8Array, options: DecodeAudioFileOptions = {}): Promise<DecodedAudioFile> {
  const format = detectAudioFormat({ bytes, name: options.name, mime: options.mime })?.format ?? null;
  const attempts: DecodeAttempt[] = [];
  if (format === 'aiff') {
    try {
      return { asset: usable(readAiff(bytes).asset), format, decodedBy: 'pure' };
    } catch (error) {
      attempts.push({ decoder: 'pure', error });
    }
  }
  try {
    return { asset: usable(await decodeOnPlatform(bytes, options, format)), format, decodedBy: 'platform' };
  } catch (error) {
    attempts.push({ decoder: 'platform', error });
  }
  if (options.nativeDecoder) {
    try {
      const asset = await options.nativeDecoder(bytes, { name: options.name, mime: options.mime, format });
      return { asset: usable(asset), format, decodedBy: 'native' };
    } catch (error) {
      attempts.push({ decoder: 'native', error });
    }
  }
  const failure = new AudioDecodeError(format, attempts);
  try {
    Promise.resolve(options.onDecodeFailure?.(failure)).catch(() => {});
  } catch {
    // The caller's report must not hide the decode failure itself.
  }
  throw failure;
}

export function decodeFailureText(error: AudioDecodeError): string {
  const label = audioFormats.find((f) => f.id === error.format)?.label;
  switch (error.reason) {
    case 'unsupported':
      return label
        ? `${label} files aren't supported on this device yet. Convert the file to WAV or FLAC first.`
        : "This type of file isn't supported yet. Convert it to WAV or FLAC first.";
    case 'corrupt':
      return "This file looks damaged, so I couldn't read it.";
    case 'too_long':
      return 'This file is too long to import. Trim it and try again.';
    default:
      return label
        ? `I couldn't read this ${label} file. Converting it to WAV or FLAC usually fixes that.`
        : "I couldn't read this file. Converting it to WAV or FLAC usually fixes that.";
  }
}
