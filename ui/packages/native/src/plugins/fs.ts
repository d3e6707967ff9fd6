// The shell's file-system plugin; every path is checked against its granted scope natively.
import { invoke } from '../invoke';

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface WriteFileOptions {
  append?: boolean;
  /** Fails when the file exists (the native text names "File exists (os error 17)"). */
  createNew?: boolean;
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
  remove: (path: string) => invoke<null>('plugin:fs|remove', { path }),
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
  writeFile: (path: string, data: Uint8Array, options: WriteFileOptions = {}) =>
    invoke<null>('plugin:fs|write_file', data, { headers: rawHeaders(path, options) }),
  /** Opens a file and answers its resource id for `write` and `close`. */
  open: (path: string, options: OpenOptions) => invoke<number>('plugin:fs|open', { path, options }),
  write: (rid: number, data: Uint8Array) => invoke<number>('plugin:fs|write', data, { headers: { rid: String(rid) } }),
  close: (rid: number) => invoke<null>('plugin:resources|close', { rid }),
};
