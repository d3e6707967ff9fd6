// The Studio's one in-memory model: the undo-tracked document, the view state, the status
// line, editing, snapshots, the session, sending from the Studio and its playback.
import { morphParams, type DecodedTransfer, type InstrumentPatch, type Params, type ParamKey } from '../client/params';
import { UserFacingError, describeFailure, failureTexts } from '@kestrine/app-services';
import type { TransferPlayer } from '../client/transferPlayer';
import { emptyPattern, laneOf, paramTable, patternStyle, type Pattern, type SoundRecord } from '../kit';
import {
  CHAIN_MAX, PATTERNS, SOUNDS, copyDoc, copyParams, copyPattern, copySound, defaultDoc, docFromSnapshot, gridOf,
  isPatternEmpty, kitSnapshotFromDecode, mutatedParams, patternFromGrid, patternHasSound, patternSteps, patternsEqual,
  pitchedSound, randomizedParams, sanitizeKit, sanitizePattern, sanitizeSwing, sanitizeTempo, settlePitch,
  snapshotFromDecode, snapshotOf, toggleStepIn, type RandomGroup, type StudioDoc, type StudioSnapshot,
} from './studioModel';
import { UndoHistory } from './undoHistory';
import { SessionAutosave, loadSession, type SessionLog, type SessionStore, type StudioSession } from './session';
import { StudioPlayback, type AuditionBeat, type PlaybackDeps, type PlaybackHost } from './studioPlayback';
import type { PatternLike } from './hits';
import type { ChainRemap } from './sequencer';

export type Endpoint = 'left' | 'right';
export type TransferKind = 'kit' | 'instrument' | 'pattern';
export type UndoFunction = () => boolean;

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

export interface BeatToSave {
  target: number;
  pattern: Pick<Pattern, 'lanes' | 'accents' | 'tempo'>;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

const groupKeys = (g: RandomGroup): readonly string[] => paramTable.filter((r) => r.group === g).map((r) => r.key);

export class StudioController<B = unknown> implements PlaybackHost {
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
  houseKitSeed: 'pending' | null = null;
  ready = false;

  readonly playback: StudioPlayback<B>;
  readonly transferPlayer: TransferPlayer;
  private readonly history = new UndoHistory<StudioDoc>(copyDoc);
  private autosave: SessionAutosave | null = null;
  private busyCount = 0;
  private version = 0;
  private listeners = new Set<() => void>();
  private loading: Promise<void> | null = null;

  constructor(private readonly deps: StudioDeps<B>) {
    this.playback = new StudioPlayback<B>(this, deps);
    this.transferPlayer = deps.createTransferPlayer(() => this.playback.silence());
    this.transferPlayer.subscribe(() => this.changed());
  }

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
  private edited(remap?: ChainRemap): void {
    this.playback.sync(remap);
    this.autosave?.changed();
    this.changed();
  }

