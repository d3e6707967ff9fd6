// The texts of PO-33 Backups: error codes, the recording section, the takes card, the
// saved list, restore and its check. Inside sentences the device is "PO‑33" with a
// non-breaking hyphen; titles, buttons and file names keep the plain one.
import { minSec } from '@kestrine/capture';

export const NB = '\u2011';
const PO33 = `PO${NB}33`;
export const SEND_STEP = 'hold sound and write, then press play';

export const codeTexts: Record<string, string> = {
  mono: 'PO-33 backups need a stereo line in. This input is mono. Connect a stereo cable to a line in or an audio interface.',
  'same-channels': `Both channels of this recording are the same, so it came through a mono input or cable. A ${PO33} backup needs both channels. Connect a stereo cable to a line in or an audio interface and record again.`,
  'one-channel-silent': 'One channel of this recording is silent. Check the cable is stereo and fully pushed in at both ends, then record again.',
  'no-signal': `There's no backup signal in this recording. Check the cable and the input, raise the level and record again. On the ${PO33}, ${SEND_STEP}.`,
  compressed: "This recording was compressed or filtered on the way, so the backup can't be read from it. Record it again through a cable into a WAV recording.",
  'not-found': "This recording doesn't hold a complete backup. The level may have been too low or too high. A short gap in the recording causes this too. Press Save Recording WAV to keep it, then record the backup again.",
  'sample-rate': `${PO33} backups need 44.1 kHz or higher, up to 96 kHz. Set your interface to 48 kHz and record again.`,
  'too-long': 'This recording is longer than 6 minutes. A full backup takes under 5, so trim it or record again.',
  'too-large': 'This recording is too big to decode on your phone or computer. Stop recording once the sound ends, and record at 48 kHz, which halves the size of a 96 kHz take.',
  'not-wav': "This file isn't a WAV. PO-33 Backups opens WAV recordings only. Record the backup here, or convert the file to WAV.",
  'wav-format': `This WAV can't be read as a ${PO33} backup. It needs two channels of 16, 24 or 32-bit audio.`,
  'body-invalid': "The saved backup data didn't pass its checks. The original recording is still in the library.",
  'no-memory': 'There was not enough memory to decode this recording. Close other apps and try again.',
  'not-populated': 'That slot holds no data in this backup.',
  'sound-header': "This sample's provisional header doesn't fit its data, so it can't be exported as audio. Save its raw bytes instead.",
  'take-format': 'This take was recorded at a different sample rate from the earlier takes, so they can\'t be combined. Set the input back to the rate you used before and record it again.',
  upload: "The recording couldn't be read. Try again. Your recording isn't changed.",
  internal: "That didn't work on this device, and nothing was changed. Try again.",
};

/** Any code without its own text reads as internal. */
export function po33CodeText(code: string | undefined | null): string {
  return (code && Object.hasOwn(codeTexts, code) ? codeTexts[code] : undefined) ?? codeTexts.internal;
}

export type NoticeKind = 'file' | 'decode' | 'nothing' | 'save' | 'other';

export const noticeLooks: Record<NoticeKind, { title: string; colour: 'yellow' | 'red' }> = {
  file: { title: "Can't Read This File", colour: 'yellow' },
  decode: { title: "Couldn't Decode", colour: 'red' },
  nothing: { title: 'Nothing Heard', colour: 'yellow' },
  save: { title: "Couldn't Save to Library", colour: 'red' },
  other: { title: 'Backup', colour: 'red' },
};

