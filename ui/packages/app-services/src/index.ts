// The services every screen shares, below the features and the shell: sound output, notices
// and failure texts, export writing, usage events, the page's database and stores, device
// choice and beta flags, prompt holds, and the hand-overs between the features.
export * from './audio/audio';
export * from './audio/rate';
export * from './audio/transferOutput';
export * from './audio/playback';
export * from './audio/transferPlayer';
export * from './failures';
export * from './notices/statusToast';
export * from './notices/undoNotice';
export * from './shellServices';
export * from './export/saveFile';
export { saveExportFile, openExportStream, type ExportStream, MAX_COPIES } from './export/saveExport';
export {
  EXPORT_CANCELLED, EXPORT_FOLDER_PREFS, chosenExportFolder, chooseExportFolder, resetExportFolder, flushExportFolder,
  resolveExportTarget, exportFolderBackup, type ExportCancelled, type ExportTargetContext,
} from './export/exportFolder';
export * from './export/exportName';
export * from './export/rememberedPath';
export * from './stores/kestrineDb';
export * from './stores/preferencesStore';
export * from './stores/storeMirror';
export * from './stores/webStorage';
export * from './promptHold';
export * from './firstScreen';
export { successMomentCount } from './review/successMoment';
export * from './review/pageTasks';
export * from './padProbe';
export * from './beta/featureFlags';
export * from './beta/useFeatureFlags';
export * from './version';
export * from './devices/deviceChoice';
export * from './devices/fileHandOff';
export * from './navigationGuard';
export * from './reload';
export * from './help/helpDictionary';
export * from './help/guideTopics';
export * from './studioServices';
export * from './tourStudio';
export * from './handOvers';
