// The Studio's document and its undo: sounds, patterns, the chain, snapshots, mutes and
// solos, each edit one undo step (or one per held gesture). It edits the Studio's state and
// tells playback what changed.
import { plural } from '@kestrine/ui';
import type { Params, ParamKey } from '../client/params';
import { emptyPattern, laneOf, paramTable, type Pattern, type SoundRecord } from '../kit';
import {
  CHAIN_MAX, PATTERNS, SOUNDS, copyDoc, copyParams, copyPattern, copySound, defaultDoc, docFromSnapshot,
  isPatternEmpty, mutatedParams, patternFromGrid, patternsEqual, pitchedSound, randomizedParams, sanitizeKit,
  sanitizePattern, sanitizeSwing, sanitizeTempo, settlePitch, snapshotOf, toggleStepIn, type RandomGroup, type StudioDoc, type StudioSnapshot,
} from './studioModel';
import type { StudioState } from './studioState';
import type { StudioPlayback } from './studioPlayback';
import type { ChainRemap } from './sequencer';
import { UndoHistory } from './undoHistory';

export type UndoFunction = () => boolean;

export interface BeatToSave {
  target: number;
  pattern: Pick<Pattern, 'lanes' | 'accents' | 'tempo'>;
}

/** One sound's new ends: "both" sets A and a copy as B. */
export interface SoundEnd {
  index: number;
  params: Params;
  side: 'both' | 'left' | 'right';
  name?: string;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

const groupKeys = (g: RandomGroup): readonly string[] => paramTable.filter((r) => r.group === g).map((r) => r.key);

/** What the document tells playback: the edited values, a picked pattern, a reset. */
export type DocumentPlayback = Pick<StudioPlayback<unknown>, 'sync' | 'patternPicked' | 'stop' | 'setLoopPreview'>;

export interface DocumentDeps {
  /** Wall-clock ms: edits of one control close together are one undo step. */
  now(): number;
  random(): number;
}

export class StudioDocument {
  private readonly history = new UndoHistory<StudioDoc>(copyDoc);

  constructor(
    private readonly state: StudioState,
    private readonly playback: DocumentPlayback,
    private readonly deps: DocumentDeps,
  ) {}

  /** Keeps the document as it is now as an undo step (edits with the same key coalesce). */
  record(key?: string): void {
    this.history.record(this.state.doc, key, this.deps.now());
  }

  /** A change of the saved values: tell the screens, the sequencer and autosave. */
  edited(remap?: ChainRemap): void {
    this.playback.sync(remap);
    this.state.autosave?.changed();
    this.state.changed();
  }

  get canUndo(): boolean {
    return this.history.canUndo;
  }
  get canRedo(): boolean {
    return this.history.canRedo;
  }

  /** A session read from disk starts a history of its own. */
  clearHistory(): void {
    this.history.clear();
  }

  /** Sets sounds' ends in one undo step ("both" sets A and a copy as B); pitches are forgotten. */
  applySoundEnds(changes: readonly SoundEnd[]): void {
    const valid = changes.filter((c) => Number.isInteger(c.index) && c.index >= 0 && c.index < SOUNDS);
    if (valid.length === 0) return;
    this.record();
    const kit = [...this.state.doc.kit];
    const names = [...this.state.doc.names];
    for (const c of valid) {
      const sound = copySound(kit[c.index]);
      if (c.side !== 'right') sound.left = copyParams(c.params);
      if (c.side !== 'left') sound.right = copyParams(c.params);
      delete sound.pitch;
      kit[c.index] = sound;
      if (c.name !== undefined) names[c.index] = c.name.trim();
    }
    this.state.doc = { ...this.state.doc, kit, names };
    this.edited();
  }

  setMtdrumText(text: string): void {
    this.state.mtdrumText = text;
    this.state.changed();
  }

  // ---- sounds --------------------------------------------------------------------------

  setSelected(index: number): void {
    if (!Number.isInteger(index) || index < 0 || index >= SOUNDS || index === this.state.selected) return;
    this.state.selected = index;
    this.state.autosave?.changed();
    this.state.changed();
  }

  setVoiceName(index: number, name: string): void {
    if (index < 0 || index >= SOUNDS) return;
    const trimmed = name.trim();
    if (this.state.doc.names[index] === trimmed) return;
    this.record(`voiceName:${index}`);
    const names = [...this.state.doc.names];
    names[index] = trimmed;
    this.state.doc = { ...this.state.doc, names };
    this.edited();
  }

  setMorph(amount: number): void {
    if (!Number.isFinite(amount)) return;
    this.state.morph = clamp(amount, 0, 1);
    this.edited();
  }

