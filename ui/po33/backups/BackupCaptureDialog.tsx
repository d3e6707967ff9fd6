// The capture dialog of Back Up a PO-33: which state it is in, and the parts that state shows
// (the restore check, a take in progress, a failure, the kept takes' card, the done card).
import { useEffect, useState, type ReactNode } from 'react';
import { Stack, Text } from '@mantine/core';
import { CaptureDialog, PO33_PROFILE, type CapturePhase, type TakeRecorderHook } from '@kestrine/capture';
import type { BackupFlow } from './backupFlow';
import { checkParts } from './CheckStep';
import type { DialogParts } from './dialogParts';
import { keptTakesParts } from './KeptTakesCard';
import { resultParts } from './ResultCard';
import { noticeLooks, pageTexts as P, takeTexts as TT } from './texts';

const copy = PO33_PROFILE.copy;

/** The dialog's phase: the recorder's while a take runs, else the check's or the flow's. */
export function dialogPhase(flow: BackupFlow, recorder: TakeRecorderHook): CapturePhase {
  if (recorder.recording) return recorder.leadInSecs !== null ? 'leadin' : recorder.startedBy ? 'recording' : 'armed';
  if (flow.mode === 'check' && flow.check !== null) {
    return flow.stopping ? 'processing' : flow.check.comparing || flow.check.result ? 'takes' : 'idle';
  }
  return flow.phase;
}

function failedParts(flow: BackupFlow, onRecordTake: () => void): DialogParts {
  const actions: DialogParts['actions'] = [];
  let error: DialogParts['error'] = null;
  if (flow.po32File) {
    error = { title: copy.otherTitle, text: copy.otherSub };
    actions.push({ id: 'open-transfer', label: copy.otherAction, primary: true, onClick: () => flow.openInTransfer() });
  } else if (flow.notice) {
    error = { title: noticeLooks[flow.notice.kind].title, text: flow.notice.text };
  }
  if (flow.lastTakeWav && !flow.lastTakeHandled) actions.push({ id: 'save-wav', label: P.saveRecordingWav, onClick: () => void flow.saveRecordingWav() });
  if (flow.notice?.kind === 'nothing' || flow.lastTakeWav) actions.push({ id: 'try-again', label: 'Try Again', onClick: onRecordTake });
  actions.push({ id: 'close', label: 'Close', onClick: () => flow.closeDialog() });
  return { actions, error };
}

/** A take in progress after earlier ones: which take this is, and that they are combined. */
function takeInProgressParts(nextNumber: number, phase: CapturePhase): DialogParts {
  if (nextNumber < 2) return { actions: [] };
  return {
    actions: [],
    eyebrow: TT.eyebrow(nextNumber),
    children: (
      <Stack gap={4}>
        <Text size="sm">{TT.takeKept(nextNumber)}</Text>
        {phase === 'processing' ? <Text size="sm" c="dimmed">{TT.combining(nextNumber)}</Text> : null}
      </Stack>
    ),
  };
}

export function BackupCaptureDialog({ flow, recorder, device, checkPicker, onPlayAgain }: {
  flow: BackupFlow;
  recorder: TakeRecorderHook;
  /** The input a take records from (null: the default input). */
  device: string | null;
  /** The input chooser shown before the restore check records. */
  checkPicker: ReactNode;
  /** The check's Play Again: the restore dialog again for the backup just checked. */
  onPlayAgain(): void;
}) {
  // A new result brings its name into the field.
  const [name, setName] = useState('');
  const resultName = flow.result?.name;
  useEffect(() => { setName(resultName ?? ''); }, [resultName, flow.result]);

  const phase = dialogPhase(flow, recorder);
  const recordTake = () => void flow.recordTake(device);
  const result = flow.result;
  let parts: DialogParts = { actions: [] };
  if (flow.mode === 'check' && flow.check !== null) {
    parts = checkParts({
      check: flow.check, phase, recording: recorder.recording, picker: checkPicker,
      onRecord: () => void flow.recordCheck(device),
      onPlayAgain: () => { flow.endCheck(); onPlayAgain(); },
      onCheckAgain: () => flow.checkAgain(),
      onClose: () => flow.endCheck(),
    });
  } else if (recorder.recording || phase === 'processing') parts = takeInProgressParts(flow.takeNumber, phase);
  else if (phase === 'failed') parts = failedParts(flow, recordTake);
  else if (phase === 'takes' && flow.card) parts = keptTakesParts({ flow, onRecordTake: recordTake, onStartOver: () => flow.startOver(device) });
  else if (phase === 'done' && result) parts = resultParts({ flow, result, name, onName: setName });

  return (
    <CaptureDialog
      opened={flow.dialogOpen || recorder.recording}
      phase={phase}
      profile={PO33_PROFILE}
      recorder={recorder}
      source={flow.source === 'file' ? 'file' : 'mic'}
      takeSecs={flow.takeSecs}
      stoppedBySilence={flow.stoppedBySilence}
      starved={flow.gaps}
      // A joined result's card already says every check passed and what to do next.
      doneSub={phase === 'done' && result?.fromTakes?.restore ? null : undefined}
      eyebrow={parts.eyebrow}
      lcd={parts.lcd}
      error={parts.error ?? null}
      actions={parts.actions}
      onCancel={() => flow.cancel()}
      onRecordNow={() => recorder.recordNow()}
      onStop={() => void flow.stopTake(false)}
      onClose={() => flow.closeDialog()}
    >
      {parts.children ?? null}
    </CaptureDialog>
  );
}
