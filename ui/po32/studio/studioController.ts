// The Studio's one in-memory model as the screens reach it. It is composed of parts of one
// concern each, every one handed only what it uses: the state (studioState), the
// undo-tracked document (studioDocument), playback (studioPlayback, studioPlaying), its
// transfers' audio and what came back from a device (studioSending) and the session it is
// restored from and saved to (studioStartup). Below, each thing the screens use is answered by
// the part that owns it. Transfers play on the page's transfer player, which the Studio only
// watches: its own playback stops one, and waits while one plays.
import type { TransferPlayer } from '@kestrine/app-services';
import type { ParamKey, Params, DecodedTransfer } from '../client/params';
import type { Pattern, SoundRecord } from '../kit';
import type { SessionStore, StudioSession } from './session';
import type { StudioDoc, StudioSnapshot } from './studioModel';
import type { PatternLike } from './hits';
import { StudioPlayback, type AuditionBeat, type PlaybackDeps } from './studioPlayback';
import { StudioState, type Endpoint } from './studioState';
import { StudioDocument, type BeatToSave, type DocumentDeps, type SoundEnd, type UndoFunction } from './studioDocument';
import { bounceToWav, playbackHost, type BounceDeps } from './studioPlaying';
import { StudioSending, type SendingDeps, type TransferKind } from './studioSending';
import { StudioStartup, type StartupDeps } from './studioStartup';

export type { Endpoint } from './studioState';
export type { BeatToSave, UndoFunction } from './studioDocument';
export type { TransferKind } from './studioSending';

export interface StudioDeps<B> extends PlaybackDeps<B>, DocumentDeps, SendingDeps, BounceDeps, StartupDeps {
  /** The page's transfer player. */
  transfers: Pick<TransferPlayer, 'current' | 'stop' | 'subscribe'>;
}

export class StudioController<B = unknown> {
  readonly playback: StudioPlayback<B>;
  private readonly state = new StudioState();
  private readonly document: StudioDocument;
  private readonly sending: StudioSending;
  private readonly startup: StudioStartup;

  constructor(private readonly deps: StudioDeps<B>) {
    const state = this.state;
    this.playback = new StudioPlayback<B>(playbackHost(state, {
      followPattern: (n) => this.document.followPattern(n),
      transferActive: () => deps.transfers.current !== null,
      stopTransfer: () => {
        if (deps.transfers.stop()) state.setStatus('Transfer stopped.');
      },
    }), deps);
    deps.transfers.subscribe(() => state.changed());
    this.document = new StudioDocument(state, this.playback, deps);
    this.sending = new StudioSending(state, this.document, deps);
    this.startup = new StudioStartup(state, {
      clearHistory: () => this.document.clearHistory(),
      schedulePadHits: () => this.playback.schedulePadHits(),
    }, deps);
  }

  // ---- the state -------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => this.state.subscribe(listener);
  getVersion = (): number => this.state.getVersion();
  changed(): void { this.state.changed(); }

  get doc(): StudioDoc { return this.state.doc; }
  get selected(): number { return this.state.selected; }
  get patternNumber(): number { return this.state.patternNumber; }
  get morph(): number { return this.state.morph; }
  get velocity(): number { return this.state.velocity; }
  get muted(): boolean[] { return this.state.muted; }
  get soloed(): boolean[] { return this.state.soloed; }
  get status(): string { return this.state.status; }
  get statusFailed(): boolean { return this.state.statusFailed; }
  get mtdrumText(): string { return this.state.mtdrumText; }
  get kit(): SoundRecord[] { return this.state.kit; }
  get voiceNames(): string[] { return this.state.voiceNames; }
  get patterns(): Pattern[] { return this.state.patterns; }
  get chain(): number[] { return this.state.chain; }
  get swing(): number { return this.state.swing; }
  get busy(): boolean { return this.state.busy; }
  get endpoint(): Endpoint { return this.state.endpoint; }
  get instrument(): SoundRecord { return this.state.instrument; }
  get editing(): Params { return this.state.editing; }
  get morphed(): Params { return this.state.morphed; }
  get currentPattern(): Pattern { return this.state.currentPattern; }
  get lanes(): Pattern['lanes'] { return this.state.lanes; }
  get accents(): Pattern['accents'] { return this.state.accents; }
  get grid(): boolean[][] { return this.state.grid; }
  get patternFilled(): boolean[] { return this.state.patternFilled; }
  get patternStyles(): (string | null)[] { return this.state.patternStyles; }
  get tempo(): number { return this.state.tempo; }
  patternTempo(n: number): number { return this.state.patternTempo(n); }
  isPatternEmpty(n: number): boolean { return this.state.isPatternEmpty(n); }
  setStatus(text: string, failed = false): void { this.state.setStatus(text, failed); }
  clearStatus(text: string): void { this.state.clearStatus(text); }
  runBusy<T>(work: () => Promise<T>): Promise<T> { return this.state.runBusy(work); }

