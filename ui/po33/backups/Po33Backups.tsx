// The PO-33 Backups page (/po33): Back Up a PO-33 above, Saved Backups below.
import { useRef } from 'react';
import { Badge, Group, Stack, Text } from '@mantine/core';
import { type TakeRecorderHook } from '@kestrine/capture';
import { statusToast, usePageTask } from '@kestrine/app-services';
import type { Po33BackupRecord } from '../store';
import { usePo33Help } from '../help';
import { BackUpSection } from './BackUpSection';
import { BackupCaptureDialog } from './BackupCaptureDialog';
import { ConfirmDialog } from './ConfirmDialog';
import { InputPicker } from './InputPicker';
import { RestoreDialog } from './RestoreDialog';
import { SavedBackups, canonicalLocale } from './SavedBackups';
import { pageTexts as P, savedTexts as S, takeTexts as TT } from './texts';
import { useBackupFlow } from './useBackupFlow';
import { useBackupList } from './useBackupList';
import { useRestore } from './useRestore';
import { useSavedBackupActions } from './useSavedBackupActions';
import { useStereoInputs } from './useStereoInputs';
import './backups.css';

export default function Po33Backups() {
  const list = useBackupList();
  const recorderRef = useRef<TakeRecorderHook | null>(null);
  // A take already running keeps its stream to itself: the first listing doesn't ask again.
  const inputs = useStereoInputs(() => recorderRef.current?.hasRecorder() ?? false);
  const restore = useRestore();
  const onSaved = (record: Po33BackupRecord) => {
    statusToast('po33-backups', S.saved(record.name), 'done');
    const select = restore.afterSave(record);
    void list.reload().then(() => select(list.setSelectedId));
  };
  const { flow, recorder } = useBackupFlow({ lister: inputs.lister, refreshInputs: inputs.refresh, onSaved });
  recorderRef.current = recorder;
  const saved = useSavedBackupActions(list);
  // Recording, stopping or playing a restore: no prompt or resume reset meanwhile.
  usePageTask(recorder.recording || flow.stopping || restore.held);
  const backupHelp = usePo33Help('po33-backup');

  const leave = flow.leaveAsk;
  const closeAsk = flow.closeAsk;
  const keptCount = flow.chain.length + flow.aside.length;

  return (
    <div className="fnw-Po33Backups" data-testid="po33-backups-page" data-inputs={inputs.asked ? 'listed' : 'listing'}>
      <Stack gap="lg" p="md">
        <Group gap="xs">
          <Badge variant="light" color="yellow">{P.badge}</Badge>
          <Text size="sm">{P.intro}</Text>
        </Group>

        <BackUpSection
          flow={flow}
          recorder={recorder}
          device={inputs.device}
          picker={<InputPicker inputs={inputs} testId="po33-input" disabled={recorder.recording} />}
          inputsListed={inputs.inputs !== null}
          inputsNone={inputs.inputs !== null && inputs.inputs.length === 0}
          onRescan={inputs.rescan}
          backUpFirst={restore.backUpFirst}
          onDropBackUpFirst={restore.dropBackUpFirst}
          recordButton={restore.recordButton}
          help={backupHelp}
        />

        <SavedBackups
          backups={list.backups}
          selectedId={list.selectedId}
          locale={canonicalLocale(navigator.language)}
          busy={saved.exporting}
          onSelect={list.setSelectedId}
          onExportSound={saved.exportSound}
          onExportObject={saved.exportObject}
          onSaveOriginal={saved.saveOriginal}
          onSaveTake={saved.saveTake}
          onRestore={restore.open}
          onDelete={saved.askDelete}
        />
        <Text size="xs" c="dimmed">{S.footer}</Text>
      </Stack>

      <BackupCaptureDialog
        flow={flow}
        recorder={recorder}
        device={inputs.device}
        checkPicker={<InputPicker inputs={inputs} testId="po33-check-input" disabled={recorder.recording} inDialog />}
        onPlayAgain={() => restore.playAgain(list.backups)}
      />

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
        opened={saved.deleteFor !== null}
        title={S.deleteTitle}
        body={S.deleteBody(saved.deleteFor?.takes?.length ?? 0)}
        go={S.delete}
        stay={S.keep}
        onGo={saved.deleteBackup}
        onStay={() => saved.askDelete(null)}
      />
      <RestoreDialog {...restore.dialog} onCheck={(wav) => restore.check(wav, (secs, sent) => flow.startCheck(secs, sent))} />
    </div>
  );
}
