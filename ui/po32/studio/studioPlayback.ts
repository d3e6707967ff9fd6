// The Studio's sound: the hit cache, playback through the sequencer, previews, the loop
// preview, auditions and the bounce. It reads the Studio through a narrow host.
import { morphParams, type Params } from '../client/params';
import { afterFirstScreen, describeFailure, failureTexts, logFailure } from '@kestrine/app-services';
import { laneOf } from '../kit';
import { bounceToPcm, headroomGain, mixPatterns, peakOf, type BouncePattern } from './bounce';
import { clampVelocity, hitKey, neededHits, quantiseMorph, runPool, swingFraction, type HitSpec, type PatternLike } from './hits';
import { Sequencer, type AuditionPattern, type ChainEntry, type ChainRemap, type SequencerTimers, type Voice } from './sequencer';
import type { StudioDoc } from './studioModel';

export const RENDERING_STATUS = 'Rendering sounds...';
export const TRANSFER_STOPPED = 'Transfer stopped.';
export const STOP_TRANSFER_FOR_PREVIEW = 'Stop the transfer to hear previews.';
export const KNOB_RENDER_DELAY_MS = 90;
/** How long the mix settles after a change before its headroom is measured again. */
export const HEADROOM_DELAY_MS = 120;
/** How long edits settle before the pads' hits are rendered ahead. */
export const PAD_RENDER_DELAY_MS = 150;

export interface PreviewSound {
  done: Promise<void>;
  stop(): void;
}

/** The audio graph the Studio plays through (the master gain of the shared context). */
export interface StudioAudio<B> {
  now(): number;
  resume(): Promise<unknown> | void;
  makeBuffer(samples: Float32Array): B;
  play(buffer: B, when: number, gain: number): Voice;
  /** The gain of the sequencer's mix before the master gain (its headroom); previews skip it. */
  setMixGain(gain: number): void;
  /** Plays a hit now through the master gain. */
  preview(hit: { samples: Float32Array; buffer: B }, onStarted?: (context: BaseAudioContext) => void): PreviewSound;
}

export interface PreviewTimingSample {
  rendered(seconds: number): void;
  started(context: BaseAudioContext): void;
}

export interface PlaybackDeps<B> {
  audio: StudioAudio<B>;
  /** Wall-clock ms, for the loop preview's beat. */
  now(): number;
  synthHit(params: Params, velocity: number): Promise<Float32Array>;
  timers: SequencerTimers;
  inDesktopShell(): boolean;
  previewTiming(): PreviewTimingSample | null;
}

export interface PlaybackHost {
  readonly doc: StudioDoc;
  readonly patternNumber: number;
  readonly morph: number;
  readonly velocity: number;
  readonly selected: number;
  readonly muted: readonly boolean[];
  readonly soloed: readonly boolean[];
  readonly busy: boolean;
  readonly status: string;
  transferActive(): boolean;
  /** Stops a playing transfer, saying so. */
  stopTransfer(): void;
  setStatus(text: string, failed?: boolean): void;
  /** Clears the status only while it still shows `text`. */
  clearStatus(text: string): void;
  /** Chain play shows the pattern it plays. */
  followPattern(n: number): void;
  changed(): void;
}

export interface HitEntry<B> {
  samples: Float32Array;
  buffer: B;
  left: Params;
  right: Params;
}

/** A beat of the generator as it is auditioned. */
export interface AuditionBeat {
  pattern: PatternLike;
  tempo: number;
  /** Twelfths. */
  swing: number;
}

export class StudioPlayback<B> {
  readonly cache = new Map<string, HitEntry<B>>();
  readonly fallbacks = new Map<number, HitEntry<B>>();
  private sequencer: Sequencer<HitEntry<B>> | null = null;
  private playGeneration = 0;
  private refreshGeneration = 0;
  private delayedRefresh: unknown = null;
  private rendering = false;
  private startedByAudition = false;
  private audition: AuditionPattern | null = null;
  private auditionShown: PatternLike[] = [];
  private followChain = false;
  /** The pattern open in the editor when playback started; chain play only shows others. */
  private editedPattern = 0;
  private heldSolo = new Array<boolean>(16).fill(false);
  private heldLaneMutes = [0, 0, 0, 0];
  private previews = new Set<PreviewSound>();
  private loopSounds = new Set<PreviewSound>();
  private loopTimer: unknown = null;
  private lastChain: readonly number[] = [];
  private lastTempo = 0;
  private headroomTimer: unknown = null;
  private padTimer: unknown = null;
  private padGeneration = 0;

