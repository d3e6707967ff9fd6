// Saving exports through the shell's export writer: always a new file in the export folder
// (else Downloads), numbered "name (2).ext" ... "name (99).ext" when the name is taken, never
// over the user's file. This keeps the PO-32 and PO-33 screens' own calling shape.
import { monoWavBlob } from '@kestrine/dsp';
import { openExportStream, saveExportFile, type ExportStream } from './saveExport';
import { EXPORT_CANCELLED } from './exportFolder';
import { candidateName } from './exportName';
import { requestReviewAfterSuccess } from '../shellServices';
import { POCKET_OPERATOR_RATE as PO32_SAMPLE_RATE } from '../audio/rate';

/** A file name must be one plain segment. */
export function checkFileName(fileName: string): void {
  if (fileName === '' || fileName === '.' || fileName === '..' || /[/\\\0]/.test(fileName)) {
    throw new Error(`“${fileName.replace(/\0/g, '\\0')}” isn't a usable file name: it must not be empty, "." or "..", or hold "/", "\\" or NUL`);
  }
}

/** The name for the k-th try: k = 1 is the name itself, later ones insert " (k)" before the extension. */
export const numberedFileName = candidateName;

/** The write failed only because the name is taken. */
export function isExistsError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return /exist/i.test(text) || /os error (17|80)\b/.test(text);
}

function lastSegment(p: string): string {
  const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return cut >= 0 ? p.slice(cut + 1) : p;
}

/** The name of the file a save wrote (its path's last part), else the name asked for. */
export function writtenName(written: string | null, fileName: string): string {
  return written ? lastSegment(written) || fileName : fileName;
}

/** "Saved {label}." or "Saved {label} to {folder}.", the folder keeping the path's own separators. */
export function savedReceipt(written: string | null | undefined, label: string): string {
  if (!written) return `Saved ${label}.`;
  const cut = Math.max(written.lastIndexOf('/'), written.lastIndexOf('\\'));
  const folder = cut >= 0 ? written.slice(0, cut) : '';
  return folder ? `Saved ${label} to ${folder}.` : `Saved ${label}.`;
}

/**
 * Saves the blob as a new file. Answers the written path, null when written where the path
 * is unknown (a browser download), or "cancelled".
 */
export async function saveFile(blob: Blob, fileName: string, notify = true): Promise<string | null | 'cancelled'> {
  checkFileName(fileName);
  const written = await saveExportFile(blob, fileName, false);
  if (written === EXPORT_CANCELLED) return 'cancelled';
  if (notify) requestReviewAfterSuccess();
  return written;
}

export interface FileStream {
  write(bytes: Uint8Array): Promise<void>;
  /** Answers the written path (null in the browser), or "cancelled". */
  done(): Promise<string | null | 'cancelled'>;
  abort(): Promise<void>;
}

/** Writes a file in pieces; the folder is settled by the first write, which creates the file new. */
export function saveFileStream(fileName: string): FileStream {
  checkFileName(fileName);
  let opened: Promise<ExportStream | typeof EXPORT_CANCELLED> | null = null;
  const open = () => (opened ??= openExportStream(fileName));
  return {
    async write(bytes) {
      const stream = await open();
      if (stream !== EXPORT_CANCELLED) await stream.write(bytes);
    },
    async done() {
      const stream = await open();
      return stream === EXPORT_CANCELLED ? 'cancelled' : stream.done();
    },
    async abort() {
      if (!opened) return;
      const stream = await opened.catch(() => EXPORT_CANCELLED);
      if (stream !== EXPORT_CANCELLED) await stream.abort();
    },
  };
}

/** Saves transfer audio as a 16-bit mono WAV at 44,100 Hz with the receipt to show. */
export async function saveTransferWav(samples: Float32Array, fileName: string): Promise<'cancelled' | { receipt: string }> {
  const written = await saveFile(monoWavBlob(samples, PO32_SAMPLE_RATE), fileName);
  if (written === 'cancelled') return 'cancelled';
  return { receipt: `${savedReceipt(written, writtenName(written, fileName))} Play it into the PO-32 in receive mode (acc + sound).` };
}
