// Get from PO-32 in a screen: the capture flow over the take recorder with the app's
// services, and the capture dialog for its phases.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router';
import { Alert, Button, Group, Stack, Text, TextInput } from '@mantine/core';
import {
  CaptureDialog, PO32_PROFILE, inputIsConnected, monoTakeRecorder, useTakeRecorder, type CaptureAction, type CapturePhase,
  type TakeRecorderHook,
} from '@kestrine/capture';
import { ResponsiveDialog } from '@kestrine/ui';
import { po32Client, type TakeInput } from '../client';
import {
  decodeAudioFileMono, saveFile, savedReceipt, statusToast, writtenName, po33ToolsAvailable, addMyDevice, setActive, handOffFile, isPo33Backup,
} from '@kestrine/app-services';
import { newLibraryItem, notifyLibraryChanged, putLibraryItem } from '../library/libraryRecords';
import { studioController } from '../studio/useStudio';
import { BackupCapture, type CaptureDeps } from './backupCapture';
import { recoveredText, soundKeys, takeRow, takeTexts, type TakesMerge } from './takeTexts';


export function browserCaptureDeps(recorder: CaptureDeps['recorder'], openStudio: () => void, openInPo33: (file: File) => void, refreshInputs: () => void): CaptureDeps {
  const studio = studioController();
  return {
    recorder,
    decodeTransfer: (samples, rate, options) => po32Client.decodeTransfer(samples, rate, options),
    decodeTakes: (takes: TakeInput[]) => po32Client.decodeTakes(takes) as unknown as Promise<TakesMerge>,
    decodeAudioFileMono,
    po33ToolsEnabled: po33ToolsAvailable,
    // The PO-33 engine loads only when a recording might be one of its backups.
    isPo33Backup,
    inputIsConnected: (id) => inputIsConnected(id),
    refreshInputs,
    saveFile: (blob, name) => saveFile(blob, name),
    savedReceipt,
    writtenName,
    async saveToLibrary(name, type, data) {
      const item = newLibraryItem(name, type, data, Date.now());
      await putLibraryItem(item);
      notifyLibraryChanged();
      return item;
    },
    studio: {
      get kit() {
        return studio.kit;
      },
      loadDecodeIntoKit: (decode) => studio.loadDecodeIntoKit(decode),
      decodeSamplesIntoKit: (samples, rate) => studio.decodeSamplesIntoKit(samples, rate),
    },
    openStudio,
    openInPo33,
    statusToast,
    now: () => new Date(),
  };
}

export interface BackupCaptureHandle {
  capture: BackupCapture;
  recorder: TakeRecorderHook;
}

export function useBackupCapture(refreshInputs: () => void = () => {}): BackupCaptureHandle {
  const navigate = useNavigate();
  const captureRef = useRef<BackupCapture | null>(null);
  const recorder = useTakeRecorder(
    () => monoTakeRecorder(),
    () => void captureRef.current?.stopTake(true),
    (wait) => captureRef.current?.nothingHeard(wait),
    PO32_PROFILE,
  );
  const recorderRef = useRef(recorder);
  recorderRef.current = recorder;
  captureRef.current ??= new BackupCapture(browserCaptureDeps(
    {
      hasRecorder: () => recorderRef.current.hasRecorder(),
      start: (id, onFull) => recorderRef.current.start(id, onFull),
      stop: () => recorderRef.current.stop(),
      abort: () => recorderRef.current.abort(),
    },
    () => navigate('/studio'),
    (file) => {
      handOffFile(file, 'po33');
      addMyDevice('po33');
      setActive('po33');
      navigate('/po33');
    },
    refreshInputs,
  ));
  const capture = captureRef.current;
  useSyncExternalStore(capture.subscribe, capture.getVersion, capture.getVersion);
  useEffect(() => () => capture.reset(), [capture]);
  return { capture, recorder };
}

/** The dialog's phase: the flow's, with the recorder telling lead-in, armed and recording apart. */
export function shownPhase(capture: BackupCapture, recorder: Pick<TakeRecorderHook, 'leadInSecs' | 'armed'>): CapturePhase {
  if (capture.phase !== 'recording') return capture.phase;
  if (recorder.leadInSecs !== null) return 'leadin';
  return recorder.armed ? 'armed' : 'recording';
}

const secsOf = (t: { samples: Float32Array; sampleRate: number }) => t.samples.length / t.sampleRate;