  currentStep = -1;
  chainPlayPos = -1;
  patternOnly = false;
  loopPreview = false;

  constructor(
    private readonly host: PlaybackHost,
    private readonly deps: PlaybackDeps<B>,
  ) {}

  get isPlaying(): boolean {
    return this.rendering || (this.sequencer?.isPlaying ?? false);
  }

  get isRendering(): boolean {
    return this.rendering;
  }

  get playMode(): 'chain' | 'pattern' {
    return this.host.doc.chain.length > 0 ? 'chain' : 'pattern';
  }

  // ---- gains ---------------------------------------------------------------------------

  /** Held lane mutes win; then any solo (saved or held); then the saved mutes. */
  rowGains(withHolds = true): number[] {
    const soloed = (i: number) => this.host.soloed[i] || (withHolds && this.heldSolo[i]);
    const anySolo = Array.from({ length: 16 }, (_, i) => soloed(i)).some(Boolean);
    return Array.from({ length: 16 }, (_, i) => {
      if (withHolds && this.heldLaneMutes[laneOf(i + 1)] > 0) return 0;
      if (anySolo) return soloed(i) ? 1 : 0;
      return this.host.muted[i] ? 0 : 1;
    });
  }

  holdSolo(index: number, on: boolean): void {
    if (index < 0 || index > 15 || this.heldSolo[index] === on) return;
    this.heldSolo[index] = on;
    this.sequencer?.setRowGains(this.rowGains());
    if (this.sequencer?.isPlaying) this.scheduleHeadroom();
    this.host.changed();
  }

  /** Counted per lane: a lane stays muted while any of its pads is held. */
  holdLaneMute(lane: number, on: boolean): void {
    if (lane < 0 || lane > 3) return;
    this.heldLaneMutes[lane] = Math.max(0, this.heldLaneMutes[lane] + (on ? 1 : -1));
    this.sequencer?.setRowGains(this.rowGains());
    if (this.sequencer?.isPlaying) this.scheduleHeadroom();
    this.host.changed();
  }

  // ---- hits ----------------------------------------------------------------------------

  private isFresh(spec: HitSpec, entry: HitEntry<B> | undefined): boolean {
    const sound = this.host.doc.kit[spec.instrument - 1];
    return entry !== undefined && entry.left === sound.left && entry.right === sound.right;
  }

  private async renderHit(spec: HitSpec): Promise<HitEntry<B>> {
    const sound = this.host.doc.kit[spec.instrument - 1];
    const { left, right } = sound;
    const samples = await this.deps.synthHit(morphParams(left, right, spec.morph), spec.velocity);
    return { samples, buffer: this.deps.audio.makeBuffer(samples), left, right };
  }

  private keep(spec: HitSpec, entry: HitEntry<B>): void {
    this.cache.set(hitKey(spec), entry);
    const fallback = this.fallbacks.get(spec.instrument);
    if (!fallback || fallback.left !== entry.left || fallback.right !== entry.right) this.fallbacks.set(spec.instrument, entry);
  }

  /** Renders what is missing or stale, 4 at a time, while `wanted` holds. */
  private async ensureHits(specs: readonly HitSpec[], wanted: () => boolean): Promise<void> {
    const missing = specs.filter((s) => !this.isFresh(s, this.cache.get(hitKey(s))));
    await runPool(missing, async (spec) => {
      const entry = await this.renderHit(spec);
      if (wanted()) this.keep(spec, entry);
    }, wanted);
  }

  /** What playback may need now: every chain pattern, the current one and the shown auditions. */
  private neededNow(): HitSpec[] {
    const doc = this.host.doc;
    const patterns: PatternLike[] = [];
    if (this.audition) patterns.push(this.audition.pattern);
    if (doc.chain.length > 0 && !this.patternOnly) for (const n of doc.chain) patterns.push(doc.patterns[n - 1]);
    patterns.push(doc.patterns[this.host.patternNumber - 1]);
    patterns.push(...this.auditionShown);
    return neededHits(patterns, this.host.morph, this.host.velocity);
  }