  // ---- the document and its undo -----------------------------------------------------------

  get canUndo(): boolean { return this.document.canUndo; }
  get canRedo(): boolean { return this.document.canRedo; }
  undo(): boolean { return this.document.undo(); }
  redo(): boolean { return this.document.redo(); }
  holdEdit(): void { this.document.holdEdit(); }
  endEdit(): void { this.document.endEdit(); }

  applySoundEnds(changes: readonly SoundEnd[]): void { this.document.applySoundEnds(changes); }
  setMtdrumText(text: string): void { this.document.setMtdrumText(text); }
  setSelected(index: number): void { this.document.setSelected(index); }
  setVoiceName(index: number, name: string): void { this.document.setVoiceName(index, name); }
  setMorph(amount: number): void { this.document.setMorph(amount); }
  setVelocity(v: number): void { this.document.setVelocity(v); }
  updateParam(key: ParamKey, value: number): void { this.document.updateParam(key, value); }
  updatePitch(semitones: number): void { this.document.updatePitch(semitones); }
  copyLeftToRight(): void { this.document.copyLeftToRight(); }
  copyRightToLeft(): void { this.document.copyRightToLeft(); }
  swapEndpoints(): void { this.document.swapEndpoints(); }
  randomizeEndpoint(locked: readonly string[] = []): void { this.document.randomizeEndpoint(locked); }
  randomizeVoice(locked: readonly string[] = []): void { this.document.randomizeVoice(locked); }
  mutateEndpoint(locked: readonly string[] = []): void { this.document.mutateEndpoint(locked); }
  loadKit(instruments: readonly Partial<SoundRecord>[], names: readonly unknown[] = []): void { this.document.loadKit(instruments, names); }
  loadVoiceIntoSelected(left: Params, right: Params, name?: string, morph?: number): void { this.document.loadVoiceIntoSelected(left, right, name, morph); }
  getSnapshot(forSaving = true): StudioSnapshot { return this.document.getSnapshot(forSaving); }
  loadSnapshot(snapshot: unknown, options: { quiet?: boolean } = {}): void { this.document.loadSnapshot(snapshot, options); }

  setPatternNumber(n: number): void { this.document.setPatternNumber(n); }
  followPattern(n: number): void { this.document.followPattern(n); }
  setTempo(bpm: number): void { this.document.setTempo(bpm); }
  setSwing(twelfths: number): void { this.document.setSwing(twelfths); }
  toggleStep(index: number, step: number): void { this.document.toggleStep(index, step); }
  toggleAccent(step: number): void { this.document.toggleAccent(step); }
  setStepFill(index: number, step: number, fill: number): void { this.document.setStepFill(index, step, fill); }
  setStepMorph(index: number, step: number, morph: number | null): void { this.document.setStepMorph(index, step, morph); }
  clearCurrentPattern(): UndoFunction | null { return this.document.clearCurrentPattern(); }
  duplicateCurrentPattern(n: number): void { this.document.duplicateCurrentPattern(n); }
  copyCurrentPatternTo(n: number): UndoFunction | null { return this.document.copyCurrentPatternTo(n); }
  loadPatternIntoCurrent(grid: unknown, accents: unknown, tempo?: number, swing?: number): void { this.document.loadPatternIntoCurrent(grid, accents, tempo, swing); }
  loadLanePatternIntoCurrent(lanes: unknown, accents: unknown, tempo?: number, swing?: number): void { this.document.loadLanePatternIntoCurrent(lanes, accents, tempo, swing); }
  saveBeats(beats: readonly BeatToSave[], options: { append?: readonly number[]; swing?: number } = {}): UndoFunction { return this.document.saveBeats(beats, options); }