export const pageTexts = {
  title: 'PO-33 Backups',
  badge: 'Preview',
  intro: 'Back up every sample and pattern on your PO-33 K.O! as a recording. Then see what it holds, save its samples as WAV files or play it back to restore the unit.',
  sectionTitle: 'Back Up a PO-33',
  steps: [
    "Connect the PO-33's output to a stereo line in (an audio interface, or your computer's line in) with a 3.5 mm stereo cable.",
    'Choose that input below and press Record.',
    `When it says Start the Backup Now, on the PO-33, ${SEND_STEP}. Recording starts with the backup audio and stops by itself 5 s after it ends.`,
  ],
  inputLabel: 'Stereo Input',
  inputPlaceholder: 'Select a line in or audio interface',
  inputsHint: 'Connect your audio interface, then tap the refresh button beside the list to find it. Allow the microphone when asked. Or press Record to use the default input.',
  inputsUnnamed: "Your phone or computer doesn't name its inputs. Press Record to use the default input, then check the Left and Right meters both move.",
  leadInBanner: (secs: number) => `Stabilising input. Don't touch the PO-33 yet: ${secs}…`,
  goBanner: `Go: on the PO-33, ${SEND_STEP} now. Recording stops by itself 5 s after the backup audio ends.`,
  inputRate: (rate: number) => `This input runs at ${Math.round(rate / 100) / 10} kHz. PO-33 backups need 44.1 to 96 kHz. Set your interface to 48 kHz, then record.`,
  monoInput: codeTexts.mono,
  startFailed: "The input didn't start. Check it's connected and the microphone is allowed, then press Record again.",
  finishFailed: "The recording couldn't be finished. Please record the backup again.",
  nothingHeard: (wait: string) => `Nothing came in from the ${PO33} in ${wait}, so nothing was recorded. Check you held sound and write and pressed play, the cable runs from the ${PO33}'s output to the input you chose and its volume is up, then try again.`,
  monoFile: `This recording has one channel, and a ${PO33} backup needs both. Record the backup here instead, with a stereo cable from the ${PO33} to a line in or audio interface.`,
  noBackupFile: `There's no ${PO33} backup in this WAV that could be read: nothing in it sounds like one, or the level was too low or too high. Check it's a recording of a ${PO33} backup, or record the backup here.`,
  notFoundFile: `This WAV doesn't hold a complete backup. The recording may have started after the ${PO33} began sending or stopped before it finished, or the level was too low or too high. A short gap in the recording causes this too. Record the backup here, or open another WAV.`,
  compressedFile: (kind: string) => `This is a compressed ${kind} recording, and a ${PO33} backup can only be read from a WAV. Record the backup here instead, with a stereo cable from the ${PO33} to a line in or audio interface.`,
  fileReadFailed: "That file couldn't be opened. Check it's still there and try again.",
  decodeFailed: "This recording couldn't be decoded on your phone or computer. Try again. Your recording isn't changed. If it fails again, record the backup here instead, or send me feedback from Settings.",
  gapsFailed: "The audio input skipped for a moment during this recording, so the backup didn't come through in full. It isn't the cable or the level. Press Save Recording WAV to keep it, then record another take.",
  gapsDoneTitle: 'This Take May Be Damaged',
  gapsDone: 'The audio input skipped for a moment during this recording, so this backup may be damaged. Record another take before you rely on it.',
  gapsHarmless: 'The audio input skipped for a moment while recording, but every part of the backup passed its checks, so the skips did no harm.',
  saveFailed: "It isn't in your library yet. Save Recording WAV to keep a copy, then try again.",
  saveFailedFile: "It isn't in your library yet. The WAV file you opened is unchanged, so try again.",
  saveWavFailedTitle: "Couldn't Save Recording WAV",
  saveWavFailed: "The recording couldn't be saved as a WAV. Try again, or choose another folder.",
  leaveRecordingTitle: 'Stop Recording?',
  leaveRecordingBody: 'A backup is recording. Leaving now stops it and throws the take away.',
  leaveRecordingGo: 'Stop and Leave',
  leaveRecordingStay: 'Keep Recording',
  leaveTakeTitle: 'Discard This Take?',
  leaveTakeBody: "It hasn't been saved. Keep it to save it to the library, or discard it.",
  leaveTakeGo: 'Discard',
  leaveTakeStay: 'Keep',
  po32Title: 'This is a PO-32 Tonic backup',
  po32Body: 'This recording is a PO-32 backup, not a PO-33 one. Open it in Transfer & Import to load its sounds and patterns.',
  po32Action: 'Open in Transfer & Import',
  record: 'Record',
  openWav: 'Open Backup WAV',
  saveRecordingWav: 'Save Recording WAV',
  couldntRecord: "Couldn't Record",
  left: 'Left',
  right: 'Right',
};

