// Drawing of the knob dial: angles clockwise from straight up, 270 degrees of sweep.
export const KNOB_DIAMETERS = { sm: 40, md: 56, lg: 72 } as const;
export type KnobSize = keyof typeof KNOB_DIAMETERS;

export function knobDiameter(size: KnobSize, coarse: boolean): number {
  const d = KNOB_DIAMETERS[size];
  return coarse ? Math.round((d * 4) / 3) : d;
}

export function valueAngle(v: number, min: number, max: number): number {
  if (max === min) return -135;
  return -135 + (270 * (v - min)) / (max - min);
}

const f3 = (n: number) => {
  const s = n.toFixed(3);
  return s === '-0.000' ? '0.000' : s;
};

export function polar(r: number, rho: number, deg: number): [number, number] {
  const t = (deg * Math.PI) / 180;
  return [r + rho * Math.sin(t), r - rho * Math.cos(t)];
}

/** The SVG path of an arc from one angle to another, or null when they are equal. */
export function arcPath(r: number, a: number, from: number, to: number): string | null {
  if (from === to) return null;
  const [x0, y0] = polar(r, a, from);
  const [x1, y1] = polar(r, a, to);
  const large = Math.abs(to - from) > 180 ? 1 : 0;
  const sweep = to > from ? 1 : 0;
  return `M ${f3(x0)} ${f3(y0)} A ${f3(a)} ${f3(a)} 0 ${large} ${sweep} ${f3(x1)} ${f3(y1)}`;
}

export function radialLine(r: number, inner: number, outer: number, deg: number) {
  const [x1, y1] = polar(r, inner, deg);
  const [x2, y2] = polar(r, outer, deg);
  return { x1: f3(x1), y1: f3(y1), x2: f3(x2), y2: f3(y2) };
}

type Line = ReturnType<typeof radialLine>;

export interface KnobDial {
  r: number;
  a: number;
  ticks: Line[];
  track: string;
  /** The pointer standing straight up; the value turns it about the centre. */
  pointer: Line;
  bodyRadius: number;
}

export interface KnobRange {
  min: number;
  max: number;
  bipolar?: boolean;
  centre?: number;
  defaultValue?: number;
}

export interface KnobNeedle {
  arc: string | null;
  /** The pointer's rotation (an SVG transform). */
  turn: string;
}

export interface KnobDrawing extends KnobDial, KnobNeedle {
  diameter: number;
  centreTick: Line | null;
  defaultTick: Line | null;
}

// The dial depends on the diameter alone; a drag redraws only the arc and the pointer's turn.
const dials = new Map<number, KnobDial>();

export function knobDial(diameter: number): KnobDial {
  let dial = dials.get(diameter);
  if (!dial) {
    const r = diameter / 2;
    const a = r - 4;
    dial = {
      r,
      a,
      ticks: Array.from({ length: 11 }, (_, k) => radialLine(r, a - 1.8, a + 1.8, -135 + k * 27)),
      track: arcPath(r, a, -135, 135)!,
      pointer: radialLine(r, 0.42 * a, a - 2, 0),
      bodyRadius: Math.max(0, r - 7),
    };
    dials.set(diameter, dial);
  }
  return dial;
}

function clamper({ min, max }: KnobRange) {
  const lo = Math.min(min, max);
  const hi = Math.max(min, max);
  return (v: number) => Math.min(hi, Math.max(lo, v));
}

/** The centre tick (bipolar knobs) and the default tick (when there is a default). */
export function knobMarks(diameter: number, p: KnobRange): { centreTick: Line | null; defaultTick: Line | null } {
  const { r, a } = knobDial(diameter);
  const clamp = clamper(p);
  const mark = (v: number) => radialLine(r, a - 2.5, a + 2.5, valueAngle(clamp(v), p.min, p.max));
  return {
    centreTick: p.bipolar ? mark(p.centre ?? 0) : null,
    defaultTick: p.defaultValue !== undefined ? mark(p.defaultValue) : null,
  };
}

/** What a value draws: the arc from the start (or the centre) and the pointer's turn. */
export function knobNeedle(diameter: number, value: number, p: KnobRange): KnobNeedle {
  const { r, a } = knobDial(diameter);
  const clamp = clamper(p);
  const angle = valueAngle(clamp(value), p.min, p.max);
  const from = p.bipolar ? valueAngle(clamp(p.centre ?? 0), p.min, p.max) : -135;
  return { arc: arcPath(r, a, from, angle), turn: `rotate(${f3(angle)} ${f3(r)} ${f3(r)})` };
}

/**
 * knobNeedle for one dial and range, remembered per value: a drag comes back to the same few
 * values over and over, and building the two strings was a good part of drawing one.
 */
export class KnobNeedles {
  private readonly seen = new Map<number, KnobNeedle>();
  constructor(
    readonly diameter: number,
    readonly range: Readonly<KnobRange>,
  ) {}

  /** True while this memo draws the same dial and range. */
  fits(diameter: number, p: KnobRange): boolean {
    const r = this.range;
    return diameter === this.diameter && p.min === r.min && p.max === r.max && (p.bipolar ?? false) === (r.bipolar ?? false) && (p.centre ?? 0) === (r.centre ?? 0);
  }

  at(value: number): KnobNeedle {
    let n = this.seen.get(value);
    if (!n) {
      // A fine step over a wide range could otherwise hold thousands.
      if (this.seen.size >= 512) this.seen.clear();
      n = knobNeedle(this.diameter, value, this.range);
      this.seen.set(value, n);
    }
    return n;
  }
}

export function drawKnob(p: KnobRange & { diameter: number; value: number }): KnobDrawing {
  return { diameter: p.diameter, ...knobDial(p.diameter), ...knobMarks(p.diameter, p), ...knobNeedle(p.diameter, p.value, p) };
}
