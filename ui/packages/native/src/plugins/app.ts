// The shell's application plugin: product identity as the shell reports it.
import { invoke } from '../invoke';

export const app = {
  getVersion: () => invoke<string>('plugin:app|version'),
  getName: () => invoke<string>('plugin:app|name'),
};