const numbered = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** "1, 2 and 3". */
export function andList(items: readonly (string | number)[]): string {
  const texts = items.map(String);
  if (texts.length <= 1) return texts.join('');
  return `${texts.slice(0, -1).join(', ')} and ${texts[texts.length - 1]}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');
export const clockTime = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;

/** "PO-33 Backup 7 Mar 2026, 09:05". */
export function defaultBackupName(d: Date): string {
  return `PO-33 Backup ${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${clockTime(d)}`;
}

/** "today at 09:05" or "on 7 Mar at 09:05". */
export function whenText(at: number, now: Date): string {
  const d = new Date(at);
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? `today at ${clockTime(d)}` : `on ${d.getDate()} ${MONTHS[d.getMonth()]} at ${clockTime(d)}`;
}

/** YYYY-MM-DDTHH-MM-SS of the moment, for file names. */
export function fileStamp(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}-${two(d.getMinutes())}-${two(d.getSeconds())}`;
}

/** Texts of the takes card and the done screen for joined backups. */
export const takeTexts = {
  eyebrow: (n: number) => `PO-33 Backup · Take ${n}`,
  moreTitle: 'One More Play Needed',
  moreSub: "Take 1 is kept, but the backup didn't come through in full. Play the same backup once more and I'll try to fill the gap from the new take.",
  moreNote: `Don't change any sounds or patterns on the ${PO33} first. When the lead-in ends, ${SEND_STEP}.`,
  resumeTitle: (t: number) => (t === 1 ? 'Take 1 Is Waiting' : `${t} Takes Are Waiting`),
  resumeSub: (t: number, when: string) => (t === 1
    ? `You recorded take 1 ${when}. It needs one more play of the same backup to finish.`
    : `You recorded ${t} takes, the last ${when}. They need one more play of the same backup to finish.`),
  resumeNote: `If you've changed sounds or patterns on the ${PO33} since, close this and start over.`,
  takeKept: (n: number) => (n === 2 ? "Take 1 is kept. I'll use this take to try to fill its gap." : "The earlier takes are kept. I'll use this one to try to fill the gap."),
  combining: (n: number) => (n === 2 ? 'Checking take 2 against take 1.' : `Checking take ${n} against the others.`),
  recoveredTitle: (t: number) => `Backup Recovered From ${t} Takes`,
  recoveredSub: (t: number, joined: boolean) => `${t === 2 ? 'Take 2 filled the gap in take 1' : "The takes filled each other's gaps"}. ${joined
    ? 'The takes match wherever they overlap, and every check passed. Name it and save it to your library.'
    : "Every pattern and sound came through, but Restore isn't available for this backup."}`,
  savedNote: (t: number, joined: boolean, mb: string) =>
    `${t === 2 ? 'Both takes are' : `All ${t} takes are`} saved with it${joined ? ', and the joined recording for Restore' : ''} (${mb} MB in all).`,
  restoreOffNote: `The takes couldn't be joined into one recording that plays back exactly, so this backup can't restore the ${PO33}. You can still save it and use its sounds. If you'll need to restore it, make a new backup while the ${PO33} still has everything.`,
  asideNotSaved: (numbers: readonly number[]) => (numbers.length === 1
    ? `Take ${numbers[0]} doesn't match this backup, so it isn't saved with it. To keep it, use Save Takes as WAVs before you save.`
    : `Takes ${andList(numbers)} don't match this backup, so they aren't saved with it. To keep them, use Save Takes as WAVs before you save.`),
  aloneNote: (n: number) => `${n === 2 ? "Take 2 came through complete, so the earlier take isn't needed." : `Take ${n} came through complete, so the earlier takes aren't needed.`} The recording is saved with it.`,
  missingTitle: 'One Part Still Missing',
  missingSub: "Every take lost part of the backup. Play it a third time and I'll try to combine the takes.",
  missingNote: 'Check the level first: both meters should move well without hitting the end.',
  limitTitle: 'Still Missing After 3 Takes',
  limitSub: 'The same part keeps going missing, so another play is unlikely to fix it. Something in the setup is cutting out at that point. Try a wired audio adapter you trust, or record the backup on a computer with a line in, then start over.',
  limitNote: 'Save the takes as WAVs and send feedback from Settings so I can look into it.',
  differentTitle: (n: number) => `Take ${n} Is a Different Backup`,
  differentSub: (n: number) => `Take ${n} doesn't match ${n === 2 ? 'take 1' : 'the earlier takes'}, so they can't be combined. This happens when a sound or pattern changes on the ${PO33} between takes. I'll go on with take ${n}, the latest.`,
  differentNote: (n: number) => (n === 2
    ? `I'll use take ${n + 1} to try to fill the gap in take ${n}. Change nothing on the ${PO33} first. The earlier take is discarded once this backup is saved, so save the takes as WAVs now if you want it.`
    : `I'll use take ${n + 1} to try to fill the gap in take ${n}. Change nothing on the ${PO33} first. The earlier takes are discarded once this backup is saved, so save the takes as WAVs now if you want them.`),
  noBackupTitle: (n: number) => `Take ${n} Didn't Pick Up the Backup`,
  noBackupSub: (n: number) => `There's no backup sound in take ${n}, so ${n <= 2 ? 'take 1 is' : 'the earlier takes are'} still waiting. Check the cable and the level, then record take ${n} again. When the lead-in ends, ${SEND_STEP}.`,
  stillWaiting: (n: number) => (n <= 2 ? 'Take 1 is still waiting.' : 'The earlier takes are still waiting.'),
  unalignedTitle: (n: number) => `Take ${n} Didn't Line Up`,
  unalignedSub: (n: number) => `I couldn't line take ${n} up with ${n <= 2 ? 'take 1, so take 1 is' : 'the earlier takes, so they are'} still waiting. This usually means the ${PO33} started before the lead-in ended. Record take ${n} again, and when the lead-in ends, ${SEND_STEP}.`,
  keepFailed: (t: number) => `Take ${t} couldn't be kept on this device. Save it as a WAV so it isn't lost, then free some space.`,
  pageWaiting: (t: number) => `${t === 1 ? 'Take 1 is kept.' : `Takes 1 to ${t} are kept.`}${t >= 3 ? ' Press Record to see them.' : ` Press Record to carry on with take ${t + 1}.`}`,
  rows: {
    gap: "Didn't come through in full",
    nobackup: 'No backup sound',
    unaligned: "Didn't line up",
    aside: "Set aside: doesn't match",
  },
  row: (n: number, status: string) => `Take ${n}: ${status}`,
  recordTake: (n: number) => `Record Take ${n}`,
  saveTakes: (count: number, n: number) => (count === 1 ? `Save Take ${n} WAV` : 'Save Takes as WAVs'),
  startOver: 'Start Over',
  discardTakes: (count: number) => numbered(count, 'Discard Take', 'Discard Takes'),
  closeTitle: (t: number) => (t === 1 ? 'Close and Discard Take 1?' : `Close and Discard ${t} Takes?`),
  startOverTitle: 'Start Over?',
  closeBody: (t: number) => {
    if (t === 1) return 'Take 1 is deleted from the app. If you want a copy, save it as a WAV first.';
    if (t === 2) return 'Both takes are deleted from the app. If you want copies, save them as WAVs first.';
    return `All ${t} takes are deleted from the app. If you want copies, save them as WAVs first.`;
  },
  discard: 'Discard',
  discardAndStartOver: 'Discard and Start Over',
  keepTakes: (t: number) => numbered(t, 'Keep Take', 'Keep Takes'),
};

/** Bytes as "12.3 KB" from 1,024 up, else "{n} bytes". */
export function sizeText(bytes: number): string {
  return bytes >= 1024 ? `${(bytes / 1024).toFixed(1)} KB` : `${bytes} bytes`;
}

/** Megabytes with one decimal. */
export const mbText = (bytes: number) => (bytes / 1_048_576).toFixed(1);

export { minSec };

/**
 * How much of a take went into the joined recording: "not used", "used in full", or the
 * stretches ("used up to 1:05, used from 2:00"). A stretch starting under 0.5 s counts from
 * the start; one ending within 0.5 s of the take's length counts to the end.
 */
export function usedText(used: readonly (readonly [number, number])[], takeSecs: number): string {
  if (used.length === 0) return 'not used';
  const parts = used.map(([from, to]) => {
    const fromStart = from < 0.5;
    const toEnd = to >= takeSecs - 0.5;
    if (fromStart && toEnd) return 'used in full';
    if (fromStart) return `used up to ${minSec(to)}`;
    if (toEnd) return `used from ${minSec(from)}`;
    return `used ${minSec(from)} to ${minSec(to)}`;
  });
  return parts.join(', ');
}

/**
 * A backup's name as one plain file-name segment: the characters no file system takes
 * become "_", the ends are trimmed of blanks and trailing dots, and nothing left, "."
 * or ".." gives "po33-backup".
 */
export function safeBackupFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  let safe = name.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_').trim();
  safe = safe.replace(/[. ]+$/, '');
  if (safe === '' || safe === '.' || safe === '..') return 'po33-backup';
  return safe;
}

