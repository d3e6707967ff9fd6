// Colour arithmetic of the contrast engine: hex text in and out, WCAG contrast, plain
// sRGB mixes and OKLCh lightness walks.
export type Rgb = [number, number, number];

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** The channels of a hex colour ("#abc" or "#aabbcc", trimmed), or null. */
const parsed = new Map<string, Rgb | null>();

export function parseHex(value: string | undefined | null): Rgb | null {
  if (typeof value !== 'string') return null;
  let hit = parsed.get(value);
  if (hit === undefined) {
    hit = parseUncached(value);
    if (parsed.size > 50000) parsed.clear();
    parsed.set(value, hit);
  }
  return hit;
}

function parseUncached(value: string): Rgb | null {
  const v = value.trim();
  const m = HEX.exec(v);
  if (!m) return null;
  const h = m[1].length === 3 ? m[1].split('').map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
}

export function isHex(value: string | undefined | null): value is string {
  return parseHex(value) !== null;
}

const HEX2 = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));
const byte = (v: number) => HEX2[Math.max(0, Math.min(255, Math.round(v)))];

export function toHex([r, g, b]: Rgb): string {
  return '#' + byte(r) + byte(g) + byte(b);
}

const hex3 = (r: number, g: number, b: number) => '#' + byte(r) + byte(g) + byte(b);

const normal = new Map<string, string>();

/** A hex colour in the engine's own spelling: six lower-case digits. */
export function normalHex(value: string): string {
  let n = normal.get(value);
  if (n === undefined) {
    n = toHex(parseHex(value)!);
    if (normal.size > 50000) normal.clear();
    normal.set(value, n);
  }
  return n;
}

export function rgbaText(hex: string, a: number): string {
  const [r, g, b] = parseHex(hex)!;
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

function channel(v: number): number {
  const c = v / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

const luminances = new Map<string, number>();

export function luminance(hex: string): number {
  let l = luminances.get(hex);
  if (l === undefined) {
    const [r, g, b] = parseHex(hex)!;
    l = 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    if (luminances.size > 50000) luminances.clear();
    luminances.set(hex, l);
  }
  return l;
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** Per channel round(a × t + b × (1 − t)). */
export function mix(a: string, b: string, t: number): string {
  const x = parseHex(a)!;
  const y = parseHex(b)!;
  return hex3(Math.round(x[0] * t + y[0] * (1 - t)), Math.round(x[1] * t + y[1] * (1 - t)), Math.round(x[2] * t + y[2] * (1 - t)));
}

const RGBA = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i;

/** A tint laid over a hex background: rgba mixes by its alpha, a hex stands as it is, anything else gives nothing. */
const tints = new Map<string, { hex: string; a: number } | null>();

function parseTint(value: string): { hex: string; a: number } | null {
  let t = tints.get(value);
  if (t === undefined) {
    const v = value.trim();
    const m = isHex(v) ? null : RGBA.exec(v);
    t = isHex(v) ? { hex: normalHex(v), a: 1 } : m ? { hex: toHex([Number(m[1]), Number(m[2]), Number(m[3])]), a: m[4] === undefined ? 1 : Number(m[4]) } : null;
    if (tints.size > 50000) tints.clear();
    tints.set(value, t);
  }
  return t;
}

export function tintOver(value: string | undefined, background: string): string | null {
  if (typeof value !== 'string') return null;
  const t = parseTint(value);
  if (!t) return null;
  return t.a === 1 ? t.hex : mix(t.hex, background, t.a);
}

// OKLab, with the published matrices.
type Lab = [number, number, number];

function toLinear(v: number): number {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function fromLinear(c: number): number {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

function linearToOklab([r, g, b]: Lab): Lab {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s,
  ];
}

export interface Lch { L: number; C: number; h: number }

export function toOklch(hex: string): Lch {
  const [L, a, b] = linearToOklab(parseHex(hex)!.map(toLinear) as Lab);
  const h = (Math.atan2(b, a) * 180) / Math.PI;
  return { L, C: Math.hypot(a, b), h: h < 0 ? h + 360 : h };
}

// Linear sRGB of an OKLab colour, written into `out` (the gamut search calls this often).
function oklabInto(L: number, a: number, b: number, out: number[]): void {
  const l1 = L + 0.3963377774 * a + 0.2158037573 * b;
  const m1 = L - 0.1055613458 * a - 0.0638541728 * b;
  const s1 = L - 0.0894841775 * a - 1.2914855480 * b;
  const l = l1 * l1 * l1;
  const m = m1 * m1 * m1;
  const s = s1 * s1 * s1;
  out[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  out[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  out[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

const inGamut = (rgb: number[]) => rgb[0] >= -0.0001 && rgb[0] <= 1.0001 && rgb[1] >= -0.0001 && rgb[1] <= 1.0001 && rgb[2] >= -0.0001 && rgb[2] <= 1.0001;

// Scratch channels for the gamut search, reused: it runs thousands of times at start.
const RGB = [0, 0, 0];
const TRIAL = [0, 0, 0];

/** The colour at (L, C, h), its chroma reduced by bisection until it fits sRGB. */
export function fromOklch(L: number, C: number, h: number): string {
  const r = (h * Math.PI) / 180;
  const ca = Math.cos(r);
  const sa = Math.sin(r);
  const rgb = RGB;
  oklabInto(L, C * ca, C * sa, rgb);
  if (!inGamut(rgb)) {
    const trial = TRIAL;
    oklabInto(L, 0, 0, rgb);
    let lo = 0;
    let hi = C;
    for (let i = 0; i < 24; i++) {
      const mid = (lo + hi) / 2;
      oklabInto(L, mid * ca, mid * sa, trial);
      if (inGamut(trial)) {
        rgb[0] = trial[0]; rgb[1] = trial[1]; rgb[2] = trial[2];
        lo = mid;
      } else hi = mid;
    }
  }
  const to255 = (c: number) => Math.round(Math.min(1, Math.max(0, fromLinear(c))) * 255);
  return hex3(to255(rgb[0]), to255(rgb[1]), to255(rgb[2]));
}

/**
 * x itself when it passes, else the first colour that passes on a walk of its OKLCh
 * lightness (darker for light schemes, lighter for dark ones); null when none does.
 */
export function walkLightness(x: string, scheme: 'light' | 'dark', test: (c: string) => boolean): string | null {
  if (test(x)) return x;
  const { L, C, h } = toOklch(x);
  const step = scheme === 'light' ? -0.005 : 0.005;
  for (let k = 1; ; k++) {
    const l = L + k * step;
    if (!(l > 0 && l < 1)) return null;
    const c = fromOklch(l, C, h);
    if (test(c)) return c;
  }
}

/** Degrees between two hues; 0 against a colour of (almost) no chroma. */
export function hueDistance(candidate: string, x: string): number {
  const ox = toOklch(x);
  if (ox.C <= 0.03) return 0;
  const oc = toOklch(candidate);
  return Math.abs(((oc.h - ox.h + 540) % 360) - 180);
}