  setVelocity(v: number): void {
    if (!Number.isFinite(v)) return;
    this.state.velocity = clamp(Math.round(v), 1, 127);
    this.edited();
  }

  private replaceSound(index: number, next: SoundRecord, key?: string): void {
    this.record(key);
    const kit = [...this.state.doc.kit];
    kit[index] = next;
    this.state.doc = { ...this.state.doc, kit };
    this.edited();
  }

  /** A new sound record from `change`, forgetting the pitch when a pitched value moved. */
  private editSound(index: number, change: (s: SoundRecord) => void, key?: string): void {
    const before = this.state.doc.kit[index];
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
    const end = this.state.endpoint;
    const index = this.state.selected;
    const v = clamp(value, 0, 1);
    if (this.state.doc.kit[index][end][key] === v) return;
    this.editSound(index, (s) => {
      s[end] = { ...s[end], [key]: v };
    }, `param:${index}:${end}:${key}`);
  }

  updatePitch(semitones: number): void {
    const index = this.state.selected;
    const next = pitchedSound(this.state.doc.kit[index], semitones);
    if (!next) return;
    this.replaceSound(index, next, `param:${index}:pitch`);
  }

  copyLeftToRight(): void {
    this.editSound(this.state.selected, (s) => {
      s.right = copyParams(s.left);
    });
  }

  copyRightToLeft(): void {
    this.editSound(this.state.selected, (s) => {
      s.left = copyParams(s.right);
    });
  }

  swapEndpoints(): void {
    this.editSound(this.state.selected, (s) => {
      [s.left, s.right] = [s.right, s.left];
    });
  }

  randomizeEndpoint(locked: readonly string[] = []): void {
    const end = this.state.endpoint;
    this.editSound(this.state.selected, (s) => {
      s[end] = randomizedParams(s[end], groupKeys, locked, this.deps.random);
    });
  }

  randomizeVoice(locked: readonly string[] = []): void {
    this.editSound(this.state.selected, (s) => {
      s.left = randomizedParams(s.left, groupKeys, locked, this.deps.random);
      s.right = randomizedParams(s.right, groupKeys, locked, this.deps.random);
    });
  }

  mutateEndpoint(locked: readonly string[] = []): void {
    const end = this.state.endpoint;
    this.editSound(this.state.selected, (s) => {
      s[end] = mutatedParams(s[end], groupKeys, locked, this.deps.random);
    });
  }

  loadKit(instruments: readonly Partial<SoundRecord>[], names: readonly unknown[] = []): void {
    this.record();
    const kit = sanitizeKit(instruments);
    const list: string[] = [];
    for (let i = 0; i < SOUNDS; i++) list.push(typeof names[i] === 'string' ? (names[i] as string).trim() : '');
    this.state.doc = { ...this.state.doc, kit, names: list };
    this.edited();
  }

  loadVoiceIntoSelected(left: Params, right: Params, name?: string, morph?: number): void {
    this.record();
    const index = this.state.selected;
    const kit = [...this.state.doc.kit];
    kit[index] = { instrument: index + 1, left: copyParams(left), right: copyParams(right) };
    let names = this.state.doc.names;
    if (name !== undefined) {
      names = [...names];
      names[index] = name.trim();
    }
    this.state.doc = { ...this.state.doc, kit, names };
    if (typeof morph === 'number' && Number.isFinite(morph)) this.state.morph = clamp(morph, 0, 1);
    this.edited();
  }

  // ---- snapshots -----------------------------------------------------------------------

  /** `forSaving` lists only patterns with a tempo, an accent or a step. */
  getSnapshot(forSaving = true): StudioSnapshot {
    return snapshotOf(this.state.doc, forSaving);
  }

  loadSnapshot(snapshot: unknown, options: { quiet?: boolean } = {}): void {
    if (!options.quiet) this.record();
    const { doc, patternCount } = docFromSnapshot(snapshot, this.state.doc.names);
    this.state.doc = doc;
    if (!options.quiet) this.state.setStatus(`Loaded 16 sounds, ${plural(patternCount, 'pattern')}`);
    this.edited();
  }

  // ---- patterns ------------------------------------------------------------------------

  private replacePattern(n: number, pattern: Pattern, key?: string): void {
    this.record(key);
    const patterns = [...this.state.doc.patterns];
    patterns[n - 1] = pattern;
    this.state.doc = { ...this.state.doc, patterns };
    this.edited();
  }

  setPatternNumber(n: number): void {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS) return;
    this.playback.patternPicked();
    if (n === this.state.patternNumber) return;
    this.state.patternNumber = n;
    this.edited();
  }