  /** The hits to have before the first step: the audition, else the chain's first pattern, else the current one. */
  private neededToStart(): HitSpec[] {
    const doc = this.host.doc;
    let first: PatternLike;
    if (this.audition) first = this.audition.pattern;
    else if (doc.chain.length > 0 && !this.patternOnly) first = doc.patterns[doc.chain[0] - 1];
    else first = doc.patterns[this.host.patternNumber - 1];
    return neededHits([first], this.host.morph, this.host.velocity);
  }

  /**
   * After a change while playing: drops hits no longer needed and renders new or stale ones;
   * an instrument that already has a stand-in waits 90 ms so a knob drag does not flood the
   * synthesiser. A newer change abandons the batch.
   */
  refreshHits(): void {
    if (!this.isPlaying) return;
    const generation = ++this.refreshGeneration;
    const wanted = () => generation === this.refreshGeneration && this.isPlaying;
    const needed = this.neededNow();
    const keys = new Set(needed.map(hitKey));
    for (const key of [...this.cache.keys()]) if (!keys.has(key)) this.cache.delete(key);
    const now: HitSpec[] = [];
    const later: HitSpec[] = [];
    for (const spec of needed) {
      if (this.isFresh(spec, this.cache.get(hitKey(spec)))) continue;
      if (this.fallbacks.has(spec.instrument)) later.push(spec);
      else now.push(spec);
    }
    const run = (specs: HitSpec[]) =>
      this.ensureHits(specs, wanted).then(() => {
        if (wanted()) this.scheduleHeadroom();
      }, (error) => {
        if (wanted()) logFailure('Render voices', error);
      });
    if (this.delayedRefresh !== null) this.deps.timers.clearTimeout(this.delayedRefresh);
    this.delayedRefresh = null;
    if (now.length > 0) void run(now);
    if (later.length > 0) {
      this.delayedRefresh = this.deps.timers.setTimeout(() => {
        this.delayedRefresh = null;
        if (wanted()) void run(later);
      }, KNOB_RENDER_DELAY_MS);
    }
  }

  // ---- sequencer -----------------------------------------------------------------------

  private chainEntries(): ChainEntry[] | null {
    const doc = this.host.doc;
    if (doc.chain.length === 0 || this.patternOnly) return null;
    return doc.chain.map((n) => ({ pattern: doc.patterns[n - 1], number: n, tempo: doc.patterns[n - 1].tempo ?? doc.tempo }));
  }

  private currentTempo(): number {
    const p = this.host.doc.patterns[this.host.patternNumber - 1];
    return p.tempo ?? this.host.doc.tempo;
  }

  private ensureSequencer(): Sequencer<HitEntry<B>> {
    if (!this.sequencer) {
      const audio = this.deps.audio;
      this.sequencer = new Sequencer<HitEntry<B>>(
        { now: () => audio.now(), resume: () => audio.resume(), play: (entry, when, gain) => audio.play(entry.buffer, when, gain) },
        this.deps.timers,
      );
      this.sequencer.setHitBuffers(this.cache, this.fallbacks);
    }
    return this.sequencer;
  }

  /** Passes every change of the Studio to a running sequencer. */
  sync(remap?: ChainRemap): void {
    const seq = this.sequencer;
    const doc = this.host.doc;
    if (seq?.isPlaying) {
      const p = doc.patterns[this.host.patternNumber - 1];
      seq.setPattern(p.lanes, p.accents, this.host.patternNumber);
      const chainChanged = doc.chain !== this.lastChain;
      const entries = this.chainEntries();
      seq.setChain(entries, chainChanged ? remap : undefined);
      seq.setRowGains(this.rowGains());
      seq.setHitContext(this.host.morph, this.host.velocity);
      // Only a tempo edit goes through: re-sending it would override a chain entry's own tempo.
      const tempo = this.currentTempo();
      if (tempo !== this.lastTempo) seq.setTempo(tempo);
      seq.setSwing(swingFraction(doc.swing));
    }
    this.lastTempo = this.currentTempo();
    this.lastChain = doc.chain;
    this.refreshHits();
    if (seq?.isPlaying) this.scheduleHeadroom();
    this.schedulePadHits();
  }

  togglePlay(): Promise<void> {
    if (this.isPlaying) {
      this.stop();
      return Promise.resolve();
    }
    return this.start(false);
  }

