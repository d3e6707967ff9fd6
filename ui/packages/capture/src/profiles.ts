// What differs between the devices' backup takes: texts, key cues, budgets and waits.

export type DoneAction = 'save' | 'wav' | 'kit' | 'load';

export interface KeyCue {
  key: string;
  step: number;
}

/** Texts the capture dialog shows; {wait}, {step}, {source} are filled in by the dialog. */
export interface CaptureCopy {
  leadInTitle: string;
  leadInSub: string;
  leadInCount: string;
  recordingTitle: string;
  armedEyebrow: string;
  armedStart: string;
  armedNote: string;
  recordingSub: string;
  recordingKeep: string;
  receivingTitle: string;
  receivingSub: string;
  autoStop: string;
  stopSheet: string;
  processingTitle: string;
  processingStopped: string;
  processingSub: string;
  processingSubFile: string;
  kept: string;
  doneTitle: string;
  doneSub: string;
  partialTitle: string;
  partialSub: string;
  failedTitle: string;
  otherTitle: string;
  otherSub: string;
  otherAction: string;
  captionWaiting: string;
  captionRecording: string;
  captionRecordingNote: string;
  captionProcessing: string;
  captionDone: string;
  captionFailed: string;
  saveLabel?: string;
  doneKept?: string;
  checkCaption?: string;
}

export interface CaptureProfile {
  id: 'po32' | 'po33';
  eyebrow: string;
  sendStep: string;
  keys: readonly KeyCue[];
  budgetSecs: number;
  armedWaitSecs(rate: number | null | undefined): number;
  stages: readonly string[];
  channels: 1 | 2;
  doneActions: readonly DoneAction[];
  copy: CaptureCopy;
}

const MEMORY_BYTES = 536_870_912;
const RESERVED_BYTES = 50_331_648;

/** Seconds a stereo take may run at this rate before the decoder's memory estimate is reached (0..360). */
export function captureBudgetSecs(rate: number): number {
  const secs = Math.floor((MEMORY_BYTES - RESERVED_BYTES) / (rate * 14 + 187_500) - 5);
  return Math.min(360, Math.max(0, secs));
}

const NB = '\u2011';

export const PO33_PROFILE: CaptureProfile = {
  id: 'po33',
  eyebrow: 'PO-33 Backup',
  sendStep: 'hold sound and write, then press play',
  keys: [{ key: 'sound', step: 1 }, { key: 'write', step: 1 }, { key: 'play', step: 2 }],
  budgetSecs: 270,
  armedWaitSecs: (rate) => Math.max(0, Math.floor(captureBudgetSecs(rate || 96_000) - 270 - 5 - 5 - 5)),
  stages: ['Saving Recording', 'Reading Recording', 'Decoding Signal', 'Checking Data'],
  channels: 2,
  doneActions: ['save'],
  copy: {
    leadInTitle: 'Stabilising Input',
    leadInSub: `Don't press anything on the PO${NB}33 yet.`,
    leadInCount: 'seconds until you start the backup',
    recordingTitle: 'Start the Backup Now',
    armedEyebrow: 'Waiting for Sound',
    armedStart: 'Recording starts when the sound does.',
    armedNote: 'Waits up to {wait}. If your input is quiet, press Record Now to start without waiting.',
    recordingSub: `On the PO${NB}33, {step}.`,
    recordingKeep: 'Keep it plugged in until the sound stops.',
    receivingTitle: 'Receiving the Backup',
    receivingSub: `Keep the PO${NB}33 plugged in until the sound stops.`,
    autoStop: 'Stops by itself after 5 seconds of silence.',
    stopSheet: `The take so far is kept and read as a backup. If the PO${NB}33 is still sending, keep recording.`,
    processingTitle: 'Reading Your Backup',
    processingStopped: 'Stopped after 5 seconds of silence. ',
    processingSub: 'Reading the {source} recording.',
    processingSubFile: 'Reading the WAV you opened.',
    kept: 'Your recording is kept. If you cancel or this fails, you can still save it as a WAV.',
    doneTitle: 'Backup Ready',
    doneSub: 'Backup checked: it read without errors. Name it and save it to your library.',
    partialTitle: 'Backup Ready',
    partialSub: 'Backup checked: it read without errors. Name it and save it to your library.',
    failedTitle: "Couldn't Read the Backup",
    otherTitle: 'This Is a PO-32 Backup',
    otherSub: 'This recording is a PO-32 backup, not a PO-33 one. Open it in Transfer & Import to load its sounds and patterns.',
    otherAction: 'Open in Transfer & Import',
    captionWaiting: 'Waiting for the backup to start.',
    captionRecording: 'Recording. A full backup runs up to 4 minutes 30. Parts are checked after you stop.',
    captionRecordingNote: 'A full backup runs up to 4:30, so each key is about 17 seconds until the real length is known.',
    captionProcessing: 'Reading the recording. Parts are checked as it is read.',
    captionDone: 'Every part of the backup read without errors.',
    captionFailed: "The backup couldn't be read.",
    saveLabel: 'Save to Library',
    doneKept: 'The recording is saved with it.',
    checkCaption: 'Now shown against the real length of your backup.',
  },
};