  private record(key?: string): void {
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
  get transferPlaying(): string | null {
    return this.transferPlayer.current;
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

  private beginBusy(): () => void {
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

  /** Sets sounds' ends in one undo step ("both" sets A and a copy as B); pitches are forgotten. */
  applySoundEnds(changes: readonly { index: number; params: Params; side: 'both' | 'left' | 'right'; name?: string }[]): void {
    const valid = changes.filter((c) => Number.isInteger(c.index) && c.index >= 0 && c.index < SOUNDS);
    if (valid.length === 0) return;
    this.record();
    const kit = [...this.doc.kit];
    const names = [...this.doc.names];
    for (const c of valid) {
      const sound = copySound(kit[c.index]);
      if (c.side !== 'right') sound.left = copyParams(c.params);
      if (c.side !== 'left') sound.right = copyParams(c.params);
      delete sound.pitch;
      kit[c.index] = sound;
      if (c.name !== undefined) names[c.index] = c.name.trim();
    }
    this.doc = { ...this.doc, kit, names };
    this.edited();
  }

  setMtdrumText(text: string): void {
    this.mtdrumText = text;
    this.changed();
  }

  // ---- sounds --------------------------------------------------------------------------

  setSelected(index: number): void {
    if (!Number.isInteger(index) || index < 0 || index >= SOUNDS || index === this.selected) return;
    this.selected = index;
    this.autosave?.changed();
    this.changed();
  }

  setVoiceName(index: number, name: string): void {
    if (index < 0 || index >= SOUNDS) return;
    const trimmed = name.trim();
    if (this.doc.names[index] === trimmed) return;
    this.record(`voiceName:${index}`);
    const names = [...this.doc.names];
    names[index] = trimmed;
    this.doc = { ...this.doc, names };
    this.edited();
  }

  setMorph(amount: number): void {
    if (!Number.isFinite(amount)) return;
    this.morph = clamp(amount, 0, 1);
    this.edited();
  }

  setVelocity(v: number): void {
    if (!Number.isFinite(v)) return;
    this.velocity = clamp(Math.round(v), 1, 127);
    this.edited();
  }

  private replaceSound(index: number, next: SoundRecord, key?: string): void {
    this.record(key);
    const kit = [...this.doc.kit];
    kit[index] = next;
    this.doc = { ...this.doc, kit };
    this.edited();
  }

  /** A new sound record from `change`, forgetting the pitch when a pitched value moved. */
  private editSound(index: number, change: (s: SoundRecord) => void, key?: string): void {
    const before = this.doc.kit[index];
    const after: SoundRecord = { instrument: before.instrument, left: before.left, right: before.right };
    if (before.pitch !== undefined) after.pitch = before.pitch;
    change(after);
    this.replaceSound(index, settlePitch(before, after), key);
  }

  /** The last edit came from a gesture still under way (a knob held): it stays one undo step. */
  holdEdit(): void {
    this.history.hold();
  }

  /** A gesture or a typed value ended: the next edit is an undo step of its own. */
  endEdit(): void {
    this.history.seal();
  }

  updateParam(key: ParamKey, value: number): void {
    if (!Number.isFinite(value)) return;
    const end = this.endpoint;
    const index = this.selected;
    const v = clamp(value, 0, 1);
    if (this.doc.kit[index][end][key] === v) return;
    this.editSound(index, (s) => {
      s[end] = { ...s[end], [key]: v };
    }, `param:${index}:${end}:${key}`);
  }

  updatePitch(semitones: number): void {
    const index = this.selected;
    const next = pitchedSound(this.doc.kit[index], semitones);
    if (!next) return;
    this.replaceSound(index, next, `param:${index}:pitch`);
  }

  copyLeftToRight(): void {
    this.editSound(this.selected, (s) => {
      s.right = copyParams(s.left);
    });
  }

  copyRightToLeft(): void {
    this.editSound(this.selected, (s) => {
      s.left = copyParams(s.right);
    });
  }

  swapEndpoints(): void {
    this.editSound(this.selected, (s) => {
      [s.left, s.right] = [s.right, s.left];
    });
  }

  randomizeEndpoint(locked: readonly string[] = []): void {
    const end = this.endpoint;
    this.editSound(this.selected, (s) => {
      s[end] = randomizedParams(s[end], groupKeys, locked, this.deps.random);
    });
  }

  randomizeVoice(locked: readonly string[] = []): void {
    this.editSound(this.selected, (s) => {
      s.left = randomizedParams(s.left, groupKeys, locked, this.deps.random);
      s.right = randomizedParams(s.right, groupKeys, locked, this.deps.random);
    });
  }

  mutateEndpoint(locked: readonly string[] = []): void {
    const end = this.endpoint;
    this.editSound(this.selected, (s) => {
      s[end] = mutatedParams(s[end], groupKeys, locked, this.deps.random);
    });
  }

  loadKit(instruments: readonly Partial<SoundRecord>[], names: readonly unknown[] = []): void {
    this.record();
    const kit = sanitizeKit(instruments);
    const list: string[] = [];
    for (let i = 0; i < SOUNDS; i++) list.push(typeof names[i] === 'string' ? (names[i] as string).trim() : '');
    this.doc = { ...this.doc, kit, names: list };
    this.edited();
  }

  loadVoiceIntoSelected(left: Params, right: Params, name?: string, morph?: number): void {
    this.record();
    const index = this.selected;
    const kit = [...this.doc.kit];
    kit[index] = { instrument: index + 1, left: copyParams(left), right: copyParams(right) };
    let names = this.doc.names;
    if (name !== undefined) {
      names = [...names];
      names[index] = name.trim();
    }
    this.doc = { ...this.doc, kit, names };
    if (typeof morph === 'number' && Number.isFinite(morph)) this.morph = clamp(morph, 0, 1);
    this.edited();
  }

  // ---- snapshots -----------------------------------------------------------------------

  /** `forSaving` lists only patterns with a tempo, an accent or a step. */
  getSnapshot(forSaving = true): StudioSnapshot {
    return snapshotOf(this.doc, forSaving);
  }

  loadSnapshot(snapshot: unknown, options: { quiet?: boolean } = {}): void {
    if (!options.quiet) this.record();
    const { doc, patternCount } = docFromSnapshot(snapshot, this.doc.names);
    this.doc = doc;
    if (!options.quiet) this.setStatus(`Loaded 16 sounds, ${plural(patternCount, 'pattern')}`);
    this.edited();
  }

  // ---- patterns ------------------------------------------------------------------------

  private replacePattern(n: number, pattern: Pattern, key?: string): void {
    this.record(key);
    const patterns = [...this.doc.patterns];
    patterns[n - 1] = pattern;
    this.doc = { ...this.doc, patterns };
    this.edited();
  }

  setPatternNumber(n: number): void {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS) return;
    this.playback.patternPicked();
    if (n === this.patternNumber) return;
    this.patternNumber = n;
    this.edited();
  }

  /** Set from chain play, which the user's own pick overrides. */
  followPattern(n: number): void {
    if (n === this.patternNumber) return;
    this.patternNumber = n;
    this.edited();
  }

  setTempo(bpm: number): void {
    const tempo = sanitizeTempo(bpm);
    const n = this.patternNumber;
    if (this.currentPattern.tempo === tempo) return;
    this.replacePattern(n, { ...copyPattern(this.currentPattern), tempo }, `tempo:${n - 1}`);
  }

  setSwing(twelfths: number): void {
    const swing = sanitizeSwing(twelfths);
    if (swing === this.doc.swing) return;
    this.record('swing');
    this.doc = { ...this.doc, swing };
    this.edited();
  }

  toggleStep(index: number, step: number): void {
    if (index < 0 || index >= SOUNDS || step < 0 || step > 15) return;
    const { pattern, status } = toggleStepIn(this.currentPattern, index, step);
    this.replacePattern(this.patternNumber, pattern);
    if (status) this.setStatus(status);
  }

  toggleAccent(step: number): void {
    if (step < 0 || step > 15) return;
    const pattern = copyPattern(this.currentPattern);
    pattern.accents[step] = !pattern.accents[step];
    this.replacePattern(this.patternNumber, pattern, `accent:${step}`);
  }

  /** Only where that sound plays. */
  setStepFill(index: number, step: number, fill: number): void {
    const lane = laneOf(index + 1);
    const cell = this.currentPattern.lanes[lane]?.[step];
    if (!cell || cell.instrument !== index + 1 || !Number.isFinite(fill)) return;
    const value = clamp(Math.round(fill), 1, 15);
    if (cell.fill === value) return;
    const pattern = copyPattern(this.currentPattern);
    pattern.lanes[lane][step].fill = value;
    this.replacePattern(this.patternNumber, pattern, `fill:${index}:${step}`);
  }

  setStepMorph(index: number, step: number, morph: number | null): void {
    const lane = laneOf(index + 1);
    const cell = this.currentPattern.lanes[lane]?.[step];
    if (!cell || cell.instrument !== index + 1) return;
    if (morph !== null && !Number.isFinite(morph)) return;
    const value = morph === null ? null : clamp(morph, 0, 1);
    if (cell.morph === value) return;
    const pattern = copyPattern(this.currentPattern);
    pattern.lanes[lane][step].morph = value;
    this.replacePattern(this.patternNumber, pattern, `morph:${index}:${step}`);
  }

  /**
   * An undo function that puts `before` back only while the state still is what the
   * operation left; it records its own undo step.
   */
  private undoWhile(unchanged: () => boolean, restore: () => void): UndoFunction {
    return () => {
      if (!unchanged()) return false;
      this.record();
      restore();
      this.edited();
      return true;
    };
  }

  private patternUndo(n: number, before: Pattern): UndoFunction {
    const after = this.doc.patterns[n - 1];
    return this.undoWhile(
      () => patternsEqual(this.doc.patterns[n - 1], after),
      () => {
        const patterns = [...this.doc.patterns];
        patterns[n - 1] = copyPattern(before);
        this.doc = { ...this.doc, patterns };
      },
    );
  }

  clearCurrentPattern(): UndoFunction | null {
    const n = this.patternNumber;
    const before = this.currentPattern;
    if (isPatternEmpty(before)) return null;
    const cleared = emptyPattern();
    if (before.tempo !== undefined) cleared.tempo = before.tempo;
    this.replacePattern(n, cleared);
    return this.patternUndo(n, before);
  }

  duplicateCurrentPattern(n: number): void {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS || n === this.patternNumber) return;
    this.replacePattern(n, copyPattern(this.currentPattern));
    this.patternNumber = n;
    this.playback.patternPicked();
    this.edited();
  }

