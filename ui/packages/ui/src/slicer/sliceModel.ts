// The rules of the "Chop Sample" slicer: automatic markers (onsets, equal parts, tempo
// grid), hand-placed markers, trim points, the slice limit and tap tempo.

export type SliceMode = 'transients' | 'equal' | 'grid';
export type MaxSlicesMode = 'block' | 'warn';

export interface SliceFrames {
  start: number;
  end: number;
}

export interface SliceModelInput {
  length: number;
  sampleRate?: number;
  onsetsAt(sensitivity: number): readonly number[];
  snap(position: number): number;
  estimatedBpm?: number | null;
  initialSlices?: readonly SliceFrames[];
  maxSlices?: number;
  maxSlicesMode?: MaxSlicesMode;
}

export interface SliceSettings {
  mode: SliceMode;
  sensitivity: number;
  equalCount: number;
  tempo: number | null;
  bars: number | null;
  division: 4 | 8 | 16;
  quantise: boolean;
}

export interface Marker {
  id: string;
  sample: number;
  manual: boolean;
}

export const TRIM_START = 'trim-start';
export const TRIM_END = 'trim-end';
const MAX_AUTOMATIC = 1024;
const BAR_CHOICES = [1, 2, 4, 8, 16];
const TAP_RESET_MS = 2000;
const TAPS_KEPT = 8;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
const bpmAllowed = (bpm: number | null): bpm is number => bpm !== null && Number.isFinite(bpm) && bpm >= 20 && bpm <= 400;

export class SliceModel {
  readonly n: number;
  readonly rate: number;
  /** Minimum gap between markers and trim points, in frames. */
  readonly gap: number;
  readonly maxSlices: number | null;
  readonly maxSlicesMode: MaxSlicesMode;
  private readonly input: SliceModelInput;
  private current: SliceSettings;
  private automaticOn: boolean;
  private trimRange: SliceFrames;
  private manual: { id: string; sample: number }[] = [];
  private suppressed = new Set<number>();
  private counter = 0;
  private taps: number[] = [];
  private cache: { key: string; positions: number[] } | null = null;
  /** The refusal shown after the last add ("The limit is 16 slices."), or null. */
  notice: string | null = null;

  constructor(input: SliceModelInput) {
    this.input = input;
    this.n = Math.max(1, Math.floor(input.length));
    this.rate = input.sampleRate || 44100;
    this.gap = Math.max(1, Math.min(Math.round(this.rate * 0.005), Math.floor(this.n / 2)));
    this.maxSlices = input.maxSlices ?? null;
    this.maxSlicesMode = input.maxSlicesMode ?? 'warn';
    const bpm = input.estimatedBpm;
    this.current = {
      mode: 'transients', sensitivity: 0.5, equalCount: 8,
      tempo: bpm && bpm > 0 ? Math.round(bpm * 100) / 100 : null, bars: null, division: 8, quantise: false,
    };
    const initial = input.initialSlices ?? [];
    this.automaticOn = initial.length === 0;
    if (initial.length) {
      const start = clamp(Math.round(Math.min(...initial.map((s) => s.start))), 0, this.n);
      const end = clamp(Math.round(Math.max(...initial.map((s) => s.end))), start, this.n);
      this.trimRange = { start, end };
      const seen = new Set<number>();
      for (const s of initial) {
        const at = Math.round(s.start);
        if (at <= start || at >= end || seen.has(at)) continue;
        seen.add(at);
        this.manual.push({ id: this.nextId(), sample: at });
      }
    } else {
      this.trimRange = { start: 0, end: this.n };
    }
  }

  private nextId(): string {
    this.counter += 1;
    return `m${this.counter}`;
  }

  get settings(): Readonly<SliceSettings> {
    return this.current;
  }

  get automatic(): boolean {
    return this.automaticOn;
  }

  get trim(): Readonly<SliceFrames> {
    return this.trimRange;
  }

  /** Any settings change turns the automatic markers on. */
  setSettings(patch: Partial<SliceSettings>): void {
    const next = { ...this.current, ...patch };
    next.equalCount = clamp(Math.round(next.equalCount) || 1, 1, 256);
    this.current = next;
    this.automaticOn = true;
  }

