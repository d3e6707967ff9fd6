// The Studio's state, which every part of it reads: the view fields (selected sound,
// pattern, morph, mutes), the document, the subscription the screens read through, the
// status line and the busy count. It knows nothing of editing, playback or sending.
import { Versioned } from '@kestrine/native';
import { morphParams, type Params } from '../client/params';
import { patternStyle, type Pattern, type SoundRecord } from '../kit';
import { defaultDoc, gridOf, isPatternEmpty, patternHasSound, type StudioDoc } from './studioModel';
import type { SessionAutosave } from './session';

export type Endpoint = 'left' | 'right';

export class StudioState extends Versioned {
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
  /** Set once the session has been read; told of every change of the saved values. */
  autosave: SessionAutosave | null = null;
  private busyCount = 0;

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

  // ---- status --------------------------------------------------------------------------

  setStatus(text: string, failed = false): void {
    this.status = text;
    this.statusFailed = failed;
    this.changed();
  }

  clearStatus(text: string): void {
    if (this.status === text) this.setStatus('');
  }

  /** The Studio is busy until the returned function is called (once; more calls do nothing). */
  beginBusy(): () => void {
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
