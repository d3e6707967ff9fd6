// Derives every colour that must stay readable from a theme's few base colours, so no
// theme author checks contrast by hand and colour-blind palettes can swap status colours.
// Runs once over the theme list before the first render, mutating the records in place.
import { DEFAULT_THEME, defaultCssVariablesResolver, getPrimaryShade, mergeMantineTheme, type MantineTheme } from '@mantine/core';
import { contrast, hex3, hueDistance, hueOf, isHex, luminance, luminanceOf, mix, normalHex, oklchBytes, rgbaText, tintLuminance, toOklch, walkLightnessByLuminance } from './colour';
import { installBindings, installPillRadius } from './bindings';
import type { Theme, TokenMap } from './types';

export type Scheme = 'light' | 'dark';
const SCHEMES: Scheme[] = ['light', 'dark'];

type Status = 'error' | 'warning' | 'success';
export const STATUS_OF: Record<string, Status> = { red: 'error', orange: 'warning', yellow: 'warning', green: 'success' };
const REPRESENTATIVE: Record<Status, string> = { error: 'red', warning: 'orange', success: 'green' };
const PALETTES_OF: Record<Status, string[]> = { error: ['red'], warning: ['orange', 'yellow'], success: ['green'] };

/** The component library's theme as the record sets it over the library defaults. */
export function libraryTheme(theme: Theme): MantineTheme {
  const own = Object.fromEntries(Object.entries(theme.theme).filter(([, v]) => v !== undefined));
  return mergeMantineTheme(DEFAULT_THEME, own as never);
}

export function tokenMap(theme: Theme, scheme: Scheme): TokenMap {
  return { ...theme.cssVariables.variables, ...theme.cssVariables[scheme] };
}

/** One token of the merged map, read live (the passes write as they go). */
function tokenOf(theme: Theme, scheme: Scheme): (name: string) => string | undefined {
  const own = theme.cssVariables;
  return (name) => own[scheme][name] ?? own.variables[name];
}

type Lookup = TokenMap | ((name: string) => string | undefined);

/** The name and fallback of a plain var() reference, or null for any other value. */
function parseVar(v: string): [string, string | undefined] | null {
  if (!v.startsWith('var(') || !v.endsWith(')')) return null;
  const inner = v.slice(4, -1);
  const comma = inner.indexOf(',');
  const name = (comma < 0 ? inner : inner.slice(0, comma)).trim();
  if (!name.startsWith('--')) return null;
  return [name, comma < 0 ? undefined : inner.slice(comma + 1).trim()];
}

/** Follows var() references through a map (and their fallbacks) up to `depth` levels. */
export function resolveValue(map: Lookup, value: string | undefined, depth = 8): string | undefined {
  const get = typeof map === 'function' ? map : (n: string) => map[n];
  let v = value?.trim();
  for (let i = 0; i < depth && v !== undefined; i++) {
    const ref = parseVar(v);
    if (!ref) return v;
    v = (get(ref[0]) ?? ref[1])?.trim();
  }
  return v !== undefined && parseVar(v) ? undefined : v;
}

interface Context {
  theme: Theme;
  lib: MantineTheme;
  libVars: { variables: TokenMap; light: TokenMap; dark: TokenMap };
  palettes: string[];
  /** The raw backgrounds of the theme's component styles, read once (the passes change no styles). */
  surfaceStyles?: Array<[component: string, slot: string, raw: string]>;
  /** Fills already picked, by everything a pick depends on (pass 3 asks again for the status colours). */
  fills: Map<string, string>;
}

function context(theme: Theme): Context {
  const lib = libraryTheme(theme);
  const libVars = defaultCssVariablesResolver(lib) as Context['libVars'];
  const palettes = [...new Set([...Object.keys(DEFAULT_THEME.colors), ...Object.keys(theme.theme.colors ?? {})])];
  return { theme, lib, libVars, palettes, fills: new Map() };
}

/** Library variables for the theme and scheme with the theme's live token map laid over them. */
function resolvedMap(ctx: Context, scheme: Scheme): (name: string) => string | undefined {
  const own = ctx.theme.cssVariables;
  const lib = ctx.libVars;
  return (name) => own[scheme][name] ?? own.variables[name] ?? lib[scheme][name] ?? lib.variables[name];
}

const resolved = (map: Lookup, name: string) => resolveValue(map, `var(${name})`);

