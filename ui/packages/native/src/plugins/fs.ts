// The shell's file-system plugin; every path is checked against its granted scope natively.
import { invoke } from '../invoke';

export interface WriteFileOptions {
  /** A folder number of the path plugin; the path is then relative to it. */
  baseDir?: number;
  append?: boolean;
  create?: boolean;
  /** Fails when the file exists already. */
  createNew?: boolean;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface OpenOptions {
  read?: boolean;
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  createNew?: boolean;
}

// Raw bodies carry the path and options in request headers, percent-encoded.
const rawHeaders = (path: string, options: object) => ({
  path: encodeURIComponent(path),
  options: encodeURIComponent(JSON.stringify(options)),
});

export const fs = {
  mkdir: (path: string, options: { recursive?: boolean } = {}) =>
    invoke<null>('plugin:fs|mkdir', { path, options }),
  readDir: (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path }),
  remove: (path: string, options: { baseDir?: number; recursive?: boolean } = {}) => invoke<null>('plugin:fs|remove', { path, options }),
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
  /** The whole file as bytes (a raw reply). */
  readFile: async (path: string) => new Uint8Array(await invoke<ArrayBuffer>('plugin:fs|read_file', { path })),
  writeFile: (path: string, data: Uint8Array, options: WriteFileOptions = {}) =>
    invoke<null>('plugin:fs|write_file', data, { headers: rawHeaders(path, options) }),
  /** Opens a file and answers its resource id for `write` and `close`. */
  open: (path: string, options: OpenOptions) => invoke<number>('plugin:fs|open', { path, options }),
  /** `stableBody`: the caller leaves `data` unchanged until this settles (see `invoke`). */
  write: (rid: number, data: Uint8Array, options: { stableBody?: boolean } = {}) =>
    invoke<number>('plugin:fs|write', data, { headers: { rid: String(rid) }, ...(options.stableBody ? { stableBody: true } : {}) }),
  close: (rid: number) => invoke<null>('plugin:resources|close', { rid }),
};
