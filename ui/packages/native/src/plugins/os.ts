// Operating-system facts. The platform name arrives with the bootstrap, so it is known
// before any request; the OS type is asked of the shell's OS-information plugin.
import { currentTransport, invoke } from '../invoke';

export const os = {
  /** Lower-case platform name ("linux"), or null outside the shell. */
  platform: (): string | null => currentTransport()?.platform ?? null,
  type: () => invoke<string>('plugin:os|os_type'),
  /** The processor, as the OS names it ("x86_64", "aarch64"). */
  arch: () => invoke<string>('plugin:os|arch'),
};
