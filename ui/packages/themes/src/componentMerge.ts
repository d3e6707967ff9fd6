// Merging per-component settings of the component library, layer over layer: default
// props merged (functions called), class names joined, styles and vars merged slot by slot.
type Dict = Record<string, unknown>;
type Fn = (...args: unknown[]) => unknown;

export interface ComponentSettings {
  defaultProps?: unknown;
  classNames?: unknown;
  styles?: unknown;
  vars?: unknown;
  [key: string]: unknown;
}

const isFn = (v: unknown): v is Fn => typeof v === 'function';

function mergeDefaultProps(a: unknown, b: unknown): unknown {
  if (a === undefined) return b;
  if (b === undefined) return a;
  if (isFn(a) || isFn(b)) {
    return (...args: unknown[]) => ({ ...((isFn(a) ? a(...args) : a) as Dict), ...((isFn(b) ? b(...args) : b) as Dict) });
  }
  return { ...(a as Dict), ...(b as Dict) };
}

function joinClassNames(a: unknown, b: unknown): unknown {
  if (a === undefined) return b;
  if (b === undefined) return a;
  const join = (x: unknown, y: unknown): unknown => {
    if (typeof x === 'string' || typeof y === 'string') return [x, y].filter(Boolean).join(' ');
    const out: Dict = { ...(x as Dict) };
    for (const [k, v] of Object.entries((y ?? {}) as Dict)) out[k] = out[k] ? `${out[k]} ${v}` : v;
    return out;
  };
  if (isFn(a) || isFn(b)) return (...args: unknown[]) => join(isFn(a) ? a(...args) : a, isFn(b) ? b(...args) : b);
  return join(a, b);
}

/** Styles and vars: slot by slot, the later layer's properties winning. */
function mergeSlots(a: unknown, b: unknown): unknown {
  if (a === undefined) return b;
  if (b === undefined) return a;
  const merge = (x: unknown, y: unknown): Dict => {
    const out: Dict = { ...((x ?? {}) as Dict) };
    for (const [slot, v] of Object.entries((y ?? {}) as Dict)) out[slot] = { ...((out[slot] ?? {}) as Dict), ...((v ?? {}) as Dict) };
    return out;
  };
  if (isFn(a) || isFn(b)) return (...args: unknown[]) => merge(isFn(a) ? a(...args) : a, isFn(b) ? b(...args) : b);
  return merge(a, b);
}

export function mergeComponent(a: ComponentSettings | undefined, b: ComponentSettings | undefined): ComponentSettings {
  if (!a) return { ...(b ?? {}) };
  if (!b) return { ...a };
  const out: ComponentSettings = { ...a, ...b };
  for (const [key, fn] of [['defaultProps', mergeDefaultProps], ['classNames', joinClassNames], ['styles', mergeSlots], ['vars', mergeSlots]] as const) {
    const v = fn(a[key], b[key]);
    if (v === undefined) delete out[key];
    else out[key] = v;
  }
  return out;
}

/** Lays `b`'s component settings over `a`'s, component by component. */
export function mergeComponents(a: Record<string, ComponentSettings> | undefined, b: Record<string, ComponentSettings> | undefined): Record<string, ComponentSettings> {
  const out: Record<string, ComponentSettings> = { ...(a ?? {}) };
  for (const [name, settings] of Object.entries(b ?? {})) out[name] = mergeComponent(out[name], settings);
  return out;
}