  appendToChain(n: number): void { this.document.appendToChain(n); }
  removeChainEntry(index: number): UndoFunction | null { return this.document.removeChainEntry(index); }
  moveChainEntry(index: number, delta: number): void { this.document.moveChainEntry(index, delta); }
  moveChainEntryTo(from: number, to: number): void { this.document.moveChainEntryTo(from, to); }
  clearChain(): UndoFunction | null { return this.document.clearChain(); }
  replaceChain(numbers: readonly unknown[], key?: string): boolean { return this.document.replaceChain(numbers, key); }
  restoreDemoKit(): UndoFunction { return this.document.restoreDemoKit(); }
  toggleMute(index: number): void { this.document.toggleMute(index); }
  toggleSolo(index: number): void { this.document.toggleSolo(index); }

  // ---- playback ------------------------------------------------------------------------------

  get isPlaying(): boolean { return this.playback.isPlaying; }
  get currentStep(): number { return this.playback.currentStep; }
  get chainPlayPos(): number { return this.playback.chainPlayPos; }
  get playMode(): 'chain' | 'pattern' { return this.playback.playMode; }
  get patternOnly(): boolean { return this.playback.patternOnly; }
  get loopPreview(): boolean { return this.playback.loopPreview; }
  holdSolo(index: number, on: boolean): void { this.playback.holdSolo(index, on); }
  holdLaneMute(lane: number, on: boolean): void { this.playback.holdLaneMute(lane, on); }
  togglePlay(): Promise<void> { return this.playback.togglePlay(); }
  playPatternOnly(): Promise<void> { return this.playback.playPatternOnly(); }
  stopPattern(): void { this.playback.stop(); }
  previewCurrent(): Promise<void> { return this.playback.previewCurrent(); }
  previewVoice(index: number, accent = false): Promise<void> { return this.playback.previewVoice(index, accent); }
  setLoopPreview(on: boolean): void { this.playback.setLoopPreview(on); }
  auditionBeat(beat: AuditionBeat | null, shown: readonly PatternLike[] = []): void { this.playback.auditionBeat(beat, shown); }
  /** Bounces the chain (else the current pattern twice) and saves "po32-bounce.wav". */
  bounce(): Promise<void> { return bounceToWav(this.playback, () => this.state.beginBusy(), this.deps); }

  // ---- transfers and what came back ---------------------------------------------------------

  renderTransfer(kind: TransferKind): Promise<Float32Array> { return this.sending.renderTransfer(kind); }
  exportTransferWav(kind: TransferKind): Promise<void> { return this.sending.exportTransferWav(kind); }
  /** Silences every preview, the loop and the sequencer (a transfer is about to play). */
  silence(): void { this.playback.silence(); }
  loadDecodeIntoKit(decode: DecodedTransfer): void { this.sending.loadDecodeIntoKit(decode); }
  decodeSamplesIntoKit(samples: ArrayLike<number>, sampleRate: number, stillWanted?: () => boolean): Promise<DecodedTransfer | null> {
    return this.sending.decodeSamplesIntoKit(samples, sampleRate, stillWanted);
  }

  // ---- the session -----------------------------------------------------------------------------

  get ready(): boolean { return this.startup.ready; }
  get houseKitSeed(): 'pending' | null { return this.startup.houseKitSeed; }
  get autosaveOn(): boolean { return this.startup.autosaveOn; }
  sessionRecord(): StudioSession { return this.startup.sessionRecord(); }
  /** Start-up: reads the session once (later calls share it); the Studio is ready after. */
  load(store: SessionStore, options: { timeoutMs?: number } = {}): Promise<void> { return this.startup.load(store, options); }
  /** Writes the session now (page hidden, leaving, or before a reload). */
  flush(): Promise<void> { return this.startup.flush(); }
}
