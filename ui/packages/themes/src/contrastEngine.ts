// Derives every colour that must stay readable from a theme's few base colours, so no
// theme author checks contrast by hand and colour-blind palettes can swap status colours.
// Runs once over the theme list before the first render, mutating the records in place.
import { DEFAULT_THEME, defaultCssVariablesResolver, mergeMantineTheme, type MantineTheme } from '@mantine/core';
import { contrast, hueDistance, isHex, luminance, mix, normalHex, rgbaText, tintOver, toOklch, fromOklch, walkLightness } from './colour';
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
}

function context(theme: Theme): Context {
  const lib = libraryTheme(theme);
  const libVars = defaultCssVariablesResolver(lib) as Context['libVars'];
  const palettes = [...new Set([...Object.keys(DEFAULT_THEME.colors), ...Object.keys(theme.theme.colors ?? {})])];
  return { theme, lib, libVars, palettes };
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

/** Background colours the theme's own component styles give the library's surfaces. */
function componentSurfaces(ctx: Context, scheme: Scheme): { dropdown: boolean; list: Array<[string, string]> } {
  const token = tokenOf(ctx.theme, scheme);
  const body = token('--mantine-color-body') ?? libraryBody(ctx, scheme);
  const lookup = (name: string) => (name === '--mantine-color-body' ? body : token(name));
  const list: Array<[string, string]> = [];
  let dropdown = false;
  const components = (ctx.theme.theme.components ?? {}) as Record<string, { styles?: unknown }>;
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
    if (typeof raw !== 'string') continue;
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

/** The lowest contrast of x against grounds given by their luminances. */
function lowestContrast(x: string, groundLums: number[]): number {
  const lx = luminance(x);
  let low = Infinity;
  for (const lg of groundLums) {
    const r = (Math.max(lx, lg) + 0.05) / (Math.min(lx, lg) + 0.05);
    if (r < low) low = r;
  }
  return low;
}

/** Whether x reaches `min` against every ground, each ratio cut to two decimals first when asked. */
function reaches(x: string, groundLums: number[], min: number, truncate: boolean): boolean {
  const lx = luminance(x);
  for (const lg of groundLums) {
    const r = (Math.max(lx, lg) + 0.05) / (Math.min(lx, lg) + 0.05);
    if ((truncate ? trunc2(r) : r) < min) return false;
  }
  return true;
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
    for (const c of ctx.palettes) {
      const textName = c === 'red' ? '--mantine-color-red-text' : `--mantine-color-${c}-light-color`;
      const t = resolved(map, textName);
      if (!isHex(t)) continue;
      const light = resolved(map, `--mantine-color-${c}-light`);
      const hover = resolved(map, `--mantine-color-${c}-light-hover`);
      const grounds: string[] = [];
      for (const b of backgrounds) {
        grounds.push(b);
        for (const tint of [light, hover]) {
          const g = tintOver(tint, b);
          if (g) grounds.push(g);
        }
      }
      const lums = grounds.map(luminance);
      const found = walkLightness(normalHex(t), scheme, (x) => reaches(x, lums, 4.55, true));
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

/**
 * Fill candidates in order, made lazily: the base, the palette's following shades (light:
 * only those near the base's hue), then darker OKLCh steps (light) or mixes toward white (dark).
 */
function* fillCandidates(ctx: Context, c: string, o: string, scheme: Scheme, status: boolean): Generator<string> {
  let candidates = [o];
  const palette = status ? undefined : (ctx.lib.colors[c] as readonly string[] | undefined);
  const i = palette ? palette.findIndex((p) => isHex(p) && normalHex(p) === o) : -1;
  if (palette && i >= 0) {
    if (scheme === 'light') for (let k = i + 1; k <= 9; k++) candidates.push(normalHex(palette[k]));
    else for (let k = i - 1; k >= 0; k--) candidates.push(normalHex(palette[k]));
  }
  if (scheme === 'light') {
    yield* candidates.filter((x) => hueDistance(x, o) <= 8);
    const { L, C, h } = toOklch(o);
    for (let k = 1; L - k * 0.005 > 0.2; k++) yield fromOklch(L - k * 0.005, C, h);
  } else {
    yield* candidates;
    const last = candidates[candidates.length - 1];
    for (let k = 0; k < 11; k++) yield mix(last, '#ffffff', 0.95 - k * 0.05);
  }
}

/** The fill among the candidates: the first that scores 3, else the best (earliest on ties). */
function pickFill(candidates: Iterable<string>, score: (c: string) => number): string {
  let best = '';
  let bestScore = -1;
  for (const c of candidates) {
    const s = score(c);
    if (s >= 3) return c;
    if (s > bestScore) { best = c; bestScore = s; }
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
    const lums = grounds.map(luminance);
    const score = (c: string) => lowestContrast(c, lums);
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
      fill ??= pickFill(fillCandidates(ctx, c, o, scheme, !!status), score);
      const on = blackOrWhite(ctx, fill);
      const label = contrast(on.hex, fill) >= 4.5 ? on.name : plainPole(fill);
      write(ctx.theme, scheme, { [`--ks-state-fill-${c}`]: fill, [`--ks-state-on-${c}`]: on.name, [`--ks-state-label-${c}`]: label });
    }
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
      const m = walkLightness(text, scheme, (x) => reaches(x, lums, 4.55, false)) ?? text;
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
  for (const ctx of contexts) {
    statusTokens(ctx);
    installBindings(ctx.theme);
  }
  themes.forEach(installPillRadius);
  return themes;
}
