// Saving exports: always as a new file in the export folder (else Downloads), numbered
// "name (2).ext" ... "name (99).ext" when the name is taken, never over the user's file.
import { fs, isDesktopShell, path } from '@kestrine/native';
import { monoWavBlob } from '@kestrine/dsp';
import { desktopExportTarget, requestReviewAfterSuccess } from './shellServices';
import { logFailure } from './failures';
import { PO32_SAMPLE_RATE } from './po32Client';

export const MAX_NUMBERED_COPIES = 99;

/** A file name must be one plain segment. */
export function checkFileName(fileName: string): void {
  if (fileName === '' || fileName === '.' || fileName === '..' || /[/\\\0]/.test(fileName)) {
    throw new Error(`“${fileName.replace(/\0/g, '\\0')}” isn't a usable file name: it must not be empty, "." or "..", or hold "/", "\\" or NUL`);
  }
}

/** The name for the k-th try: k = 1 is the name itself, later ones insert " (k)" before the extension. */
export function numberedFileName(fileName: string, k: number): string {
  if (k <= 1) return fileName;
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? `${fileName.slice(0, dot)} (${k})${fileName.slice(dot)}` : `${fileName} (${k})`;
}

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

function browserDownload(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

async function targetFolder(): Promise<string | 'cancelled'> {
  const target = await desktopExportTarget();
  if (target === 'cancelled') return 'cancelled';
  return target.dir ?? (await path.downloadDir());
}

function tooManyCopies(folder: string, fileName: string): Error {
  return new Error(`${lastSegment(folder.replace(/[/\\]+$/, '')) || folder} already holds ${MAX_NUMBERED_COPIES} copies of ${fileName}`);
}

/**
 * Creates the file under the first free numbered name. `create` makes the file new and
 * fails with an exists error when the name is taken.
 */
async function createNumbered<T>(folder: string, fileName: string, create: (full: string) => Promise<T>): Promise<{ full: string; value: T }> {
  for (let k = 1; k <= MAX_NUMBERED_COPIES; k++) {
    const full = path.join(folder, numberedFileName(fileName, k));
    try {
      return { full, value: await create(full) };
    } catch (error) {
      if (!isExistsError(error)) throw error;
    }
  }
  throw tooManyCopies(folder, fileName);
}

/**
 * Saves the blob as a new file. Answers the written path, null when written where the path
 * is unknown (a browser download), or "cancelled".
 */
export async function saveFile(blob: Blob, fileName: string, notify = true): Promise<string | null | 'cancelled'> {
  checkFileName(fileName);
  if (!isDesktopShell()) {
    browserDownload(blob, fileName);
    if (notify) requestReviewAfterSuccess();
    return null;
  }
  const folder = await targetFolder();
  if (folder === 'cancelled') return 'cancelled';
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const { full } = await createNumbered(folder, fileName, (p) => fs.writeFile(p, bytes, { createNew: true }));
  if (notify) requestReviewAfterSuccess();
  return full;
}

export interface FileStream {
  write(bytes: Uint8Array): Promise<void>;
  /** Answers the written path (null in the browser), or "cancelled". */
  done(): Promise<string | null | 'cancelled'>;
  abort(): Promise<void>;
}

/** Writes a file in pieces; the first write creates it new, under a numbered name when taken. */
export function saveFileStream(fileName: string): FileStream {
  checkFileName(fileName);
  if (!isDesktopShell()) {
    const pieces: Uint8Array[] = [];
    return {
      async write(bytes) {
        pieces.push(bytes.slice());
      },
      done: () => saveFile(new Blob(pieces as BlobPart[]), fileName),
      async abort() {
        pieces.length = 0;
      },
    };
  }
  let opened: Promise<{ full: string; rid: number } | 'cancelled'> | null = null;
  const open = () => {
    opened ??= (async () => {
      const folder = await targetFolder();
      if (folder === 'cancelled') return 'cancelled' as const;
      const { full, value } = await createNumbered(folder, fileName, (p) => fs.open(p, { write: true, createNew: true }));
      return { full, rid: value };
    })();
    return opened;
  };
  return {
    async write(bytes) {
      const file = await open();
      if (file === 'cancelled') return;
      await fs.write(file.rid, bytes);
    },
    async done() {
      const file = await open();
      if (file === 'cancelled') return 'cancelled';
      await fs.close(file.rid);
      requestReviewAfterSuccess();
      return file.full;
    },
    async abort() {
      if (!opened) return;
      const file = await opened.catch(() => 'cancelled' as const);
      if (file === 'cancelled') return;
      await fs.close(file.rid).catch(() => {});
      await fs.remove(file.full).catch((error) => logFailure('Remove partial file', error));
    },
  };
}

/** Saves transfer audio as a 16-bit mono WAV at 44,100 Hz with the receipt to show. */
export async function saveTransferWav(samples: Float32Array, fileName: string): Promise<'cancelled' | { receipt: string }> {
  const written = await saveFile(monoWavBlob(samples, PO32_SAMPLE_RATE), fileName);
  if (written === 'cancelled') return 'cancelled';
  return { receipt: `${savedReceipt(written, writtenName(written, fileName))} Play it into the PO-32 in receive mode (acc + sound).` };
}
