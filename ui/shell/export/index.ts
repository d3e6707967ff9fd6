export { saveExportFile, openExportStream, type ExportStream } from './saveExport';
export {
  EXPORT_CANCELLED, EXPORT_FOLDER_PREFS, chosenExportFolder, chooseExportFolder, resetExportFolder, flushExportFolder,
  resolveExportTarget, desktopExportTarget, exportFolderBackup, type ExportCancelled, type ExportTarget, type ExportTargetContext,
} from './exportFolder';
export { ExportNameError } from './exportName';
