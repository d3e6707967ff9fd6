export type { AudioAsset } from './audioAsset';
export {
  audioFormats, audioFormat, sniffAudioFormat, detectAudioFormat, sniffSampleRate,
} from './audioFormats';
export type { AudioFormat, AudioFormatId, DetectedFormat } from './audioFormats';
export {
  parseWavHeader, parseWavFile, encodeWav, encodeStereoWav, writeMonoWav16, monoWavBlob, writePcmWavHeader,
  walkWavChunks, wavChannelCount, wavSeconds,
} from './wav';
export type { WavHeader, AudioLike, EncodeWavOptions, PcmLayout } from './wav';
export { readAiff } from './aiff';
export { MAX_READ_CHANNELS, plainPcmWav, readableWav, readPcmWavMono, readPcmWavFileMono, type ReadableWav, type WavSampleKind } from './pcmWav';
export type { MonoPcm } from './pcmWav';
export { readPcmWavOffPage, type MonoPcmOffPage } from './pcmWavOffPage';
export type { AiffResult, AiffMarker, AiffAppl } from './aiff';
export { decodeAudioFile, decodeFailureText, AudioDecodeError } from './decodeAudioFile';
export type {
  DecodeAudioFileOptions, DecodedAudioFile, DecodeAttempt, DecoderName, DecodeFailureReason, DecodingContext,
} from './decodeAudioFile';