  /** The bars choices whose implied tempo lies within 20..400 BPM. */
  allowedBars(): number[] {
    return BAR_CHOICES.filter((b) => bpmAllowed(this.barsBpm(b)));
  }

  private barsBpm(bars: number): number {
    const L = this.trimRange.end - this.trimRange.start;
    return L > 0 ? Math.round(((bars * 4 * 60 * this.rate) / L) * 100) / 100 : NaN;
  }

  /** The grid step in frames, or null when there is no usable tempo. */
  gridStep(): number | null {
    const s = this.current;
    const fromBars = s.bars !== null ? this.barsBpm(s.bars) : null;
    const bpm = bpmAllowed(fromBars) ? fromBars : s.tempo;
    if (!bpmAllowed(bpm)) return null;
    return (60 / bpm) * (4 / s.division) * this.rate;
  }

  /** Automatic positions for the current settings and trim, cleaned. */
  automaticPositions(): number[] {
    const s = this.current;
    const key = JSON.stringify([s, this.trimRange]);
    if (this.cache?.key === key) return this.cache.positions;
    const { start, end } = this.trimRange;
    const L = end - start;
    const snap = (p: number) => this.input.snap(p);
    let raw: number[] = [];
    if (s.mode === 'transients') {
      const first = start + Math.round(this.rate * 0.05);
      const early = Math.round(this.rate * 0.001);
      raw = this.input.onsetsAt(s.sensitivity).filter((p) => p >= first).map((p) => {
        const moved = p - early;
        const snapped = snap(moved);
        return snapped > moved ? moved : snapped;
      });
    } else if (s.mode === 'equal') {
      const c = clamp(s.equalCount, 1, Math.max(1, L));
      for (let i = 1; i < c; i++) raw.push(snap(start + Math.round((i * L) / c)));
    } else {
      const S = this.gridStep();
      if (S !== null && S >= 1) {
        for (let i = 1; i * S < L; i++) raw.push(s.quantise ? start + i * S : snap(start + i * S));
      }
    }
    const positions: number[] = [];
    let last = 0;
    for (const p of raw.map(Math.round).sort((a, b) => a - b)) {
      if (positions.length >= MAX_AUTOMATIC) break;
      if (p < last + this.gap || p > this.n - this.gap) continue;
      positions.push(p);
      last = p;
    }
    this.cache = { key, positions };
    return positions;
  }

  markers(): Marker[] {
    const out: Marker[] = this.manual.map((m) => ({ ...m, manual: true }));
    if (this.automaticOn) {
      const ids = new Set(this.manual.map((m) => m.id));
      for (const p of this.automaticPositions()) {
        const id = `a${p}`;
        if (this.suppressed.has(p) || ids.has(id)) continue;
        if (this.manual.some((m) => Math.abs(m.sample - p) < this.gap)) continue;
        out.push({ id, sample: p, manual: false });
      }
    }
    return out.sort((a, b) => a.sample - b.sample);
  }

  slices(): SliceFrames[] {
    const { start, end } = this.trimRange;
    const cuts = this.markers().map((m) => m.sample).filter((p) => p >= start + this.gap && p <= end - this.gap);
    const bounds = [start, ...cuts, end];
    const out: SliceFrames[] = [];
    for (let i = 0; i + 1 < bounds.length; i++) out.push({ start: bounds[i], end: bounds[i + 1] });
    return out;
  }

  get over(): boolean {
    return this.maxSlices !== null && this.slices().length > this.maxSlices;
  }

  /** Committing is blocked when over the limit in block mode. */
  get blocked(): boolean {
    return this.maxSlicesMode === 'block' && this.over;
  }

  countText(): string {
    const count = this.slices().length;
    if (this.maxSlices === null) return count === 1 ? '1 slice' : `${count} slices`;
    const over = this.maxSlicesMode === 'block' && this.over ? ' (over the limit)' : '';
    return `${count} of ${this.maxSlices} slices${over}`;
  }

  /** Where a tap or drag lands: on the grid when quantising, else snapped unless exact. */
  place(position: number, exact = false): number {
    const S = this.gridStep();
    if (this.current.mode === 'grid' && this.current.quantise && S !== null && S >= 1) {
      const start = this.trimRange.start;
      return Math.round(start + Math.round((position - start) / S) * S);
    }
    return Math.round(exact ? position : this.input.snap(position));
  }

