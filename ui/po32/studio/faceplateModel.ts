// The faceplate's plain keys and pads, the Studio screen's shown texts, as pure functions the
// screen wires to the controller.
export type FaceplateMode = 'sounds' | 'patterns';
export type FaceKey = 'sound' | 'pattern' | 'bpm' | 'acc' | 'fx' | 'play' | 'write';

export interface FaceplateView {
  mode: FaceplateMode;
  writing: boolean;
  accArmed: boolean;
}

export const initialFaceplate: FaceplateView = { mode: 'sounds', writing: false, accArmed: false };

export type KeyEffect = { kind: 'none' } | { kind: 'play' } | { kind: 'tempo'; bpm: number };

/** The bpm key's cycle: below 120 to 120, below 140 to 140, otherwise 80. */
export function nextBpm(bpm: number): number {
  if (bpm < 120) return 120;
  if (bpm < 140) return 140;
  return 80;
}

/** A plain key press: the next view and what the Studio should do. */
export function pressKey(view: FaceplateView, key: FaceKey, tempo: number): { view: FaceplateView; effect: KeyEffect } {
  switch (key) {
    case 'sound':
    case 'pattern': {
      const mode: FaceplateMode = key === 'sound' ? 'sounds' : 'patterns';
      // Leaving a mode ends writing and accent arming.
      if (mode === view.mode) return { view, effect: { kind: 'none' } };
      return { view: { mode, writing: false, accArmed: false }, effect: { kind: 'none' } };
    }
    case 'write':
      return { view: { ...view, writing: !view.writing, accArmed: false }, effect: { kind: 'none' } };
    case 'acc':
      if (!view.writing) return { view, effect: { kind: 'none' } };
      return { view: { ...view, accArmed: !view.accArmed }, effect: { kind: 'none' } };
    case 'play':
      return { view, effect: { kind: 'play' } };
    case 'bpm':
      return { view, effect: { kind: 'tempo', bpm: nextBpm(tempo) } };
    default:
      return { view, effect: { kind: 'none' } };
  }
}

export type PadAction =
  | { kind: 'sound'; index: number }
  | { kind: 'pattern'; number: number }
  | { kind: 'step'; step: number }
  | { kind: 'accent'; step: number };

/** What a plain pad (0..15) does in the current view. */
export function padAction(view: FaceplateView, pad: number): PadAction {
  if (view.writing) return view.accArmed ? { kind: 'accent', step: pad } : { kind: 'step', step: pad };
  if (view.mode === 'patterns') return { kind: 'pattern', number: pad + 1 };
  return { kind: 'sound', index: pad };
}

/** The lane a pad's column stands for. */
export const padLane = (pad: number): number => pad % 4;

export function keyTooltip(key: FaceKey, view: FaceplateView, bpm: number, playing: boolean, touch: boolean): string {
  switch (key) {
    case 'sound':
      return 'Pads select and audition sounds. Or hold and tap a pad; keep the pad down to solo it';
    case 'pattern':
      return 'Pads switch patterns. Or hold and tap pads: one selects, more make a chain';
    case 'bpm':
      return `${bpm} BPM. Press to cycle 80 / 120 / 140. Hold and turn A: swing, B: tempo`;
    case 'acc':
      if (!view.writing) return 'Accents are written in write mode. Hold acc and tap pattern: clear it. A pad: accented hit. Sound: Send';
      return view.accArmed ? 'Steps toggle accents. Press to disarm' : 'Arm, then tap steps to accent them';
    case 'play':
      return `${playing ? 'Stop' : 'Play'}${touch ? '' : ' (Space)'}`;
    case 'write':
      return view.writing
        ? 'Leave write mode'
        : 'Pads become the 16 steps. Tap to toggle. Hold write and pattern, tap a pad: copy the pattern there. Hold write, tap sound: Back Up';
    case 'fx':
      return 'Live FX are performed on the device itself';
  }
}

// ---- shown texts ---------------------------------------------------------------------------

export const two = (n: number): string => String(n).padStart(2, '0');
const round = (x: number) => Math.floor(x + 0.5);

/** The morph fader's value: "A {x}% · B {y}%". */
export function morphText(m: number): string {
  const x = round(Math.min(1, 2 * (1 - m)) * 100);
  const y = round(Math.min(1, 2 * m) * 100);
  return `A ${x}% · B ${y}%`;
}

/** A typed morph: 0 to 1, or a percentage above 1; null when it is no number. */
export function parseMorph(text: string): number | null {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n > 1 ? n / 100 : n)) : null;
}

const STACK = /^Step (\d+): sound (\d+) plays; sound (\d+) waits under it\.$/;

/** The status line shortens the stacked-step message. */
export function statusLineText(status: string): string {
  const m = STACK.exec(status);
  return m ? `Step ${m[1]}: ${m[2]} plays, ${m[3]} waits` : status;
}

/** Names longer than 16 characters are cut to 15 and "…". */
export function shortName(name: string): string {
  return name.length > 16 ? `${name.slice(0, 15)}…` : name;
}

export function soundHeader(index: number, name: string): string {
  const parts = [`sound ${two(index + 1)}`];
  if (name) parts.push(shortName(name));
  parts.push(`lane ${padLane(index) + 1}`);
  return parts.join(' · ');
}

export function patternHeader(n: number, style: string | null): string {
  return style ? `ptn ${two(n)} · ${style}` : `ptn ${two(n)}`;
}

export function fillText(fill: number): string {
  return fill <= 1 ? 'Off' : `×${fill}`;
}

export function stepMorphText(morph: number | null): string {
  return morph === null ? 'Knob B' : `${round(morph * 100)}% to B`;
}

/** Steppers repeat while held: first after 400 ms, then every 80 ms, every 30 ms after 2 s. */
export function repeatDelay(heldMs: number, first: boolean): number {
  if (first) return 400;
  return heldMs >= 2000 ? 30 : 80;
}

export const RANDOM_LOCKS_KEY = 'po32-random-locks';
const LOCK_GROUPS = ['Oscillator', 'Noise', 'Mixing', 'Velocity'];

/** The locked randomise groups; anything but a list of known group names is dropped. */
export function readRandomLocks(text: string | null): string[] {
  if (!text) return [];
  try {
    const list: unknown = JSON.parse(text);
    if (!Array.isArray(list)) return [];
    return LOCK_GROUPS.filter((g) => list.includes(g));
  } catch {
    return [];
  }
}

/** Tempo typed into the toolbar: rounded and clamped to 60..240; other text is refused. */
export function parseTempo(text: string): number | null {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n)) return null;
  return Math.min(240, Math.max(60, round(n)));
}

/** Velocity typed into the toolbar: an empty entry becomes 100. */
export function parseVelocity(text: string): number | null {
  if (text.trim() === '') return 100;
  const n = Number(text.trim());
  return Number.isFinite(n) ? Math.min(127, Math.max(1, round(n))) : null;
}

export function parseSwing(text: string): number | null {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n)) return null;
  return Math.min(12, Math.max(0, round(n)));
}

/**
 * A knob's typed-entry parser. Committing the editor's text untouched (the raw value, or the
 * shown text it opened on) keeps the knob where it is rather than reading it back, which
 * could land on a neighbouring value.
 */
export function typedEntry(value: number, parse: (text: string) => number | null, shown?: string): (text: string) => number | null {
  return (text) => {
    const t = text.trim();
    return t === String(value) || (shown !== undefined && t === shown.trim()) ? value : parse(text);
  };
}
