// The shell's file-system plugin; every path is checked against its granted scope natively.
import { invoke } from '../invoke';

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
  remove: (path: string) => invoke<null>('plugin:fs|remove', { path }),
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
};