/** A variable's value as the page would compute it for that theme and scheme. */
export function resolvedToken(theme: Theme, scheme: Scheme, name: string): string | undefined {
  return resolved(resolvedMap(context(theme), scheme), name);
}

function libraryBody(ctx: Context, scheme: Scheme): string {
  return scheme === 'light' ? ctx.lib.white : ctx.lib.colors.dark[7];
}

const SURFACE_SLOTS: Array<[string, string]> = [
  ['Paper', 'root'], ['Card', 'root'], ['Modal', 'content'], ['Modal', 'header'], ['Drawer', 'content'], ['Drawer', 'header'],
  ['Menu', 'dropdown'], ['Popover', 'dropdown'], ['Select', 'dropdown'],
  ['AppShell', 'main'], ['AppShell', 'navbar'], ['AppShell', 'header'], ['Notification', 'root'],
];

function surfaceStyles(theme: Theme): Array<[string, string, string]> {
  const out: Array<[string, string, string]> = [];
  const components = (theme.theme.components ?? {}) as Record<string, { styles?: unknown }>;
  for (const [component, slot] of SURFACE_SLOTS) {
    let styles = components[component]?.styles;
    if (typeof styles === 'function') {
      try {
        styles = styles(DEFAULT_THEME, {}, {});
      } catch {
        styles = undefined;
      }
    }
    const part = (styles as Record<string, Record<string, unknown>> | undefined)?.[slot];
    const raw = part?.backgroundColor ?? part?.background;
    if (typeof raw === 'string') out.push([component, slot, raw]);
  }
  return out;
}

/** Background colours the theme's own component styles give the library's surfaces. */
function componentSurfaces(ctx: Context, scheme: Scheme): { dropdown: boolean; list: Array<[string, string]> } {
  const token = tokenOf(ctx.theme, scheme);
  const body = token('--mantine-color-body') ?? libraryBody(ctx, scheme);
  const lookup = (name: string) => (name === '--mantine-color-body' ? body : token(name));
  const list: Array<[string, string]> = [];
  let dropdown = false;
  ctx.surfaceStyles ??= surfaceStyles(ctx.theme);
  for (const [component, slot, raw] of ctx.surfaceStyles) {
    const value = resolveValue(lookup, raw, 4);
    if (!isHex(value)) continue;
    list.push([`${component} ${slot}`, normalHex(value)]);
    if (component === 'Menu' || component === 'Popover') dropdown = true;
  }
  return { dropdown, list };
}

const BG_TOKENS = ['--ks-bg-1', '--ks-bg-2', '--ks-bg-3', '--ks-bg-body', '--ks-bg-surface', '--ks-bg-elevated', '--ks-surface-raised'];

/** Every ground the theme can paint in that scheme, as (name, hex) pairs. */
export function backgroundList(theme: Theme, scheme: Scheme, ctx = context(theme)): Array<[string, string]> {
  const token = tokenOf(theme, scheme);
  const out: Array<[string, string]> = [];
  const body = resolveValue(resolvedMap(ctx, scheme), token('--mantine-color-body') ?? libraryBody(ctx, scheme));
  if (isHex(body)) out.push(['--mantine-color-body', normalHex(body)]);
  for (const name of BG_TOKENS) {
    const v = token(name);
    if (isHex(v)) out.push([name, normalHex(v)]);
  }
  const surfaces = componentSurfaces(ctx, scheme);
  out.push(...surfaces.list);
  if (!surfaces.dropdown) {
    const dd = scheme === 'light' ? ctx.lib.white : ctx.lib.colors.dark[6];
    if (isHex(dd)) out.push(['dropdown (Mantine)', normalHex(dd)]);
  }
  return out;
}

/** The background list without the library dropdown and without repeats. */
export function surfaceList(theme: Theme, scheme: Scheme, ctx = context(theme)): string[] {
  const list = backgroundList(theme, scheme, ctx).filter(([name]) => name !== 'dropdown (Mantine)').map(([, hex]) => hex);
  return [...new Set(list)];
}

const trunc2 = (x: number) => Math.floor(x * 100) / 100;

/**
 * A test that a luminance reaches `min` against every ground (each ratio cut to two
 * decimals first when asked). Equal grounds count once, and the ground that failed last
 * is tried first: along a walk it is nearly always the one that fails again.
 */
