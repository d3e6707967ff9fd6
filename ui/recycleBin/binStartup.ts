// The app-item stores the recycle bin knows, and its start-up sequence for this run.
import { appLog } from '@kestrine/diagnostics';
import { registerDefaultAppItemStores, runBinStartup, type BinStartupTask } from '@kestrine/library';
import { importLegacyDeletedItems, po32LibraryStore } from '../po32/library/libraryRecords';
import { sweepDroppedKitSounds } from '../po33/samples/kitNative';
// Registers "po33-backups" on load, so the start-up repair sees the real store.
import '../po33/store';

let registered = false;

/** Registers the stores once; the PO-33 screens register theirs again when they load. */
export function registerBinStores(): void {
  if (registered) return;
  registered = true;
  registerDefaultAppItemStores(po32LibraryStore);
}

// The PO-32 Library's old soft deletes first, then the kit's dropped sounds.
const startupTasks: BinStartupTask[] = [importLegacyDeletedItems, sweepDroppedKitSounds];

let started = false;

/** Once per run, when the main view first shows; failures are logged, never shown. */
export function startRecycleBin(): void {
  if (started) return;
  started = true;
  registerBinStores();
  void runBinStartup(startupTasks, (level, text) => appLog(level, text));
}
