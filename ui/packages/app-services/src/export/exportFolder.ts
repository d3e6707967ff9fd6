// The export folder: where exports and backups are written. Remembered in "export-folder.dat",
// and confirmed once per run through the folder dialog before the first export uses it.
import { dialog, fs, isDesktopShell } from '@kestrine/native';
import { PreferencesStore, type BackupTarget, type PreferencesOptions } from '../stores/preferencesStore';
import { normaliseFolder, readRememberedPath } from './rememberedPath';

export const EXPORT_CANCELLED = 'cancelled' as const;
export type ExportCancelled = typeof EXPORT_CANCELLED;
export const CHOOSE_FOLDER_TITLE = 'Choose Export Folder';

/** Inside the shell an unreadable file is recreated empty; outside it the record is kept. */
export async function exportFolderBackup(target: Pick<BackupTarget, 'desktop'> = { desktop: isDesktopShell() }): Promise<void> {
  if (!target.desktop) throw new Error('not backed up');
}

export const EXPORT_FOLDER_PREFS: PreferencesOptions<{ exportFolder: string }> = {
  defaults: { exportFolder: '' },
  schemaVersion: 1,
  filename: 'export-folder.dat',
  backupCorrupt: exportFolderBackup,
  onError: ({ phase, error }) => console.warn(`export folder ${phase} failed:`, error),
};

export type ExportTarget = { dir: string | null };

/** What target resolution needs; the real one is `desktopContext`. */
export interface ExportTargetContext {
  prefs: Pick<PreferencesStore<{ exportFolder: string }>, 'init' | 'get' | 'set'>;
  confirmed: Set<string>;
  pickFolder: (defaultPath: string | undefined) => Promise<string | null>;
  /** Existence check; only asked of folders confirmed in this run, which the file scope allows. */
  exists?: (dir: string) => Promise<boolean>;
}

const prefs = new PreferencesStore(EXPORT_FOLDER_PREFS);
const confirmed = new Set<string>();

async function pickFolder(defaultPath: string | undefined): Promise<string | null> {
  const picked = await dialog.open({ directory: true, multiple: false, title: CHOOSE_FOLDER_TITLE, defaultPath });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked;
}

const desktopContext: ExportTargetContext = { prefs, confirmed, pickFolder, exists: (dir) => fs.exists(dir) };

/** The remembered folder, or null; a confirmed folder that has gone reads as none. */
export async function rememberedFolder(context: ExportTargetContext): Promise<string | null> {
  await context.prefs.init();
  const folder = readRememberedPath(context.prefs.get('exportFolder'));
  if (folder === null) return null;
  if (context.exists && context.confirmed.has(folder)) {
    try {
      if (!(await context.exists(folder))) return null;
    } catch {
      return null;
    }
  }
  return folder;
}

async function chooseIn(context: ExportTargetContext, startAt: string | null): Promise<string | null> {
  const picked = await context.pickFolder(startAt ?? undefined);
  if (picked === null || readRememberedPath(picked) === null) return null;
  const folder = normaliseFolder(picked);
  context.confirmed.add(folder);
  context.prefs.set('exportFolder', folder);
  return folder;
}

export async function resolveExportTarget(context: ExportTargetContext): Promise<ExportTarget | ExportCancelled> {
  const folder = await rememberedFolder(context);
  if (folder === null) return { dir: null };
  if (context.confirmed.has(folder)) return { dir: folder };
  const picked = await chooseIn(context, folder);
  return picked === null ? EXPORT_CANCELLED : { dir: picked };
}

export function desktopExportTarget(): Promise<ExportTarget | ExportCancelled> {
  return resolveExportTarget(desktopContext);
}

export function chosenExportFolder(): Promise<string | null> {
  return rememberedFolder(desktopContext);
}

export async function chooseExportFolder(context: ExportTargetContext = desktopContext): Promise<string | null> {
  return chooseIn(context, await rememberedFolder(context));
}

export async function resetExportFolder(context: ExportTargetContext = desktopContext): Promise<void> {
  await context.prefs.init();
  context.prefs.set('exportFolder', '');
}

export async function flushExportFolder(): Promise<void> {
  await prefs.flush();
}