function reachesAll(groundLums: number[], min: number, truncate: boolean): (lx: number) => boolean {
  const lums = [...new Set(groundLums)];
  return (lx) => {
    for (let i = 0; i < lums.length; i++) {
      const lg = lums[i];
      const r = (Math.max(lx, lg) + 0.05) / (Math.min(lx, lg) + 0.05);
      if ((truncate ? trunc2(r) : r) < min) {
        if (i > 0) {
          lums[i] = lums[0];
          lums[0] = lg;
        }
        return false;
      }
    }
    return true;
  };
}

// Replaced light-variant text values, kept aside per theme.
const replaced = new WeakMap<Theme, Record<Scheme, TokenMap>>();

export function replacedTextColours(theme: Theme): Record<Scheme, TokenMap> {
  return replaced.get(theme) ?? { light: {}, dark: {} };
}

function write(theme: Theme, scheme: Scheme, entries: TokenMap): void {
  Object.assign(theme.cssVariables[scheme], entries);
}

/** Pass 1: text on the library's light tints readable on every ground. */
function readableLightText(ctx: Context): void {
  for (const scheme of SCHEMES) {
    const backgrounds = backgroundList(ctx.theme, scheme, ctx).map(([, hex]) => hex);
    const map = resolvedMap(ctx, scheme);
    // Palettes that share their text and tints (Mono's greys) share one walk.
    const walks = new Map<string, string | null>();
    for (const c of ctx.palettes) {
      const textName = c === 'red' ? '--mantine-color-red-text' : `--mantine-color-${c}-light-color`;
      const t = resolved(map, textName);
      if (!isHex(t)) continue;
      const light = resolved(map, `--mantine-color-${c}-light`);
      const hover = resolved(map, `--mantine-color-${c}-light-hover`);
      const key = `${t}|${light}|${hover}`;
      let found = walks.get(key);
      if (found === undefined) {
        const lums: number[] = [];
        for (const b of backgrounds) {
          lums.push(luminance(b));
          for (const tint of [light, hover]) {
            const g = tintLuminance(tint, b);
            if (g !== null) lums.push(g);
          }
        }
        found = walkLightnessByLuminance(normalHex(t), scheme, reachesAll(lums, 4.55, true));
        walks.set(key, found);
      }
      if (!found || found === normalHex(t)) continue;
      const names = c === 'red' ? ['--mantine-color-red-light-color', '--mantine-color-red-text', '--mantine-color-error'] : [textName];
      const kept = replaced.get(ctx.theme) ?? { light: {}, dark: {} };
      for (const n of names) kept[scheme][n] ??= map(n) ?? t;
      replaced.set(ctx.theme, kept);
      const entries = Object.fromEntries(names.map((n) => [n, found]));
      write(ctx.theme, scheme, entries);
    }
  }
}

const SCRATCH = [0, 0, 0];

/**
 * The fill of colour c from base o: the first candidate scoring at least 3, else the best
 * scoring one (the earliest among equals). Candidates in order: the base, the palette's
 * following shades (light: only those near the base's hue), then darker OKLCh steps (light)
 * or mixes toward white (dark). A score is the lowest contrast against the grounds; it stops
 * counting once it cannot beat the best so far, and a step's text is made only when it wins.
 */
function pickFill(ctx: Context, c: string, o: string, scheme: Scheme, status: boolean, lums: number[]): string {
  let best = '';
  let bestScore = -1;
  const score = (lx: number): number => {
    let low = Infinity;
    for (const lg of lums) {
      const r = (Math.max(lx, lg) + 0.05) / (Math.min(lx, lg) + 0.05);
      if (r < low) {
        low = r;
        if (low <= bestScore) return low;
      }
    }
    return low;
  };
  const listed = [o];
  const palette = status ? undefined : (ctx.lib.colors[c] as readonly string[] | undefined);
  const i = palette ? palette.findIndex((p) => isHex(p) && normalHex(p) === o) : -1;
  if (palette && i >= 0) {
    if (scheme === 'light') for (let k = i + 1; k <= 9; k++) listed.push(normalHex(palette[k]));
    else for (let k = i - 1; k >= 0; k--) listed.push(normalHex(palette[k]));
  }
  const near = scheme === 'light' ? listed.filter((x) => hueDistance(x, o) <= 8) : listed;
  for (const x of near) {
    const s = score(luminance(x));
    if (s >= 3) return x;
    if (s > bestScore) { best = x; bestScore = s; }
  }
  if (scheme === 'light') {
    const { L, C, h } = toOklch(o);
    const hue = hueOf(C, h);
    const b = SCRATCH;
    for (let k = 1; L - k * 0.005 > 0.2; k++) {
      oklchBytes(L - k * 0.005, hue, b);
      const s = score(luminanceOf(b[0], b[1], b[2]));
      if (s >= 3) return hex3(b[0], b[1], b[2]);
      if (s > bestScore) { best = hex3(b[0], b[1], b[2]); bestScore = s; }
    }
  } else {
    const last = listed[listed.length - 1];
    for (let k = 0; k < 11; k++) {
      const x = mix(last, '#ffffff', 0.95 - k * 0.05);
      const s = score(luminance(x));
      if (s >= 3) return x;
      if (s > bestScore) { best = x; bestScore = s; }
    }
  }
  return best;
}

