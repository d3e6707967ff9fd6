// The stereo input chooser: on the page, and in the restore check's dialog ("Choose that input").
import { Select } from '@mantine/core';
import { inputOptions } from '@kestrine/capture';
import type { StereoInputs } from './useStereoInputs';
import { pageTexts as P } from './texts';

export function InputPicker({ inputs, testId, disabled, inDialog = false }: {
  inputs: StereoInputs; testId: string; disabled: boolean; inDialog?: boolean;
}) {
  return (
    <Select
      label={P.inputLabel}
      placeholder={P.inputPlaceholder}
      data={inputOptions(inputs.inputs ?? [])}
      value={inputs.deviceId === '' ? '' : inputs.chosen}
      onChange={(v) => inputs.choose(v ?? '')}
      disabled={disabled}
      allowDeselect={false}
      style={{ flex: 1 }}
      data-testid={testId}
      // Inside the capture dialog the list opens in the dialog, not behind it.
      comboboxProps={inDialog ? { withinPortal: false } : undefined}
    />
  );
}
