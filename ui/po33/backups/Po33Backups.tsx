// The PO-33 Backups page (/po33): Back Up a PO-33 above, Saved Backups below.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router';
import { ActionIcon, Alert, Badge, Button, Group, List, Select, Stack, Text, TextInput } from '@mantine/core';
import { RefreshCw } from 'lucide-react';
import {
  CaptureDialog, InputLister, PO33_PROFILE, STARVED_TEXT, keepChoice, micAlertTitle, microphonePermissionState, minSec, pickInput, inputOptions,
  useTakeRecorder, type CaptureAction, type CapturePhase, type InputEntry,
} from '@kestrine/capture';
import { ResponsiveDialog, Section } from '@kestrine/ui';
import {
  saveFile, savedReceipt, statusToast, writtenName, log, registerNavigationGuard, usePageTask, stopStudioPlayback, addMyDevice, readDeviceChoice, setActive, handOffFile, takeHandedOffFile,
} from '@kestrine/app-services';
import {
  Po33Error, decodeBackupWav, decodeTakeWav, detectPo32, discardTakes, encodeStereoWav, exportSoundWav, objectBytes,
  readFileBytes,
} from '../engine';
import { StereoRecorder } from '../capture';
import {
  binBackup, clearPendingTakes, listBackups, loadBackupPayload, loadBackupTake, loadPendingTakes, saveBackup, savePendingTakes,
  type Po33BackupRecord,
} from '../store';
import { BackupFlow, type FlowDeps } from './backupFlow';
import { restoreSeconds } from './backupLogic';
import { usePo33Help } from '../help';
import { RestoreDialog } from './RestoreDialog';
import { SavedBackups, canonicalLocale, soundSlotsWithData } from './SavedBackups';
import { doneSummary, takesCardView } from './takesCard';
import {
  checkTexts as C, exportNames, mbText, noticeLooks, pageTexts as P, po33CodeText, restoreTexts as R, resultTexts as RT,
  savedTexts as S, takeTexts as TT,
} from './texts';
import './backups.css';

const copy = PO33_PROFILE.copy;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The stereo input chosen in this run: kept when the page is left and opened again. */
const chosenInput = { id: '', label: null as string | null };

function hasPo33Device(): boolean {
  try {
    return readDeviceChoice(true).owned.includes('po33');
  } catch {
    return false;
  }
}

