// The failure convention: log the real cause, show the user a text written for them.
import { log } from './shellServices';

/** An error whose message is written for the user. */
export class UserFacingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UserFacingError';
  }
}

function messageOf(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/^(?:Error:\s*)+/, '');
}

/** One error line: "[action] message". */
export function logFailure(action: string, error: unknown): void {
  log('error', `[${action}] ${messageOf(error)}`);
}

// The shell's words when the download folder could not be made; the folder is the last
// " with error: " away from the cause, so a folder whose name holds those words stays whole.
const UNMADE_DOWNLOAD_FOLDER = /^failed to create the download folder (.+) with error: /s;

/** The download folder a save could not make, as the shell named it; null for any other failure. */
export function unmadeDownloadFolder(error: unknown): string | null {
  return UNMADE_DOWNLOAD_FOLDER.exec(messageOf(error))?.[1] ?? null;
}

/**
 * Logs the failure and answers the text to show. A download folder that could not be made is
 * named after the text, so the user knows which folder to fix or replace.
 */
export function describeFailure(action: string, error: unknown, fallback: string): string {
  logFailure(action, error);
  if (error instanceof UserFacingError) return error.message;
  const folder = unmadeDownloadFolder(error);
  return folder === null ? fallback : `${fallback} ${failureTexts.downloadFolder(folder)}`;
}

export const failureTexts = {
  microphone: "I couldn't use the microphone. Check it's connected and allowed in your settings, then try again.",
  recording: "I couldn't read that recording. Turn the volume up a little and record again.",
  transferFile: "I couldn't find a PO-32 transfer in that file. Check it's a transfer or backup recording and try again.",
  saveWav: "I couldn't save the WAV. Try again, or choose a different folder.",
  preview: "I couldn't play the preview. Check your audio output and try again.",
  play: "I couldn't make the sounds. Try again.",
  playBrowser: 'Play needs the app, not the browser.',
  mtpreset: "I couldn't read that .mtpreset file. Check it's a Microtonic preset and try again.",
  mtdrum: (n: number | string) =>
    `I couldn't read a Microtonic drum patch from that. Sound ${n} hasn't changed. Check it's a .mtdrum file or the patch text and try again.`,
  send: (what: string) => `I couldn't send ${what}. Check your audio output is working and try again.`,
  exportKit: "I couldn't export the kit. Your slots haven't changed. Try again, or choose a different folder.",
  exportMicrotonic: "I couldn't save the Microtonic presets. Try again, or choose a different folder.",
  libraryLoad: "I couldn't open your Library. Nothing in it has been deleted. Try again, and if it keeps happening, restart the app.",
  network: "I couldn't reach Fenwright Network. Check you're online and try again.",
  networkAdd: (name: string) => `I couldn't add “${name}” to the Library. Check you're online and try again.`,
  publish: "I couldn't publish. Check you're online and try again.",
  saveLibrary: (name: string) => `I couldn't save “${name}” to the Library. Try again.`,
  duplicateItem: (name: string) => `I couldn't duplicate “${name}”. Try again.`,
  deleteItem: (name: string) => `I couldn't move “${name}” to the Recycle Bin, so it's still in your Library. Try again.`,
  updateDownload: "I couldn't download the update. Check you're online and try again.",
  downloadFolder: (folder: string) => `I couldn't make the download folder “${folder}”.`,
} as const;
