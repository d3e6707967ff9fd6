// One check-box tile per family, in the fixed order; a ticked tile may add a note.
import { Badge, Checkbox, Group, Stack, Text } from '@mantine/core';
import { Info } from 'lucide-react';
import { useId } from 'react';
import { FAMILY_ORDER, inFixedOrder, type DeviceFamily, useFeatureFlags } from '@kestrine/app-services';
import { FAMILY_TEXTS, deviceTexts } from './deviceTexts';

export interface DeviceListProps {
  value: readonly DeviceFamily[];
  onChange: (list: DeviceFamily[]) => void;
  /** Names the group of tiles. */
  label: string;
  tone?: 'raised' | 'inset';
}

/** The note a ticked tile adds, as paragraphs; none for most families. */
export function familyNote(family: DeviceFamily, flags: { beta: boolean; po33: boolean }): string[] {
  if (family === 'po33') return flags.beta ? [deviceTexts.po33Note] : [];
  if (family === 'po35') return [deviceTexts.po35Note];
  if (family === 'other') return [flags.po33 ? deviceTexts.otherNoteWithPo33 : deviceTexts.otherNote, deviceTexts.otherNoteLookAround];
  return [];
}

/** The families the list shows: po33 only while the PO-33 tools are available. */
export function listedFamilies(po33: boolean): DeviceFamily[] {
  return FAMILY_ORDER.filter((f) => f !== 'po33' || po33);
}

function Tile({ family, checked, onToggle, flags }: { family: DeviceFamily; checked: boolean; onToggle: () => void; flags: { beta: boolean; po33: boolean } }) {
  const id = useId();
  const text = FAMILY_TEXTS[family];
  const note = checked ? familyNote(family, flags) : [];
  return (
    <Checkbox.Card
      checked={checked} onClick={onToggle} radius="md" p="md" className="ks-device-tile" data-family={family}
      aria-labelledby={`${id}-name`} aria-describedby={`${id}-desc`}
      style={{ borderColor: checked ? 'var(--ks-accent, var(--mantine-primary-color-filled))' : undefined }}
    >
      <Group wrap="nowrap" align="flex-start" gap="md">
        <div aria-hidden className="ks-device-tile-mark" data-small={text.smallTile ? '' : undefined} style={{
          flex: '0 0 auto', width: 44, height: 44, borderRadius: 10, display: 'grid', placeItems: 'center', fontWeight: 700,
          fontSize: text.smallTile ? 14 : 18, background: 'var(--ks-surface-raised, var(--mantine-color-default-hover))',
          color: 'var(--ks-text-primary, inherit)',
        }}>{text.tile}</div>
        <Stack gap={4} style={{ flex: 1, minWidth: 0 }}>
          <Group gap={6}>
            <Text id={`${id}-name`} fw={600}>{text.name}</Text>
            {family === 'po33' ? <Badge size="sm" variant="light">{deviceTexts.betaBadge}</Badge> : null}
          </Group>
          <Text id={`${id}-desc`} size="sm" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{text.description}</Text>
          {note.length > 0 ? (
            <Group role="status" gap={8} wrap="nowrap" align="flex-start" mt={4} data-device-note={family}>
              <Info size={16} aria-hidden style={{ flex: '0 0 auto', marginTop: 2 }} />
              <Stack gap={4}>{note.map((p) => <Text key={p} size="sm">{p}</Text>)}</Stack>
            </Group>
          ) : null}
        </Stack>
        <Checkbox.Indicator checked={checked} />
      </Group>
    </Checkbox.Card>
  );
}

export function DeviceList({ value, onChange, label, tone = 'inset' }: DeviceListProps) {
  const flags = useFeatureFlags();
  const families = listedFamilies(flags.po33);
  const toggle = (family: DeviceFamily) => {
    const next = value.includes(family) ? value.filter((f) => f !== family) : [...value, family];
    onChange(inFixedOrder(next));
  };
  return (
    <Stack role="group" aria-label={label} gap="sm" data-device-list data-tone={tone}>
      {families.map((f) => (
        <Tile key={f} family={f} checked={value.includes(f)} onToggle={() => toggle(f)} flags={flags} />
      ))}
    </Stack>
  );
}