export const pad3 = (n: number) => String(n).padStart(3, '0');

export const exportNames = {
  soundWav: (name: string, selector: number) => `${safeBackupFileName(name)}-sound-${pad3(selector)}-provisional.wav`,
  object: (name: string, kind: 'pattern' | 'sound', selector: number) => `${safeBackupFileName(name)}-${kind}-${pad3(selector)}.bin`,
  original: (name: string) => `${safeBackupFileName(name)}.wav`,
  take: (name: string, n: number) => `${safeBackupFileName(name)}-take${n}.wav`,
};

const PO33_TOOLS_WORDS: Record<number, string> = { 3: 'all three', 4: 'all four' };

export const savedTexts = {
  sectionTitle: 'Saved Backups',
  empty: 'No PO-33 backups yet. Record one above.',
  takesBadge: (n: number) => `${n} takes`,
  soundSlots: (n: number) => `${n} sound ${n === 1 ? 'slot' : 'slots'} with data`,
  dateUnknown: 'Date Unknown',
  keptNote: (n: number) => (n === 2
    ? 'Recovered from 2 takes. Both recordings are kept with it, and deleting the backup deletes both.'
    : `Recovered from ${n} takes. All ${n} recordings are kept with it, and deleting the backup deletes ${PO33_TOOLS_WORDS[n] ?? 'them all'}.`),
  recordings: 'Recordings',
  takeTitle: (n: number) => `Take ${n}`,
  takeLine: (secs: number, bytes: number, used: string) => `${minSec(secs)} · ${mbText(bytes)} MB · ${used}`,
  saveWav: 'Save WAV',
  saveTakeLabel: (n: number) => `Save Take ${n} WAV`,
  inspection: (size: string) => `${size}, read without errors. This shows what the backup holds: which slots have data and how big each one is. What each numbered slot is on the unit is still being confirmed.`,
  objectsNotListed: 'The slots in this backup could not be listed. Its data is complete and kept as it is.',
  patternsHeading: (n: number) => `Patterns: ${n} of 16 slots hold data`,
  soundsHeading: (n: number) => `Sounds: ${n} of 136 slots hold data`,
  samplesHeading: 'Samples',
  provisionalBadge: 'Provisional',
  patternCell: (i: number, size: string | null) => `Pattern slot ${i}: ${size ?? 'empty'}`,
  soundCell: (i: number, size: string | null) => `Sound slot ${i}: ${size ?? 'empty'}`,
  provisional: 'Provisional: the sample format is still being confirmed, so the audio may not match the unit exactly. The raw bytes are always kept. Written at 23438 Hz, the provisional sample rate.',
  sampleRow: (i: number) => `Slot ${i}`,
  sampleLong: (secs: number) => `${secs.toFixed(2)} s long (provisional)`,
  lengthUnknown: 'Length unknown',
  wav: 'WAV',
  wavLabel: (i: number) => `Save sound slot ${i} as a provisional WAV`,
  wavDisabled: "Its length couldn't be read, so it can't be saved as a WAV.",
  rawBytes: 'Raw Bytes',
  rawLabel: (i: number) => `Save sound slot ${i} raw bytes`,
  restore: 'Restore to PO-33',
  restoreOff: "Restore isn't available for this backup. Its takes couldn't be joined into one recording that plays back exactly. Every pattern and sound is saved.",
  saveOriginal: 'Save Original WAV',
  delete: 'Delete',
  deleteTitle: 'Delete This Backup?',
  deleteBody: (takes: number) => {
    if (takes === 0) return 'This moves the recording and its data to the Recycle Bin, where you can restore it for 30 days.';
    if (takes === 2) return 'This moves the backup and both of its recordings (takes 1 and 2) to the Recycle Bin, where you can restore them for 30 days.';
    return `This moves the backup and all ${takes} of its recordings (takes 1 to ${takes}) to the Recycle Bin, where you can restore them for 30 days.`;
  },
  keep: 'Keep',
  moved: (name: string) => `Moved “${name}” to the Recycle Bin.`,
  saved: (name: string) => `Saved “${name}” to Saved Backups.`,
  listFailed: "Your saved backups couldn't be read. Try reopening PO-33 Backups.",
  deleteFailed: "That backup couldn't be deleted. Try again.",
  provisionalReceipt: ' Provisional audio.',
  footer: 'Backups are decoded by vorlig (MIT licence). PO-32 transfers use pocketwire by the Kestrine developers (MIT licence).',
};