  playPatternOnly(): Promise<void> {
    if (this.isPlaying) this.stop();
    return this.start(true);
  }

  private async start(patternOnly: boolean, byAudition = false): Promise<void> {
    const stoppedTransfer = this.host.transferActive();
    if (stoppedTransfer) this.host.stopTransfer();
    this.setLoopPreview(false);
    const generation = ++this.playGeneration;
    this.patternOnly = patternOnly;
    this.startedByAudition = byAudition;
    this.followChain = true;
    this.editedPattern = this.host.patternNumber;
    this.rendering = true;
    this.host.setStatus(RENDERING_STATUS);
    this.host.changed();
    try {
      await this.ensureHits(this.neededToStart(), () => generation === this.playGeneration);
    } catch (error) {
      if (generation === this.playGeneration) {
        this.rendering = false;
        this.patternOnly = false;
        const fallback = this.deps.inDesktopShell() ? failureTexts.play : failureTexts.playBrowser;
        this.host.setStatus(describeFailure('Play', error, fallback), true);
        this.host.changed();
      } else {
        logFailure('Play', error);
      }
      return;
    }
    if (generation !== this.playGeneration) return;
    this.rendering = false;
    this.host.clearStatus(RENDERING_STATUS);
    // The render status only stood in front of this; it stays the news once playing.
    if (stoppedTransfer && this.host.status === '') this.host.setStatus(TRANSFER_STOPPED);
    const seq = this.ensureSequencer();
    const doc = this.host.doc;
    const p = doc.patterns[this.host.patternNumber - 1];
    seq.setPattern(p.lanes, p.accents, this.host.patternNumber);
    this.lastChain = doc.chain;
    seq.setChain(this.chainEntries());
    seq.setRowGains(this.rowGains());
    seq.setHitContext(this.host.morph, this.host.velocity);
    this.lastTempo = this.currentTempo();
    seq.setTempo(this.lastTempo);
    seq.setSwing(swingFraction(doc.swing));
    seq.setAudition(this.audition);
    this.applyHeadroom();
    seq.start((step, position, number) => this.onStep(step, position, number));
    this.host.changed();
    this.refreshHits();
  }

  private onStep(step: number, position: number, number: number): void {
    if (step < 0) return;
    this.currentStep = step;
    const chain = this.host.doc.chain;
    this.chainPlayPos = position >= 0 && chain[position] === number ? position : -1;
    if (position >= 0 && this.followChain && number >= 1 && number !== this.host.patternNumber) this.host.followPattern(number);
    this.host.changed();
  }

  /** The user picked a pattern: chain play stops moving the current one. */
  patternPicked(): void {
    this.followChain = false;
  }

  stop(): void {
    this.playGeneration++;
    this.rendering = false;
    this.startedByAudition = false;
    this.host.clearStatus(RENDERING_STATUS);
    this.patternOnly = false;
    try {
      this.sequencer?.stop();
    } catch (error) {
      logFailure('Stop', error);
    }
    if (this.delayedRefresh !== null) this.deps.timers.clearTimeout(this.delayedRefresh);
    this.delayedRefresh = null;
    if (this.headroomTimer !== null) this.deps.timers.clearTimeout(this.headroomTimer);
    this.headroomTimer = null;
    this.currentStep = -1;
    this.chainPlayPos = -1;
    // Unless the user picked a pattern meanwhile, the editor goes back to the one being edited.
    if (this.followChain && this.editedPattern >= 1) this.host.followPattern(this.editedPattern);
    this.followChain = false;
    this.host.changed();
  }

  // ---- headroom ------------------------------------------------------------------------

  /** What the sequencer plays, as patterns the bounce's mix takes. */
  private playedMix(): { patterns: BouncePattern[]; tempo: number; swing: number } {
    const doc = this.host.doc;
    if (this.audition) {
      const a = this.audition;
      const p = { lanes: a.pattern.lanes, accents: a.pattern.accents, tempo: a.tempo };
      return { patterns: [p, p], tempo: a.tempo, swing: a.swing * 24 };
    }
    const entries = this.chainEntries();
    if (entries) return { patterns: entries.map((e) => ({ lanes: e.pattern.lanes, accents: e.pattern.accents, tempo: e.tempo })), tempo: doc.tempo, swing: doc.swing };
    const p = doc.patterns[this.host.patternNumber - 1];
    return { patterns: [p, p], tempo: this.currentTempo(), swing: doc.swing };
  }

