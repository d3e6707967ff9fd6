// The native credential store (the desktop's Secret Service, or an in-memory copy for
// the run where there is none): one text per key, never a file.
import { invoke } from '../invoke';

export const credentials = {
  load: (key: string) => invoke<string | null>('credential_load', { key }),
  save: (key: string, value: string) => invoke<null>('credential_save', { key, value }),
  clear: (key: string) => invoke<null>('credential_clear', { key }),
};
