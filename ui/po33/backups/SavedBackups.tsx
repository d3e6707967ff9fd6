// Saved Backups: the list, newest first, and what the selected backup holds, with its
// exports, restore and delete.
import { Badge, Button, Group, Stack, Text, Title, UnstyledButton } from '@mantine/core';
import { HoverTooltip, Section } from '@kestrine/ui';
import { PROVISIONAL_SAMPLE_RATE, type ObjectSummary } from '../engine';
import type { Po33BackupRecord } from '../store';
import { usePo33Help } from '../help';
import { gridCells } from './backupLogic';
import { minSec, savedTexts as T, sizeText, usedText } from './texts';

const CELL_TIP_DELAY_MS = 400;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The locale tag as the platform gives it, made canonical ("en_GB.UTF-8" → "en-GB"). */
export function canonicalLocale(tag: string | null | undefined): string {
  const cut = (tag ?? '').split(/[.@]/)[0].replace(/_/g, '-');
  try {
    return Intl.getCanonicalLocales(cut)[0] ?? 'en';
  } catch {
    return 'en';
  }
}

/** Day, short month, year and time; English months by their fixed names. */
export function backupDate(ms: number | undefined, locale: string): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return T.dateUnknown;
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return T.dateUnknown;
  if (locale.toLowerCase().startsWith('en')) {
    const two = (n: number) => String(n).padStart(2, '0');
    return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
  }
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' }).format(d);
}

const withData = (objects: readonly ObjectSummary[] | undefined) => (objects ?? []).filter((o) => o.bytes > 0);

export function soundSlotsWithData(record: Pick<Po33BackupRecord, 'inspection'>): number {
  return withData(record.inspection?.sounds).length;
}

/** Seconds of a sound's provisional audio, only when its header's bounds are valid. */
export function provisionalSeconds(o: ObjectSummary): number | null {
  const h = o.provisionalHeader;
  return h && h.boundsValid ? (h.end - h.start) / PROVISIONAL_SAMPLE_RATE : null;
}

export interface SavedBackupsProps {
  backups: Po33BackupRecord[];
  selectedId: string | null;
  locale: string;
  busy: boolean;
  onSelect(id: string): void;
  onExportSound(record: Po33BackupRecord, selector: number): void;
  onExportObject(record: Po33BackupRecord, kind: 'pattern' | 'sound', selector: number): void;
  onSaveOriginal(record: Po33BackupRecord): void;
  onSaveTake(record: Po33BackupRecord, n: number): void;
  onRestore(record: Po33BackupRecord): void;
  onDelete(record: Po33BackupRecord): void;
}

function SlotGrid({ kind, count, objects }: { kind: 'pattern' | 'sound'; count: number; objects: readonly ObjectSummary[] }) {
  const byIndex = new Map(objects.map((o) => [o.index, o]));
  const cells = gridCells(count, objects.map((o) => o.index));
  return (
    <div className="fnw-Po33Backups-grid" data-testid={`po33-${kind}-grid`} role="list">
      {Array.from({ length: cells }, (_, i) => {
        const o = byIndex.get(i);
        const size = o && o.bytes > 0 ? sizeText(o.bytes) : null;
        const label = kind === 'pattern' ? T.patternCell(i, size) : T.soundCell(i, size);
        return (
          // The kit's tooltip rather than a title: the platform draws a title's tip over every
          // dialog, even one opened while the pointer rests on the cell.
          <HoverTooltip key={i} label={label} openDelay={CELL_TIP_DELAY_MS}>
            <span role="listitem" aria-label={label} className="fnw-Po33Backups-cell" data-filled={size ? '' : undefined}>
              {i}
            </span>
          </HoverTooltip>
        );
      })}
    </div>
  );
}

