// The shell's opener: URLs in the user's browser, paths with their default program.
import { invoke } from '../invoke';

export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
};