export const PO32_PROFILE: CaptureProfile = {
  id: 'po32',
  eyebrow: 'PO-32 Backup',
  sendStep: 'press write + sound',
  keys: [{ key: 'sound', step: 1 }, { key: 'write', step: 1 }],
  budgetSecs: 40,
  armedWaitSecs: () => 75,
  stages: [],
  channels: 1,
  doneActions: ['wav', 'kit', 'save', 'load'],
  copy: {
    leadInTitle: 'Stabilising Input',
    leadInSub: `Don't press anything on the PO${NB}32 yet.`,
    leadInCount: 'seconds until you start the backup',
    recordingTitle: 'Start the Backup Now',
    armedEyebrow: 'Waiting for Sound',
    armedStart: 'Recording starts when the sound does.',
    armedNote: 'Waits up to {wait}. If your input is quiet, press Record Now to start without waiting.',
    recordingSub: `On the PO${NB}32, {step}.`,
    recordingKeep: 'Keep it where it is until the sound stops.',
    receivingTitle: 'Receiving the Backup',
    receivingSub: `Keep the PO${NB}32 where it is until the sound stops.`,
    autoStop: 'Stops by itself after 5 seconds of silence.',
    stopSheet: `The take so far is kept and read as a backup. If the PO${NB}32 is still sending, keep recording.`,
    processingTitle: 'Reading Your Backup',
    processingStopped: 'Stopped after 5 seconds of silence. ',
    processingSub: 'Reading the {source} recording.',
    processingSubFile: 'Reading the WAV you opened.',
    kept: 'Your recording is kept. If you cancel or this fails, you can still save it as a WAV.',
    doneTitle: 'Backup Ready',
    doneSub: 'It read without errors. Load it in the Studio, or name it and save it.',
    partialTitle: 'Some of the Backup Came Through',
    partialSub: "Part of it didn't read. You can still save or load what did, or record it again.",
    failedTitle: "Couldn't Read the Backup",
    otherTitle: 'This Is a PO-33 Backup',
    otherSub: 'This recording is a PO-33 backup, not a PO-32 one. Open it in PO-33 Backups to keep it and see what it holds.',
    otherAction: 'Open in PO-33 Backups',
    captionWaiting: 'Waiting for the backup to start.',
    captionRecording: 'Recording. A full backup runs up to 40 seconds.',
    captionRecordingNote: 'Each key is about 2.5 seconds. A full backup takes up to 40 seconds.',
    captionProcessing: 'Reading the recording.',
    captionDone: 'The backup read without errors.',
    captionFailed: '',
  },
};

/** Fills {wait}, {step} and {source} in a profile text. */
export function fillCopy(text: string, values: { wait?: string; step?: string; source?: string }): string {
  return text.replace(/\{(wait|step|source)\}/g, (m, k: 'wait' | 'step' | 'source') => values[k] ?? m);
}