  /**
   * Gives the sequencer's mix the headroom the bounce of the same patterns has: the bounce
   * scales a mix peaking over full scale down to 0.98, so live play does the same before
   * the master gain. A single hit, a preview and transfer audio keep their level.
   */
  private applyHeadroom(): void {
    const { patterns, tempo, swing } = this.playedMix();
    const lookup = (spec: HitSpec) => (this.cache.get(hitKey(spec)) ?? this.fallbacks.get(spec.instrument))?.samples;
    const settings = { tempo, swing, rowGains: this.rowGains(), morph: this.host.morph, velocity: this.host.velocity };
    this.deps.audio.setMixGain(headroomGain(peakOf(mixPatterns(patterns, settings, lookup))));
  }

  /** Measures the headroom again once a burst of changes (a knob drag, new hits) settles. */
  private scheduleHeadroom(): void {
    if (this.headroomTimer !== null) return;
    this.headroomTimer = this.deps.timers.setTimeout(() => {
      this.headroomTimer = null;
      if (this.sequencer?.isPlaying) this.applyHeadroom();
    }, HEADROOM_DELAY_MS);
  }

  // ---- auditions -----------------------------------------------------------------------

  auditionBeat(beat: AuditionBeat | null, shown: readonly PatternLike[] = []): void {
    this.auditionShown = [...shown];
    if (!beat) {
      this.audition = null;
      const started = this.startedByAudition;
      this.sequencer?.setAudition(null);
      if (started) this.stop();
      else this.refreshHits();
      return;
    }
    this.audition = { pattern: beat.pattern, tempo: beat.tempo, swing: swingFraction(beat.swing) };
    if (this.sequencer?.isPlaying) {
      this.sequencer.setAudition(this.audition);
      this.refreshHits();
    } else if (!this.rendering) {
      void this.start(false, true);
    }
  }

  // ---- previews ------------------------------------------------------------------------

  private previewCache = new Map<number, { key: string; entry: HitEntry<B> }>();
  /** Renders under way, so a press during the pads' render waits for it instead of asking again. */
  private previewRenders = new Map<number, { key: string; left: Params; right: Params; entry: Promise<HitEntry<B>> }>();

  /** The sound's hit at the fader's morph and this velocity when one is already made. */
  private madePreview(index: number, velocity: number): HitEntry<B> | null {
    const { left, right } = this.host.doc.kit[index];
    const morph = this.host.morph;
    const cached = this.previewCache.get(index);
    if (cached && cached.key === `${morph}:${velocity}` && cached.entry.left === left && cached.entry.right === right) return cached.entry;
    const exact = this.cache.get(hitKey({ instrument: index + 1, morph: quantiseMorph(morph), velocity }));
    if (exact && quantiseMorph(morph) === morph && this.isFresh({ instrument: index + 1, morph, velocity }, exact)) return exact;
    return null;
  }

  private previewEntry(index: number, velocity: number): Promise<HitEntry<B>> {
    const made = this.madePreview(index, velocity);
    if (made) return Promise.resolve(made);
    const morph = this.host.morph;
    const key = `${morph}:${velocity}`;
    const { left, right } = this.host.doc.kit[index];
    const pending = this.previewRenders.get(index);
    if (pending && pending.key === key && pending.left === left && pending.right === right) return pending.entry;
    const entry = this.deps.synthHit(morphParams(left, right, morph), velocity).then((samples) => {
      const made = { samples, buffer: this.deps.audio.makeBuffer(samples), left, right };
      this.previewCache.set(index, { key, entry: made });
      return made;
    });
    const render = { key, left, right, entry };
    this.previewRenders.set(index, render);
    const settle = () => {
      if (this.previewRenders.get(index) === render) this.previewRenders.delete(index);
    };
    entry.then(settle, settle);
    return entry;
  }

