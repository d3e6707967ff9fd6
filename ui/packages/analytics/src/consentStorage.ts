// Where the consent record lives: "analytics.dat" in the shell, local storage in a plain
// browser. The setting of earlier versions is read from "telemetry.dat" and never changed.
import { store, type StoreHandle } from '@kestrine/native';
import type { ConsentRecord } from './consent';

export const CONSENT_FILE = 'analytics.dat';
export const CONSENT_KEY = 'consent';
export const LEGACY_FILE = 'telemetry.dat';
export const LEGACY_KEY = 'settings';
export const WEB_CONSENT_KEY = 'kestrine_analytics_consent';
export const WEB_LEGACY_KEY = 'kestrine_telemetry';

export interface ConsentStorage {
  readRecord(): Promise<unknown>;
  readLegacy(): Promise<unknown>;
  /** Saves at once; rejects when the record could not be kept. */
  writeRecord(record: ConsentRecord): Promise<void>;
}

function cachedFile(file: string): () => Promise<StoreHandle> {
  let handle: Promise<StoreHandle> | null = null;
  return () => {
    if (!handle) {
      handle = store.load(file, { autoSave: false });
      handle.catch(() => {
        handle = null;
      });
    }
    return handle;
  };
}

export function nativeConsentStorage(): ConsentStorage {
  const consent = cachedFile(CONSENT_FILE);
  const legacy = cachedFile(LEGACY_FILE);
  return {
    readRecord: async () => (await consent()).get(CONSENT_KEY),
    readLegacy: async () => (await legacy()).get(LEGACY_KEY),
    async writeRecord(record) {
      const file = await consent();
      await file.set(CONSENT_KEY, record);
      await file.save();
    },
  };
}

export function webConsentStorage(storage: () => Storage | undefined = () => globalThis.localStorage): ConsentStorage {
  const read = (key: string): unknown => {
    const text = storage()?.getItem(key);
    return text == null ? null : JSON.parse(text);
  };
  return {
    readRecord: async () => read(WEB_CONSENT_KEY),
    readLegacy: async () => read(WEB_LEGACY_KEY),
    async writeRecord(record) {
      let local: Storage | undefined;
      try {
        local = storage();
      } catch {
        local = undefined;
      }
      if (!local) throw new Error('localStorage is unavailable');
      local.setItem(WEB_CONSENT_KEY, JSON.stringify(record));
    },
  };
}
