// The Studio's state and what every part of it shares: the view fields (selected sound,
// pattern, morph, mutes), the document and its undo history, the subscription the screens
// read through, the status line and the busy count.
import { morphParams, type DecodedTransfer, type InstrumentPatch, type Params } from '../client/params';
import type { TransferPlayer } from '../client/transferPlayer';
import { patternStyle, type Pattern, type SoundRecord } from '../kit';
import { copyDoc, defaultDoc, gridOf, isPatternEmpty, patternHasSound, type patternSteps, type StudioDoc } from './studioModel';
import { UndoHistory } from './undoHistory';
import type { SessionAutosave, SessionLog } from './session';
import { StudioPlayback, type PlaybackDeps, type PlaybackHost } from './studioPlayback';
import type { ChainRemap } from './sequencer';


export type Endpoint = 'left' | 'right';

export interface StudioDeps<B> extends PlaybackDeps<B> {
  renderKit(instruments: InstrumentPatch[]): Promise<Float32Array>;
  renderInstrument(instrument: number, left: Params, right: Params, morph?: number | null): Promise<Float32Array>;
  renderPattern(steps: ReturnType<typeof patternSteps>, patternNumber: number, tempo: number, swingTimes12: number, morph?: number | null): Promise<Float32Array>;
  decodeTransfer(samples: ArrayLike<number>, sampleRate?: number): Promise<DecodedTransfer>;
  createTransferPlayer(silenceOthers: () => void): TransferPlayer;
  saveTransferWav(samples: Float32Array, fileName: string): Promise<'cancelled' | { receipt: string }>;
  saveWav(samples: Float32Array, fileName: string): Promise<string | null | 'cancelled'>;
  savedReceipt(path: string | null, label: string): string;
  statusToast(id: string, text: string, state?: 'done' | 'partial' | 'failed', timeoutMs?: number): void;
  hideNotice(id: string): void;
  requestReviewAfterSuccess(): void;
  log: SessionLog;
  random(): number;
  /** Adds the House Kit to a new user's Library; absent until the Library exists. */
  seedHouseKit?: () => Promise<void>;
}

export abstract class StudioState<B = unknown> implements PlaybackHost {
  doc: StudioDoc = defaultDoc();
  selected = 0;
  patternNumber = 1;
  morph = 0;
  velocity = 100;
  muted: boolean[] = new Array(16).fill(false);
  soloed: boolean[] = new Array(16).fill(false);
  status = '';
  statusFailed = false;
  mtdrumText = '';
  readonly playback: StudioPlayback<B>;
  protected readonly history = new UndoHistory<StudioDoc>(copyDoc);
  protected autosave: SessionAutosave | null = null;
  private busyCount = 0;
  private version = 0;
  private listeners = new Set<() => void>();

  constructor(protected readonly deps: StudioDeps<B>) {
    this.playback = new StudioPlayback<B>(this, deps);
  }

  abstract followPattern(n: number): void;
  abstract transferActive(): boolean;
  abstract stopTransfer(): void;

  // ---- subscription --------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  changed(): void {
    this.version++;
    for (const l of this.listeners) l();
  }

  /** A change of the saved values: tell the screens, the sequencer and autosave. */
  protected edited(remap?: ChainRemap): void {
    this.playback.sync(remap);
    this.autosave?.changed();
    this.changed();
  }

  protected record(key?: string): void {
    this.history.record(this.doc, key, this.deps.now());
  }

  // ---- state the screens read ------------------------------------------------------------

  get kit(): SoundRecord[] {
    return this.doc.kit;
  }
  get voiceNames(): string[] {
    return this.doc.names;
  }
  get patterns(): Pattern[] {
    return this.doc.patterns;
  }
  get chain(): number[] {
    return this.doc.chain;
  }
  get swing(): number {
    return this.doc.swing;
  }
  get busy(): boolean {
    return this.busyCount > 0;
  }
  get endpoint(): Endpoint {
    return this.morph < 0.5 ? 'left' : 'right';
  }
  get instrument(): SoundRecord {
    return this.doc.kit[this.selected];
  }
  get editing(): Params {
    return this.instrument[this.endpoint];
  }
  get morphed(): Params {
    return morphParams(this.instrument.left, this.instrument.right, this.morph);
  }
  get currentPattern(): Pattern {
    return this.doc.patterns[this.patternNumber - 1];
  }
  get lanes() {
    return this.currentPattern.lanes;
  }
  get accents() {
    return this.currentPattern.accents;
  }
  get grid(): boolean[][] {
    return gridOf(this.currentPattern);
  }
  get patternFilled(): boolean[] {
    return this.doc.patterns.map(patternHasSound);
  }
  get patternStyles(): (string | null)[] {
    return this.doc.patterns.map((p, i) => patternStyle(i, p));
  }
  /** The current pattern's own tempo, else the global one. */
  get tempo(): number {
    return this.patternTempo(this.patternNumber);
  }
  patternTempo(n: number): number {
    return this.doc.patterns[n - 1]?.tempo ?? this.doc.tempo;
  }
  isPatternEmpty(n: number): boolean {
    const p = this.doc.patterns[n - 1];
    return !p || isPatternEmpty(p);
  }
  get canUndo(): boolean {
    return this.history.canUndo;
  }
  get canRedo(): boolean {
    return this.history.canRedo;
  }

  // Playback state, read through the Studio.
  get isPlaying(): boolean {
    return this.playback.isPlaying;
  }
  get currentStep(): number {
    return this.playback.currentStep;
  }
  get chainPlayPos(): number {
    return this.playback.chainPlayPos;
  }
  get playMode(): 'chain' | 'pattern' {
    return this.playback.playMode;
  }
  get patternOnly(): boolean {
    return this.playback.patternOnly;
  }
  get loopPreview(): boolean {
    return this.playback.loopPreview;
  }

  // ---- status --------------------------------------------------------------------------

  setStatus(text: string, failed = false): void {
    this.status = text;
    this.statusFailed = failed;
    this.changed();
  }

  clearStatus(text: string): void {
    if (this.status === text) this.setStatus('');
  }

  protected beginBusy(): () => void {
    this.busyCount++;
    this.changed();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.busyCount--;
      this.changed();
    };
  }

  /** Runs work with the Studio busy (imports from outside the Studio screen). */
  async runBusy<T>(work: () => Promise<T>): Promise<T> {
    const end = this.beginBusy();
    try {
      return await work();
    } finally {
      end();
    }
  }
}
