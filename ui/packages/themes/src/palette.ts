// Ten-shade palettes. Where only a few shades of a palette are fixed, the others are
// interpolated between them in sRGB so the ramp stays even.
export type Palette = [string, string, string, string, string, string, string, string, string, string];

function parse(hex: string): [number, number, number] {
  const h = hex.replace('#', '');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
}

function format([r, g, b]: number[]): string {
  return '#' + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('').toUpperCase();
}

/** A ten-shade palette through the given anchor shades (index 0 lightest). */
export function ramp(anchors: Record<number, string>): Palette {
  const keys = Object.keys(anchors).map(Number).sort((a, b) => a - b);
  const out: string[] = [];
  for (let i = 0; i < 10; i++) {
    if (anchors[i]) { out.push(anchors[i]); continue; }
    let lo = keys[0];
    let hi = keys[keys.length - 1];
    for (const k of keys) {
      if (k < i) lo = k;
      if (k > i) { hi = k; break; }
    }
    if (i < lo) { out.push(anchors[lo]); continue; }
    if (i > hi) { out.push(anchors[hi]); continue; }
    const a = parse(anchors[lo]);
    const b = parse(anchors[hi]);
    const t = (i - lo) / (hi - lo);
    out.push(format(a.map((v, c) => v + (b[c] - v) * t)));
  }
  return out as Palette;
}

/** rgba() of a hex colour. */
export function alpha(hex: string, a: number): string {
  const [r, g, b] = parse(hex);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}
