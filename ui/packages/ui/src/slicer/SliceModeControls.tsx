// How the automatic markers are placed: the slice mode and the settings of the chosen one
// (sensitivity for transients, a count for equal slices, tempo and division for the grid).
import { Button, Group, NumberInput, SegmentedControl, Select, Slider, Stack, Switch, Text } from '@mantine/core';
import type { SliceModel, SliceMode, SliceSettings } from './sliceModel';

const DIVISIONS = [{ value: '4', label: '1/4' }, { value: '8', label: '1/8' }, { value: '16', label: '1/16' }];

export function SliceModeControls({ model, bump }: { model: SliceModel; bump: () => void }) {
  const settings = model.settings;
  const set = (patch: Partial<SliceSettings>) => {
    model.setSettings(patch);
    bump();
  };
  return (
    <Group gap="md" align="flex-end" wrap="wrap">
      <Stack gap={4}>
        <Text size="sm" id="fnw-slice-mode">Slice Mode</Text>
        <SegmentedControl
          aria-labelledby="fnw-slice-mode"
          value={settings.mode}
          onChange={(mode) => set({ mode: mode as SliceMode })}
          data={[{ value: 'transients', label: 'Transients' }, { value: 'equal', label: 'Equal' }, { value: 'grid', label: 'Grid' }]}
        />
      </Stack>
      {settings.mode === 'transients' && (
        <Stack gap={4} miw={220}>
          <Text size="sm">Sensitivity {Math.round(settings.sensitivity * 100)}%</Text>
          <Group gap="xs" wrap="nowrap">
            <Text size="xs">Fewer</Text>
            <Slider
              style={{ flex: 1 }} min={0} max={1} step={0.01} value={settings.sensitivity} label={null}
              thumbLabel="Sensitivity" onChange={(s) => set({ sensitivity: s })}
            />
            <Text size="xs">More</Text>
          </Group>
        </Stack>
      )}
      {settings.mode === 'equal' && (
        <Group gap="xs" align="flex-end">
          <Button variant="default" onClick={() => set({ equalCount: settings.equalCount - 1 })}>Fewer Slices</Button>
          <NumberInput
            label="Slices" w={90} min={1} max={256} value={settings.equalCount}
            onChange={(v) => set({ equalCount: Number(v) || 1 })}
          />
          <Button variant="default" onClick={() => set({ equalCount: settings.equalCount + 1 })}>More Slices</Button>
        </Group>
      )}
      {settings.mode === 'grid' && <GridControls model={model} bump={bump} set={set} />}
    </Group>
  );
}

function GridControls({ model, bump, set }: { model: SliceModel; bump: () => void; set: (patch: Partial<SliceSettings>) => void }) {
  const settings = model.settings;
  const loopChoices = [{ value: 'tempo', label: 'From Tempo' }, ...model.allowedBars().map((b) => ({ value: String(b), label: b === 1 ? '1 Bar' : `${b} Bars` }))];
  const tap = () => {
    model.tap(performance.now());
    bump();
  };
  return (
    <Group gap="xs" align="flex-end" wrap="wrap">
      <NumberInput
        label="Tempo (BPM)" placeholder="Enter a tempo" w={130} min={20} max={400} decimalScale={2}
        value={settings.tempo ?? ''}
        onChange={(v) => set({ tempo: v === '' ? null : Number(v), bars: null })}
      />
      <Button variant="default" onClick={tap} aria-label="Tap in time to set the tempo">Tap</Button>
      <Select
        label="Loop Length" w={140} data={loopChoices} allowDeselect={false}
        value={settings.bars === null ? 'tempo' : String(settings.bars)}
        onChange={(v) => set({ bars: !v || v === 'tempo' ? null : Number(v) })}
      />
      <Select
        label="Division" w={100} data={DIVISIONS} allowDeselect={false} value={String(settings.division)}
        onChange={(v) => set({ division: Number(v ?? 8) as 4 | 8 | 16 })}
      />
      <Switch
        label="Quantise Markers to Grid" checked={settings.quantise}
        onChange={(e) => set({ quantise: e.currentTarget.checked })}
      />
    </Group>
  );
}