  /**
   * Renders every pad's hit ahead, on load and once edits settle, so that a press almost
   * always plays a hit already made; the selected sound goes first. A newer call abandons
   * the batch.
   */
  schedulePadHits(): void {
    if (this.padTimer !== null) this.deps.timers.clearTimeout(this.padTimer);
    const generation = ++this.padGeneration;
    this.padTimer = this.deps.timers.setTimeout(() => {
      this.padTimer = null;
      const current = () => generation === this.padGeneration;
      // At start-up the hits are made once the first screen is up, not while it is drawn.
      void afterFirstScreen(() => {
        if (!current()) return;
        const velocity = clampVelocity(this.host.velocity);
        const selected = this.host.selected;
        const order = [selected, ...Array.from({ length: 16 }, (_, i) => i).filter((i) => i !== selected)];
        runPool(order, async (i) => {
          await this.previewEntry(i, velocity);
        }, current).catch(() => {
          // A press renders its own hit again and reports a failure there.
        });
      });
    }, PAD_RENDER_DELAY_MS);
  }

  previewCurrent(): Promise<void> {
    return this.previewVoice(this.host.selected, false);
  }

  previewVoice(index: number, accent = false, loop = false): Promise<void> {
    return this.preview(index, accent ? 127 : clampVelocity(this.host.velocity), loop);
  }

  private async preview(index: number, velocity: number, loop: boolean): Promise<void> {
    if (this.host.transferActive()) {
      this.host.setStatus(STOP_TRANSFER_FOR_PREVIEW);
      return;
    }
    const timing = this.deps.previewTiming();
    try {
      // A hit already made starts within the press itself, before the screen redraws.
      const entry = this.madePreview(index, velocity) ?? await this.previewEntry(index, velocity);
      if (this.host.transferActive()) return;
      if (loop && !this.loopPreview) return;
      timing?.rendered(entry.samples.length / 44100);
      const sound = this.deps.audio.preview(entry, (context) => timing?.started(context));
      const set = loop ? this.loopSounds : this.previews;
      set.add(sound);
      void sound.done.then(() => set.delete(sound));
    } catch (error) {
      this.host.setStatus(describeFailure('Preview', error, failureTexts.preview), true);
    }
  }

  /** Silences every preview, the loop and the sequencer (a transfer is about to play). */
  silence(): void {
    this.setLoopPreview(false);
    for (const p of this.previews) p.stop();
    this.previews.clear();
    if (this.isPlaying) this.stop();
  }

  setLoopPreview(on: boolean): void {
    if (on === this.loopPreview) return;
    if (on) {
      if (this.host.transferActive()) return;
      if (this.isPlaying) this.stop();
      this.loopPreview = true;
      const beatMs = () => 60000 / this.currentTempo();
      let due = this.deps.now();
      const tick = () => {
        if (!this.loopPreview) return;
        if (!this.host.busy) void this.previewVoice(this.host.selected, false, true);
        due += beatMs();
        // Each beat is timed from the last one's due time, so late timers do not drift.
        this.loopTimer = this.deps.timers.setTimeout(tick, Math.max(0, due - this.deps.now()));
      };
      tick();
    } else {
      this.loopPreview = false;
      if (this.loopTimer !== null) this.deps.timers.clearTimeout(this.loopTimer);
      this.loopTimer = null;
      for (const s of this.loopSounds) s.stop();
      this.loopSounds.clear();
    }
    this.host.changed();
  }

  // ---- bounce --------------------------------------------------------------------------

  /** The Studio's bounce: the chain, else the current pattern twice, with the saved mutes and solos. */
  bounce(): Promise<Float32Array> {
    const doc = this.host.doc;
    const patterns: BouncePattern[] = doc.chain.length > 0
      ? doc.chain.map((n) => doc.patterns[n - 1])
      : [doc.patterns[this.host.patternNumber - 1], doc.patterns[this.host.patternNumber - 1]];
    return bounceToPcm(
      patterns,
      { tempo: doc.tempo, swing: doc.swing, rowGains: this.rowGains(false), morph: this.host.morph, velocity: this.host.velocity },
      async (spec) => {
        const key = hitKey(spec);
        let entry = this.cache.get(key);
        if (!this.isFresh(spec, entry)) {
          entry = await this.renderHit(spec);
          this.keep(spec, entry);
        }
        return entry!.samples;
      },
    );
  }

  dispose(): void {
    this.silence();
    this.padGeneration++;
    if (this.padTimer !== null) this.deps.timers.clearTimeout(this.padTimer);
    this.padTimer = null;
  }
}
