// The shell's application plugin: product identity as the shell reports it.
import { invoke } from '../invoke';

export const app = {
  getVersion: () => invoke<string>('plugin:app|version'),
  getName: () => invoke<string>('plugin:app|name'),
  /** The package format the program was installed from ("deb"...), or null. */
  bundleType: () => invoke<string | null>('plugin:app|bundle_type'),
};
