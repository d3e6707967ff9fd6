// The full-screen dialog that walks the user through a backup take: lead-in, waiting for
// sound, recording, reading, and what came of it. The page owns the take; this shows it.
import { useState, type ReactNode } from 'react';
import { Alert, Button, Group, Stack, Text } from '@mantine/core';
import { ResponsiveDialog } from '@kestrine/ui';
import { fillCopy, type CaptureProfile } from './profiles';
import { durationWords, minSec } from './timeText';
import { HISTORY_BARS, type TakeRecorderView } from './takeRecorder';
import './capture.css';

export type CapturePhase = 'idle' | 'leadin' | 'armed' | 'recording' | 'processing' | 'done' | 'takes' | 'failed';

export interface CaptureAction {
  id: string;
  label: string;
  onClick: () => void;
  primary?: boolean;
  disabled?: boolean;
}

export interface CaptureDialogProps {
  opened: boolean;
  phase: CapturePhase;
  profile: CaptureProfile;
  recorder: Pick<TakeRecorderView, 'leadInSecs' | 'levels' | 'elapsed' | 'history' | 'startedBy' | 'armedWaitSecs'>;
  source?: 'mic' | 'file';
  /** The take's length in seconds, once known. */
  takeSecs?: number | null;
  stoppedBySilence?: boolean;
  partial?: boolean;
  /** For a partial result, the keys of what came through (key k for sound k); else the recorded share. */
  litKeys?: readonly boolean[] | null;
  /** Gaps the engine did not hear in the take (a starved capture), shown to tests as data-starved. */
  starved?: number;
  /** Reading progress in percent, when the page reports it. */
  progress?: number | null;
  takeNumber?: number | null;
  /** The done line when the page's own content says it instead (null: none). */
  doneSub?: string | null;
  /** The takes card's eyebrow replaces the profile's. */
  eyebrow?: string;
  /** An LCD label of the page's own (the restore check's MATCH, DIFF, CHECK). */
  lcd?: string;
  error?: { title?: string; text: string } | null;
  /** Phase content from the page: the result (summary, name, messages) or the takes card. */
  children?: ReactNode;
  /** The result, takes or failure actions, in order. */
  actions?: CaptureAction[];
  onCancel: () => void;
  onRecordNow: () => void;
  onStop: () => void;
  /** Closing outside recording; the page asks about an unkept take itself. */
  onClose: () => void;
}

export const METER_RED = 0.98;
const KEYS = 16;
const MAX_KEYS_LIT = 15.75;

/** How much of each key is lit (0..1): per key for a partial result that names them, else by share. */
export function keyFills(phase: CapturePhase, lit: number, litKeys: readonly boolean[] | null | undefined, partial: boolean): number[] {
  if (phase === 'done' && partial && litKeys) return Array.from({ length: KEYS }, (_, i) => (litKeys[i] ? 1 : 0));
  return Array.from({ length: KEYS }, (_, i) => Math.min(1, Math.max(0, lit - i)));
}

/** How many keys are lit (fractional) for the phase. */
export function keysLit(phase: CapturePhase, elapsed: number, budgetSecs: number, takeSecs: number | null | undefined, partial: boolean): number {
  if (phase === 'recording') return Math.min(MAX_KEYS_LIT, Math.max(0, (elapsed / budgetSecs) * KEYS));
  if (phase === 'done') return partial ? Math.min(KEYS, Math.max(0, ((takeSecs ?? 0) / budgetSecs) * KEYS)) : KEYS;
  return 0;
}

const CHECK_WORDS: Record<string, string> = { MATCH: 'Matches', DIFF: 'Differs', CHECK: 'Comparing', STOP: 'Not Read' };

export function lcdLabel(phase: CapturePhase): string {
  switch (phase) {
    case 'leadin': return 'WAIT';
    case 'armed': return 'ARMED';
    case 'recording': return 'REC';
    case 'processing': return 'READ';
    case 'done': return 'DONE';
    case 'failed': return 'STOP';
    case 'takes': return 'TAKE';
    default: return 'READY';
  }
}

/**
 * The header line: what is happening, and its measure. "Waiting for Sound" belongs only
 * before a take has started; the later phases say where the take stands.
 */
export function headerLine(phase: CapturePhase, p: {
  elapsed: number; budgetSecs: number; armedWaitSecs: number; takeSecs?: number | null; partial?: boolean; takeNumber?: number | null; lcd?: string;
}): [string, string] {
  switch (phase) {
    case 'recording': return [`Received ${minSec(p.elapsed)}`, `Up to ${minSec(p.budgetSecs)}`];
    case 'armed': return ['Backup', `Up to ${minSec(p.armedWaitSecs)}`];
    case 'processing': return ['Reading', p.takeSecs != null ? minSec(p.takeSecs) : ''];
    case 'done': return ['Backup', p.partial ? 'Read in Part' : 'Read Without Errors'];
    case 'takes':
      if (p.lcd && CHECK_WORDS[p.lcd]) return ['Check', CHECK_WORDS[p.lcd]];
      return ['Backup', p.takeNumber ? `Take ${p.takeNumber}` : 'Takes'];
    case 'failed': return ['Backup', 'Not Read'];
    default: return ['Backup', 'Waiting for Sound'];
  }
}

