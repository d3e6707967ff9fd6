// What the PO-33 Samples page does, apart from drawing it: the loaded kit, the selected
// slot, renders in one queue, saves 400 ms after the last change, imports, recordings,
// Clear with Undo, the lock while a slot is sampled or recorded, and the export.
import { Listeners } from '@kestrine/native';
import { defaultSlot, kitBudget, SLOT_COUNT, type KitBudget, type KitSource, type Po33KitSlot, type SlotLength, type SlotRender } from './slots';
import type { SlotPreview } from './kitStore';
import type { KitExportOutcome } from './kitZip';
import { MAX_SOUND_SECONDS, samplesTexts as T } from './texts';

export const SAVE_DELAY_MS = 400;
/** A due save waits for the slot renders under way (the sound becomes playable first), but no longer than this. */
export const SAVE_RENDER_WAIT_MS = 10_000;
export const CLEAR_UNDO_PREFIX = 'po33-clear-slot-';
export const IMPORT_NOTICE = 'po33-slot-import';
export const RECORD_NOTICE = 'po33-slot-record';
export const EXPORT_NOTICE = 'po33-kit-export';
const RECORD_TICK_MS = 250;

export type NoticeState = 'done' | 'partial' | 'failed';

export interface MonoSound {
  samples: Float32Array;
  sampleRate: number;
}

export interface PageRecorder {
  start(deviceId: string, onLevel: (level: number) => void): Promise<void>;
  stop(): Promise<MonoSound>;
  teardown(): void;
}

export interface KitPageDeps {
  store: {
    loadKit(): Promise<Po33KitSlot[]>;
    /** The tiles from the saved records alone, shown while the sounds are read (absent: none). */
    loadPreview?(): Promise<SlotPreview[] | null>;
    /** The tiles of the record the store last saw, at once (absent or null: none at hand). */
    cachedPreview?(): SlotPreview[] | null;
    saveKit(slots: readonly Po33KitSlot[], options?: { hold?: ReadonlySet<string> }): Promise<void>;
  };
  /** Reads and decodes a file, mixed to mono; rejects with the decoder's error. */
  decode(file: File): Promise<MonoSound>;
  /** The user's text for a decode failure, or null when the error is something else. */
  decodeFailureText(error: unknown): string | null;
  render(slot: Po33KitSlot): SlotRender | null | Promise<SlotRender | null>;
  /** The render's lengths without its audio (cheap: the meter and tiles show them at once). */
  length(slot: Po33KitSlot): SlotLength | null;
  notify(id: string, text: string, state: NoticeState, timeoutMs?: number): void;
  hideNotice(id: string): void;
  undo: {
    show(key: string, what: string, restore: () => boolean, text?: string): void;
    keys(): string[];
    drop(prefix: string): void;
  };
  describeFailure(action: string, error: unknown, fallback: string): string;
  logFailure(action: string, error: unknown): void;
  createRecorder(): PageRecorder;
  exportKit(slots: readonly Po33KitSlot[]): Promise<KitExportOutcome>;
  exportFailureText: string;
  receipt(path: string | null, count: number): string;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Runs `fn` once the page has drawn its next frame (absent: at once). */
  afterPaint?(fn: () => void): void;
  now(): number;
}

export interface RenderEntry {
  of: Po33KitSlot;
  render: SlotRender | null;
}

export interface RecordingState {
  slot: number;
  phase: 'starting' | 'recording' | 'stopping';
  elapsedMs: number;
  level: number;
}

export interface KitPageState {
  phase: 'loading' | 'ready' | 'failed';
  /** While loading: the saved kit's tiles, before its sounds are read. */
  preview: SlotPreview[] | null;
  slots: Po33KitSlot[];
  selected: number;
  renders: (RenderEntry | null)[];
  /** Every slot's lengths, always current. */
  lengths: (SlotLength | null)[];
  saveError: string | null;
  /** The slot being sampled, while the sampling dialog runs. */
  sampling: number | null;
  recording: RecordingState | null;
}

/** The slot's render when it is current; undefined while one is pending. */
export function currentRender(state: KitPageState, n: number): SlotRender | null | undefined {
  const entry = state.renders[n - 1];
  return entry && entry.of === state.slots[n - 1] ? entry.render : undefined;
}

export const slotLengthOf = (state: KitPageState, n: number): SlotLength | null => state.lengths[n - 1] ?? null;

export function pageBudget(state: KitPageState): KitBudget {
  const lengths = state.phase === 'ready' ? state.lengths : (state.preview ?? []).map((p) => p.length);
  return kitBudget(lengths.filter((l): l is SlotLength => l !== null));
}

