// Per-user folders, resolved by the shell's path plugin.
import { invoke } from '../invoke';

/** Folder numbers of the path plugin. */
export const BaseDirectory = {
  Document: 6,
  Download: 7,
  AppData: 14,
  AppLocalData: 15,
  AppLog: 17,
} as const;

const resolveDirectory = (directory: number) => invoke<string>('plugin:path|resolve_directory', { directory });

export const path = {
  documentDir: () => resolveDirectory(BaseDirectory.Document),
  downloadDir: () => resolveDirectory(BaseDirectory.Download),
  appDataDir: () => resolveDirectory(BaseDirectory.AppData),
  appLogDir: () => resolveDirectory(BaseDirectory.AppLog),
  /** Joins with "/" (the shell accepts it on every platform). */
  join: (...parts: string[]) => parts.map((p, i) => (i === 0 ? p.replace(/\/+$/, '') : p.replace(/^\/+|\/+$/g, ''))).join('/'),
};
