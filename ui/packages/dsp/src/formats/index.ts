export type { AudioAsset } from './audioAsset';
export {
  audioFormats, audioFormat, sniffAudioFormat, detectAudioFormat, sniffSampleRate,
} from './audioFormats';
export type { AudioFormat, AudioFormatId, DetectedFormat } from './audioFormats';
export { parseWavHeader, parseWavFile } from './wavHeader';
export type { WavHeader } from './wavHeader';
export { encodeWav } from './encodeWav';
export type { AudioLike, EncodeWavOptions } from './encodeWav';
export { readAiff } from './aiff';
export type { AiffResult, AiffMarker, AiffAppl } from './aiff';
export { decodeAudioFile, decodeFailureText, AudioDecodeError } from './decodeAudioFile';
export type {
  DecodeAudioFileOptions, DecodedAudioFile, DecodeAttempt, DecoderName, DecodeFailureReason, DecodingContext,
} from './decodeAudioFile';