/** What slot n's tile shows: from the loaded kit, else from the preview; null before either. */
export function tileOf(state: KitPageState, n: number): SlotPreview | null {
  if (state.phase === 'ready') {
    const slot = state.slots[n - 1];
    return { slot: n, name: slot.source ? slot.source.name : null, longSample: slot.longSample.enabled, length: slotLengthOf(state, n) };
  }
  return state.preview?.[n - 1] ?? null;
}

/** The slot whose work keeps the others locked, or null. */
export const lockedBy = (state: KitPageState): number | null => state.sampling ?? state.recording?.slot ?? null;

const samePreview = (a: readonly SlotPreview[] | null, b: readonly SlotPreview[] | null): boolean =>
  a === b || (a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b));

const nameWithoutExtension = (file: string) => {
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(0, dot) : file;
};

export class KitPage {
  private state: KitPageState = {
    phase: 'loading', preview: null, slots: [], selected: 1, renders: Array(SLOT_COUNT).fill(null), lengths: Array(SLOT_COUNT).fill(null),
    saveError: null, sampling: null, recording: null,
  };
  private readonly listeners = new Listeners();
  private saveTimer: unknown = null;
  private dirty = false;
  /** A save came due while slots were rendering: it runs once they are done. */
  private saveAfterRenders = false;
  /** Raised by every import, recording or clear of a slot: an older import or undo then stands down. */
  private readonly generation = Array(SLOT_COUNT).fill(0);
  /** The sound each offered Undo would bring back, by undo key. */
  private readonly cleared = new Map<string, string>();
  private renderQueue: number[] = [];
  private rendering = false;
  private recorder: PageRecorder | null = null;
  private recordTimer: unknown = null;
  private recordStart = 0;
  private disposed = false;

  constructor(private readonly deps: KitPageDeps) {
    // A page opened again draws its tiles and meter in its first frame.
    this.state.preview = deps.store.cachedPreview?.() ?? null;
  }