  /** Set from chain play, which the user's own pick overrides. */
  followPattern(n: number): void {
    if (n === this.state.patternNumber) return;
    this.state.patternNumber = n;
    this.edited();
  }

  setTempo(bpm: number): void {
    const tempo = sanitizeTempo(bpm);
    const n = this.state.patternNumber;
    if (this.state.currentPattern.tempo === tempo) return;
    this.replacePattern(n, { ...copyPattern(this.state.currentPattern), tempo }, `tempo:${n - 1}`);
  }

  setSwing(twelfths: number): void {
    const swing = sanitizeSwing(twelfths);
    if (swing === this.state.doc.swing) return;
    this.record('swing');
    this.state.doc = { ...this.state.doc, swing };
    this.edited();
  }

  toggleStep(index: number, step: number): void {
    if (index < 0 || index >= SOUNDS || step < 0 || step > 15) return;
    const { pattern, status } = toggleStepIn(this.state.currentPattern, index, step);
    this.replacePattern(this.state.patternNumber, pattern);
    if (status) this.state.setStatus(status);
  }

  toggleAccent(step: number): void {
    if (step < 0 || step > 15) return;
    const pattern = copyPattern(this.state.currentPattern);
    pattern.accents[step] = !pattern.accents[step];
    this.replacePattern(this.state.patternNumber, pattern, `accent:${step}`);
  }

  /** Only where that sound plays. */
  setStepFill(index: number, step: number, fill: number): void {
    const lane = laneOf(index + 1);
    const cell = this.state.currentPattern.lanes[lane]?.[step];
    if (!cell || cell.instrument !== index + 1 || !Number.isFinite(fill)) return;
    const value = clamp(Math.round(fill), 1, 15);
    if (cell.fill === value) return;
    const pattern = copyPattern(this.state.currentPattern);
    pattern.lanes[lane][step].fill = value;
    this.replacePattern(this.state.patternNumber, pattern, `fill:${index}:${step}`);
  }

  setStepMorph(index: number, step: number, morph: number | null): void {
    const lane = laneOf(index + 1);
    const cell = this.state.currentPattern.lanes[lane]?.[step];
    if (!cell || cell.instrument !== index + 1) return;
    if (morph !== null && !Number.isFinite(morph)) return;
    const value = morph === null ? null : clamp(morph, 0, 1);
    if (cell.morph === value) return;
    const pattern = copyPattern(this.state.currentPattern);
    pattern.lanes[lane][step].morph = value;
    this.replacePattern(this.state.patternNumber, pattern, `morph:${index}:${step}`);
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
    const after = this.state.doc.patterns[n - 1];
    return this.undoWhile(
      () => patternsEqual(this.state.doc.patterns[n - 1], after),
      () => {
        const patterns = [...this.state.doc.patterns];
        patterns[n - 1] = copyPattern(before);
        this.state.doc = { ...this.state.doc, patterns };
      },
    );
  }

  clearCurrentPattern(): UndoFunction | null {
    const n = this.state.patternNumber;
    const before = this.state.currentPattern;
    if (isPatternEmpty(before)) return null;
    const cleared = emptyPattern();
    if (before.tempo !== undefined) cleared.tempo = before.tempo;
    this.replacePattern(n, cleared);
    return this.patternUndo(n, before);
  }

