// A rotary knob over a numeric range: drag, wheel, keys, double tap, long-press menu.
import { forwardRef, memo, useCallback, useLayoutEffect, useRef, type Ref } from 'react';
import { useValueDrag } from './valueDrag';
import { knobDial, knobDiameter, knobMarks, knobNeedle, type KnobSize } from './knobGeometry';
import { useCoarsePointer } from './inputHelpers';
import { ValueControl } from './ValueControl';
import './controls.css';

export interface KnobProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  defaultValue?: number;
  bipolar?: boolean;
  centre?: number;
  size?: KnobSize;
  disabled?: boolean;
  onChange?: (value: number) => void;
  onChangeEnd?: (value: number) => void;
  format?: (value: number) => string;
  parse?: (text: string) => number | null;
  /** The value editor's starting text (the plain value when absent). */
  editText?: (value: number) => string;
  className?: string;
  scrollSafe?: boolean;
  'aria-label'?: string;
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
  const needle = knobNeedle(d, shared.props.value, range);
  useLayoutEffect(() => shared.draw());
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

const setAttr = (el: Element | null | undefined, name: string, v: string | null) => {
  if (!el || el.getAttribute(name) === v) return;
  if (v === null) el.removeAttribute(name);
  else el.setAttribute(name, v);
};

/**
 * What a knob shares between its owner-facing shell and its body: the latest props and the
 * root element. A new value from the owner is drawn in place (the slider's value, the arc,
 * the pointer and the readout) instead of rendering the knob again: a drag hands the owner
 * a value on each move, and rendering the whole knob for each was most of a drag's cost.
 */
class KnobShared {
  root: HTMLDivElement | null = null;
  constructor(public props: KnobProps) {}

  /** Brings the value's marks in the page to the latest value; writes only what differs. */
  draw() {
    const hit = this.root?.firstElementChild;
    if (!hit) return;
    const p = this.props;
    const text = (p.format ?? String)(p.value);
    setAttr(hit, 'aria-valuenow', String(p.value));
    setAttr(hit, 'aria-valuetext', text);
    const svg = hit.querySelector('svg');
    if (svg) {
      const needle = knobNeedle(Number(svg.getAttribute('width')), p.value, rangeOf(p));
      setAttr(svg.querySelector('.fnw-Knob-arc'), 'd', needle.arc);
      setAttr(svg.querySelector('.fnw-Knob-pointer'), 'transform', needle.turn);
    }
    const readout = this.root?.lastElementChild;
    if (!(readout instanceof HTMLButtonElement) || readout.textContent === text) return;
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
  const value = shared.props.value;
  const vd = useValueDrag({
    ...props,
    step,
    bipolar,
    centre,
    touch: 'direct',
    get value() {
      return shared.props.value;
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
  useLayoutEffect(() => shared.draw());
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