function Meter({ label, level, recording }: { label: string; level: number; recording: boolean }) {
  const clamped = Math.min(1, Math.max(0, level));
  return (
    <div className="fnw-CaptureDialog-meter" data-red={clamped >= METER_RED ? '' : undefined} data-recording={recording ? '' : undefined}>
      <Text size="xs" className="fnw-CaptureDialog-meterLabel">{label}</Text>
      <div className="fnw-CaptureDialog-meterTrack" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={1} aria-valuenow={clamped}>
        <div className="fnw-CaptureDialog-meterFill" style={{ width: `${clamped * 100}%` }} />
      </div>
    </div>
  );
}

export function CaptureDialog(props: CaptureDialogProps) {
  const { opened, phase, profile, recorder, source = 'mic', takeSecs, stoppedBySilence, partial = false, progress, takeNumber, error, actions = [] } = props;
  const [askStop, setAskStop] = useState(false);
  const copy = profile.copy;
  const wait = durationWords(recorder.armedWaitSecs);
  const step = profile.sendStep;
  const sending = fillCopy(copy.recordingSub, { step });
  const bySound = recorder.startedBy === 'sound';

  let eyebrow = props.eyebrow ?? profile.eyebrow;
  let title = '';
  let sub = '';
  let note: string | null = null;
  let own: CaptureAction[] = [];
  switch (phase) {
    case 'leadin':
      title = copy.leadInTitle;
      sub = copy.leadInSub;
      own = [{ id: 'cancel', label: 'Cancel', onClick: props.onCancel }];
      break;
    case 'armed':
      eyebrow = copy.armedEyebrow;
      title = copy.recordingTitle;
      sub = `${sending} ${copy.armedStart}`;
      note = fillCopy(copy.armedNote, { wait });
      own = [{ id: 'cancel', label: 'Cancel', onClick: props.onCancel }, { id: 'record-now', label: 'Record Now', onClick: props.onRecordNow, primary: true }];
      break;
    case 'recording':
      eyebrow = 'Recording';
      title = bySound ? copy.receivingTitle : copy.recordingTitle;
      sub = bySound ? copy.receivingSub : `${sending} ${copy.recordingKeep}`;
      note = copy.autoStop;
      own = [{ id: 'stop', label: 'Stop', onClick: props.onStop, primary: true }];
      break;
    case 'processing':
      title = copy.processingTitle;
      sub = source === 'file'
        ? copy.processingSubFile
        : (stoppedBySilence ? copy.processingStopped : '') + fillCopy(copy.processingSub, { source: durationWords(takeSecs ?? 0) });
      note = source === 'mic' ? copy.kept : null;
      own = [{ id: 'cancel', label: 'Cancel', onClick: props.onCancel }];
      break;
    case 'done':
      title = partial ? copy.partialTitle : copy.doneTitle;
      sub = partial ? copy.partialSub : props.doneSub === undefined ? copy.doneSub : props.doneSub ?? '';
      own = actions;
      break;
    case 'takes':
      own = actions;
      break;
    case 'failed':
      title = error?.title ?? copy.failedTitle;
      sub = error?.text ?? '';
      own = actions;
      break;
    default:
      own = actions;
  }

  const lit = keysLit(phase, recorder.elapsed, profile.budgetSecs, takeSecs, partial);
  const cues = (phase === 'armed' || (phase === 'recording' && !bySound)) ? profile.keys : [];
  const [headLeft, headRight] = headerLine(phase, {
    elapsed: recorder.elapsed, budgetSecs: profile.budgetSecs, armedWaitSecs: recorder.armedWaitSecs, takeSecs, partial, takeNumber, lcd: props.lcd,
  });
  // A length not known yet (a file still being read) shows none rather than 0:00.
  const length = takeSecs != null ? minSec(takeSecs) : '';
  let lcdValue = '';
  if (phase === 'recording') lcdValue = minSec(recorder.elapsed);
  else if (phase === 'processing') lcdValue = progress != null ? `${Math.round(progress)}%` : length;
  else if (phase === 'done') lcdValue = length;
  else if (phase === 'takes' && takeNumber) lcdValue = String(takeNumber);

  let caption = '';
  let captionNote: string | null = null;
  let legend: string[] = [];
  if (phase === 'leadin' || phase === 'armed') caption = copy.captionWaiting;
  else if (phase === 'recording') {
    caption = copy.captionRecording;
    captionNote = copy.captionRecordingNote;
    legend = ['Received', 'Still to Come'];
  } else if (phase === 'processing') caption = copy.captionProcessing;
  else if (phase === 'done') {
    caption = partial ? copy.partialSub : copy.captionDone;
    if (partial) legend = ['Recorded'];
  } else if (phase === 'failed') caption = copy.captionFailed;

  const close = () => {
    if (phase === 'recording') setAskStop(true);
    else props.onClose();
  };

  const showMeters = phase === 'leadin' || phase === 'armed' || phase === 'recording';

  return (
    <>
      <ResponsiveDialog
        opened={opened}
        onClose={close}
        title={profile.eyebrow}
        kind="editor"
        footer={
          <Group justify="flex-end" gap="sm" className="fnw-CaptureDialog-actions">
            {own.map((a) => (
              <Button key={a.id} data-action-id={a.id} variant={a.primary ? 'filled' : 'default'} disabled={a.disabled} onClick={a.onClick}>
                {a.label}
              </Button>
            ))}
          </Group>
        }
      >
        <Stack gap="sm" className="fnw-CaptureDialog" data-testid="capture-dialog" data-phase={phase} data-starved={props.starved ? String(props.starved) : undefined}>
          {phase !== 'takes' ? <Text size="xs" tt="uppercase" className="fnw-CaptureDialog-eyebrow" data-testid="capture-eyebrow">{eyebrow}</Text> : null}
          <div className="fnw-CaptureDialog-device" aria-hidden="true">
            <div className="fnw-CaptureDialog-header" data-testid="capture-header">
              <span>{headLeft}</span>
              <span>{headRight}</span>
            </div>
            <div className="fnw-CaptureDialog-lcd" data-testid="capture-lcd">
              <span className="fnw-CaptureDialog-lcdLabel">{props.lcd ?? lcdLabel(phase)}</span>
              {lcdValue ? <span className="fnw-CaptureDialog-lcdValue">{lcdValue}</span> : null}
              {phase === 'recording' ? (
                <span className="fnw-CaptureDialog-bars">
                  {recorder.history.slice(0, HISTORY_BARS).map((v, i) => <span key={i} style={{ height: `${Math.round(Math.min(1, v) * 100)}%` }} />)}
                </span>
              ) : null}
            </div>
            <div className="fnw-CaptureDialog-functionKeys">
              {profile.keys.map((k) => (
                <span key={k.key} className="fnw-CaptureDialog-functionKey" data-key={k.key} data-cue={cues.some((c) => c.key === k.key) ? String(k.step) : undefined}>
                  {k.key}
                </span>
              ))}
            </div>
            <div className="fnw-CaptureDialog-keys" data-testid="capture-keys">
              {keyFills(phase, lit, props.litKeys, partial).map((fill, i) => (
                <span key={i} className="fnw-CaptureDialog-key" data-lit={fill >= 1 ? '' : undefined} style={{ ['--fill' as string]: fill }} />
              ))}
            </div>
            {caption ? <Text size="xs" className="fnw-CaptureDialog-caption">{caption}</Text> : null}
            {captionNote ? <Text size="xs" c="dimmed">{captionNote}</Text> : null}
            {legend.length ? (
              <Group gap="xs" className="fnw-CaptureDialog-legend">
                {legend.map((l) => <Text key={l} size="xs">{l}</Text>)}
              </Group>
            ) : null}
          </div>
          {phase === 'leadin' ? (
            <Group gap={6} align="baseline">
              <Text fw={700} size="xl" data-testid="capture-countdown">{recorder.leadInSecs ?? 0}</Text>
              <Text size="sm">{copy.leadInCount}</Text>
            </Group>
          ) : null}
          {showMeters ? (
            profile.channels === 1
              ? <Meter label="Level" level={recorder.levels[0]} recording={phase === 'recording'} />
              : (
                <>
                  <Meter label="Left" level={recorder.levels[0]} recording={phase === 'recording'} />
                  <Meter label="Right" level={recorder.levels[1]} recording={phase === 'recording'} />
                </>
              )
          ) : null}
          {phase !== 'takes' && title ? <Text fw={700} size="lg" data-testid="capture-title">{title}</Text> : null}
          {phase === 'failed' && sub ? (
            <Alert color="red" data-testid="capture-error"><Text size="sm" style={{ whiteSpace: 'pre-line' }}>{sub}</Text></Alert>
          ) : phase !== 'takes' && sub ? <Text size="sm" data-testid="capture-sub">{sub}</Text> : null}
          {note ? <Text size="sm" c="dimmed" data-testid="capture-note">{note}</Text> : null}
          {props.children}
        </Stack>
      </ResponsiveDialog>
      <ResponsiveDialog
        opened={opened && askStop && phase === 'recording'}
        onClose={() => setAskStop(false)}
        title="Stop Recording?"
        kind="confirm"
        footer={
          <Group justify="flex-end" gap="sm">
            <Button variant="default" data-autofocus="" data-action-id="keep-recording" onClick={() => setAskStop(false)}>Keep Recording</Button>
            <Button data-action-id="stop-keep" onClick={() => { setAskStop(false); props.onStop(); }}>Stop and Keep Take</Button>
          </Group>
        }
      >
        <Text size="sm">{copy.stopSheet}</Text>
      </ResponsiveDialog>
    </>
  );
}