  duplicateCurrentPattern(n: number): void {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS || n === this.state.patternNumber) return;
    this.replacePattern(n, copyPattern(this.state.currentPattern));
    this.state.patternNumber = n;
    this.playback.patternPicked();
    this.edited();
  }

  copyCurrentPatternTo(n: number): UndoFunction | null {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS || n === this.state.patternNumber) return null;
    const before = this.state.doc.patterns[n - 1];
    this.replacePattern(n, copyPattern(this.state.currentPattern));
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
    const patterns = [...this.state.doc.patterns];
    patterns[this.state.patternNumber - 1] = pattern;
    this.state.doc = { ...this.state.doc, patterns, swing: sanitizeSwing(swing) };
    this.edited();
  }

  saveBeats(beats: readonly BeatToSave[], options: { append?: readonly number[]; swing?: number } = {}): UndoFunction {
    const before = copyDoc(this.state.doc);
    const previousNumber = this.state.patternNumber;
    this.record();
    const patterns = [...this.state.doc.patterns];
    let first: number | null = null;
    for (const beat of beats) {
      if (!Number.isInteger(beat.target) || beat.target < 1 || beat.target > PATTERNS) continue;
      patterns[beat.target - 1] = sanitizePattern(beat.pattern);
      first ??= beat.target;
    }
    const chain = [...this.state.doc.chain];
    for (const n of options.append ?? []) if (Number.isInteger(n) && n >= 1 && n <= PATTERNS) chain.push(n);
    const swing = options.swing !== undefined && Number.isFinite(options.swing) ? sanitizeSwing(options.swing) : this.state.doc.swing;
    this.state.doc = { ...this.state.doc, patterns, chain: chain.slice(0, CHAIN_MAX), swing };
    if (first !== null) {
      this.state.patternNumber = first;
      this.playback.patternPicked();
    }
    this.edited();
    const after = this.state.doc;
    return this.undoWhile(
      () => after.patterns.every((p, i) => patternsEqual(p, this.state.doc.patterns[i])) && sameList(after.chain, this.state.doc.chain) && after.swing === this.state.doc.swing,
      () => {
        this.state.doc = { ...this.state.doc, patterns: before.patterns, chain: before.chain, swing: before.swing };
        this.state.patternNumber = previousNumber;
      },
    );
  }

  // ---- chain ---------------------------------------------------------------------------

  private setChain(chain: number[], remap?: ChainRemap, key?: string): void {
    this.record(key);
    this.state.doc = { ...this.state.doc, chain };
    this.edited(remap);
  }

  private chainUndo(before: number[]): UndoFunction {
    const after = this.state.doc.chain;
    return this.undoWhile(
      () => sameList(this.state.doc.chain, after),
      () => {
        this.state.doc = { ...this.state.doc, chain: [...before] };
      },
    );
  }

  appendToChain(n: number): void {
    if (!Number.isInteger(n) || n < 1 || n > PATTERNS || this.state.doc.chain.length >= CHAIN_MAX) return;
    this.setChain([...this.state.doc.chain, n], this.state.doc.chain.map((_, i) => i));
  }

  removeChainEntry(index: number): UndoFunction | null {
    const before = this.state.doc.chain;
    if (!Number.isInteger(index) || index < 0 || index >= before.length) return null;
    const remap = before.map((_, i) => (i < index ? i : i === index ? -1 : i - 1));
    this.setChain(before.filter((_, i) => i !== index), remap);
    return this.chainUndo(before);
  }

  moveChainEntry(index: number, delta: number): void {
    const other = index + delta;
    const chain = this.state.doc.chain;
    if (!Number.isInteger(index) || !Number.isInteger(other) || index < 0 || other < 0 || index >= chain.length || other >= chain.length || index === other) return;
    const next = [...chain];
    [next[index], next[other]] = [next[other], next[index]];
    const remap = chain.map((_, i) => (i === index ? other : i === other ? index : i));
    this.setChain(next, remap);
  }

  moveChainEntryTo(from: number, to: number): void {
    const chain = this.state.doc.chain;
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < 0 || from >= chain.length || to >= chain.length || from === to) return;
    const order = chain.map((_, i) => i);
    const [moved] = order.splice(from, 1);
    order.splice(to, 0, moved);
    const remap: number[] = new Array(chain.length);
    order.forEach((old, i) => (remap[old] = i));
    this.setChain(order.map((i) => chain[i]), remap);
  }

  clearChain(): UndoFunction | null {
    const before = this.state.doc.chain;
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
    const before = copyDoc(this.state.doc);
    const beforeMuted = [...this.state.muted];
    const beforeSoloed = [...this.state.soloed];
    this.record();
    this.state.doc = defaultDoc();
    this.state.muted = new Array(16).fill(false);
    this.state.soloed = new Array(16).fill(false);
    this.edited();
    const after = this.state.doc;
    return this.undoWhile(
      () => JSON.stringify(this.state.doc) === JSON.stringify(after),
      () => {
        this.state.doc = before;
        this.state.muted = beforeMuted;
        this.state.soloed = beforeSoloed;
      },
    );
  }

  undo(): boolean {
    const previous = this.history.undo(this.state.doc);
    if (!previous) return false;
    this.state.doc = previous;
    this.edited();
    return true;
  }

  redo(): boolean {
    const next = this.history.redo(this.state.doc);
    if (!next) return false;
    this.state.doc = next;
    this.edited();
    return true;
  }

  // ---- mute and solo, playback -------------------------------------------------------------

  toggleMute(index: number): void {
    if (index < 0 || index >= SOUNDS) return;
    this.state.muted = this.state.muted.map((m, i) => (i === index ? !m : m));
    this.edited();
  }

  toggleSolo(index: number): void {
    if (index < 0 || index >= SOUNDS) return;
    this.state.soloed = this.state.soloed.map((s, i) => (i === index ? !s : s));
    this.edited();
  }
}

function sameList(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}
