// A rotary knob over a numeric range: drag, wheel, keys, double tap, long-press menu.
import { forwardRef, memo, useCallback, useLayoutEffect, useRef, type Ref } from 'react';
import { useValueDrag } from './valueDrag';
import { KnobNeedles, knobDial, knobDiameter, knobMarks, knobNeedle, type KnobSize } from './knobGeometry';
import { useCoarsePointer } from './inputHelpers';
import { ValueControl, type ValueProps } from './ValueControl';
import './controls.css';

export interface KnobProps extends ValueProps {
  bipolar?: boolean;
  centre?: number;
  size?: KnobSize;
  /**
   * The owner's value now, for an owner that takes a drag's values without rendering for
   * each: the knob reads it back after every change and draws it, and `value` then only
   * needs to be right when the owner does render.
   */
  read?: () => number;
  /** The value editor's starting text (the plain value when absent). */
  editText?: (value: number) => string;
}

type Line = { x1: string; y1: string; x2: string; y2: string };

const line = (l: Line, cls: string, transform?: string) => <line className={cls} x1={l.x1} y1={l.y1} x2={l.x2} y2={l.y2} transform={transform} />;

type Range = { min: number; max: number; bipolar: boolean; centre: number; defaultValue?: number };

// The face renders again only for a new size or range; the value's marks are drawn in place.
const KnobFace = memo(function KnobFace({ size, shared, ...range }: Range & { size: KnobSize; shared: KnobShared }) {
  const coarse = useCoarsePointer();
  const d = knobDiameter(size, coarse);
  const dial = knobDial(d);
  const marks = knobMarks(d, range);
  const needle = knobNeedle(d, shared.value(), range);
  useLayoutEffect(() => shared.redraw());
  return (
    <svg width={d} height={d} viewBox={`0 0 ${d} ${d}`} aria-hidden="true">
      <circle className="fnw-Knob-body" cx={dial.r} cy={dial.r} r={dial.bodyRadius} />
      <path className="fnw-Knob-track" d={dial.track} />
      {dial.ticks.map((t, i) => (
        <line key={i} className="fnw-Knob-tick" x1={t.x1} y1={t.y1} x2={t.x2} y2={t.y2} />
      ))}
      {/* Kept when empty, so that a drag can draw the arc in place. */}
      <path className="fnw-Knob-arc" d={needle.arc ?? undefined} />
      {marks.centreTick ? line(marks.centreTick, 'fnw-Knob-mark') : null}
      {marks.defaultTick ? line(marks.defaultTick, 'fnw-Knob-mark') : null}
      {line(dial.pointer, 'fnw-Knob-pointer', needle.turn)}
    </svg>
  );
});

type Marks = { hit: Element; arc: Element | null; pointer: Element | null; diameter: number; readout: HTMLButtonElement | null };
type Held = { now: string | null; text: string | null; arc: string | null; turn: string | null };
type Shown = Held & { value: number; text: string };

/** Sets an attribute unless it already holds `v` (null removes it). */
const put = (el: Element | null, name: string, v: string | null, held: string | null) => {
  if (!el || held === v) return;
  if (v === null) el.removeAttribute(name);
  else el.setAttribute(name, v);
};

/** What the page holds before the first draw after a render. */
const read = (m: Marks): Held => ({
  now: m.hit.getAttribute('aria-valuenow'),
  text: m.hit.getAttribute('aria-valuetext'),
  arc: m.arc?.getAttribute('d') ?? null,
  turn: m.pointer?.getAttribute('transform') ?? null,
});

/**
 * What a knob shares between its owner-facing shell and its body: the latest props and the
 * root element. A new value from the owner is drawn in place (the slider's value, the arc,
 * the pointer and the readout) instead of rendering the knob again: a drag hands the owner
 * a value on each move, and rendering the whole knob for each was most of a drag's cost.
 */
class KnobShared {
  root: HTMLDivElement | null = null;
  /** The elements drawn into and what was drawn; null after a render, which may replace both. */
  private marks: Marks | null = null;
  private shown: Shown | null = null;
  private needles: KnobNeedles | null = null;
  constructor(public props: KnobProps) {}

  /** The owner's value: read back from the owner when it can be, else its last render's. */
  value(): number {
    return this.props.read?.() ?? this.props.value;
  }

  /** Draws the owner's value after a change it heard without rendering. */
  drawOwner = () => this.draw();

  /** After a render of the knob's body: finds its elements again and draws the owner's value. */
  redraw() {
    this.marks = null;
    this.shown = null;
    this.draw();
  }