  getState = (): KitPageState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    return this.listeners.add(listener);
  };

  private set(patch: Partial<KitPageState>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.notify();
  }

  async load(): Promise<void> {
    const cached = this.deps.store.cachedPreview?.() ?? null;
    // Set only when it changes: a new state here would draw the page twice before its first paint.
    if (this.state.phase !== 'loading' || this.state.preview !== cached) this.set({ phase: 'loading', preview: cached });
    // The tiles and meter come from the records, shown while the sounds are being read;
    // the reads start after the records are in, so they don't hold the records up.
    const preview = this.deps.store.loadPreview ? await this.deps.store.loadPreview().catch(() => null) : null;
    if (this.disposed) return;
    // Drawn again only when the record differs from the tiles at hand (changed elsewhere).
    if (!samePreview(preview, this.state.preview)) this.set({ preview });
    try {
      const slots = await this.deps.store.loadKit();
      if (this.disposed) return;
      // Only the selected slot's audio is rendered up front; the others when they are selected.
      this.set({ phase: 'ready', preview: null, slots, renders: Array(SLOT_COUNT).fill(null), lengths: slots.map((slot) => this.lengthOf(slot)) });
      // The tiles and meter are drawn before the selected slot's audio is worked out.
      const first = () => {
        if (!this.disposed && currentRender(this.state, this.state.selected) === undefined) this.queueRender(this.state.selected);
      };
      if (this.deps.afterPaint) this.deps.afterPaint(first);
      else first();
    } catch (error) {
      this.deps.logFailure('Load PO-33 kit', error);
      if (!this.disposed) this.set({ phase: 'failed', preview: null });
    }
  }

  select(n: number): void {
    const locked = lockedBy(this.state);
    if (locked !== null && locked !== n) return;
    this.set({ selected: n });
    if (this.state.phase === 'ready' && currentRender(this.state, n) === undefined) this.queueRender(n);
  }

  private lengthOf(slot: Po33KitSlot): SlotLength | null {
    try {
      return this.deps.length(slot);
    } catch (error) {
      this.deps.logFailure('Render PO-33 slot', error);
      return null;
    }
  }

  /** Replaces slot n through `change`; the new slot object is saved and rendered. */
  update(n: number, change: (slot: Po33KitSlot) => Po33KitSlot): void {
    if (this.state.phase !== 'ready') return;
    const slots = [...this.state.slots];
    slots[n - 1] = change(slots[n - 1]);
    const lengths = [...this.state.lengths];
    lengths[n - 1] = this.lengthOf(slots[n - 1]);
    this.set({ slots, lengths });
    this.changed(n);
  }

  private changed(n: number): void {
    if (n === this.state.selected) this.queueRender(n);
    this.dirty = true;
    if (this.saveTimer !== null) this.deps.clearTimeout(this.saveTimer);
    this.saveTimer = this.deps.setTimeout(() => {
      this.saveTimer = null;
      if (!this.rendering) {
        void this.saveNow();
        return;
      }
      // Writing a new sound's samples to disk competes with making it playable: it waits.
      this.saveAfterRenders = true;
      this.saveTimer = this.deps.setTimeout(() => {
        this.saveTimer = null;
        void this.saveNow();
      }, SAVE_RENDER_WAIT_MS);
    }, SAVE_DELAY_MS);
  }

  /** A new sound replaces the source; edits and slices start again, Long Sample stays. */
  private replaceSource(n: number, source: KitSource): void {
    this.generation[n - 1]++;
    this.update(n, (slot) => ({ ...defaultSlot(n), longSample: slot.longSample, source }));
  }

  async importFile(n: number, file: File): Promise<void> {
    const mine = ++this.generation[n - 1];
    let sound: MonoSound;
    try {
      sound = await this.deps.decode(file);
    } catch (error) {
      if (this.generation[n - 1] !== mine || this.disposed) return;
      this.deps.logFailure('Import PO-33 sound', error);
      const text = this.deps.decodeFailureText(error) ?? T.couldNotOpen(file.name);
      this.deps.notify(IMPORT_NOTICE, text + T.unchanged(n), 'failed');
      return;
    }
    if (this.generation[n - 1] !== mine || this.disposed) return;
    if (sound.samples.length / sound.sampleRate > MAX_SOUND_SECONDS) {
      this.deps.notify(IMPORT_NOTICE, T.tooLong, 'failed');
      return;
    }
    this.replaceSource(n, { sampleRate: sound.sampleRate, name: nameWithoutExtension(file.name), data: sound.samples });
    this.deps.notify(IMPORT_NOTICE, T.loaded(file.name, n), 'done');
  }

  clear(n: number): void {
    const before = this.state.slots[n - 1];
    if (!before) return;
    const mine = ++this.generation[n - 1];
    this.update(n, () => defaultSlot(n));
    const key = CLEAR_UNDO_PREFIX + n;
    if (before.source?.file) this.cleared.set(key, before.source.file);
    else this.cleared.delete(key);
    const restore = () => {
      if (this.generation[n - 1] !== mine || this.state.phase !== 'ready') return false;
      this.cleared.delete(key);
      this.update(n, () => before);
      return true;
    };
    const what = `Slot ${n}`;
    if (before.source) this.deps.undo.show(key, what, restore, T.cleared(n, before.source.name || what));
    else this.deps.undo.show(key, what, restore);
  }

  /** Files of cleared sounds whose Undo is still offered. */
  private held(): Set<string> {
    const offered = new Set(this.deps.undo.keys());
    const hold = new Set<string>();
    for (const [key, file] of this.cleared) {
      if (offered.has(key)) hold.add(file);
      else this.cleared.delete(key);
    }
    return hold;
  }

  async saveNow(): Promise<void> {
    if (this.state.phase !== 'ready') return;
    if (this.saveTimer !== null) this.deps.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.saveAfterRenders = false;
    this.dirty = false;
    try {
      await this.deps.store.saveKit(this.state.slots, { hold: this.held() });
      if (this.state.saveError !== null && !this.disposed) this.set({ saveError: null });
    } catch (error) {
      this.dirty = true;
      const text = this.deps.describeFailure('Save PO-33 kit', error, T.saveFailedBody);
      if (!this.disposed) this.set({ saveError: text });
    }
  }

  /** Saves pending changes at once (the page is hidden or closed). */
  flush(): Promise<void> {
    return this.dirty ? this.saveNow() : Promise.resolve();
  }

  /** Leaving the page: its undo entries go, and what they held reaches the bin with this save. */
  dispose(): Promise<void> {
    this.deps.undo.drop(CLEAR_UNDO_PREFIX);
    const hadHeld = this.cleared.size > 0;
    this.stopRecordingTimer();
    this.recorder?.teardown();
    this.recorder = null;
    const saving = this.dirty || hadHeld ? this.saveNow() : Promise.resolve();
    this.disposed = true;
    this.listeners.clear();
    return saving;
  }

  private queueRender(n: number): void {
    if (!this.renderQueue.includes(n)) this.renderQueue.push(n);
    if (!this.rendering) void this.runRenders();
  }

  private async runRenders(): Promise<void> {
    this.rendering = true;
    try {
      while (this.renderQueue.length && !this.disposed) {
        // One slot at a time, letting the page draw in between.
        await new Promise<void>((resolve) => this.deps.setTimeout(resolve, 0));
        const n = this.renderQueue.shift()!;
        const slot = this.state.slots[n - 1];
        let render: SlotRender | null = null;
        try {
          render = await this.deps.render(slot);
        } catch (error) {
          this.deps.logFailure('Render PO-33 slot', error);
        }
        if (this.state.slots[n - 1] !== slot || this.disposed) continue;
        const renders = [...this.state.renders];
        renders[n - 1] = { of: slot, render };
        this.set({ renders });
      }
    } finally {
      this.rendering = false;
      if (this.saveAfterRenders && !this.disposed) void this.saveNow();
    }
  }

  setSampling(n: number | null): void {
    this.set({ sampling: n });
  }

  // ---- Recording -----------------------------------------------------------------------

  async startRecording(n: number): Promise<void> {
    if (this.state.phase !== 'ready' || lockedBy(this.state) !== null) return;
    const recorder = this.deps.createRecorder();
    this.recorder = recorder;
    this.set({ selected: n, recording: { slot: n, phase: 'starting', elapsedMs: 0, level: 0 } });
    try {
      await recorder.start('', (level) => {
        const r = this.state.recording;
        if (r && this.recorder === recorder) this.set({ recording: { ...r, level } });
      });
    } catch (error) {
      recorder.teardown();
      if (this.recorder !== recorder) return;
      this.recorder = null;
      this.deps.logFailure('Start PO-33 slot recording', error);
      this.set({ recording: null });
      this.deps.notify(RECORD_NOTICE, T.micFailed, 'failed');
      return;
    }
    if (this.recorder !== recorder) return;
    this.deps.hideNotice(RECORD_NOTICE);
    this.recordStart = this.deps.now();
    this.set({ recording: { slot: n, phase: 'recording', elapsedMs: 0, level: 0 } });
    const tick = () => {
      const r = this.state.recording;
      if (!r || r.phase !== 'recording' || this.recorder !== recorder) return;
      const elapsedMs = this.deps.now() - this.recordStart;
      if (elapsedMs >= MAX_SOUND_SECONDS * 1000) {
        this.set({ recording: { ...r, elapsedMs: MAX_SOUND_SECONDS * 1000 } });
        void this.stopRecording(true);
        return;
      }
      this.set({ recording: { ...r, elapsedMs } });
      this.recordTimer = this.deps.setTimeout(tick, RECORD_TICK_MS);
    };
    this.recordTimer = this.deps.setTimeout(tick, RECORD_TICK_MS);
  }

  private stopRecordingTimer(): void {
    if (this.recordTimer !== null) this.deps.clearTimeout(this.recordTimer);
    this.recordTimer = null;
  }

  async stopRecording(atLimit = false): Promise<void> {
    const r = this.state.recording;
    const recorder = this.recorder;
    if (!r || r.phase !== 'recording' || !recorder) return;
    this.stopRecordingTimer();
    this.set({ recording: { ...r, phase: 'stopping' } });
    let take: MonoSound;
    try {
      take = await recorder.stop();
    } catch (error) {
      recorder.teardown();
      if (this.recorder === recorder) this.recorder = null;
      this.deps.logFailure('Stop PO-33 slot recording', error);
      if (!this.disposed) this.set({ recording: null });
      this.deps.notify(RECORD_NOTICE, T.takeFailed, 'failed');
      return;
    }
    if (this.recorder !== recorder || this.disposed) return;
    this.recorder = null;
    this.set({ recording: null });
    const limit = Math.floor(MAX_SOUND_SECONDS * take.sampleRate);
    const samples = take.samples.length > limit ? take.samples.slice(0, limit) : take.samples;
    if (!samples.length || !(take.sampleRate > 0)) {
      this.deps.notify(RECORD_NOTICE, T.takeFailed, 'failed');
      return;
    }
    this.replaceSource(r.slot, { sampleRate: take.sampleRate, name: T.recordingName, data: samples });
    if (atLimit) this.deps.notify(RECORD_NOTICE, T.recordLimit, 'partial');
  }

  // ---- Export --------------------------------------------------------------------------

  async exportKit(): Promise<void> {
    if (this.state.phase !== 'ready') return;
    let outcome: KitExportOutcome;
    try {
      outcome = await this.deps.exportKit(this.state.slots);
    } catch (error) {
      this.deps.notify(EXPORT_NOTICE, this.deps.describeFailure('Export PO-33 kit', error, this.deps.exportFailureText), 'failed');
      return;
    }
    switch (outcome.kind) {
      case 'nothing':
      case 'cancelled':
        this.deps.hideNotice(EXPORT_NOTICE);
        return;
      case 'allEmpty':
        this.deps.notify(EXPORT_NOTICE, T.exportAllEmpty, 'partial');
        return;
      case 'saved': {
        // The archive is made either way (Corvel can shorten it); the device could not hold it all.
        const budget = pageBudget(this.state);
        const receipt = this.deps.receipt(outcome.path, outcome.count);
        if (budget.over) this.deps.notify(EXPORT_NOTICE, receipt + T.exportOverBudget(budget.usedSeconds), 'partial', 10_000);
        else this.deps.notify(EXPORT_NOTICE, receipt, 'done', 10_000);
      }
    }
  }
}
