// The Studio's one in-memory model, built in layers of one concern each: its state
// (studioState), the undo-tracked document (studioDocument), playback (studioPlaying),
// sending (studioSending) and, here, the session it is restored from and saved to.
import { defaultDoc, docFromSnapshot, snapshotOf } from './studioModel';
import { SessionAutosave, loadSession, type SessionStore, type StudioSession } from './session';
import { StudioSending } from './studioSending';

export type { Endpoint, StudioDeps } from './studioState';
export type { BeatToSave, UndoFunction } from './studioDocument';
export type { TransferKind } from './studioSending';

export class StudioController<B = unknown> extends StudioSending<B> {
  houseKitSeed: 'pending' | null = null;
  ready = false;
  private loading: Promise<void> | null = null;

  sessionRecord(): StudioSession {
    const record: StudioSession = {
      version: 1,
      savedAt: this.deps.now(),
      snapshot: snapshotOf(this.doc, false),
      patternNumber: this.patternNumber,
      selected: this.selected,
      muted: [...this.muted],
      soloed: [...this.soloed],
      morph: this.morph,
      velocity: this.velocity,
    };
    if (this.houseKitSeed === 'pending') record.houseKitSeed = 'pending';
    return record;
  }

  /** Start-up: reads the session once (later calls share it); the Studio is ready after. */
  load(store: SessionStore, options: { timeoutMs?: number } = {}): Promise<void> {
    this.loading ??= this.loadOnce(store, options);
    return this.loading;
  }

  private async loadOnce(store: SessionStore, options: { timeoutMs?: number }): Promise<void> {
    const result = await loadSession(store, {
      now: this.deps.now,
      log: this.deps.log,
      timeoutMs: options.timeoutMs,
      setTimer: (fn, ms) => this.deps.timers.setTimeout(fn, ms),
      clearTimer: (h) => this.deps.timers.clearTimeout(h),
    });
    let seed = false;
    if (result.kind === 'restored') {
      this.doc = docFromSnapshot(result.snapshot, new Array(16).fill('')).doc;
      const v = result.view;
      this.patternNumber = v.patternNumber;
      this.selected = v.selected;
      this.muted = v.muted;
      this.soloed = v.soloed;
      this.morph = v.morph;
      this.velocity = v.velocity;
      seed = v.houseKitSeed === 'pending';
    } else {
      this.doc = defaultDoc();
      seed = result.kind === 'new-user';
    }
    this.history.clear();
    this.autosave = new SessionAutosave(
      store, () => this.sessionRecord(), this.deps.log, result.autosave,
      (fn, ms) => this.deps.timers.setTimeout(fn, ms), (h) => this.deps.timers.clearTimeout(h),
    );
    this.ready = true;
    this.changed();
    this.playback.schedulePadHits();
    if (seed) this.seedHouseKit();
  }

  private seedHouseKit(): void {
    this.houseKitSeed = 'pending';
    this.autosave?.changed();
    const seeder = this.deps.seedHouseKit;
    if (!seeder) return;
    // A failed seeding stays pending and runs again at the next launch.
    void seeder().then(
      () => {
        this.houseKitSeed = null;
        this.autosave?.changed();
      },
      () => {},
    );
  }

  get autosaveOn(): boolean {
    return this.autosave?.enabled ?? false;
  }

  /** Writes the session now (page hidden, leaving, or before a reload). */
  flush(): Promise<void> {
    return this.autosave?.flush() ?? Promise.resolve();
  }
}