  copyCurrentPatternTo(n: number): UndoFunction | null {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS || n === this.patternNumber) return null;
    const before = this.doc.patterns[n - 1];
    this.replacePattern(n, copyPattern(this.currentPattern));
    return this.patternUndo(n, before);
  }

  loadPatternIntoCurrent(grid: unknown, accents: unknown, tempo?: number, swing?: number): void {
    const { lanes, accents: acc } = patternFromGrid(grid, accents);
    this.loadLanePatternIntoCurrent(lanes, acc, tempo, swing);
  }

  loadLanePatternIntoCurrent(lanes: unknown, accents: unknown, tempo?: number, swing?: number): void {
    this.record();
    const pattern = sanitizePattern({ lanes, accents });
    pattern.tempo = sanitizeTempo(tempo);
    const patterns = [...this.doc.patterns];
    patterns[this.patternNumber - 1] = pattern;
    this.doc = { ...this.doc, patterns, swing: sanitizeSwing(swing) };
    this.edited();
  }

  saveBeats(beats: readonly BeatToSave[], options: { append?: readonly number[]; swing?: number } = {}): UndoFunction {
    const before = copyDoc(this.doc);
    const previousNumber = this.patternNumber;
    this.record();
    const patterns = [...this.doc.patterns];
    let first: number | null = null;
    for (const beat of beats) {
      if (!Number.isInteger(beat.target) || beat.target < 1 || beat.target > PATTERNS) continue;
      patterns[beat.target - 1] = sanitizePattern(beat.pattern);
      first ??= beat.target;
    }
    const chain = [...this.doc.chain];
    for (const n of options.append ?? []) if (Number.isInteger(n) && n >= 1 && n <= PATTERNS) chain.push(n);
    const swing = options.swing !== undefined && Number.isFinite(options.swing) ? sanitizeSwing(options.swing) : this.doc.swing;
    this.doc = { ...this.doc, patterns, chain: chain.slice(0, CHAIN_MAX), swing };
    if (first !== null) {
      this.patternNumber = first;
      this.playback.patternPicked();
    }
    this.edited();
    const after = this.doc;
    return this.undoWhile(
      () => after.patterns.every((p, i) => patternsEqual(p, this.doc.patterns[i])) && sameList(after.chain, this.doc.chain) && after.swing === this.doc.swing,
      () => {
        this.doc = { ...this.doc, patterns: before.patterns, chain: before.chain, swing: before.swing };
        this.patternNumber = previousNumber;
      },
    );
  }