export function BackupCaptureDialog({ handle, deviceId }: { handle: BackupCaptureHandle; deviceId: string | null }) {
  const { capture, recorder } = handle;
  const phase = shownPhase(capture, recorder);
  const n = capture.takeCount;
  const current = capture.current;
  const mic = current?.source === 'mic';
  let actions: CaptureAction[] = [];
  let eyebrow: string | undefined;
  let body = null;
  if (phase === 'done') {
    const list: CaptureAction[] = [];
    const result = capture.result;
    for (const a of PO32_PROFILE.doneActions) {
      if (a === 'wav' && mic) list.push({ id: 'save-wav', label: capture.backupTakes.length > 1 ? 'Save WAVs' : 'Save Recording WAV', onClick: () => void capture.saveWavs() });
      if (a === 'kit' && (result?.patches ?? []).length > 0) list.push({ id: 'save-kit', label: 'Save Sounds Only (Kit)', onClick: () => void capture.saveKit() });
      if (a === 'save' && ((result?.patterns ?? []).length > 0 || result?.state)) list.push({ id: 'save-backup', label: 'Save Backup to Library', onClick: () => void capture.saveBackup() });
      if (a === 'load') list.push({ id: 'load', label: 'Load in Studio', onClick: () => void capture.loadInStudio(), primary: true });
    }
    actions = list;
    const recovered = capture.resultFromTakes ? recoveredText(capture.takes.length, capture.newestWhole) : null;
    body = (
      <Stack gap="xs">
        {recovered?.title ? <Text fw={600}>{recovered.title}</Text> : null}
        {recovered ? <Text size="sm">{recovered.text}</Text> : null}
        <Text size="sm" data-testid="capture-summary">{capture.summary}</Text>
        <TextInput label="Name" value={capture.name} onChange={(e) => capture.setName(e.currentTarget.value)} />
      </Stack>
    );
  } else if (phase === 'takes') {
    const card = capture.card;
    eyebrow = card?.eyebrow;
    actions = (card?.actions ?? []).map((a) => ({
      id: a.id,
      label: a.label,
      onClick: () => {
        if (a.id === 'saveWav') void capture.saveWavs();
        else if (a.id === 'usePart') capture.usePart();
        else if (a.id === 'recordTake') void capture.record(deviceId, true);
        else if (a.id === 'startOver') capture.startOver();
        else void capture.takeAlone();
      },
    }));
    const rows = capture.backupTakes.map((t, i) => ({ ...takeRow(t === capture.noBackupTake ? undefined : capture.merge?.takes[i], secsOf(t)), n: i + 1 }));
    body = card ? (
      <Stack gap="xs" data-testid="takes-card">
        <Text size="xs" tt="uppercase">{card.eyebrow}</Text>
        <Text fw={700} size="lg" data-testid="capture-title">{card.title}</Text>
        {card.alert ? <Alert color="red"><Text size="sm">{card.sub}</Text></Alert> : <Text size="sm">{card.sub}</Text>}
        {card.note ? <Text size="sm" c={card.noteKind === 'warning' ? 'orange' : 'dimmed'}>{card.note}</Text> : null}
        {rows.map((r) => (
          <Group key={r.n} justify="space-between" wrap="nowrap">
            <Text size="sm">Take {r.n}: {r.text}</Text>
            <Text size="xs" c="dimmed">{r.label}</Text>
          </Group>
        ))}
      </Stack>
    ) : null;
  } else if (phase === 'failed') {
    const list: CaptureAction[] = [];
    if (mic) list.push({ id: 'save-wav', label: takeTexts.saveWav(Math.max(1, capture.backupTakes.length)), onClick: () => void capture.saveWavs() });
    if (capture.po33File) list.push({ id: 'open-po33', label: 'Open in PO-33 Backups', onClick: () => capture.openPo33() });
    if (capture.error?.nothingHeard || mic) list.push({ id: 'try-again', label: 'Try Again', onClick: () => void capture.tryAgain(deviceId), primary: true });
    list.push({ id: 'close', label: 'Close', onClick: () => capture.close() });
    actions = list;
  } else if ((phase === 'recording' || phase === 'leadin' || phase === 'armed') && capture.takes.length > 0) {
    eyebrow = takeTexts.eyebrow(n + 1, Math.max(2, n + 1));
    body = <Text size="sm">{takeTexts.takeKept(n + 1)}</Text>;
  } else if (phase === 'processing' && capture.takes.length > 0) {
    body = <Text size="sm">{takeTexts.combining(n + 1)}</Text>;
  }
  const takeSecs = current ? secsOf(current) : null;
  return (
    <>
      <CaptureDialog
        opened={phase !== 'idle'}
        phase={phase}
        profile={PO32_PROFILE}
        recorder={recorder}
        source={current?.source ?? 'mic'}
        takeSecs={takeSecs}
        stoppedBySilence={capture.stoppedBySilence}
        partial={capture.partial}
        litKeys={capture.result ? soundKeys(capture.result) : null}
        starved={current?.gaps}
        takeNumber={n || null}
        eyebrow={eyebrow}
        error={capture.error}
        actions={actions}
        onCancel={() => capture.cancel()}
        onRecordNow={() => recorder.recordNow()}
        onStop={() => void capture.stopTake(false)}
        onClose={() => capture.close()}
      >
        {body}
      </CaptureDialog>
      <ResponsiveDialog
        opened={capture.askDiscard}
        onClose={() => capture.keepTake()}
        title={takeTexts.discardTitle(Math.max(1, capture.backupTakes.length))}
        kind="confirm"
        footer={
          <Group justify="flex-end" gap="sm">
            <Button variant="default" data-autofocus="" onClick={() => capture.keepTake()}>Keep</Button>
            <Button color="red" variant="outline" data-fnw-destructive="" onClick={() => capture.discard()}>Discard</Button>
          </Group>
        }
      >
        <Text size="sm">{takeTexts.discardBody(Math.max(1, capture.backupTakes.length), capture.result !== null)}</Text>
      </ResponsiveDialog>
    </>
  );
}
