// The consent record: what the user allowed to be sent, and the visitor id every event
// carries. Reading a stored value enforces the record's invariant.

export type ConsentSource = 'prompt' | 'settings' | 'legacy';

export interface ConsentRecord {
  version: 1;
  usage: boolean;
  crashReports: boolean;
  analyticsId: string;
  decidedAt: string | null;
  source: ConsentSource | null;
}

export interface ConsentChoice {
  usage: boolean;
  crashReports: boolean;
}

export interface LegacyUsageSettings {
  enabled: boolean;
  consentAskedAt: string | null;
}

const SOURCES: readonly string[] = ['prompt', 'settings', 'legacy'];

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** A stored value as a record, or null when it is not one. */
export function readConsentRecord(value: unknown): ConsentRecord | null {
  if (!isObject(value) || value.version !== 1) return null;
  if (typeof value.analyticsId !== 'string' || value.analyticsId.length === 0) return null;
  const decidedAt = typeof value.decidedAt === 'string' ? value.decidedAt : null;
  const decided = decidedAt !== null;
  return {
    version: 1,
    usage: decided && value.usage === true,
    crashReports: decided && value.crashReports === true,
    analyticsId: value.analyticsId,
    decidedAt,
    source: decided && typeof value.source === 'string' && SOURCES.includes(value.source) ? (value.source as ConsentSource) : null,
  };
}

const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');

/** A lower-case version-4 UUID: the platform's own where it has one, else from 16 random bytes. */
export function freshAnalyticsId(source: Pick<Crypto, 'getRandomValues'> & { randomUUID?: () => string } = globalThis.crypto): string {
  if (typeof source.randomUUID === 'function') return source.randomUUID().toLowerCase();
  const b = source.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = hex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function defaultRecord(analyticsId: string): ConsentRecord {
  return { version: 1, usage: false, crashReports: false, analyticsId, decidedAt: null, source: null };
}

export function readLegacySettings(value: unknown): LegacyUsageSettings | null {
  if (!isObject(value)) return null;
  return { enabled: value.enabled === true, consentAskedAt: typeof value.consentAskedAt === 'string' ? value.consentAskedAt : null };
}

/** A legacy setting that was asked becomes a decided record; anything else the default record. */
export function recordFromLegacy(legacy: LegacyUsageSettings | null, analyticsId: string): ConsentRecord {
  if (!legacy || !legacy.consentAskedAt) return defaultRecord(analyticsId);
  return { version: 1, usage: legacy.enabled, crashReports: false, analyticsId, decidedAt: legacy.consentAskedAt, source: 'legacy' };
}

/**
 * The record after a decision. Clearing both flags after either was on gives the
 * installation a new visitor id, so later reports cannot be joined to earlier ones.
 */
export function decideRecord(previous: ConsentRecord, choice: ConsentChoice, source: ConsentSource, now: Date, newId: () => string): ConsentRecord {
  const usage = choice.usage === true;
  const crashReports = choice.crashReports === true;
  const wasOn = previous.usage || previous.crashReports;
  return {
    version: 1,
    usage,
    crashReports,
    analyticsId: !usage && !crashReports && wasOn ? newId() : previous.analyticsId,
    decidedAt: now.toISOString(),
    source,
  };
}
