// A segmented control of glyphs with short texts; the full label is read out instead.
import {
  Box, SegmentedControl, useMantineTheme, useProps, useStyles, type MantineSize, type SegmentedControlFactory, type SegmentedControlProps,
} from '@mantine/core';
import { useId, type ReactNode } from 'react';
import { useCoarsePointer } from './inputHelpers';
import './controls.css';

export interface IconOption {
  value: string;
  label: string;
  short?: string;
  glyph?: ReactNode;
}

export interface IconSegmentedProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  options: IconOption[];
  orientation?: 'vertical' | 'horizontal';
  disabled?: boolean;
  hideCaption?: boolean;
  className?: string;
}

/**
 * Mantine's segmented control drawn without its sliding indicator: the chosen option carries
 * the same fill through the control's own styles. The indicator measures its target after
 * mounting and renders the control three times over, which cost the Studio's first screen a
 * forced layout per control; these controls sit in the sound editor that screen shows.
 */
function StillSegmented({ label, value, onChange, data, size, orientation, disabled }: {
  label: string; value: string; onChange: (value: string) => void; data: Array<{ value: string; label: ReactNode }>;
  size: MantineSize; orientation: 'vertical' | 'horizontal'; disabled?: boolean;
}) {
  const props = useProps('SegmentedControl', { withItemsBorders: true }, { data, value, size, orientation, disabled } as SegmentedControlProps);
  const getStyles = useStyles<SegmentedControlFactory>({
    name: 'SegmentedControl', props, classes: SegmentedControl.classes, varsResolver: SegmentedControl.varsResolver,
  });
  const theme = useMantineTheme();
  const name = useId();
  return (
    <Box {...getStyles('root')} size={size} mod={{ orientation, 'with-items-borders': props.withItemsBorders }}
      role="radiogroup" aria-label={label} data-disabled={disabled || undefined}>
      {data.map((item) => {
        const chosen = value === item.value;
        const id = `${name}-${item.value}`;
        return (
          <Box key={item.value} {...getStyles('control')} mod={{ active: chosen, orientation }}>
            <input {...getStyles('input')} type="radio" name={name} value={item.value} id={id} checked={chosen}
              disabled={disabled} onChange={() => onChange(item.value)} data-focus-ring={theme.focusRing} />
            <Box component="label" {...getStyles('label')} mod={{ active: chosen && !disabled, disabled }} htmlFor={id}>
              <span {...getStyles('innerLabel')}>{item.label}</span>
            </Box>
          </Box>
        );
      })}
    </Box>
  );
}

export function IconSegmented({ label, value, onChange, options, orientation = 'vertical', disabled, hideCaption, className }: IconSegmentedProps) {
  const coarse = useCoarsePointer();
  return (
    <div className={['fnw-IconSegmented', className].filter(Boolean).join(' ')}>
      <StillSegmented
        label={label}
        size={coarse ? 'sm' : 'xs'}
        orientation={orientation}
        disabled={disabled}
        value={value}
        onChange={onChange}
        data={options.map((o) => ({
          value: o.value,
          label: (
            <span className="fnw-IconSegmented-option">
              <span aria-hidden="true">
                {o.glyph}
                {o.short ? <span className="fnw-IconSegmented-short">{o.short}</span> : null}
              </span>
              <span className="fnw-visually-hidden">{o.label}</span>
            </span>
          ),
        }))}
      />
      {hideCaption ? null : <div className="fnw-IconSegmented-caption">{label}</div>}
    </div>
  );
}
