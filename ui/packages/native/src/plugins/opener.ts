// The shell's opener plugin: hands a URL (web or mailto) to the user's default program.
import { invoke } from '../invoke';

export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
};
