export { AboutSection, createVersionHook } from './AboutSection';
export { LicenceDialog } from './LicenceDialog';
export { registerBetaConsentOpener, openBetaConsent, turnOffBetaMode } from './betaSwitch';
export { loadLicences, visibleEntries, parseLicenceList, kindLabel, isWebAddress, LICENCES_PATH } from './licences';
export type { LicenceList, LicenceEntry, KindFilter } from './licences';