export default function Po33Backups() {
  const navigate = useNavigate();
  const [backups, setBackups] = useState<Po33BackupRecord[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [inputs, setInputs] = useState<InputEntry[] | null>(null);
  const [inputsAsked, setInputsAsked] = useState(false);
  const [deviceId, setDeviceIdState] = useState<string>(chosenInput.id);
  const [name, setName] = useState('');
  const [restoreFor, setRestoreFor] = useState<Po33BackupRecord | null>(null);
  const [deleteFor, setDeleteFor] = useState<Po33BackupRecord | null>(null);
  const [backUpFirst, setBackUpFirst] = useState<Po33BackupRecord | null>(null);
  const [exporting, setExporting] = useState(false);
  const [hasDevice, setHasDevice] = useState(hasPo33Device);
  const [restoreHeld, setRestoreHeld] = useState(false);
  const recordButton = useRef<HTMLButtonElement | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const backUpFirstRef = useRef(backUpFirst);
  backUpFirstRef.current = backUpFirst;
  const restorePayload = useRef<{ id: string; rawBody: Uint8Array } | null>(null);
  const lister = useMemo(() => new InputLister(), []);

  const flowRef = useRef<BackupFlow | null>(null);
  const hook = useTakeRecorder(
    () => new StereoRecorder(),
    () => void flowRef.current?.stopTake(true),
    (wait) => flowRef.current?.nothingHeard(wait),
    PO33_PROFILE,
  );
  const hookRef = useRef(hook);
  hookRef.current = hook;

  const reload = useCallback(async () => {
    try {
      const list = await listBackups();
      setBackups(list);
      return list;
    } catch (error) {
      log('error', `PO-33 backups could not be listed: ${message(error)}`);
      statusToast('po33-backups', S.listFailed, 'failed');
      return null;
    }
  }, []);

  // A fresh list keeps the chosen input (by its name when its id changed); a list whose names
  // the platform hides again once a take's stream ends changes nothing.
  const takeList = useCallback((list: InputEntry[] | null) => {
    setInputs((known) => (list === null && known !== null ? known : list));
    if (list) setDeviceIdState((id) => (chosenInput.id = keepChoice(id, chosenInput.label, list)));
  }, []);
  const setDeviceId = (id: string) => {
    chosenInput.id = id;
    chosenInput.label = inputs?.find((i) => i.deviceId === id)?.label ?? null;
    setDeviceIdState(id);
  };
  const refreshInputs = useCallback(() => {
    void lister.quietly().then(takeList, () => {});
  }, [lister, takeList]);

  const deps: FlowDeps = {
    recorder: {
      start: (id, onFull) => hookRef.current.start(id, onFull),
      stop: () => hookRef.current.stop(),
      abort: () => hookRef.current.abort(),
      hasRecorder: () => hookRef.current.hasRecorder(),
      isRecording: () => hookRef.current.isRecording(),
    },
    elapsed: () => hookRef.current.elapsed,
    decodeTakeWav, decodeBackupWav, discardTakes, encodeStereoWav,
    saveBackup, savePendingTakes, loadPendingTakes, clearPendingTakes,
    detectPo32: (file) => detectPo32(file),
    readFile: readFileBytes,
    saveFile: (blob, fileName) => saveFile(blob, fileName),
    savedReceipt, writtenName, statusToast,
    inputIsConnected: async (id) => (await lister.quietly())?.some((i) => i.deviceId === id) ?? true,
    refreshInputs,
    log,
    now: () => new Date(),
    openInTransfer: (file) => {
      handOffFile(file, 'po32');
      addMyDevice('po32');
      setActive('po32');
      navigate('/transfer');
    },
    onSaved: (record) => {
      statusToast('po33-backups', S.saved(record.name), 'done');
      const original = backUpFirstRef.current;
      void reload().then(() => {
        if (original && record.source === 'recording') {
          setBackUpFirst(null);
          setSelectedId(original.id);
          setRestoreFor(original);
        } else {
          setSelectedId(record.id);
        }
      });
    },
  };
  flowRef.current ??= new BackupFlow(deps);
  const flow = flowRef.current;
  flow.update(deps);
  useSyncExternalStore(flow.subscribe, flow.getVersion, flow.getVersion);
  // Recording, stopping or playing a restore: no prompt or resume reset meanwhile.
  usePageTask(hook.recording || flow.stopping || restoreHeld);
  const backupHelp = usePo33Help('po33-backup');

  // On entry: the list, the inputs, a file handed over, else the takes kept from before.
  useEffect(() => {
    void reload();
    void lister.quietly().then((quiet) => {
      takeList(quiet);
      // A take already running keeps its stream to itself.
      if (hookRef.current.hasRecorder()) return undefined;
      return lister.whenSeen(quiet, microphonePermissionState).then((list) => { if (list) takeList(list); });
    }).catch(() => {}).finally(() => setInputsAsked(true));
    const media = navigator.mediaDevices;
    media?.addEventListener?.('devicechange', refreshInputs);
    const handed = takeHandedOffFile('po33');
    if (handed) void flowRef.current?.openFile(handed);
    else void flowRef.current?.resumePending();
    return () => {
      media?.removeEventListener?.('devicechange', refreshInputs);
      lister.close();
    };
  }, [reload, lister, refreshInputs, takeList]);

  // Leaving with unsaved work asks first.
  const unsaved = flow.unsavedWork;
  useEffect(() => {
    if (!unsaved) return undefined;
    return registerNavigationGuard((proceed) => flowRef.current?.askLeave(proceed));
  }, [unsaved]);

  // A new result brings its name into the field.
  const resultName = flow.result?.name;
  useEffect(() => { setName(resultName ?? ''); }, [resultName, flow.result]);

  const chosen = pickInput(deviceId, inputs ?? []) ?? '';
  // The stereo input chooser: on the page, and in the restore check's dialog ("Choose that input").
  const inputPicker = (testId: string, inDialog = false) => (
    <Select
      label={P.inputLabel}
      placeholder={P.inputPlaceholder}
      data={inputOptions(inputs ?? [])}
      value={deviceId === '' ? '' : chosen}
      onChange={(v) => setDeviceId(v ?? '')}
      disabled={hook.recording}
      allowDeselect={false}
      style={{ flex: 1 }}
      data-testid={testId}
      // Inside the capture dialog the list opens in the dialog, not behind it.
      comboboxProps={inDialog ? { withinPortal: false } : undefined}
    />
  );
  const device = deviceId === '' ? null : chosen || null;
  const record = () => void flow.record(device);
  const recordTake = () => void flow.recordTake(device);

  // ---- Saved backups' actions ---------------------------------------------------------------

  const exportFile = async (bytes: () => Promise<Uint8Array>, fileName: string, type: string, extra = '') => {
    setExporting(true);
    try {
      const data = await bytes();
      const path = await saveFile(new Blob([data as BlobPart], { type }), fileName);
      if (path !== 'cancelled') statusToast('po33-backups', savedReceipt(path, writtenName(path, fileName)) + extra, 'done', 10_000);
    } catch (error) {
      const code = error instanceof Po33Error ? error.code : 'internal';
      statusToast('po33-backups', po33CodeText(code), 'failed');
    } finally {
      setExporting(false);
    }
  };
  const payload = async (id: string) => {
    const p = await loadBackupPayload(id);
    if (!p) throw new Po33Error('internal', 'payload missing');
    return p;
  };

  const deleteBackup = async (rec: Po33BackupRecord) => {
    setDeleteFor(null);
    try {
      await binBackup(rec.id);
    } catch (error) {
      log('error', `PO-33 backup could not be deleted: ${message(error)}`);
      const own = (error as { name?: string } | null)?.name === 'UserFacingError';
      statusToast('po33-backups', own ? message(error) : S.deleteFailed, 'failed');
      return;
    }
    setSelectedId(null);
    statusToast('po33-backups', S.moved(rec.name), 'done');
    void reload();
  };

  // ---- The capture dialog ---------------------------------------------------------------------

  const checking = flow.mode === 'check' && flow.check !== null;
  let phase: CapturePhase;
  if (hook.recording) phase = hook.leadInSecs !== null ? 'leadin' : hook.startedBy ? 'recording' : 'armed';
  else if (checking) phase = flow.stopping ? 'processing' : flow.check!.comparing || flow.check!.result ? 'takes' : 'idle';
  else phase = flow.phase;

  const actions: CaptureAction[] = [];
  let children: React.ReactNode = null;
  let eyebrow: string | undefined;
  let lcd: string | undefined;
  let dialogError: { title?: string; text: string } | null = null;
  const result = flow.result;
  const nextNumber = flow.takeNumber;

  if (checking) {
    const check = flow.check!;
    eyebrow = C.eyebrow;
    const t = minSec(check.restoreSecs);
    const r = check.result;
    if (hook.recording || phase === 'idle' || phase === 'processing') {
      children = (
        <Stack gap="xs" data-testid="po33-check">
          <Text size="xs" c="dimmed">{C.step1}</Text>
          {phase === 'idle' ? (
            <>
              <Text fw={700}>{C.readyTitle}</Text>
              <Text size="sm">{C.readySub}</Text>
              <List type="ordered" size="sm">{C.readySteps.map((s) => <List.Item key={s}>{s}</List.Item>)}</List>
              {inputPicker('po33-check-input', true)}
            </>
          ) : <Text size="sm">{C.gridRecording(t)}</Text>}
          {check.error ? <Alert color="red" title={C.failedTitle}>{check.error}</Alert> : null}
          {check.mediaError ? <Alert color="red" title={micAlertTitle(check.mediaError, P.couldntRecord)} style={{ whiteSpace: 'pre-line' }}>{check.mediaError.body}</Alert> : null}
        </Stack>
      );
      if (phase === 'idle') actions.push({ id: 'check-record', label: C.record, primary: true, onClick: () => void flow.recordCheck(device) });
    } else if (check.comparing) {
      lcd = 'CHECK';
      children = (
        <Stack gap="xs" data-testid="po33-check">
          <Text size="xs" c="dimmed">{C.step2}</Text>
          <Text fw={700}>{C.comparingTitle}</Text>
          <Text size="sm">{C.comparingSub}</Text>
          <Text size="xs" c="dimmed">{C.comparingStages.join(' · ')}</Text>
          <Text size="xs">{C.gridComparing}</Text>
        </Stack>
      );
    } else if (r) {
      let title = C.failedTitle;
      let sub = C.failedSub;
      let grid = '';
      let extra: string | null = null;
      lcd = 'STOP';
      if (r.kind === 'checked') {
        lcd = 'MATCH';
        title = C.checkedTitle;
        sub = C.checkedSub;
        extra = C.checkedNote;
        grid = C.gridChecked;
      } else if (r.kind === 'differs') {
        lcd = 'DIFF';
        title = C.differsTitle;
        sub = C.differsSub(minSec(r.atSecs));
        extra = `${C.differsHeader(minSec(r.atSecs))}. ${C.differsTip}`;
        grid = C.gridDiffers(minSec(r.atSecs));
      } else if (r.kind === 'short') {
        title = C.stoppedTitle(minSec(r.atSecs));
        sub = r.bySilence ? C.stoppedBySilence(minSec(r.atSecs)) : C.stoppedByUser(minSec(r.atSecs));
        grid = C.gridShort(minSec(r.atSecs));
      } else if (r.kind === 'unreadable') {
        title = C.unreadableTitle;
        sub = C.unreadableSub;
        grid = C.gridUnreadable;
      } else {
        sub = `${C.failedSub} ${r.text}`;
      }
      children = (
        <Stack gap="xs" data-testid="po33-check-result" data-result={r.kind}>
          <Text size="xs" c="dimmed">{C.step2}</Text>
          <Text fw={700}>{title}</Text>
          <Text size="sm">{sub}</Text>
          {extra ? <Text size="sm" c="dimmed">{extra}</Text> : null}
          {grid ? <Text size="xs">{grid}</Text> : null}
        </Stack>
      );
      actions.push(
        { id: 'play-again', label: C.playAgain, onClick: () => { const rec = backups.find((b) => b.id === restorePayload.current?.id); flow.endCheck(); if (rec) setRestoreFor(rec); } },
        { id: 'check-again', label: C.checkAgain, primary: true, onClick: () => flow.checkAgain() },
        { id: 'close', label: C.close, onClick: () => flow.endCheck() },
      );
    }
  } else if (hook.recording || phase === 'processing') {
    if (nextNumber >= 2) {
      eyebrow = TT.eyebrow(nextNumber);
      children = (
        <Stack gap={4}>
          <Text size="sm">{TT.takeKept(nextNumber)}</Text>
          {phase === 'processing' ? <Text size="sm" c="dimmed">{TT.combining(nextNumber)}</Text> : null}
        </Stack>
      );
    }
  } else if (phase === 'failed') {
    if (flow.po32File) {
      dialogError = { title: copy.otherTitle, text: copy.otherSub };
      actions.push({ id: 'open-transfer', label: copy.otherAction, primary: true, onClick: () => flow.openInTransfer() });
    } else if (flow.notice) {
      dialogError = { title: noticeLooks[flow.notice.kind].title, text: flow.notice.text };
    }
    if (flow.lastTakeWav && !flow.lastTakeHandled) actions.push({ id: 'save-wav', label: P.saveRecordingWav, onClick: () => void flow.saveRecordingWav() });
    if (flow.notice?.kind === 'nothing' || flow.lastTakeWav) actions.push({ id: 'try-again', label: 'Try Again', onClick: recordTake });
    actions.push({ id: 'close', label: 'Close', onClick: () => flow.closeDialog() });
  } else if (phase === 'takes' && flow.card) {
    const view = takesCardView(flow.card, flow.chain, flow.aside, new Date());
    eyebrow = view.eyebrow;
    children = (
      <Stack gap="xs" data-testid="po33-takes-card" data-card={flow.card.kind}>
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
    );
    for (const a of view.actions) {
      const onClick = a.id === 'record-take' ? recordTake
        : a.id === 'save-takes' ? () => void flow.saveTakesAsWavs()
          : a.id === 'start-over' ? () => flow.startOver(device) : () => flow.closeDialog();
      actions.push({ id: a.id, label: a.label, primary: a.primary, onClick });
    }
  } else if (phase === 'done' && result) {
    const decoded = result.decoded;
    const patterns = (decoded.inspection.patterns ?? []).filter((o) => o.bytes > 0).length;
    const sounds = soundSlotsWithData(decoded);
    const joined = result.fromTakes;
    const asideNumbers = flow.aside.map((_, i) => i + 1);
    const totalBytes = flow.chain.reduce((s, t) => s + t.wav.length, 0) + (joined?.restore ? result.wav.length : 0);
    // A result joined from takes checked whole across them: one take's input gaps are not its own.
    const done = doneSummary(joined ? 0 : flow.gaps, patterns, sounds);
    children = (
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
        <TextInput label={RT.name} value={name} onChange={(e) => setName(e.currentTarget.value)} data-testid="po33-result-name" />
        {flow.saveError ? <Alert color="red" title={noticeLooks.save.title}>{flow.saveError.text}</Alert> : null}
      </Stack>
    );
    actions.push({ id: 'save', label: flow.saved ? RT.saved : RT.save, primary: true, disabled: flow.saving || flow.saved, onClick: () => void flow.saveResult(name) });
    if (joined || flow.aside.length > 0) actions.push({ id: 'save-takes', label: TT.saveTakes(flow.listedTakes.length, 1), onClick: () => void flow.saveTakesAsWavs() });
    else if (result.source === 'recording') actions.push({ id: 'save-wav', label: P.saveRecordingWav, onClick: () => void flow.saveRecordingWav() });
  }

  const dialogOpen = flow.dialogOpen || hook.recording;
  const leave = flow.leaveAsk;
  const closeAsk = flow.closeAsk;
  const keptCount = flow.chain.length + flow.aside.length;
  const bannerSecs = hook.recording && !checking ? hook.leadInSecs : null;

  return (
    <div className="fnw-Po33Backups" data-testid="po33-backups-page" data-inputs={inputsAsked ? 'listed' : 'listing'}>
      <Stack gap="lg" p="md">
        <Group gap="xs">
          <Badge variant="light" color="yellow">{P.badge}</Badge>
          <Text size="sm">{P.intro}</Text>
        </Group>

        <Section title={P.sectionTitle} data-testid="po33-backup-section" {...backupHelp}>
          <Stack gap="sm">
            {backUpFirst ? (
              <Alert color="blue" withCloseButton closeButtonLabel={R.backUpFirstClose} onClose={() => setBackUpFirst(null)}>
                {R.backUpFirstNotice(backUpFirst.name)}
              </Alert>
            ) : null}
            <List type="ordered" size="sm" spacing={4}>
              {P.steps.map((s) => <List.Item key={s}>{s}</List.Item>)}
            </List>
            <Group align="flex-end" gap="xs" wrap="nowrap">
              {inputPicker('po33-input')}
              <ActionIcon size={36} variant="default" aria-label="Rescan Inputs" disabled={hook.recording}
                onClick={() => void lister.withPermission().then(takeList, () => {})}>
                <RefreshCw size={16} />
              </ActionIcon>
            </Group>
            {inputs === null ? <Text size="xs" c="dimmed">{P.inputsUnnamed}</Text> : null}
            {inputs !== null && inputs.length === 0 ? <Text size="xs" c="dimmed">{P.inputsHint}</Text> : null}
            {(['left', 'right'] as const).map((side, i) => (
              <Group key={side} gap="xs" wrap="nowrap">
                <Text size="xs" w={40}>{side === 'left' ? P.left : P.right}</Text>
                <div className="fnw-Po33Backups-meter" role="meter" aria-label={`${side === 'left' ? P.left : P.right} input level`}
                  aria-valuemin={0} aria-valuemax={1} aria-valuenow={hook.levels[i]} data-recording={hook.recording ? '' : undefined}>
                  <div style={{ width: `${Math.min(1, hook.levels[i]) * 100}%` }} />
                </div>
              </Group>
            ))}
            {bannerSecs !== null ? <Alert color="yellow">{P.leadInBanner(bannerSecs)}</Alert> : null}
            {hook.recording && !checking && bannerSecs === null ? <Alert color="green">{P.goBanner}</Alert> : null}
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
              </Alert>
            ) : null}
            {!dialogOpen && flow.chain.length > 0 && !result ? <Text size="sm" data-testid="po33-page-waiting">{TT.pageWaiting(flow.chain.length)}</Text> : null}
            <Group gap="sm">
              <Button ref={recordButton} data-testid="po33-record" disabled={hook.recording || flow.decoding || flow.stopping} onClick={record}>{P.record}</Button>
              <Button variant="default" data-testid="po33-open-wav" disabled={hook.recording || flow.decoding || flow.stopping}
                onClick={() => fileInput.current?.click()}>{P.openWav}</Button>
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

        <SavedBackups
          backups={backups}
          selectedId={selectedId}
          locale={canonicalLocale(navigator.language)}
          busy={exporting}
          onSelect={setSelectedId}
          onExportSound={(rec, sel) => void exportFile(async () => exportSoundWav((await payload(rec.id)).rawBody, sel), exportNames.soundWav(rec.name, sel), 'audio/wav', S.provisionalReceipt)}
          onExportObject={(rec, kind, sel) => void exportFile(async () => objectBytes((await payload(rec.id)).rawBody, kind, sel), exportNames.object(rec.name, kind, sel), 'application/octet-stream')}
          onSaveOriginal={(rec) => void exportFile(async () => {
            const p = await payload(rec.id);
            if (!p.wav) throw new Po33Error('internal', 'no recording');
            return p.wav;
          }, exportNames.original(rec.name), 'audio/wav')}
          onSaveTake={(rec, n) => void exportFile(async () => {
            const wav = await loadBackupTake(rec.id, n);
            if (!wav) throw new Po33Error('internal', 'take missing');
            return wav;
          }, exportNames.take(rec.name, n), 'audio/wav')}
          onRestore={(rec) => setRestoreFor(rec)}
          onDelete={(rec) => setDeleteFor(rec)}
        />
        <Text size="xs" c="dimmed">{S.footer}</Text>
      </Stack>

      <CaptureDialog
        opened={dialogOpen}
        phase={phase}
        profile={PO33_PROFILE}
        recorder={hook}
        source={flow.source === 'file' ? 'file' : 'mic'}
        takeSecs={flow.takeSecs}
        stoppedBySilence={flow.stoppedBySilence}
        starved={flow.gaps}
        eyebrow={eyebrow}
        lcd={lcd}
        error={dialogError}
        actions={actions}
        onCancel={() => flow.cancel()}
        onRecordNow={() => hook.recordNow()}
        onStop={() => void flow.stopTake(false)}
        onClose={() => flow.closeDialog()}
      >
        {children}
      </CaptureDialog>

      <ConfirmDialog
        opened={leave !== null}
        title={leave?.kind === 'recording' ? P.leaveRecordingTitle : P.leaveTakeTitle}
        body={leave?.kind === 'recording' ? P.leaveRecordingBody : P.leaveTakeBody}
        go={leave?.kind === 'recording' ? P.leaveRecordingGo : P.leaveTakeGo}
        stay={leave?.kind === 'recording' ? P.leaveRecordingStay : P.leaveTakeStay}
        onGo={() => flow.answerLeave(true)}
        onStay={() => flow.answerLeave(false)}
      />
      <ConfirmDialog
        opened={closeAsk !== null}
        title={closeAsk?.startOver ? TT.startOverTitle : TT.closeTitle(keptCount)}
        body={TT.closeBody(keptCount)}
        go={closeAsk?.startOver ? TT.discardAndStartOver : TT.discard}
        stay={TT.keepTakes(keptCount)}
        onGo={() => flow.confirmClose()}
        onStay={() => flow.keepTakes()}
      />
      <ConfirmDialog
        opened={deleteFor !== null}
        title={S.deleteTitle}
        body={S.deleteBody(deleteFor?.takes?.length ?? 0)}
        go={S.delete}
        stay={S.keep}
        onGo={() => deleteFor && void deleteBackup(deleteFor)}
        onStay={() => setDeleteFor(null)}
      />
      <RestoreDialog
        opened={restoreFor !== null}
        name={restoreFor?.name ?? ''}
        loadWav={async () => {
          const rec = restoreFor!;
          const p = await payload(rec.id);
          if (!p.wav) throw new Po33Error('internal', 'no recording');
          restorePayload.current = { id: rec.id, rawBody: p.rawBody };
          return p.wav;
        }}
        holdScreen={setRestoreHeld}
        silenceOthers={stopStudioPlayback}
        onClose={() => setRestoreFor(null)}
        onBackUpFirst={() => {
          setBackUpFirst(restoreFor);
          setRestoreFor(null);
          setTimeout(() => recordButton.current?.focus(), 0);
        }}
        onCheck={(wav) => {
          const rec = restoreFor;
          const sent = restorePayload.current;
          setRestoreFor(null);
          if (rec && sent) flow.startCheck(restoreSeconds(wav, rec.report), sent.rawBody);
        }}
      />
    </div>
  );
}

function ConfirmDialog({ opened, title, body, go, stay, onGo, onStay }: {
  opened: boolean; title: string; body: string; go: string; stay: string; onGo(): void; onStay(): void;
}) {
  return (
    <ResponsiveDialog opened={opened} onClose={onStay} title={title} kind="confirm"
      footer={
        <Group justify="flex-end" gap="sm">
          <Button variant="default" data-autofocus="" onClick={onStay}>{stay}</Button>
          <Button color="red" data-action-id="confirm" onClick={onGo}>{go}</Button>
        </Group>
      }>
      <Text size="sm">{body}</Text>
    </ResponsiveDialog>
  );
}
