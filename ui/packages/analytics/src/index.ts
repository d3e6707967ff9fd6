// Consent and usage reports: the record, `usageReports` and the application's event helpers.
export { readConsentRecord, freshAnalyticsId, defaultRecord, readLegacySettings, recordFromLegacy, decideRecord } from './consent';
export type { ConsentRecord, ConsentChoice, ConsentSource, LegacyUsageSettings } from './consent';
export { nativeConsentStorage, webConsentStorage, CONSENT_FILE, LEGACY_FILE } from './consentStorage';
export type { ConsentStorage } from './consentStorage';
export { beforeSendFilter, sendGate, scrubError, allows, isCrashEvent, CRASH_EVENT } from './gate';
export type { QueuedEvent, OutgoingRequest } from './gate';
export { createUsageReports, APP_VERSION } from './usageReports';
export type { UsageReports, UsageReportsDeps, ConsentListener } from './usageReports';
export { usageReports, trackEvent, reportAppOpened, USAGE_ENDPOINT, USAGE_PROJECT_KEY } from './instance';
