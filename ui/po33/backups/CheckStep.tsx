// The restore check in the capture dialog: ready to record, recording, comparing, the result.
import type { ReactNode } from 'react';
import { Alert, List, Stack, Text } from '@mantine/core';
import { micAlertTitle, minSec, type CaptureAction, type CapturePhase } from '@kestrine/capture';
import type { CheckResult } from './backupLogic';
import type { CheckState } from './flowState';
import { checkTexts as C, pageTexts as P } from './texts';
import type { DialogParts } from './dialogParts';

/** What a check result says: the LCD word, the title, the line under it, a note and the grid's line. */
export function checkResultLines(r: CheckResult): { lcd: string; title: string; sub: string; extra: string | null; grid: string } {
  const at = 'atSecs' in r ? minSec(r.atSecs) : '';
  switch (r.kind) {
    case 'checked':
      return { lcd: 'MATCH', title: C.checkedTitle, sub: C.checkedSub, extra: C.checkedNote, grid: C.gridChecked };
    case 'differs':
      return { lcd: 'DIFF', title: C.differsTitle, sub: C.differsSub(at), extra: `${C.differsHeader(at)}. ${C.differsTip}`, grid: C.gridDiffers(at) };
    case 'short':
      return {
        lcd: 'STOP', title: C.stoppedTitle(at), sub: r.bySilence ? C.stoppedBySilence(at) : C.stoppedByUser(at), extra: null, grid: C.gridShort(at),
      };
    case 'unreadable':
      return { lcd: 'STOP', title: C.unreadableTitle, sub: C.unreadableSub, extra: null, grid: C.gridUnreadable };
    default:
      return { lcd: 'STOP', title: C.failedTitle, sub: `${C.failedSub} ${r.text}`, extra: null, grid: '' };
  }
}

export function checkParts({ check, phase, recording, picker, onRecord, onPlayAgain, onCheckAgain, onClose }: {
  check: CheckState; phase: CapturePhase; recording: boolean; picker: ReactNode;
  onRecord(): void; onPlayAgain(): void; onCheckAgain(): void; onClose(): void;
}): DialogParts {
  const r = check.result;
  if (recording || phase === 'idle' || phase === 'processing') {
    const actions: CaptureAction[] = phase === 'idle' ? [{ id: 'check-record', label: C.record, primary: true, onClick: onRecord }] : [];
    return {
      eyebrow: C.eyebrow,
      actions,
      children: (
        <Stack gap="xs" data-testid="po33-check">
          <Text size="xs" c="dimmed">{C.step1}</Text>
          {phase === 'idle' ? (
            <>
              <Text fw={700}>{C.readyTitle}</Text>
              <Text size="sm">{C.readySub}</Text>
              <List type="ordered" size="sm">{C.readySteps.map((s) => <List.Item key={s}>{s}</List.Item>)}</List>
              {picker}
            </>
          ) : <Text size="sm">{C.gridRecording(minSec(check.restoreSecs))}</Text>}
          {check.error ? <Alert color="red" title={C.failedTitle}>{check.error}</Alert> : null}
          {check.mediaError ? <Alert color="red" title={micAlertTitle(check.mediaError, P.couldntRecord)} style={{ whiteSpace: 'pre-line' }}>{check.mediaError.body}</Alert> : null}
        </Stack>
      ),
    };
  }
  if (check.comparing) {
    return {
      eyebrow: C.eyebrow,
      lcd: 'CHECK',
      actions: [],
      children: (
        <Stack gap="xs" data-testid="po33-check">
          <Text size="xs" c="dimmed">{C.step2}</Text>
          <Text fw={700}>{C.comparingTitle}</Text>
          <Text size="sm">{C.comparingSub}</Text>
          <Text size="xs" c="dimmed">{C.comparingStages.join(' · ')}</Text>
          <Text size="xs">{C.gridComparing}</Text>
        </Stack>
      ),
    };
  }
  if (!r) return { eyebrow: C.eyebrow, actions: [] };
  const lines = checkResultLines(r);
  return {
    eyebrow: C.eyebrow,
    lcd: lines.lcd,
    actions: [
      { id: 'play-again', label: C.playAgain, onClick: onPlayAgain },
      { id: 'check-again', label: C.checkAgain, primary: true, onClick: onCheckAgain },
      { id: 'close', label: C.close, onClick: onClose },
    ],
    children: (
      <Stack gap="xs" data-testid="po33-check-result" data-result={r.kind}>
        <Text size="xs" c="dimmed">{C.step2}</Text>
        <Text fw={700}>{lines.title}</Text>
        <Text size="sm">{lines.sub}</Text>
        {lines.extra ? <Text size="sm" c="dimmed">{lines.extra}</Text> : null}
        {lines.grid ? <Text size="xs">{lines.grid}</Text> : null}
      </Stack>
    ),
  };
}
