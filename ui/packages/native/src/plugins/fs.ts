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

export const fs = {
  mkdir: (path: string, options: { recursive?: boolean } = {}) =>
    invoke<null>('plugin:fs|mkdir', { path, options }),
  readDir: (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path }),
  remove: (path: string, options: { baseDir?: number; recursive?: boolean } = {}) =>
    invoke<null>('plugin:fs|remove', { path, options }),
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
  /** Whole-file write with the bytes as a raw body; path and options travel in headers. */
  writeFile: (path: string, data: Uint8Array, options: WriteFileOptions = {}) =>
    invoke<null>('plugin:fs|write_file', data, {
      headers: { path: encodeURIComponent(path), options: encodeURIComponent(JSON.stringify(options)) },
    }),
};
