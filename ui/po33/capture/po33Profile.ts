// The PO-33 backup take as the take recorder and the capture dialog see it.
import { po33ArmedWaitSecs } from './stereo';

/** "PO‑33" inside sentences carries a non-breaking hyphen. */
const PO33 = 'PO\u201133';

export const po33Copy = {
  leadInTitle: 'Stabilising Input',
  leadInSub: `Don't press anything on the ${PO33} yet.`,
  leadInCount: 'seconds until you start the backup',
  recordingTitle: 'Start the Backup Now',
  armedEyebrow: 'Waiting for Sound',
  armedStart: 'Recording starts when the sound does.',
  armedNote: 'Waits up to {wait}. If your input is quiet, press Record Now to start without waiting.',
  recordingSub: `On the ${PO33}, {step}.`,
  recordingKeep: 'Keep it plugged in until the sound stops.',
  receivingTitle: 'Receiving the Backup',
  receivingSub: `Keep the ${PO33} plugged in until the sound stops.`,
  autoStop: 'Stops by itself after 5 seconds of silence.',
  captureCaption: 'A full backup runs up to 4:30, so each key is about 17 seconds until the real length is known.',
  checkCaption: 'Now shown against the real length of your backup.',
  processingTitle: 'Reading Your Backup',
  /** Put before processingSub when the take stopped by itself. */
  processingStopped: 'Stopped after 5 seconds of silence. ',
  processingSub: 'Reading the {source} recording.',
  processingSubFile: 'Reading the WAV you opened.',
  kept: 'Your recording is kept. If you cancel or this fails, you can still save it as a WAV.',
  doneTitle: 'Backup Ready',
  saveLabel: 'Save to Library',
  doneSub: 'Backup checked: it read without errors. Name it and save it to your library.',
  doneKept: 'The recording is saved with it.',
  failedTitle: "Couldn't Read the Backup",
  otherTitle: 'This Is a PO-32 Backup',
  otherSub: 'This recording is a PO-32 backup, not a PO-33 one. Open it in Transfer & Import to load its sounds and patterns.',
  otherAction: 'Open in Transfer & Import',
  stopSheet: `The take so far is kept and read as a backup. If the ${PO33} is still sending, keep recording.`,
  gridRecording: 'Recording. A full backup runs up to 4 minutes 30. Parts are checked after you stop.',
  gridProcessing: 'Reading the recording. Parts are checked as it is read.',
  gridDone: 'Every part of the backup read without errors.',
  gridFailed: "The backup couldn't be read.",
} as const;

export interface DeviceKeyCue {
  key: string;
  step: number;
}

export const po33Profile = {
  eyebrow: 'PO-33 Backup',
  sendStep: 'hold sound and write, then press play',
  keys: [{ key: 'sound', step: 1 }, { key: 'write', step: 1 }, { key: 'play', step: 2 }] as readonly DeviceKeyCue[],
  budgetSecs: 270,
  armedWaitSecs: po33ArmedWaitSecs,
  stages: ['Saving Recording', 'Reading Recording', 'Decoding Signal', 'Checking Data'] as readonly string[],
  channels: 2,
  doneActions: ['save'] as readonly string[],
  copy: po33Copy,
} as const;