function blackOrWhite(ctx: Context, fill: string): { name: string; hex: string } {
  const black = normalHex(ctx.lib.black);
  const white = normalHex(ctx.lib.white);
  return contrast(black, fill) > contrast(white, fill)
    ? { name: 'var(--mantine-color-black)', hex: black }
    : { name: 'var(--mantine-color-white)', hex: white };
}

const plainPole = (x: string) => (contrast('#000000', x) > contrast('#ffffff', x) ? '#000000' : '#ffffff');

/** Pass 2: solid state fills that stand out from every surface, with their on-fill colours. */
function stateFills(ctx: Context, only?: string[]): void {
  for (const scheme of SCHEMES) {
    const surfaces = surfaceList(ctx.theme, scheme, ctx);
    const token = tokenOf(ctx.theme, scheme);
    const map = resolvedMap(ctx, scheme);
    const muted = resolveValue(map, token('--ks-text-muted'));
    const grounds = surfaces.flatMap((s) => [s, isHex(muted) ? mix(muted, s, 0.15) : s]);
    const lums = [...new Set(grounds.map(luminance))];
    const groundsKey = lums.join(',');
    for (const c of only ?? ctx.palettes) {
      const status = STATUS_OF[c];
      let o: string | undefined;
      if (status && isHex(token(`--ks-${status}`))) o = token(`--ks-${status}`);
      else o = resolved(map, `--mantine-color-${c}-filled`);
      if (!isHex(o)) continue;
      o = normalHex(o);
      let fill: string | undefined;
      if (!status) {
        const fixed = (ctx.theme.theme.other?.stateFills as Partial<Record<Scheme, Record<string, string>>> | undefined)?.[scheme]?.[c];
        if (fixed !== undefined) {
          if (!isHex(fixed)) throw new Error(`${ctx.theme.metadata.id}: other.stateFills.${scheme}.${c} must be a hex colour, not '${fixed}'`);
          fill = normalHex(fixed);
        }
      }
      if (fill === undefined) {
        const palette = status ? '' : String(ctx.lib.colors[c] ?? '');
        const key = `${scheme}|${palette}|${o}|${groundsKey}`;
        fill = ctx.fills.get(key);
        if (fill === undefined) {
          fill = pickFill(ctx, c, o, scheme, !!status, lums);
          ctx.fills.set(key, fill);
        }
      }
      const on = blackOrWhite(ctx, fill);
      const label = contrast(on.hex, fill) >= 4.5 ? on.name : plainPole(fill);
      write(ctx.theme, scheme, { [`--ks-state-fill-${c}`]: fill, [`--ks-state-on-${c}`]: on.name, [`--ks-state-label-${c}`]: label });
    }
  }
}

/**
 * Text on the accent as the library fills it (filled primary buttons, lit pads, filled cells):
 * the theme's black or white when it reads at 4.5:1, else plain black or white.
 */
function accentLabel(ctx: Context): void {
  for (const scheme of SCHEMES) {
    const filled = ctx.lib.colors[ctx.lib.primaryColor]?.[getPrimaryShade(ctx.lib, scheme)];
    if (!isHex(filled)) continue;
    const fill = normalHex(filled);
    const on = blackOrWhite(ctx, fill);
    write(ctx.theme, scheme, { '--ks-primary-on-fill': contrast(on.hex, fill) >= 4.5 ? on.name : plainPole(fill) });
  }
}

interface Button { fill: string; hover: string; label: string }

