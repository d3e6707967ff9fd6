// Component bindings every theme carries: the kit and all screens render through them,
// so the derived tokens reach the library's controls without a screen knowing the theme.
import { defaultVariantColorsResolver, getPrimaryShade, type MantineTheme, type VariantColorsResolver } from '@mantine/core';
import { contrast, isHex, normalHex } from './colour';
import { mergeComponents, type ComponentSettings } from './componentMerge';
import type { Theme } from './types';

const STATUS: Record<string, 'error' | 'warning' | 'success'> = { red: 'error', orange: 'warning', yellow: 'warning', green: 'success' };

type Props = Record<string, unknown>;

/** The status of a plain palette colour name ("red", not "red.7"). */
function statusOf(color: unknown): 'error' | 'warning' | 'success' | undefined {
  return typeof color === 'string' && !color.includes('.') ? STATUS[color] : undefined;
}

const colourOf = (theme: MantineTheme, props: Props) => (typeof props.color === 'string' ? props.color : theme.primaryColor);

/** Black or white, whichever of the theme's contrasts more with c's filled colour. */
function blackOrWhiteOn(theme: MantineTheme, c: string): string {
  const [name, shade] = c.split('.');
  const palette = theme.colors[name] as readonly string[] | undefined;
  const filled = palette?.[shade !== undefined ? Number(shade) : getPrimaryShade(theme, 'light')] ?? c;
  if (!isHex(filled) || !isHex(theme.black) || !isHex(theme.white)) return 'var(--mantine-color-white)';
  return contrast(normalHex(theme.black), normalHex(filled)) > contrast(normalHex(theme.white), normalHex(filled))
    ? 'var(--mantine-color-black)' : 'var(--mantine-color-white)';
}

/** Whether c names the theme's primary colour (plainly or by one of its shades). */
const isPrimary = (theme: MantineTheme, c: string | undefined) => c === undefined || c.split('.')[0] === theme.primaryColor;

/** The text some themes put on filled primary controls (dark text on a bright accent). */
function filledPrimaryText(theme: MantineTheme): string | undefined {
  const v = (theme.other as { filledPrimaryText?: unknown } | undefined)?.filledPrimaryText;
  return typeof v === 'string' ? v : undefined;
}

/** The label colour of a control of colour c, on a fill or elsewhere. */
export function labelColour(theme: MantineTheme, c: string, onFill: boolean): string {
  const primaryText = onFill && isPrimary(theme, c) ? filledPrimaryText(theme) : undefined;
  if (primaryText) return primaryText;
  const status = statusOf(c);
  if (status) return onFill ? `var(--ks-${status}-on-fill, var(--mantine-color-white))` : `var(--ks-state-label-${c}, var(--mantine-color-white))`;
  return blackOrWhiteOn(theme, c);
}

const stateLabel = (theme: MantineTheme, c: string) =>
  (c.includes('.') ? blackOrWhiteOn(theme, c) : `var(--ks-state-label-${c}, ${blackOrWhiteOn(theme, c)})`);

function variantResolver(filledRed: boolean): VariantColorsResolver {
  return (input) => {
    const base = defaultVariantColorsResolver(input);
    if (input.variant !== 'filled') return base;
    const primaryText = isPrimary(input.theme, input.color) ? filledPrimaryText(input.theme) : undefined;
    if (primaryText) return { ...base, color: primaryText };
    // The plain accent carries the label derived for it, where the library's white may not read.
    if (input.color === undefined || input.color === input.theme.primaryColor) return { ...base, color: `var(--ks-primary-on-fill, ${base.color})` };
    if (typeof input.color !== 'string') return base;
    const status = statusOf(input.color);
    if (status === 'error') {
      return { ...base, background: 'var(--ks-red-filled, var(--mantine-color-red-filled))', hover: 'var(--ks-red-filled-hover, var(--mantine-color-red-filled-hover))', color: `var(--ks-error-on-fill, ${base.color})` };
    }
    if (status) {
      const c = input.color;
      return { ...base, background: `var(--ks-${status}-fill, var(--mantine-color-${c}-filled))`, hover: `var(--ks-${status}-fill-hover, var(--mantine-color-${c}-filled-hover))`, color: `var(--ks-${status}-on-fill, ${base.color})` };
    }
    if (filledRed && input.color.split('.')[0] === 'red') return { ...base, background: 'var(--ks-red-filled)', hover: 'var(--ks-red-filled-hover)' };
    return base;
  };
}

const isFilled = (props: Props, fallback = 'filled') => (props.variant ?? fallback) === 'filled';

/** The slider's room below for mark labels, so labelled marks never overlap what follows. */
export const SLIDER_LABEL_ROOM = 'max(0px, calc(1.5 * var(--slider-size) + var(--mantine-spacing-xs) / 2 + var(--mantine-font-size-sm) * var(--mantine-line-height) - max(2 * var(--slider-size), var(--fnw-slider-min-h, 0px))))';

