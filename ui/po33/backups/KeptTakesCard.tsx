// The kept takes' card in the capture dialog: what was kept, what is missing, what to do next.
import { Alert, Stack, Text } from '@mantine/core';
import { STARVED_TEXT } from '@kestrine/capture';
import type { BackupFlow } from './backupFlow';
import type { DialogParts } from './dialogParts';
import { takesCardView } from './takesCard';

export function keptTakesParts({ flow, onRecordTake, onStartOver }: {
  flow: BackupFlow; onRecordTake(): void; onStartOver(): void;
}): DialogParts {
  const card = flow.card!;
  const view = takesCardView(card, flow.chain, flow.aside, new Date());
  const onClick = (id: string) => (id === 'record-take' ? onRecordTake
    : id === 'save-takes' ? () => void flow.saveTakesAsWavs()
      : id === 'start-over' ? onStartOver : () => flow.closeDialog());
  return {
    eyebrow: view.eyebrow,
    actions: view.actions.map((a) => ({ id: a.id, label: a.label, primary: a.primary, onClick: onClick(a.id) })),
    children: (
      <Stack gap="xs" data-testid="po33-takes-card" data-card={card.kind}>
        <Text size="xs" tt="uppercase" data-testid="capture-eyebrow">{view.eyebrow}</Text>
        <Text fw={700} size="lg" data-testid="capture-title">{view.title}</Text>
        <Text size="sm">{view.sub}</Text>
        {view.alert ? <Alert color="yellow">{view.alert}</Alert> : null}
        {/* The newest take lost sound to a starved computer: that is what to fix before playing again. */}
        {flow.gaps > 0 ? <Alert color="yellow" data-testid="po33-starved">{STARVED_TEXT}</Alert> : null}
        {view.note ? <Text size="sm" c="dimmed">{view.note}</Text> : null}
        {view.keepFailed ? <Alert color="red">{view.keepFailed}</Alert> : null}
        <Stack gap={2}>{view.rows.map((row) => <Text key={row} size="sm" data-testid="po33-take-status">{row}</Text>)}</Stack>
      </Stack>
    ),
  };
}