function buttonColours(base: string, labels: string[]): Button | null {
  for (let k = 0; k < 14; k++) {
    const n = 1 - k * 0.05;
    for (const r of labels) {
      const pole = contrast('#ffffff', r) > contrast('#000000', r) ? '#ffffff' : '#000000';
      const fill = mix(base, pole, n);
      const hover = mix(fill, pole, 0.9);
      if (contrast(fill, r) >= 4.55 && contrast(hover, r) >= 4.55) return { fill, hover, label: r };
    }
  }
  return null;
}

/** Pass 3 on a prepared context. */
function statusTokens(ctx: Context): void {
  stateFills(ctx, ['red', 'orange', 'yellow', 'green']);
  const white = normalHex(ctx.lib.white);
  const black = normalHex(ctx.lib.black);
  for (const scheme of SCHEMES) {
    const token = tokenOf(ctx.theme, scheme);
    const primaryText = token('--ks-text-primary');
    if (!isHex(primaryText)) continue;
    const backgrounds = backgroundList(ctx.theme, scheme, ctx).map(([, hex]) => hex);
    for (const f of ['error', 'warning', 'success'] as Status[]) {
      const hRaw = token(`--ks-${f}`);
      if (!isHex(hRaw)) continue;
      const h = normalHex(hRaw);
      const own = token(`--ks-${f}-text`);
      const k = f === 'warning' ? 0.35 : scheme === 'light' ? 0.6 : 0.35;
      const text = f !== 'success' && isHex(own) ? normalHex(own) : mix(h, normalHex(primaryText), k);
      const grounds = backgrounds.flatMap((b) => [b, mix(h, b, 0.1), mix(h, b, 0.12)]);
      const lums = grounds.map(luminance);
      const m = walkLightnessByLuminance(text, scheme, reachesAll(lums, 4.55, false)) ?? text;
      const repFill = token(`--ks-state-fill-${REPRESENTATIVE[f]}`);
      const y = isHex(repFill) ? normalHex(repFill) : h;
      const button = f === 'error'
        ? buttonColours(mix(h, '#000000', 0.75), [white])
        : buttonColours(y, contrast(black, y) >= contrast(white, y) ? [black, white, '#000000', '#ffffff'] : [white, black, '#ffffff', '#000000']);
      const out: TokenMap = {};
      for (const b of PALETTES_OF[f]) {
        const S = `--mantine-color-${b}`;
        Object.assign(out, {
          [`${S}-text`]: m, [`${S}-light-color`]: m, [`${S}-outline`]: m,
          [`${S}-light`]: rgbaText(h, 0.1), [`${S}-light-hover`]: rgbaText(h, 0.12), [`${S}-outline-hover`]: rgbaText(h, 0.05),
        });
        const fill = token(`--ks-state-fill-${b}`);
        if (isHex(fill)) {
          out[`${S}-filled`] = fill;
          out[`${S}-filled-hover`] = fill;
          out[`--ks-toast-glyph-${b}`] = contrast(white, fill) >= 3 ? white : contrast(black, fill) >= 3 ? black : plainPole(fill);
        }
      }
      if (button) {
        if (f !== 'error') {
          out[`--ks-${f}-fill`] = button.fill;
          out[`--ks-${f}-fill-hover`] = button.hover;
        }
        out[`--ks-${f}-on-fill`] = button.label;
      }
      if (f === 'success') out['--ks-success-text'] = m;
      if (f === 'error') {
        out['--mantine-color-error'] = m;
        if (button) {
          out['--ks-danger-fill'] = button.fill;
          out['--ks-red-filled'] = button.fill;
          out['--ks-red-filled-hover'] = button.hover;
        }
      }
      write(ctx.theme, scheme, out);
    }
  }
}

/** Readable status colours for one theme (used again on colour-blind copies). */
export function deriveStatusTokens(theme: Theme): Theme {
  statusTokens(context(theme));
  return theme;
}

/** Every derivation over the whole list, in place: text, fills, status tokens and bindings. */
export function prepareThemes(themes: Theme[]): Theme[] {
  const contexts = themes.map(context);
  contexts.forEach(readableLightText);
  contexts.forEach((ctx) => stateFills(ctx));
  contexts.forEach(accentLabel);
  for (const ctx of contexts) {
    statusTokens(ctx);
    installBindings(ctx.theme);
  }
  themes.forEach(installPillRadius);
  return themes;
}