export const sliderSettings: ComponentSettings = {
  styles: (_theme: MantineTheme, props: Props) => {
    const marks = props.marks as Array<{ label?: unknown }> | undefined;
    const labelled = Array.isArray(marks) && marks.some((m) => m.label !== undefined && m.label !== null && m.label !== '');
    return { markLabel: { color: 'var(--ks-text-muted)' }, ...(labelled ? { root: { marginBottom: SLIDER_LABEL_ROOM } } : {}) };
  },
};

function bindingComponents(theme: Theme): Record<string, ComponentSettings> {
  const components: Record<string, ComponentSettings> = {
    Text: {
      vars: (_t: MantineTheme, props: Props) => (statusOf(props.c) ? { root: { '--text-color': `var(--mantine-color-${props.c as string}-text)` } } : { root: {} }),
    },
    Badge: {
      vars: (t: MantineTheme, props: Props) => (isFilled(props) && !props.gradient ? { root: { '--badge-color': labelColour(t, colourOf(t, props), true) } } : { root: {} }),
    },
    Chip: {
      vars: (t: MantineTheme, props: Props) => (isFilled(props) ? { root: { '--chip-color': labelColour(t, colourOf(t, props), true) } } : { root: {} }),
    },
    ActionIcon: {
      vars: (t: MantineTheme, props: Props) => ({
        root: {
          ...(isFilled(props) ? { '--ai-color': labelColour(t, colourOf(t, props), true) } : {}),
          ...(typeof props.size === 'number' ? { '--ai-size': `${props.size}px` } : {}),
        },
      }),
    },
    Tabs: {
      vars: (t: MantineTheme, props: Props) => ({ root: { '--tabs-text-color': stateLabel(t, colourOf(t, props)) } }),
    },
    Checkbox: {
      vars: (t: MantineTheme, props: Props) => (props.iconColor || props.variant === 'outline' ? { root: {} } : { root: { '--checkbox-icon-color': stateLabel(t, colourOf(t, props)) } }),
    },
    Radio: {
      vars: (t: MantineTheme, props: Props) => (props.iconColor || props.variant === 'outline' ? { root: {} } : { root: { '--radio-icon-color': stateLabel(t, colourOf(t, props)) } }),
    },
    Switch: {
      vars: (t: MantineTheme, props: Props) => {
        const c = colourOf(t, props);
        if (c.includes('.') || !(c in t.colors)) return { root: {} };
        return { root: { '--switch-color': `var(--ks-state-fill-${c}, var(--mantine-color-${c}-filled))`, '--ks-switch-thumb-on': `var(--ks-state-on-${c}, ${blackOrWhiteOn(t, c)})` } };
      },
    },
    Alert: {
      vars: (_t: MantineTheme, props: Props) => ((props.variant ?? 'light') === 'light' && props.color === 'yellow'
        ? { root: { '--alert-bg': 'var(--ks-warning-tint, var(--mantine-color-yellow-light))', '--alert-bd': '1px solid var(--ks-warning-edge, transparent)' } }
        : { root: {} }),
    },
    Notification: {
      defaultProps: { closeButtonProps: { 'aria-label': 'Close Notification' } },
      styles: (_t: MantineTheme, props: Props) => ({
        root: props.withBorder ? {} : { border: '1px solid var(--ks-toast-edge, transparent)' },
        title: { color: 'var(--ks-text-primary)' },
        description: { color: 'var(--ks-text-secondary)' },
        icon: typeof props.color === 'string' && statusOf(props.color) ? { color: `var(--ks-toast-glyph-${props.color})` } : {},
      }),
    },
    Slider: sliderSettings,
  };
  if (theme.metadata.id === 'phosphor') {
    // Phosphor draws every button's edge in the colour the button stands for.
    components.Button = {
      vars: (t: MantineTheme, props: Props) => {
        const c = colourOf(t, props);
        const status = statusOf(c);
        let edge = 'var(--mantine-primary-color-filled)';
        if (props.disabled || props['data-disabled']) edge = 'var(--ks-disabled-button-edge)';
        else if (status && isFilled(props)) edge = status === 'error' ? 'var(--ks-red-filled, var(--mantine-color-red-filled))' : `var(--ks-${status}-fill, var(--mantine-color-${c}-filled))`;
        else if (status) edge = `var(--mantine-color-${c}-outline)`;
        return { root: { '--button-bd': `1px solid ${edge}` } };
      },
    };
  }
  return components;
}

/** Installs the variant resolver and the component bindings into a theme record. */
export function installBindings(theme: Theme): void {
  theme.theme.variantColorResolver = variantResolver(!!theme.theme.other?.filledRed);
  theme.theme.components = mergeComponents(bindingComponents(theme), theme.theme.components as Record<string, ComponentSettings> | undefined) as never;
}

const PILL = ['Button', 'ActionIcon', 'CloseButton', 'Chip', 'SegmentedControl', 'Badge'];

/** Pill-shaped controls default to the theme's pill radius. */
export function installPillRadius(theme: Theme): void {
  const pill = Object.fromEntries(PILL.map((n) => [n, { defaultProps: { radius: 'var(--ks-radius-pill)' } }]));
  theme.theme.components = mergeComponents(pill, theme.theme.components as Record<string, ComponentSettings> | undefined) as never;
}
