// The shell's opener plugin: addresses open in the user's browser or mail program.
import { invoke } from '../invoke';

export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
};
