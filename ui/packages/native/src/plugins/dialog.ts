// The shell's dialog plugin: the platform's file and folder choosers. A path the user
// picks is added to the file-system scope for the rest of the run.
import { invoke } from '../invoke';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  recursive?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export const dialog = {
  /** A path, a list of paths with `multiple`, or null when the user cancels. */
  open: (options: OpenDialogOptions = {}) => invoke<string | string[] | null>('plugin:dialog|open', { options }),
};
