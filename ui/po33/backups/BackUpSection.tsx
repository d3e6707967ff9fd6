// The Back Up a PO-33 section: the steps, the input and its level meters, what the last take
// or file left to say, and Record / Open WAV.
import { useRef, type ReactNode, type RefObject } from 'react';
import { ActionIcon, Alert, Button, Group, List, Stack, Text } from '@mantine/core';
import { RefreshCw } from 'lucide-react';
import { failureTexts } from '@kestrine/app-services';
import { micAlertTitle, type TakeRecorderHook } from '@kestrine/capture';
import { Section } from '@kestrine/ui';
import type { BackupFlow } from './backupFlow';
import type { Po33BackupRecord } from '../store';
import type { usePo33Help } from '../help';
import { noticeLooks, pageTexts as P, restoreTexts as R, takeTexts as TT } from './texts';

/** The left and right input levels, as meters. */
function InputMeters({ levels, recording }: { levels: readonly number[]; recording: boolean }) {
  return (['left', 'right'] as const).map((side, i) => (
    <Group key={side} gap="xs" wrap="nowrap">
      <Text size="xs" w={40}>{side === 'left' ? P.left : P.right}</Text>
      <div className="fnw-Po33Backups-meter" role="meter" aria-label={`${side === 'left' ? P.left : P.right} input level`}
        aria-valuemin={0} aria-valuemax={1} aria-valuenow={levels[i]} data-recording={recording ? '' : undefined}>
        <div style={{ width: `${Math.min(1, levels[i]) * 100}%` }} />
      </div>
    </Group>
  ));
}

/** What the page says outside the dialog: the lead-in or go banner, a failure, a PO-32 file found. */
function PageNotices({ flow, recorder }: { flow: BackupFlow; recorder: TakeRecorderHook }) {
  const checking = flow.mode === 'check' && flow.check !== null;
  const dialogOpen = flow.dialogOpen || recorder.recording;
  const bannerSecs = recorder.recording && !checking ? recorder.leadInSecs : null;
  return (
    <>
      {bannerSecs !== null ? <Alert color="yellow">{P.leadInBanner(bannerSecs)}</Alert> : null}
      {recorder.recording && !checking && bannerSecs === null ? <Alert color="green">{P.goBanner}</Alert> : null}
      {flow.micError ? (
        <Alert color="red" title={micAlertTitle(flow.micError, P.couldntRecord)} withCloseButton closeButtonLabel="Dismiss"
          onClose={() => flow.dismissMicError()} ref={(el) => el?.scrollIntoView?.({ block: 'nearest' })}>
          <Text size="sm" style={{ whiteSpace: 'pre-line' }}>{flow.micError.body}</Text>
          {flow.micError.cta ? <Button mt="xs" size="xs" onClick={flow.micError.cta.action}>{flow.micError.cta.label}</Button> : null}
        </Alert>
      ) : null}
      {!dialogOpen && flow.notice ? (
        <Alert color={noticeLooks[flow.notice.kind].colour} title={noticeLooks[flow.notice.kind].title} withCloseButton closeButtonLabel="Dismiss"
          onClose={() => flow.dismissNotice()} data-testid="po33-notice">{flow.notice.text}</Alert>
      ) : null}
      {!dialogOpen && flow.po32File ? (
        <Alert color="yellow" title={P.po32Title} data-testid="po33-po32-notice">
          <Text size="sm">{P.po32Body}</Text>
          <Button mt="xs" size="xs" onClick={() => flow.openInTransfer()}>{P.po32Action}</Button>
        </Alert>
      ) : null}
      {flow.saveWavAlert ? (
        <Alert color="red" title={P.saveWavFailedTitle} withCloseButton closeButtonLabel="Dismiss" onClose={() => flow.dismissSaveWavAlert()}>
          {P.saveWavFailed}
          {flow.saveWavFolder === null ? null : ` ${failureTexts.downloadFolder(flow.saveWavFolder)}`}
        </Alert>
      ) : null}
      {!dialogOpen && flow.chain.length > 0 && !flow.result ? <Text size="sm" data-testid="po33-page-waiting">{TT.pageWaiting(flow.chain.length)}</Text> : null}
    </>
  );
}

export function BackUpSection({ flow, recorder, device, picker, inputsListed, inputsNone, onRescan, backUpFirst, onDropBackUpFirst, recordButton, help }: {
  flow: BackupFlow;
  recorder: TakeRecorderHook;
  device: string | null;
  picker: ReactNode;
  /** False while the platform hides the inputs' names. */
  inputsListed: boolean;
  /** The inputs are listed and there are none. */
  inputsNone: boolean;
  onRescan(): void;
  backUpFirst: Po33BackupRecord | null;
  onDropBackUpFirst(): void;
  recordButton: RefObject<HTMLButtonElement | null>;
  help: ReturnType<typeof usePo33Help>;
}) {
  const fileInput = useRef<HTMLInputElement | null>(null);
  const dialogOpen = flow.dialogOpen || recorder.recording;
  const busy = recorder.recording || flow.decoding || flow.stopping;
  return (
    <Section title={P.sectionTitle} data-testid="po33-backup-section" {...help}>
      <Stack gap="sm">
        {backUpFirst ? (
          <Alert color="blue" withCloseButton closeButtonLabel={R.backUpFirstClose} onClose={onDropBackUpFirst}>
            {R.backUpFirstNotice(backUpFirst.name)}
          </Alert>
        ) : null}
        <List type="ordered" size="sm" spacing={4}>
          {P.steps.map((s) => <List.Item key={s}>{s}</List.Item>)}
        </List>
        <Group align="flex-end" gap="xs" wrap="nowrap">
          {picker}
          <ActionIcon size={36} variant="default" aria-label="Rescan Inputs" disabled={recorder.recording} onClick={onRescan}>
            <RefreshCw size={16} />
          </ActionIcon>
        </Group>
        {!inputsListed ? <Text size="xs" c="dimmed">{P.inputsUnnamed}</Text> : null}
        {inputsNone ? <Text size="xs" c="dimmed">{P.inputsHint}</Text> : null}
        <InputMeters levels={recorder.levels} recording={recorder.recording} />
        <PageNotices flow={flow} recorder={recorder} />
        <Group gap="sm">
          <Button ref={recordButton} data-testid="po33-record" disabled={busy} onClick={() => void flow.record(device)}>{P.record}</Button>
          <Button variant="default" data-testid="po33-open-wav" disabled={busy} onClick={() => fileInput.current?.click()}>{P.openWav}</Button>
          <input ref={fileInput} type="file" accept="audio/wav,audio/x-wav,.wav" hidden data-testid="po33-file-input"
            onChange={(e) => {
              const file = e.currentTarget.files?.[0];
              e.currentTarget.value = '';
              if (file) void flow.openFile(file);
            }} />
          {!dialogOpen && flow.lastTakeWav && !flow.lastTakeHandled ? (
            <>
              <Button variant="default" onClick={() => void flow.saveRecordingWav()}>{P.saveRecordingWav}</Button>
              <Button variant="default" onClick={() => flow.discardTake()}>{TT.discardTakes(1)}</Button>
            </>
          ) : null}
        </Group>
      </Stack>
    </Section>
  );
}