  /** Adds a manual marker; answers its id, or null when refused. */
  addMarker(position: number, options: { exact?: boolean } = {}): string | null {
    if (this.maxSlicesMode === 'block' && this.maxSlices !== null && this.slices().length >= this.maxSlices) {
      this.notice = `The limit is ${this.maxSlices} slices.`;
      return null;
    }
    const p = this.place(position, options.exact);
    const { start, end } = this.trimRange;
    const near = (q: number) => Math.abs(p - q) < this.gap;
    if (near(start) || near(end) || p < start || p > end || this.markers().some((m) => near(m.sample))) return null;
    const id = this.nextId();
    this.manual.push({ id, sample: p });
    this.notice = null;
    return id;
  }

  /** Splits the slice at the middle. */
  splitSlice(index: number): string | null {
    const slice = this.slices()[index];
    return slice ? this.addMarker((slice.start + slice.end) / 2) : null;
  }

  /** Moves a marker within its neighbours ± the gap; an automatic one becomes manual. */
  moveMarker(id: string, position: number, options: { exact?: boolean } = {}): void {
    if (id === TRIM_START || id === TRIM_END) {
      this.moveTrim(id, position);
      return;
    }
    const all = this.markers();
    const i = all.findIndex((m) => m.id === id);
    if (i < 0) return;
    const lo = (i > 0 ? all[i - 1].sample : this.trimRange.start) + this.gap;
    const hi = (i + 1 < all.length ? all[i + 1].sample : this.trimRange.end) - this.gap;
    if (hi < lo) return;
    const p = clamp(this.place(position, options.exact), lo, hi);
    const marker = all[i];
    if (marker.manual) {
      this.manual.find((m) => m.id === id)!.sample = p;
    } else {
      this.suppressed.add(marker.sample);
      this.manual.push({ id, sample: p });
    }
  }

  moveTrim(which: typeof TRIM_START | typeof TRIM_END, position: number): void {
    const p = Math.round(position);
    if (which === TRIM_START) this.trimRange = { ...this.trimRange, start: clamp(p, 0, this.trimRange.end - this.gap) };
    else this.trimRange = { ...this.trimRange, end: clamp(p, this.trimRange.start + this.gap, this.n) };
  }

  /** Deletes a marker or resets a trim point; answers the id that takes the focus, or null. */
  deleteMarker(id: string): string | null {
    if (id === TRIM_START) {
      this.trimRange = { ...this.trimRange, start: 0 };
      return null;
    }
    if (id === TRIM_END) {
      this.trimRange = { ...this.trimRange, end: this.n };
      return null;
    }
    const all = this.markers();
    const i = all.findIndex((m) => m.id === id);
    if (i < 0) return null;
    const marker = all[i];
    if (marker.manual) this.manual = this.manual.filter((m) => m.id !== id);
    else this.suppressed.add(marker.sample);
    return all[i + 1]?.id ?? all[i - 1]?.id ?? null;
  }

  get canResetToAutomatic(): boolean {
    return this.manual.length > 0 || this.suppressed.size > 0 || !this.automaticOn;
  }

  resetToAutomatic(): void {
    this.manual = [];
    this.suppressed.clear();
    this.automaticOn = true;
  }

  get trimmed(): boolean {
    return this.trimRange.start > 0 || this.trimRange.end < this.n;
  }

  resetTrim(): void {
    this.trimRange = { start: 0, end: this.n };
  }

  /** One tap at `timeMs`; answers the tempo it set, or null. */
  tap(timeMs: number): number | null {
    const last = this.taps[this.taps.length - 1];
    if (last !== undefined && (timeMs - last > TAP_RESET_MS || timeMs <= last)) this.taps = [];
    this.taps.push(timeMs);
    if (this.taps.length > TAPS_KEPT) this.taps = this.taps.slice(-TAPS_KEPT);
    if (this.taps.length < 2) return null;
    const mean = (this.taps[this.taps.length - 1] - this.taps[0]) / (this.taps.length - 1);
    const bpm = Math.round((60000 / mean) * 10) / 10;
    if (!bpmAllowed(bpm)) return null;
    this.setSettings({ tempo: bpm, bars: null });
    return bpm;
  }

  /** The slices to hand back, in frames of the source. */
  commit(): SliceFrames[] {
    return this.slices();
  }
}
