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

export interface KnobDrawing {
  diameter: number;
  r: number;
  a: number;
  ticks: ReturnType<typeof radialLine>[];
  track: string;
  arc: string | null;
  centreTick: ReturnType<typeof radialLine> | null;
  defaultTick: ReturnType<typeof radialLine> | null;
  pointer: ReturnType<typeof radialLine>;
  bodyRadius: number;
}

// The ticks and track depend on the diameter alone; a drag redraws the knob on every step.
const dials = new Map<number, { ticks: ReturnType<typeof radialLine>[]; track: string }>();

function dialOf(diameter: number) {
  let dial = dials.get(diameter);
  if (!dial) {
    const r = diameter / 2;
    const a = r - 4;
    dial = {
      ticks: Array.from({ length: 11 }, (_, k) => radialLine(r, a - 1.8, a + 1.8, -135 + k * 27)),
      track: arcPath(r, a, -135, 135)!,
    };
    dials.set(diameter, dial);
  }
  return dial;
}

export function drawKnob(p: { diameter: number; value: number; min: number; max: number; bipolar?: boolean; centre?: number; defaultValue?: number }): KnobDrawing {
  const { diameter, value, min, max } = p;
  const r = diameter / 2;
  const a = r - 4;
  const { ticks, track } = dialOf(diameter);
  const lo = Math.min(min, max);
  const hi = Math.max(min, max);
  const clamp = (v: number) => Math.min(hi, Math.max(lo, v));
  const angle = valueAngle(clamp(value), min, max);
  const centreAngle = valueAngle(clamp(p.centre ?? 0), min, max);
  const from = p.bipolar ? centreAngle : -135;
  return {
    diameter,
    r,
    a,
    ticks,
    track,
    arc: arcPath(r, a, from, angle),
    centreTick: p.bipolar ? radialLine(r, a - 2.5, a + 2.5, centreAngle) : null,
    defaultTick: p.defaultValue !== undefined ? radialLine(r, a - 2.5, a + 2.5, valueAngle(clamp(p.defaultValue), min, max)) : null,
    pointer: radialLine(r, 0.42 * a, a - 2, angle),
    bodyRadius: Math.max(0, r - 7),
  };
}
