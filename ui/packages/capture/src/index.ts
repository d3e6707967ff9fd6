export { levelOf, levelOfPeak } from './level';
export { Spool, SpoolPool, SPOOL_CHUNK_FRAMES } from './spool';
export { trimToSound, SOUND_THRESHOLD } from './trim';
export type { TakeChannels } from './trim';
export { PO32_PROFILE, PO33_PROFILE, captureBudgetSecs, fillCopy } from './profiles';
export type { CaptureProfile, CaptureCopy, DoneAction, KeyCue } from './profiles';
export { minSec, durationWords } from './timeText';
export { PCM_CAPTURE_NAME, CAPTURE_FRAMES } from './pcmCapture';
export { STARVED_TEXT, LATE_MS, SHORT_MS, SETTLE_MS, DROPOUT_MAX_MS } from './starvation';
export type { StarvationReport } from './starvation';
export { INPUT_HEAD_START_MS, INPUT_HEAD_START_AT_MS, browserCaptureEnv, contextRuns, rawAudioConstraints, releaseCaptureGraph, switchOffProcessing, INPUT_DIDNT_START } from './captureEnv';
export type { CaptureEnv } from './captureEnv';
export { MonoRecorder, joinBuffers, FLUSH_WAIT_MS } from './monoRecorder';
export { RecorderCore } from './recorderCore';
export type { MonoTake } from './monoRecorder';
export {
  MIC_DENIED_KEY, DEFAULT_INPUT_LABEL, REFUSAL_NAMES, micDenial, isRefusal, listInputsQuietly, listInputsWithPermission,
  inputIsConnected, pickInput, keepChoice, inputOptions, InputLister, microphonePermissionState,
} from './inputs';
export type { InputEntry } from './inputs';
export {
  describeMicError, inputDisconnected, micAlertTitle, openMicrophoneSettings, isMediaError, MEDIA_ERROR_NAMES,
  MIC_NOT_ALLOWED_TITLE, MIC_REFUSED_TITLE, MIC_REFUSED_BODY,
} from './micErrors';
export type { MicError } from './micErrors';
export {
  TakeSession, useTakeRecorder, monoTakeRecorder, pageClock, LEAD_IN_MS, TICK_MS, SILENCE_STOP_MS, HISTORY_BARS,
} from './takeRecorder';
export type {
  TakeRecorderLike, RecorderHandlers, TakeClock, TakeRecorderView, TakeSessionDeps, TakeRecorderHook, StartedBy,
} from './takeRecorder';
export { CaptureDialog, keysLit, keyFills, lcdLabel, headerLine, METER_RED } from './CaptureDialog';
export type { CaptureDialogProps, CapturePhase, CaptureAction } from './CaptureDialog';
export { alignChannels } from './channelSlip';
