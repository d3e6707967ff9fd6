// Whether the first-run acknowledgement is still needed. Read once per run: from
// "first-run.dat" inside the shell, from web storage outside it.
import { isDesktopShell, store, Listeners } from '@kestrine/native';
import { readKey, writeKey } from '@kestrine/app-services';

export const FIRST_RUN_KEY = 'po_first_run_ack';
export const FIRST_RUN_FILE = 'first-run.dat';
export const FIRST_RUN_VERSION = 1;

export interface AcknowledgementRecord {
  version: number;
  acknowledgedAt: string;
}

export function acknowledgementCounts(record: unknown): boolean {
  return !!record && typeof record === 'object' && typeof (record as { version?: unknown }).version === 'number'
    && (record as { version: number }).version >= 1;
}

/** Where the acknowledgement is kept; the gate checks once and caches the answer. */
export interface AcknowledgementStore {
  /** Resolves true when the acknowledgement is needed. */
  check(): Promise<boolean>;
  acknowledge(): Promise<void>;
}

/** The store of the page: cached per run, and an acknowledgement made now replaces the answer. */
export function createAcknowledgementStore(
  read: () => Promise<unknown>,
  write: (record: AcknowledgementRecord) => Promise<void>,
): AcknowledgementStore {
  let cached: Promise<boolean> | null = null;
  return {
    check() {
      if (!cached) {
        cached = read().then((record) => !acknowledgementCounts(record), () => true);
      }
      return cached;
    },
    acknowledge() {
      cached = Promise.resolve(false);
      return write({ version: FIRST_RUN_VERSION, acknowledgedAt: new Date().toISOString() });
    },
  };
}

async function readRecord(): Promise<unknown> {
  if (isDesktopShell()) {
    const file = await store.load(FIRST_RUN_FILE, { autoSave: false });
    return file.get(FIRST_RUN_KEY);
  }
  const raw = readKey(FIRST_RUN_KEY);
  return raw === null ? null : JSON.parse(raw);
}

async function writeRecord(record: AcknowledgementRecord): Promise<void> {
  if (isDesktopShell()) {
    const file = await store.load(FIRST_RUN_FILE, { autoSave: false });
    await file.set(FIRST_RUN_KEY, record);
    await file.save();
    return;
  }
  if (!writeKey(FIRST_RUN_KEY, JSON.stringify(record))) throw new Error('web storage refused the record');
}

export const firstRunStore = createAcknowledgementStore(readRecord, writeRecord);

/** Resolves true when the acknowledgement is needed; an unreadable record counts as needed. */
export function checkFirstRunNeeded(): Promise<boolean> {
  return firstRunStore.check();
}

// Acknowledged in this run: set once, never cleared. The shortcuts and the prompt hold read it.
let acknowledged = false;
const listeners = new Listeners();

export function isAcknowledgedThisRun(): boolean {
  return acknowledged;
}

export function setAcknowledgedThisRun(): void {
  if (acknowledged) return;
  acknowledged = true;
  listeners.notify();
}

export function subscribeAcknowledged(listener: () => void): () => void {
  return listeners.add(listener);
}
