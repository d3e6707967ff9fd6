// `usageReports`: the one consent-gated way to the usage-report service. Until a record
// with a flag on is loaded or decided, the client is neither loaded nor started.
import { Listeners } from '@kestrine/native';
import { appLog, scrubValue } from '@kestrine/diagnostics';
import {
  decideRecord, readConsentRecord, readLegacySettings, recordFromLegacy,
  type ConsentChoice, type ConsentRecord, type ConsentSource,
} from './consent';
import type { ConsentStorage } from './consentStorage';
import { beforeSendFilter, isCrashEvent, scrubError, sendGate } from './gate';
import type { ClientConfig, UsageClient } from './client';

export const APP_VERSION = '1.4.2';

export interface UsageReportsDeps {
  storage: ConsentStorage;
  platformName(): Promise<string>;
  loadClient(): Promise<UsageClient>;
  endpoint(): string;
  projectKey: string;
  newId(): string;
  now(): Date;
}

export type ConsentListener = (record: ConsentRecord) => void;

export interface UsageReports {
  ready(): Promise<ConsentRecord>;
  getConsent(): ConsentRecord | null;
  hasDecided(): boolean;
  applyAnalyticsConsent(choice: ConsentChoice, source: ConsentSource): Promise<ConsentRecord>;
  capture(event: string, properties?: Record<string, unknown>): void;
  captureError(error: unknown, properties?: Record<string, unknown>): void;
  captureFailure(event: string, properties?: Record<string, unknown>, error?: unknown): void;
  subscribe(listener: ConsentListener): () => void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createUsageReports(deps: UsageReportsDeps): UsageReports {
  let record: ConsentRecord | null = null;
  let loading: Promise<ConsentRecord> | null = null;
  let saves: Promise<unknown> = Promise.resolve();
  let os = 'unknown';
  let client: Promise<UsageClient> | null = null;
  let startedId: string | null = null;
  // A listener's failure is its own.
  const listeners = new Listeners<[ConsentRecord]>(() => {});

  const notify = (r: ConsentRecord) => {
    listeners.notify(r);
  };

  const registered = () => ({ $app_version: APP_VERSION, $os: os });

  const withClient = (fn: (c: UsageClient) => void) => {
    client?.then(fn).catch(() => {});
  };

  const config = (r: ConsentRecord): ClientConfig => ({
    endpoint: deps.endpoint(),
    projectKey: deps.projectKey,
    distinctId: r.analyticsId,
    // Both read the record current at the time, not the one the client started with.
    beforeSend: (event) => beforeSendFilter(record, event),
    sendGate: (request) => sendGate(record, request),
    prepareError: scrubError,
  });

  const apply = (r: ConsentRecord) => {
    const on = r.usage || r.crashReports;
    if (on && !client) {
      startedId = r.analyticsId;
      const starting = deps.loadClient().then((c) => {
        c.init(config(r));
        c.optIn();
        c.register(registered());
        return c;
      });
      client = starting;
      // A client that cannot be loaded fails quietly; the next record with a flag on tries again.
      starting.catch(() => {
        if (client === starting) client = null;
      });
    } else if (on) {
      if (r.analyticsId !== startedId) {
        startedId = r.analyticsId;
        withClient((c) => {
          c.reset(r.analyticsId);
          c.register(registered());
        });
      }
      withClient((c) => {
        if (c.isOptedOut()) c.optIn();
      });
    } else if (client) {
      withClient((c) => {
        if (!c.isOptedOut()) c.optOut();
      });
    }
  };

  const load = async (): Promise<ConsentRecord> => {
    let stored: ConsentRecord | null = null;
    try {
      stored = readConsentRecord(await deps.storage.readRecord());
    } catch {
      stored = null;
    }
    if (!stored) {
      let legacy = null;
      try {
        legacy = readLegacySettings(await deps.storage.readLegacy());
      } catch (error) {
        appLog('warn', `old analytics setting unreadable, starting undecided: ${messageOf(error)}`);
      }
      stored = recordFromLegacy(legacy, deps.newId());
      await deps.storage.writeRecord(stored).catch(() => {});
    }
    os = await deps.platformName().catch(() => 'unknown');
    if (!record) {
      record = stored;
      apply(stored);
      notify(stored);
    }
    return record;
  };

  const reports: UsageReports = {
    ready() {
      if (!loading) {
        const started = load();
        loading = started;
        started.catch(() => {
          if (loading === started) loading = null;
        });
      }
      return loading;
    },
    getConsent: () => record,
    hasDecided: () => record?.decidedAt != null,
    async applyAnalyticsConsent(choice, source) {
      const previous = await reports.ready();
      const next = decideRecord(record ?? previous, choice, source, deps.now(), deps.newId);
      record = next;
      apply(next);
      notify(next);
      // Saves go one after another in call order; a failed one is tried once more at once.
      const save = saves.then(() => deps.storage.writeRecord(next).catch(() => deps.storage.writeRecord(next)));
      saves = save.catch(() => {});
      await save;
      return next;
    },
    capture(event, properties = {}) {
      try {
        if (isCrashEvent(event)) return;
        if (!record) {
          reports.ready().then(() => reports.capture(event, properties), () => {});
          return;
        }
        if (record.usage) withClient((c) => c.capture(event, properties));
      } catch {
        // Reporting never breaks the caller.
      }
    },
    captureError(error, properties = {}) {
      if (!record) {
        reports.ready().then(() => reports.captureError(error, properties), () => {});
        return;
      }
      if (!record.crashReports) return;
      const scrubbed = scrubError(error);
      const props = scrubValue(properties) as Record<string, unknown>;
      withClient((c) => c.captureException(scrubbed, props));
    },
    captureFailure(event, properties = {}, error) {
      reports.capture(event, properties);
      if (error !== undefined) reports.captureError(error, { ...properties, failure_event: event });
    },
    subscribe(listener) {
      return listeners.add(listener);
    },
  };
  return reports;
}
