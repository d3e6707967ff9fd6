// The app-item stores the recycle bin knows, and its start-up sequence for this run. The shell
// hands in what the features keep in the bin before the first screen shows.
import { appLog } from '@kestrine/diagnostics';
import { registerDefaultAppItemStores, runBinStartup, type AppItemStore, type BinStartupTask } from '@kestrine/library';

interface BinSetup {
  /** The PO-32 Library's store; the PO-33 screens register theirs when they load. */
  po32Library: AppItemStore;
  /** Run in order at the first start of the main view. */
  startupTasks: BinStartupTask[];
}

let setup: BinSetup | null = null;

export function configureRecycleBin(value: BinSetup): void {
  setup = value;
}

let registered = false;

/** Registers the stores once; the PO-33 screens register theirs again when they load. */
export function registerBinStores(): void {
  if (registered || !setup) return;
  registered = true;
  registerDefaultAppItemStores(setup.po32Library);
}

let started = false;

/** Once per run, when the main view first shows; failures are logged, never shown. */
export function startRecycleBin(): void {
  if (started) return;
  started = true;
  registerBinStores();
  void runBinStartup(setup?.startupTasks ?? [], (level, text) => appLog(level, text));
}
