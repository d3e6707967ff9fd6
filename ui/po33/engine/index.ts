export {
  Po33Error, asPo33Error, upload, PROVISIONAL_SAMPLE_RATE, invokeWithBody, toBase64, replyBytes, parseDecodeResponse,
  decodeBackupWav, decodeTakeWav, discardTakes, inspectRawBody, exportSoundWav, objectBytes, encodeStereoWav,
  readFileBytes, wavChannelCount, resampleMono, offerSamplesBlob, offerResampled, resampleWavFile,
} from './engine';
export type {
  DecodedBackup, BackupDecodeReport, BackupInspection, ObjectSummary, ProvisionalHeader, TakeMerge, JoinedSpan, ObjectKind,
} from './engine';
export { detectPo33, detectPo32, po32HasData } from './detectBackup';
export type { DetectDeps, Po32DecodeResult } from './detectBackup';