function BackupDetail(props: SavedBackupsProps & { record: Po33BackupRecord }) {
  const { record, busy } = props;
  const takes = record.takes ?? [];
  const inspection = record.inspection;
  const patterns = withData(inspection?.patterns);
  const sounds = withData(inspection?.sounds);
  const restoreOff = record.restore === false;
  const samplesHelp = usePo33Help('po33-samples');
  const restoreHelp = usePo33Help('po33-restore');
  return (
    <Stack gap="sm" data-testid="po33-backup-detail" data-backup-id={record.id}>
      {takes.length > 0 ? <Text size="sm">{T.keptNote(takes.length)}</Text> : null}
      {takes.length > 0 ? (
        <Stack gap={4}>
          <Title order={4}>{T.recordings}</Title>
          {takes.map((t, i) => (
            <Group key={i} justify="space-between" wrap="nowrap" data-testid="po33-take-row">
              <div>
                <Text size="sm" fw={600}>{T.takeTitle(i + 1)}</Text>
                <Text size="xs" c="dimmed">{T.takeLine(t.seconds, t.bytes, usedText(t.used, t.seconds))}</Text>
              </div>
              <Button size="xs" variant="default" aria-label={T.saveTakeLabel(i + 1)} disabled={busy} onClick={() => props.onSaveTake(record, i + 1)}>
                {T.saveWav}
              </Button>
            </Group>
          ))}
        </Stack>
      ) : null}
      {inspection?.objectsOk === false ? (
        <Text size="sm">{T.objectsNotListed}</Text>
      ) : (
        <>
          <Text size="sm" data-testid="po33-inspection">{T.inspection(sizeText(inspection?.bodyBytes ?? record.report?.bodyBytes ?? 0))}</Text>
          <Title order={4}>{T.patternsHeading(patterns.length)}</Title>
          <SlotGrid kind="pattern" count={16} objects={inspection?.patterns ?? []} />
          <Title order={4}>{T.soundsHeading(sounds.length)}</Title>
          <SlotGrid kind="sound" count={136} objects={inspection?.sounds ?? []} />
          {sounds.length > 0 ? (
            <Stack gap={4} {...samplesHelp}>
              <Group gap="xs">
                <Title order={4}>{T.samplesHeading}</Title>
                <Badge variant="light" color="yellow">{T.provisionalBadge}</Badge>
              </Group>
              <Text size="xs" c="dimmed">{T.provisional}</Text>
              {sounds.map((o) => {
                const secs = provisionalSeconds(o);
                return (
                  <Group key={o.index} justify="space-between" wrap="nowrap" data-testid="po33-sample-row">
                    <Text size="sm">
                      {T.sampleRow(o.index)} · {sizeText(o.bytes)} · {secs === null ? T.lengthUnknown : T.sampleLong(secs)}
                    </Text>
                    <Group gap="xs" wrap="nowrap">
                      {secs === null ? (
                        <HoverTooltip label={T.wavDisabled}>
                          <span><Button size="xs" variant="default" disabled aria-label={T.wavLabel(o.index)}>{T.wav}</Button></span>
                        </HoverTooltip>
                      ) : (
                        <Button size="xs" variant="default" disabled={busy} aria-label={T.wavLabel(o.index)} onClick={() => props.onExportSound(record, o.index)}>{T.wav}</Button>
                      )}
                      <Button size="xs" variant="default" disabled={busy} aria-label={T.rawLabel(o.index)} onClick={() => props.onExportObject(record, 'sound', o.index)}>{T.rawBytes}</Button>
                    </Group>
                  </Group>
                );
              })}
            </Stack>
          ) : null}
        </>
      )}
      <Group gap="sm" {...restoreHelp}>
        {restoreOff ? (
          <HoverTooltip label={T.restoreOff}>
            <span><Button disabled data-testid="po33-restore">{T.restore}</Button></span>
          </HoverTooltip>
        ) : (
          <Button data-testid="po33-restore" disabled={busy} onClick={() => props.onRestore(record)}>{T.restore}</Button>
        )}
        {takes.length === 0 ? <Button variant="default" disabled={busy} onClick={() => props.onSaveOriginal(record)}>{T.saveOriginal}</Button> : null}
        <Button variant="default" color="red" data-testid="po33-delete" disabled={busy} onClick={() => props.onDelete(record)}>{T.delete}</Button>
      </Group>
      {restoreOff ? <Text size="xs" c="dimmed">{T.restoreOff}</Text> : null}
    </Stack>
  );
}

export function SavedBackups(props: SavedBackupsProps) {
  const { backups, selectedId, locale } = props;
  const selected = backups.find((b) => b.id === selectedId) ?? null;
  const help = usePo33Help('po33-inspect');
  return (
    <Section title={T.sectionTitle} data-testid="po33-saved-backups" {...help}>
      <Stack gap="sm">
        {backups.length === 0 ? <Text size="sm" c="dimmed">{T.empty}</Text> : (
          <Stack gap={4} role="list">
            {backups.map((b) => (
              <UnstyledButton key={b.id} role="listitem" className="fnw-Po33Backups-item" data-testid="po33-backup-item" data-backup-id={b.id}
                aria-current={b.id === selectedId ? 'true' : undefined} onClick={() => props.onSelect(b.id)}>
                <Group gap="xs">
                  <Text fw={600} size="sm">{b.name}</Text>
                  {b.takes?.length ? <Badge size="sm" variant="light">{T.takesBadge(b.takes.length)}</Badge> : null}
                </Group>
                <Text size="xs" c="dimmed">{backupDate(b.createdAt, locale)} · {T.soundSlots(soundSlotsWithData(b))}</Text>
              </UnstyledButton>
            ))}
          </Stack>
        )}
        {selected ? <BackupDetail {...props} record={selected} /> : null}
      </Stack>
    </Section>
  );
}
