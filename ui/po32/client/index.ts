export * from './params';
export { po32Client, invokePcm, pcmFromReply, PO32_SAMPLE_RATE, DEFAULT_VELOCITY } from './po32Client';
export type { Po32Client } from './po32Client';
export {
  sharedAudioContext, ensureRunning, masterGain, pcmBuffer, playPcm, scheduleHit, decodeAudioFileMono,
} from './audio';
export type { Playback, ScheduledHit, ScheduleOptions } from './audio';
export { createTransferPlayer } from './transferPlayer';
export type { TransferPlayer } from './transferPlayer';
export { UserFacingError, describeFailure, logFailure, failureTexts } from './failures';
export { statusToast } from './statusToast';
export type { StatusState } from './statusToast';
export {
  saveFile, saveFileStream, savedReceipt, saveTransferWav, writtenName, numberedFileName, checkFileName,
  MAX_NUMBERED_COPIES,
} from './saveFile';
export type { FileStream } from './saveFile';
export {
  MASTER_VOLUME_KEY, masterVolumeStep, masterVolumeGain, setMasterVolumeStep, onMasterVolume,
  desktopExportTarget, log, requestReviewAfterSuccess, reviewSuccessCount, usageEvent, usageFailure,
  previewTiming, notifications, showUndoNotice, dropUndoNotices, undoNoticeEntries,
} from './shellServices';
export type { ExportTarget, NoticeOptions, PreviewTiming } from './shellServices';