  // ---- chain ---------------------------------------------------------------------------

  private setChain(chain: number[], remap?: ChainRemap, key?: string): void {
    this.record(key);
    this.doc = { ...this.doc, chain };
    this.edited(remap);
  }

  private chainUndo(before: number[]): UndoFunction {
    const after = this.doc.chain;
    return this.undoWhile(
      () => sameList(this.doc.chain, after),
      () => {
        this.doc = { ...this.doc, chain: [...before] };
      },
    );
  }

  appendToChain(n: number): void {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS || this.doc.chain.length >= CHAIN_MAX) return;
    this.setChain([...this.doc.chain, n], this.doc.chain.map((_, i) => i));
  }

  removeChainEntry(index: number): UndoFunction | null {
    const before = this.doc.chain;
    if (!Number.isInteger(index) || index < 0 || index >= before.length) return null;
    const remap = before.map((_, i) => (i < index ? i : i === index ? -1 : i - 1));
    this.setChain(before.filter((_, i) => i !== index), remap);
    return this.chainUndo(before);
  }

  moveChainEntry(index: number, delta: number): void {
    const other = index + delta;
    const chain = this.doc.chain;
    if (!Number.isInteger(index) || !Number.isInteger(other) || index < 0 || other < 0 || index >= chain.length || other >= chain.length || index === other) return;
    const next = [...chain];
    [next[index], next[other]] = [next[other], next[index]];
    const remap = chain.map((_, i) => (i === index ? other : i === other ? index : i));
    this.setChain(next, remap);
  }