export const resultTexts = {
  badge: 'PO-33 K.O!',
  addDevice: 'Add PO-33 to My Devices',
  checked: 'Backup checked: it read without errors. ',
  holds: (p: number, s: number) => `${p} of 16 pattern slots and ${s} of 136 sound slots hold data.`,
  length: (secs: number, rate: number) => `${secs.toFixed(1)} s at ${rate} Hz. `,
  kept: 'The original recording is kept as it is.',
  joined: (n: number) => `Recovered from ${n} takes, joined into one recording for Restore. Each take's recording is saved with it.`,
  notJoined: (n: number) => `Recovered from ${n} takes. Restore isn't available for it. Each take's recording is saved with it.`,
  name: 'Name',
  save: 'Save to Library',
  saved: 'Saved',
};

export const restoreTexts = {
  title: 'Restore to PO-33',
  lead: ['Plays ', ' back exactly as it was recorded.'] as const,
  eraseNote: `Restoring erases this ${PO33} first. You can back it up before you play.`,
  steps: [
    "Connect your device's output to the PO-33's line in with a 3.5 mm stereo cable. The built-in mic can't take a restore.",
    "Turn the output up high: if it's too quiet, the unit stops receiving.",
    'On the PO-33, press write + sound + record to enter receive mode.',
    'Then press Play Backup here and leave both alone until it finishes.',
  ],
  loud: 'A backup plays as a loud, harsh modem sound. Take headphones off before you play it.',
  play: 'Play Backup',
  backUpFirst: 'Back Up First',
  close: 'Close',
  stop: 'Stop',
  playing: (at: string, total: string, left: string) => `Playing ${at} of ${total}, ${left} left. Leave both alone until it finishes.`,
  eraseTitle: 'Erase This PO-33?',
  eraseBody: `When the ${PO33} starts receiving, it erases every sample and pattern on it. If the restore stops part way, what was on it is gone.`,
  cancel: 'Cancel',
  eraseGo: 'Erase and Restore',
  finished: 'Finished. Check a few patterns and sounds on the PO-33 to make sure the backup arrived.',
  stopped: 'Stopped before the end. The PO-33 may be partly restored: play the whole backup again.',
  interrupted: `The sound was interrupted while restoring, so the ${PO33} may not hold the whole backup. Play it again.`,
  loadFailed: "This backup's recording couldn't be loaded. Try again, or save the original WAV and play that.",
  offerTitle: 'The restore played to the end.',
  offerHeading: 'Check the Restore',
  offerBody: `I can't hear the ${PO33}, so I can't tell yet whether everything arrived. To check, back it up once more and I'll compare it with what was sent. It takes about 2 minutes.`,
  offerUnchanged: 'Your backup is unchanged in your library.',
  check: 'Check the Restore',
  notNow: 'Not Now',
  backUpFirstNotice: (name: string) => `Back up this ${PO33} and save it. Then I'll bring you back to restore ${name}.`,
  backUpFirstClose: "Don't Return to the Restore",
};