  private find(): Marks | null {
    const hit = this.root?.firstElementChild;
    if (!hit) return null;
    const svg = hit.querySelector('svg');
    const readout = this.root!.lastElementChild;
    return {
      hit,
      arc: svg?.querySelector('.fnw-Knob-arc') ?? null,
      pointer: svg?.querySelector('.fnw-Knob-pointer') ?? null,
      diameter: Number(svg?.getAttribute('width')),
      readout: readout instanceof HTMLButtonElement ? readout : null,
    };
  }

  private needleAt(diameter: number, value: number) {
    const p = this.props;
    if (!this.needles?.fits(diameter, p)) this.needles = new KnobNeedles(diameter, rangeOf(p));
    return this.needles.at(value);
  }

  /** Brings the value's marks in the page to `value`; writes only what differs. */
  draw(value = this.value()) {
    const m = (this.marks ??= this.find());
    if (!m) return;
    const p = this.props;
    const text = (p.format ?? String)(value);
    // Between renders the page holds what was drawn last; after one, it is read.
    const was = this.shown;
    if (was && was.value === value && was.text === text) return;
    const held = was ?? read(m);
    const needle = m.arc || m.pointer ? this.needleAt(m.diameter, value) : null;
    const now: Shown = { value, now: String(value), text, arc: needle?.arc ?? null, turn: needle?.turn ?? null };
    put(m.hit, 'aria-valuenow', now.now, held.now);
    put(m.hit, 'aria-valuetext', text, held.text);
    if (needle) {
      put(m.arc, 'd', now.arc, held.arc);
      put(m.pointer, 'transform', now.turn, held.turn);
    }
    this.shown = now;
    const readout = m.readout;
    if (!readout || (was ? was.text : readout.textContent) === text) return;
    const node = readout.firstChild;
    if (node instanceof Text && node === readout.lastChild) node.data = text;
    else readout.textContent = text;
  }
}

const rangeOf = (p: KnobProps): Range => ({ min: p.min, max: p.max, bipolar: p.bipolar ?? false, centre: p.centre ?? 0, defaultValue: p.defaultValue });

type BodyProps = KnobProps & { shared: KnobShared; forwardedRef: Ref<HTMLDivElement> };

// A new value or new callbacks alone do not render the body again: the body reads both
// through the shared props, and the shell draws the value in place.
const sameButValue = (a: BodyProps, b: BodyProps) => {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof BodyProps)[]);
  for (const k of keys) {
    if (k === 'value' || (typeof a[k] === 'function' && typeof b[k] === 'function')) continue;
    if (a[k] !== b[k]) return false;
  }
  return true;
};

const KnobBody = memo(function KnobBody({ shared, forwardedRef, ...props }: BodyProps) {
  const { label, min, max, step = 1, defaultValue, bipolar = false, centre = 0, size = 'md', disabled = false, className } = props;
  // The value and the callbacks are read through the shared props: a body left alone
  // while they changed holds old ones.
  const value = shared.value();
  const vd = useValueDrag({
    ...props,
    step,
    bipolar,
    centre,
    touch: 'direct',
    get value() {
      return shared.value();
    },
    get draw() {
      return shared.props.read ? shared.drawOwner : undefined;
    },
    get onChange() {
      return shared.props.onChange;
    },
    get onChangeEnd() {
      return shared.props.onChangeEnd;
    },
    get parse() {
      return shared.props.parse;
    },
    get editText() {
      return shared.props.editText;
    },
  });
  const rootRef = useCallback(
    (el: HTMLDivElement | null) => {
      shared.root = el;
      if (typeof forwardedRef === 'function') forwardedRef(el);
      else if (forwardedRef) forwardedRef.current = el;
    },
    [shared, forwardedRef],
  );
  useLayoutEffect(() => shared.redraw());
  const text = (shared.props.format ?? String)(value);
  return (
    <ValueControl
      kind="Knob"
      rootRef={rootRef}
      drag={vd}
      label={label}
      ariaLabel={props['aria-label']}
      min={min}
      max={max}
      value={value}
      text={text}
      size={size}
      disabled={disabled}
      className={className}
    >
      <KnobFace size={size} shared={shared} min={min} max={max} bipolar={bipolar} centre={centre} defaultValue={defaultValue} />
    </ValueControl>
  );
}, sameButValue);

export const Knob = forwardRef(function Knob(props: KnobProps, ref: Ref<HTMLDivElement>) {
  const shared = useRef<KnobShared | null>(null);
  shared.current ??= new KnobShared(props);
  shared.current.props = props;
  const s = shared.current;
  useLayoutEffect(() => s.draw());
  return <KnobBody {...props} shared={s} forwardedRef={ref} />;
});