  moveChainEntryTo(from: number, to: number): void {
    const chain = this.doc.chain;
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < 0 || from >= chain.length || to >= chain.length || from === to) return;
    const order = chain.map((_, i) => i);
    const [moved] = order.splice(from, 1);
    order.splice(to, 0, moved);
    const remap: number[] = new Array(chain.length);
    order.forEach((old, i) => (remap[old] = i));
    this.setChain(order.map((i) => chain[i]), remap);
  }

  clearChain(): UndoFunction | null {
    const before = this.doc.chain;
    if (before.length === 0) return null;
    this.setChain([]);
    return this.chainUndo(before);
  }

  replaceChain(numbers: readonly unknown[], key?: string): boolean {
    if (numbers.length > CHAIN_MAX || !numbers.every((n) => Number.isInteger(n) && (n as number) >= 1 && (n as number) <= PATTERNS)) return false;
    this.setChain([...(numbers as number[])], undefined, key);
    return true;
  }

  /** Back to the House Kit; the undo puts the Studio as it was. */
  restoreDemoKit(): UndoFunction {
    this.playback.stop();
    this.playback.setLoopPreview(false);
    const before = copyDoc(this.doc);
    const beforeMuted = [...this.muted];
    const beforeSoloed = [...this.soloed];
    this.record();
    this.doc = defaultDoc();
    this.muted = new Array(16).fill(false);
    this.soloed = new Array(16).fill(false);
    this.edited();
    const after = this.doc;
    return this.undoWhile(
      () => JSON.stringify(this.doc) === JSON.stringify(after),
      () => {
        this.doc = before;
        this.muted = beforeMuted;
        this.soloed = beforeSoloed;
      },
    );
  }

  undo(): boolean {
    const previous = this.history.undo(this.doc);
    if (!previous) return false;
    this.doc = previous;
    this.edited();
    return true;
  }

  redo(): boolean {
    const next = this.history.redo(this.doc);
    if (!next) return false;
    this.doc = next;
    this.edited();
    return true;
  }

  // ---- mute and solo, playback -------------------------------------------------------------

  toggleMute(index: number): void {
    if (index < 0 || index >= SOUNDS) return;
    this.muted = this.muted.map((m, i) => (i === index ? !m : m));
    this.edited();
  }

  toggleSolo(index: number): void {
    if (index < 0 || index >= SOUNDS) return;
    this.soloed = this.soloed.map((s, i) => (i === index ? !s : s));
    this.edited();
  }

  holdSolo(index: number, on: boolean): void {
    this.playback.holdSolo(index, on);
  }
  holdLaneMute(lane: number, on: boolean): void {
    this.playback.holdLaneMute(lane, on);
  }
  togglePlay(): Promise<void> {
    return this.playback.togglePlay();
  }
  playPatternOnly(): Promise<void> {
    return this.playback.playPatternOnly();
  }
  stopPattern(): void {
    this.playback.stop();
  }
  previewCurrent(): Promise<void> {
    return this.playback.previewCurrent();
  }
  previewVoice(index: number, accent = false): Promise<void> {
    return this.playback.previewVoice(index, accent);
  }
  setLoopPreview(on: boolean): void {
    this.playback.setLoopPreview(on);
  }
  auditionBeat(beat: AuditionBeat | null, shown: readonly PatternLike[] = []): void {
    this.playback.auditionBeat(beat, shown);
  }

  /** Bounces the chain (else the current pattern twice) and saves "po32-bounce.wav". */
  async bounce(): Promise<void> {
    const end = this.beginBusy();
    try {
      const samples = await this.playback.bounce();
      const path = await this.deps.saveWav(samples, 'po32-bounce.wav');
      if (path === 'cancelled') this.deps.hideNotice('studio-save');
      else this.deps.statusToast('studio-save', this.deps.savedReceipt(path, 'po32-bounce.wav'), 'done', 10000);
    } catch (error) {
      this.deps.statusToast('studio-save', describeFailure('Bounce', error, failureTexts.saveWav), 'failed');
    } finally {
      end();
    }
  }

  // ---- sending from the Studio -------------------------------------------------------------

  private transferLabel(kind: TransferKind): { what: string; id: string; label: string; fileName: string } {
    const sound = this.selected + 1;
    const n = this.patternNumber;
    switch (kind) {
      case 'kit':
        return { what: 'kit', id: 'kit', label: 'Export kit WAV', fileName: 'po32-kit.wav' };
      case 'instrument':
        return { what: `sound ${sound}`, id: `instrument-${sound}`, label: 'Export instrument WAV', fileName: `po32-inst-${sound}.wav` };
      default:
        return { what: `pattern ${n}`, id: `pattern-${n}`, label: 'Export pattern WAV', fileName: `po32-pattern-${n}.wav` };
    }
  }

  renderTransfer(kind: TransferKind): Promise<Float32Array> {
    if (kind === 'kit') {
      return this.deps.renderKit(this.doc.kit.map((s) => ({ instrument: s.instrument, left: s.left, right: s.right, morph: this.morph })));
    }
    if (kind === 'instrument') {
      const s = this.instrument;
      return this.deps.renderInstrument(s.instrument, s.left, s.right, this.morph);
    }
    const n = this.patternNumber;
    const steps = patternSteps(this.currentPattern);
    if (steps.length === 0) return Promise.reject(new UserFacingError(`Pattern ${n} is empty. Turn some steps on first.`));
    return this.deps.renderPattern(steps, n - 1, this.tempo, this.doc.swing, this.morph);
  }

  transferKit(send: boolean): Promise<void> {
    return this.transfer('kit', send);
  }
  transferInstrument(send: boolean): Promise<void> {
    return this.transfer('instrument', send);
  }
  transferPattern(send: boolean): Promise<void> {
    return this.transfer('pattern', send);
  }

  private async transfer(kind: TransferKind, send: boolean): Promise<void> {
    const { what, id, label, fileName } = this.transferLabel(kind);
    const end = this.beginBusy();
    try {
      if (!send) {
        const busyText = `${label}...`;
        this.setStatus(busyText);
        try {
          const samples = await this.renderTransfer(kind);
          const saved = await this.deps.saveTransferWav(samples, fileName);
          if (saved === 'cancelled') this.deps.hideNotice('transfer-wav-export');
          else this.deps.statusToast('transfer-wav-export', saved.receipt, 'done', 10000);
          this.clearStatus(busyText);
        } catch (error) {
          const text = describeFailure(label, error, failureTexts.saveWav);
          this.clearStatus(busyText);
          this.deps.statusToast('transfer-wav-export', text, 'failed');
        }
        return;
      }
      const generation = this.transferPlayer.request();
      this.setStatus(`Preparing ${what}...`);
      let samples: Float32Array;
      try {
        samples = await this.renderTransfer(kind);
      } catch (error) {
        if (generation === this.transferPlayer.generation) {
          this.setStatus(describeFailure(`Send ${what}`, error, failureTexts.send(kind === 'kit' ? 'the kit' : what)), true);
        }
        return;
      }
      if (generation !== this.transferPlayer.generation) return;
      this.setStatus(`Sending ${what}...`);
      const finished = await this.sendTransferPcm(id, samples, generation);
      if (finished) this.setStatus(`${capitalise(what)} sent.`);
    } finally {
      end();
    }
  }

  requestTransfer(): number {
    return this.transferPlayer.request();
  }

  async sendTransferPcm(id: string, samples: Float32Array, generation?: number): Promise<boolean> {
    const finished = await this.transferPlayer.send(id, samples, generation);
    if (finished) this.deps.requestReviewAfterSuccess();
    return finished;
  }

  stopTransfer(): void {
    if (this.transferPlayer.stop()) this.setStatus('Transfer stopped.');
  }

  transferActive(): boolean {
    return this.transferPlayer.current !== null;
  }

  // ---- loading what came back from the device ------------------------------------------------

  loadDecodeIntoKit(decode: DecodedTransfer): void {
    const patches = decode.patches ?? [];
    if ((decode.patterns ?? []).length > 0 || decode.state) {
      const snapshot = snapshotFromDecode(decode, this.doc.kit);
      this.loadSnapshot(snapshot, { quiet: true });
      const both = new Set<number>();
      for (let n = 1; n <= SOUNDS; n++) {
        const sides = new Set(patches.filter((p) => clamp(Math.round(p.instrument), 1, SOUNDS) === n).map((p) => p.side));
        if (sides.has(0) && sides.has(1)) both.add(n);
      }
      const patternText = plural(snapshot.patterns.length, 'pattern');
      if (both.size < SOUNDS) {
        this.deps.statusToast('transfer-decode', `Loaded ${both.size} of 16 sounds and ${patternText} into the Studio. The rest keep their Studio settings.`, 'partial');
      } else {
        this.deps.statusToast('transfer-decode', `Loaded 16 sounds and ${patternText} into the Studio.`, 'done');
      }
    } else if (patches.length === 0) {
      this.deps.statusToast('transfer-decode', 'I found no PO-32 sounds in that recording. The Studio hasn\'t changed.', 'failed');
    } else {
      this.record();
      const kit = kitSnapshotFromDecode(decode).instruments;
      const next = [...this.doc.kit];
      const touched = new Set<number>();
      for (const patch of patches) {
        const n = clamp(Math.round(patch.instrument), 1, SOUNDS);
        touched.add(n);
        const sound = copySound(next[n - 1]);
        if (patch.side === 0) sound.left = kit[n - 1].left;
        else sound.right = kit[n - 1].right;
        delete sound.pitch;
        next[n - 1] = sound;
      }
      this.doc = { ...this.doc, kit: next };
      this.edited();
      this.deps.statusToast('transfer-decode', `Loaded ${plural(touched.size, 'sound')} from the recording into the Studio.`, 'done');
    }
    this.clearStatus('Decoding capture...');
  }

  async decodeSamplesIntoKit(samples: ArrayLike<number>, sampleRate: number, stillWanted: () => boolean = () => true): Promise<DecodedTransfer | null> {
    const end = this.beginBusy();
    this.setStatus('Decoding capture...');
    try {
      const decode = await this.deps.decodeTransfer(samples, sampleRate);
      if (!stillWanted()) {
        this.clearStatus('Decoding capture...');
        return null;
      }
      this.loadDecodeIntoKit(decode);
      return decode;
    } catch (error) {
      if (stillWanted()) {
        this.clearStatus('Decoding capture...');
        this.deps.statusToast('transfer-decode', describeFailure('Decode', error, failureTexts.recording), 'failed');
      }
      return null;
    } finally {
      end();
    }
  }

  // ---- session -------------------------------------------------------------------------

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

function sameList(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
