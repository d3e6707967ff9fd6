// Files of the PO-33 pages under the per-user application-data folder, through the
// shell's fs plugin; absent outside the desktop shell.
import { fs, isDesktopShell, path } from '@kestrine/native';

export interface AppDataFiles {
  write(folder: string, name: string, bytes: Uint8Array): Promise<void>;
  read(folder: string, name: string): Promise<Uint8Array>;
  removeDir(folder: string): Promise<void>;
}

/** Every file is written in pieces of at most this many bytes. */
export const WRITE_PIECE_BYTES = 1_048_576;

let root: Promise<string> | null = null;
function appData(): Promise<string> {
  if (!root) {
    root = path.appDataDir();
    root.catch(() => { root = null; });
  }
  return root;
}

/**
 * Writes a file in pieces into a new or emptied file; resolves with the bytes the shell
 * reports written. `stableBody`: the caller leaves `bytes` unchanged until this settles, so
 * each piece is handed over off the page's thread.
 */
export async function writeAppDataFile(
  folder: string, name: string, bytes: Uint8Array, options: { stableBody?: boolean } = {},
): Promise<number> {
  const dir = path.join(await appData(), folder);
  await fs.mkdir(dir, { recursive: true });
  const rid = await fs.open(path.join(dir, name), { write: true, create: true, truncate: true });
  try {
    let written = 0;
    while (written < bytes.length) {
      const piece = bytes.subarray(written, written + WRITE_PIECE_BYTES);
      const took = await (options.stableBody ? fs.write(rid, piece, { stableBody: true }) : fs.write(rid, piece));
      if (!(took > 0)) throw new Error(`${folder}/${name}: the write stopped at ${written} bytes`);
      written += took;
    }
    return written;
  } finally {
    await fs.close(rid).catch(() => {});
  }
}

export const nativeAppDataFiles: AppDataFiles = {
  async write(folder, name, bytes) {
    await writeAppDataFile(folder, name, bytes);
  },
  async read(folder, name) {
    return fs.readFile(path.join(await appData(), folder, name));
  },
  async removeDir(folder) {
    const dir = path.join(await appData(), folder);
    if (await fs.exists(dir)) await fs.remove(dir, { recursive: true });
  },
};

/** The native files inside the desktop shell, else none (the stores fall back to web storage). */
export function appDataFiles(): AppDataFiles | null {
  return isDesktopShell() ? nativeAppDataFiles : null;
}
