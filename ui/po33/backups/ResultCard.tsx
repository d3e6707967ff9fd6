// The done card in the capture dialog: what was read (joined from takes or not), the name to
// save it under, and Save with the WAV saves beside it.
import { useState } from 'react';
import { Alert, Badge, Button, Group, Stack, Text, TextInput } from '@mantine/core';
import { addMyDevice, readDeviceChoice } from '@kestrine/app-services';
import type { BackupFlow, ReadResult } from './backupFlow';
import type { DialogParts } from './dialogParts';
import { soundSlotsWithData } from './SavedBackups';
import { doneSummary } from './takesCard';
import { mbText, noticeLooks, pageTexts as P, resultTexts as RT, takeTexts as TT } from './texts';

function hasPo33Device(): boolean {
  try {
    return readDeviceChoice(true).owned.includes('po33');
  } catch {
    return false;
  }
}

function ResultCard({ flow, result, name, onName }: { flow: BackupFlow; result: ReadResult; name: string; onName(name: string): void }) {
  const [hasDevice, setHasDevice] = useState(hasPo33Device);
  const decoded = result.decoded;
  const patterns = (decoded.inspection.patterns ?? []).filter((o) => o.bytes > 0).length;
  const sounds = soundSlotsWithData(decoded);
  const joined = result.fromTakes;
  const asideNumbers = flow.aside.map((_, i) => i + 1);
  const totalBytes = flow.chain.reduce((s, t) => s + t.wav.length, 0) + (joined?.restore ? result.wav.length : 0);
  // A result joined from takes checked whole across them: one take's input gaps are not its own.
  const done = doneSummary(flow.gaps, patterns, sounds, !!joined);
  return (
    <Stack gap="xs" data-testid="po33-result">
      <Group gap="xs">
        <Badge variant="light">{RT.badge}</Badge>
        {!hasDevice ? <Button size="xs" variant="subtle" onClick={() => { addMyDevice('po33'); setHasDevice(true); }}>{RT.addDevice}</Button> : null}
      </Group>
      {joined ? (
        <>
          <Text fw={700}>{TT.recoveredTitle(joined.count)}</Text>
          <Text size="sm">{TT.recoveredSub(joined.count, joined.restore)}</Text>
          <Text size="sm" c="dimmed">{TT.savedNote(joined.count, joined.restore, mbText(totalBytes))}</Text>
          {!joined.restore ? <Alert color="yellow">{TT.restoreOffNote}</Alert> : null}
        </>
      ) : null}
      {flow.aloneTake !== null ? <Text size="sm">{TT.aloneNote(flow.aloneTake)}</Text> : null}
      {flow.aside.length > 0 ? <Alert color="yellow">{TT.asideNotSaved(asideNumbers)}</Alert> : null}
      <Text size="sm" data-testid="po33-result-summary">{done.summary}</Text>
      {done.skipNote ? <Text size="sm" c="dimmed" data-testid="po33-result-skips">{done.skipNote}</Text> : null}
      <Text size="sm" c="dimmed">
        {RT.length(decoded.report.frames / decoded.report.sampleRate, decoded.report.sampleRate)}
        {joined ? (joined.restore ? RT.joined(joined.count) : RT.notJoined(joined.count)) : RT.kept}
      </Text>
      <TextInput label={RT.name} value={name} onChange={(e) => onName(e.currentTarget.value)} data-testid="po33-result-name" />
      {flow.saveError ? <Alert color="red" title={noticeLooks.save.title}>{flow.saveError.text}</Alert> : null}
    </Stack>
  );
}

export function resultParts({ flow, result, name, onName }: { flow: BackupFlow; result: ReadResult; name: string; onName(name: string): void }): DialogParts {
  const actions: DialogParts['actions'] = [
    { id: 'save', label: flow.saved ? RT.saved : RT.save, primary: true, disabled: flow.saving || flow.saved, onClick: () => void flow.saveResult(name) },
  ];
  if (result.fromTakes || flow.aside.length > 0) {
    actions.push({ id: 'save-takes', label: TT.saveTakes(flow.listedTakes.length, 1), onClick: () => void flow.saveTakesAsWavs() });
  } else if (result.source === 'recording') {
    actions.push({ id: 'save-wav', label: P.saveRecordingWav, onClick: () => void flow.saveRecordingWav() });
  }
  return { actions, children: <ResultCard flow={flow} result={result} name={name} onName={onName} /> };
}
