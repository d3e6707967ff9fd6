// The session the Studio is restored from at start-up and saved to after: it reads the
// record once, puts its values in the state, starts autosave and seeds a new user's Library.
import { defaultDoc, docFromSnapshot, snapshotOf } from './studioModel';
import { SessionAutosave, loadSession, type SessionLog, type SessionStore, type StudioSession } from './session';
import type { SequencerTimers } from './sequencer';
import type { StudioState } from './studioState';

export interface StartupDeps {
  now(): number;
  log: SessionLog;
  timers: SequencerTimers;
  /** Adds the House Kit to a new user's Library; absent until the Library exists. */
  seedHouseKit?: () => Promise<void>;
}

/** What start-up asks of the other parts: a fresh undo history, the pads' hits rendered ahead. */
export interface StartupLinks {
  clearHistory(): void;
  schedulePadHits(): void;
}

export class StudioStartup {
  houseKitSeed: 'pending' | null = null;
  ready = false;
  private loading: Promise<void> | null = null;

  constructor(
    private readonly state: StudioState,
    private readonly links: StartupLinks,
    private readonly deps: StartupDeps,
  ) {}

  sessionRecord(): StudioSession {
    const state = this.state;
    const record: StudioSession = {
      version: 1,
      savedAt: this.deps.now(),
      snapshot: snapshotOf(state.doc, false),
      patternNumber: state.patternNumber,
      selected: state.selected,
      muted: [...state.muted],
      soloed: [...state.soloed],
      morph: state.morph,
      velocity: state.velocity,
    };
    if (this.houseKitSeed === 'pending') record.houseKitSeed = 'pending';
    return record;
  }

  /** Reads the session once (later calls share it); the Studio is ready after. */
  load(store: SessionStore, options: { timeoutMs?: number } = {}): Promise<void> {
    this.loading ??= this.loadOnce(store, options);
    return this.loading;
  }

  private async loadOnce(store: SessionStore, options: { timeoutMs?: number }): Promise<void> {
    const state = this.state;
    const result = await loadSession(store, {
      now: this.deps.now,
      log: this.deps.log,
      timeoutMs: options.timeoutMs,
      setTimer: (fn, ms) => this.deps.timers.setTimeout(fn, ms),
      clearTimer: (h) => this.deps.timers.clearTimeout(h),
    });
    let seed = false;
    if (result.kind === 'restored') {
      state.doc = docFromSnapshot(result.snapshot, new Array(16).fill('')).doc;
      const v = result.view;
      state.patternNumber = v.patternNumber;
      state.selected = v.selected;
      state.muted = v.muted;
      state.soloed = v.soloed;
      state.morph = v.morph;
      state.velocity = v.velocity;
      seed = v.houseKitSeed === 'pending';
    } else {
      state.doc = defaultDoc();
      seed = result.kind === 'new-user';
    }
    this.links.clearHistory();
    state.autosave = new SessionAutosave(
      store, () => this.sessionRecord(), this.deps.log, result.autosave,
      (fn, ms) => this.deps.timers.setTimeout(fn, ms), (h) => this.deps.timers.clearTimeout(h),
    );
    this.ready = true;
    state.changed();
    this.links.schedulePadHits();
    if (seed) this.seedHouseKit();
  }

  private seedHouseKit(): void {
    this.houseKitSeed = 'pending';
    this.state.autosave?.changed();
    const seeder = this.deps.seedHouseKit;
    if (!seeder) return;
    // A failed seeding stays pending and runs again at the next launch.
    void seeder().then(
      () => {
        this.houseKitSeed = null;
        this.state.autosave?.changed();
      },
      () => {},
    );
  }

  get autosaveOn(): boolean {
    return this.state.autosave?.enabled ?? false;
  }

  /** Writes the session now (page hidden, leaving, or before a reload). */
  flush(): Promise<void> {
    return this.state.autosave?.flush() ?? Promise.resolve();
  }
}
