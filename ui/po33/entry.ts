// What the shell knows of the PO-33 screens: their pages, loaded when opened, the backup check
// the PO-32 Transfer page hands files to, and what the Recycle Bin runs at start-up.
// Registers "po33-backups" on load, so the bin's start-up repair sees the real store.
import './store';

export const po33Pages = {
  '/po33': () => import('./Po33Backups'),
  '/po33-samples': () => import('./Po33Samples'),
} as const;

/** Loaded only when a file is checked. */
export async function holdsPo33Backup(bytes: Uint8Array): Promise<boolean> {
  return (await (await import('./engine/detectBackup')).detectPo33(bytes)) !== null;
}

export { sweepDroppedKitSounds } from './samples/kitNative';
