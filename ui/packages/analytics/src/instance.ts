// The page's one `usageReports`, with the shell's or the browser's storage.
import { invoke, isDesktopShell, serviceOrigin } from '@kestrine/native';
import { freshAnalyticsId } from './consent';
import { nativeConsentStorage, webConsentStorage } from './consentStorage';
import { createUsageReports } from './usageReports';

// Build settings: the service's European ingestion origin and the project's key.
export const USAGE_ENDPOINT = 'https://eu.i.posthog.com';
export const USAGE_PROJECT_KEY = 'phc_kVw3TfQm8LrN2xYc6HbJ9dPs4GaE7uZq1MoXt5WnR0yK';

export const usageReports = createUsageReports({
  storage: isDesktopShell() ? nativeConsentStorage() : webConsentStorage(),
  platformName: async () => (isDesktopShell() ? String(await invoke<string>('plugin:os|platform')) : 'web'),
  loadClient: () => import('./client').then((m) => m.createUsageClient()),
  endpoint: () => serviceOrigin('usage', USAGE_ENDPOINT),
  projectKey: USAGE_PROJECT_KEY,
  newId: () => freshAnalyticsId(),
  now: () => new Date(),
});

/** Keeps the plain values of an event's properties (objects and arrays are dropped) and captures it. */
export function trackEvent(event: string, properties: Record<string, unknown> = {}): void {
  const kept: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (value === null || value === undefined || ['string', 'number', 'boolean'].includes(typeof value)) kept[key] = value;
  }
  usageReports.capture(event, kept);
}

let appOpenedReported = false;

/** Once per run: "app_opened" with whether this is the first launch. */
export function reportAppOpened(firstRun: boolean): void {
  if (appOpenedReported) return;
  appOpenedReported = true;
  usageReports.ready().then(() => usageReports.capture('app_opened', { first_run: firstRun }), () => {});
}
