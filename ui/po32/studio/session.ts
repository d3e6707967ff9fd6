// The Studio session between launches: the record, how it is read back at start-up (slow,
// failing, missing, unusable or usable storage) and how it is written after changes.
import type { StudioSnapshot } from './studioModel';

export const SESSION_KEY = 'studio';
export const UNREADABLE_PREFIX = 'studio-unreadable-';
export const SESSION_LOAD_TIMEOUT_MS = 5000;
export const AUTOSAVE_DELAY_MS = 500;

export interface StudioSession {
  version: 1;
  savedAt: number;
  snapshot: StudioSnapshot;
  patternNumber: number;
  selected: number;
  muted: boolean[];
  soloed: boolean[];
  morph: number;
  velocity: number;
  houseKitSeed?: 'pending';
}

/** The view state of a usable record, after sanitising. */
export interface SessionView {
  savedAt: number;
  patternNumber: number;
  selected: number;
  muted: boolean[];
  soloed: boolean[];
  morph: number;
  velocity: number;
  houseKitSeed: 'pending' | null;
}

/** The store "session" of the database "kestrine". */
export interface SessionStore {
  get(key: string): Promise<unknown>;
  put(key: string, value: unknown): Promise<void>;
  /** Every record whose key begins with the prefix. */
  entries(prefix: string): Promise<[string, unknown][]>;
}

export type SessionLog = (level: 'warn' | 'info' | 'error', message: string) => void;

export type SessionLoad =
  | { kind: 'defaults'; autosave: boolean }
  | { kind: 'new-user'; autosave: true }
  | { kind: 'restored'; autosave: true; snapshot: Record<string, unknown>; view: SessionView };

export interface SessionLoadOptions {
  now(): number;
  log: SessionLog;
  timeoutMs?: number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const wholeIn = (v: unknown, lo: number, hi: number): v is number => isFiniteNumber(v) && Number.isInteger(v) && v >= lo && v <= hi;
const sixteenFlags = (v: unknown): boolean[] =>
  Array.isArray(v) && v.length === 16 && v.every((b) => typeof b === 'boolean') ? [...v] : new Array(16).fill(false);

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function jsonText(value: unknown): string | null {
  try {
    return JSON.stringify(value) ?? null;
  } catch {
    return null;
  }
}

export function isUsableSession(record: unknown): record is Record<string, unknown> & { snapshot: Record<string, unknown> } {
  if (!isObject(record) || record.version !== 1 || !isObject(record.snapshot)) return false;
  return Array.isArray(record.snapshot.instruments) && Array.isArray(record.snapshot.patterns);
}

export function sanitizeSessionView(record: Record<string, unknown>): SessionView {
  const savedAt = isFiniteNumber(record.savedAt) ? Math.min(Number.MAX_SAFE_INTEGER, Math.max(0, record.savedAt)) : 0;
  return {
    savedAt,
    patternNumber: wholeIn(record.patternNumber, 1, 16) ? record.patternNumber : 1,
    selected: wholeIn(record.selected, 0, 15) ? record.selected : 0,
    muted: sixteenFlags(record.muted),
    soloed: sixteenFlags(record.soloed),
    morph: isFiniteNumber(record.morph) ? Math.min(1, Math.max(0, record.morph)) : 0,
    velocity: wholeIn(record.velocity, 1, 127) ? record.velocity : 100,
    houseKitSeed: record.houseKitSeed === 'pending' ? 'pending' : null,
  };
}

/** Reads the session as start-up does; never rejects. */
export function loadSession(store: SessionStore, options: SessionLoadOptions): Promise<SessionLoad> {
  const { now, log } = options;
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let settled = false;

  const read = async (): Promise<SessionLoad> => {
    let record: unknown;
    try {
      record = await store.get(SESSION_KEY);
    } catch (error) {
      log('warn', `studio session unreadable: ${errorText(error)}`);
      return { kind: 'defaults', autosave: false };
    }
    if (record === undefined) return { kind: 'new-user', autosave: true };
    if (!isUsableSession(record)) {
      log('warn', 'studio session not usable; keeping a copy');
      try {
        const text = jsonText(record);
        const copies = await store.entries(UNREADABLE_PREFIX);
        const kept = text !== null && copies.some(([, value]) => jsonText(value) === text);
        // A load that already gave up must not write behind the Studio's back.
        if (!kept && !settled) await store.put(`${UNREADABLE_PREFIX}${now()}`, record);
        return { kind: 'defaults', autosave: true };
      } catch (error) {
        log('warn', `unreadable studio session not copied: ${errorText(error)}`);
        return { kind: 'defaults', autosave: false };
      }
    }
    const snapshot = { ...record.snapshot };
    if (!Array.isArray(snapshot.names)) snapshot.names = [];
    return { kind: 'restored', autosave: true, snapshot, view: sanitizeSessionView(record) };
  };

  return new Promise((resolve) => {
    const timer = setTimer(() => {
      if (settled) return;
      settled = true;
      log('warn', 'studio session: storage is slow; continuing without autosave');
      resolve({ kind: 'defaults', autosave: false });
    }, options.timeoutMs ?? SESSION_LOAD_TIMEOUT_MS);
    void read().then((result) => {
      if (settled) return;
      settled = true;
      clearTimer(timer);
      resolve(result);
    });
  });
}

/**
 * Writes the session 500 ms after the last change, or at once on flush. Writes run one after
 * another so the newest record is the one left in storage.
 */
export class SessionAutosave {
  private timer: unknown = null;
  private dirty = false;
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly store: SessionStore,
    private readonly build: () => StudioSession,
    private readonly log: SessionLog,
    public enabled: boolean,
    private readonly setTimer: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
    private readonly clearTimer: (handle: unknown) => void = (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  ) {}

  changed(): void {
    if (!this.enabled) return;
    this.dirty = true;
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = this.setTimer(() => {
      this.timer = null;
      void this.flush();
    }, AUTOSAVE_DELAY_MS);
  }

  /** Writes now when autosave is on; resolves when the write settled. */
  flush(): Promise<void> {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    if (!this.enabled) return this.chain;
    this.dirty = false;
    let record: StudioSession;
    try {
      record = this.build();
    } catch (error) {
      this.log('warn', `studio session not saved: ${errorText(error)}`);
      return this.chain;
    }
    this.chain = this.chain.then(() =>
      this.store.put(SESSION_KEY, record).catch((error) => {
        this.log('warn', `studio session not saved: ${errorText(error)}`);
      }),
    );
    return this.chain;
  }

  get pending(): boolean {
    return this.dirty;
  }

  dispose(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }
}
