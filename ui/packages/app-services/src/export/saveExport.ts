// Saving an exported file: into the export folder, else into Downloads, always as a new
// file ("name (2).ext" beside one already there). Outside the desktop shell the browser's
// download takes the file.
import { BaseDirectory, fs, isDesktopShell, path } from '@kestrine/native';
import { requestReviewAfterSuccess } from '../review/successMoment';
import { desktopExportTarget, EXPORT_CANCELLED, type ExportCancelled, type ExportTarget } from './exportFolder';
import { candidateName, checkExportName, isAlreadyThere } from './exportName';

export interface ExportStream {
  write(bytes: Uint8Array): Promise<void>;
  /** The saved file's full path (null outside the desktop shell). */
  done(): Promise<string | null>;
  abort(): Promise<void>;
}

export interface ExportDeps {
  inShell: () => boolean;
  target: () => Promise<ExportTarget | ExportCancelled>;
  writeFile: typeof fs.writeFile;
  remove: typeof fs.remove;
  downloadDir: () => Promise<string>;
  join: (...parts: string[]) => string;
  success: () => void;
  download: (blob: Blob, name: string) => void;
}

/** "name (99).ext" is the last name tried; a folder holding them all is reported. */
export const MAX_COPIES = 99;
const RELEASE_URL_MS = 1000;

function browserDownload(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_URL_MS);
}

export const desktopDeps: ExportDeps = {
  inShell: () => isDesktopShell(),
  target: desktopExportTarget,
  writeFile: fs.writeFile,
  remove: fs.remove,
  downloadDir: path.downloadDir,
  join: path.join,
  success: requestReviewAfterSuccess,
  download: browserDownload,
};

interface Placement {
  /** Where later writes go: an absolute path, or a name relative to Downloads. */
  writePath: string;
  options: { baseDir?: number };
  fullPath: () => Promise<string>;
}

function folderName(dir: string | null): string {
  if (dir === null) return 'Downloads';
  const trimmed = dir.replace(/[/\\]+$/, '');
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1) || dir;
}

/** Writes the first bytes under the first free name and says where the file went. */
async function createNew(deps: ExportDeps, target: ExportTarget, name: string, bytes: Uint8Array): Promise<Placement> {
  for (let n = 1; n <= MAX_COPIES; n++) {
    const candidate = candidateName(name, n);
    const placement: Placement = target.dir !== null
      ? { writePath: deps.join(target.dir, candidate), options: {}, fullPath: async () => deps.join(target.dir!, candidate) }
      : { writePath: candidate, options: { baseDir: BaseDirectory.Download }, fullPath: async () => deps.join(await deps.downloadDir(), candidate) };
    try {
      await deps.writeFile(placement.writePath, bytes, { ...placement.options, createNew: true });
      return placement;
    } catch (error) {
      if (!isAlreadyThere(error)) throw error;
    }
  }
  throw new Error(`${folderName(target.dir)} already holds ${MAX_COPIES} copies of ${name}`);
}

export function createExportSaver(deps: ExportDeps) {
  async function saveExportFile(blob: Blob, fileName: string, countsAsSuccess = true): Promise<string | ExportCancelled | null> {
    checkExportName(fileName);
    if (!deps.inShell()) {
      deps.download(blob, fileName);
      if (countsAsSuccess) deps.success();
      return null;
    }
    const target = await deps.target();
    if (target === EXPORT_CANCELLED) return EXPORT_CANCELLED;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const placement = await createNew(deps, target, fileName, bytes);
    if (countsAsSuccess) deps.success();
    return placement.fullPath();
  }

  async function openExportStream(fileName: string): Promise<ExportStream | ExportCancelled> {
    checkExportName(fileName);
    if (!deps.inShell()) {
      let pieces: Uint8Array[] = [];
      return {
        write: async (bytes) => {
          pieces.push(bytes.slice());
        },
        done: async () => {
          await saveExportFile(new Blob(pieces as BlobPart[]), fileName);
          return null;
        },
        abort: async () => {
          pieces = [];
        },
      };
    }
    const target = await deps.target();
    if (target === EXPORT_CANCELLED) return EXPORT_CANCELLED;
    let placement: Placement | null = null;
    // Pieces reach the file in the order they were given.
    let chain: Promise<void> = Promise.resolve();
    const queue = (job: () => Promise<void>) => {
      const run = chain.then(job);
      chain = run.catch(() => {});
      return run;
    };
    return {
      write: (bytes) => queue(async () => {
        if (placement === null) placement = await createNew(deps, target, fileName, bytes);
        else await deps.writeFile(placement.writePath, bytes, { ...placement.options, append: true, create: false });
      }),
      done: async () => {
        await queue(async () => {
          if (placement === null) placement = await createNew(deps, target, fileName, new Uint8Array(0));
        });
        deps.success();
        return placement!.fullPath();
      },
      abort: async () => {
        await chain;
        if (placement === null) return;
        await deps.remove(placement.writePath, placement.options).catch(() => {});
      },
    };
  }

  return { saveExportFile, openExportStream };
}

const saver = createExportSaver(desktopDeps);

/** Saves one exported file; the full path, "cancelled", or null outside the desktop shell. */
export const saveExportFile = saver.saveExportFile;
/** A file written in pieces: `write`, then `done` (its full path) or `abort`. */
export const openExportStream = saver.openExportStream;
