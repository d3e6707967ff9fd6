// A knob over 0..1; typed text is accepted only through parseText.
import { Knob, type KnobProps } from './Knob';

export interface UnitKnobProps extends Omit<KnobProps, 'min' | 'max' | 'step' | 'centre' | 'format' | 'parse' | 'editText'> {
  valueText?: string;
  parseText?: (text: string) => number | null;
}

export function UnitKnob({ value, valueText, parseText, ...rest }: UnitKnobProps) {
  const v = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  return (
    <Knob
      {...rest}
      value={v}
      min={0}
      max={1}
      step={0.001}
      centre={0.5}
      format={(x) => valueText ?? x.toFixed(2)}
      // The editor opens on the text the knob shows, in its unit, since that is what it takes.
      editText={valueText === undefined ? undefined : () => valueText}
      parse={(text) => {
        const n = parseText ? parseText(text) : null;
        return n === null || !Number.isFinite(n) ? null : Math.min(1, Math.max(0, n));
      }}
    />
  );
}