export const checkTexts = {
  eyebrow: 'Check the Restore',
  step1: 'Step 1 of 2 · Back Up',
  step2: 'Step 2 of 2 · Compare',
  readyTitle: `Back Up the ${PO33} to Check It`,
  readySub: "This backup is only for the check. It isn't saved.",
  readySteps: [
    `Move the cable: the ${PO33}'s output to a stereo line in on this device.`,
    'Choose that input and press Record.',
    `When the lead-in ends, on the ${PO33}, ${SEND_STEP}.`,
  ],
  comparingTitle: 'Comparing With What Was Sent',
  comparingSub: 'Reading the check backup and comparing it with the backup you played.',
  comparingStages: ['Saving Recording', 'Reading Recording', 'Comparing'],
  checkedTitle: 'Restore Checked',
  checkedSub: `The ${PO33} holds exactly what was sent. Every part matches.`,
  checkedNote: "The check backup isn't kept. It matches your backup, which stays in your library.",
  differsTitle: "The Restore Doesn't Match",
  differsSub: (t: string) => `The check backup doesn't match what was sent from around ${t}. This usually means the sound cut out during the restore. Play it again, then check again.`,
  differsHeader: (t: string) => `Differs Around ${t}`,
  differsTip: 'Turn the output up a little and keep the cable still while it plays.',
  failedTitle: "Couldn't Check the Restore",
  failedSub: "The check backup didn't come through, so I can't tell whether it all arrived. The restore may still be fine.",
  stoppedTitle: (t: string) => `Stopped Around ${t}`,
  stoppedBySilence: (t: string) => `The sound stopped at ${t}, before the backup finished, so the check stopped by itself. Keep the cable still and check again.`,
  stoppedByUser: (t: string) => `You stopped the check at ${t}, before the backup finished. Check again and let it run to the end.`,
  unreadableTitle: "Couldn't Read It",
  unreadableSub: "The check recording ran its full length but couldn't be read. Try the check again, or play the restore again to be safe.",
  gridChecked: 'Every part of the restore matches what was sent.',
  gridDiffers: (t: string) => `Matches up to around ${t}, then differs. The rest wasn't compared.`,
  gridShort: (t: string) => `The check backup was received up to around ${t}, then stopped.`,
  gridUnreadable: "The check backup was received in full but couldn't be read.",
  gridRecording: (t: string) => `Recording the check backup. The restore was ${t} long. Parts are compared after you stop.`,
  gridComparing: 'Comparing the check backup with what was sent.',
  /** The recording-side text of a code, told as a check. */
  input: (code: string) => po33CodeText(code).replace('record again', 'check again'),
  playAgain: 'Play Again',
  checkAgain: 'Check Again',
  close: 'Close',
  record: 'Record',
};
