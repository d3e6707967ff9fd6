// The Studio's document and its undo: sounds, patterns, the chain, snapshots, mutes and
// solos, each edit one undo step (or one per held gesture).
import { plural } from '@kestrine/ui';
import type { Params, ParamKey } from '../client/params';
import { emptyPattern, laneOf, paramTable, type Pattern, type SoundRecord } from '../kit';
import {
  CHAIN_MAX, PATTERNS, SOUNDS, copyDoc, copyParams, copyPattern, copySound, defaultDoc, docFromSnapshot,
  isPatternEmpty, mutatedParams, patternFromGrid, patternsEqual, pitchedSound, randomizedParams, sanitizeKit,
  sanitizePattern, sanitizeSwing, sanitizeTempo, settlePitch, snapshotOf, toggleStepIn, type RandomGroup, type StudioSnapshot,
} from './studioModel';
import { StudioState } from './studioState';
import type { ChainRemap } from './sequencer';

export type UndoFunction = () => boolean;

export interface BeatToSave {
  target: number;
  pattern: Pick<Pattern, 'lanes' | 'accents' | 'tempo'>;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

const groupKeys = (g: RandomGroup): readonly string[] => paramTable.filter((r) => r.group === g).map((r) => r.key);

export abstract class StudioDocument<B = unknown> extends StudioState<B> {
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
}

function sameList(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}
