// The page's one BackupFlow, wired to the platform: the take recorder, the engine, the
// stores, files and toasts; with the asks on leaving and what a visit starts with.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router';
import { PO33_PROFILE, useTakeRecorder, type InputLister } from '@kestrine/capture';
import {
  addMyDevice, handOffFile, log, registerNavigationGuard, saveFile, savedReceipt, setActive, statusToast, takeHandedOffFile, writtenName,
} from '@kestrine/app-services';
import { decodeBackupWav, decodeTakeWav, detectPo32, discardTakes, encodeStereoWav, readFileBytes } from '../engine';
import { StereoRecorder } from '../capture';
import { clearPendingTakes, loadPendingTakes, saveBackup, savePendingTakes, type Po33BackupRecord } from '../store';
import { BackupFlow, type FlowDeps } from './backupFlow';

export function useBackupFlow({ lister, refreshInputs, onSaved }: {
  lister: InputLister; refreshInputs(): void; onSaved(record: Po33BackupRecord): void;
}) {
  const navigate = useNavigate();
  const flowRef = useRef<BackupFlow | null>(null);
  const recorder = useTakeRecorder(
    () => new StereoRecorder(),
    () => void flowRef.current?.stopTake(true),
    (wait) => flowRef.current?.nothingHeard(wait),
    PO33_PROFILE,
  );
  const recorderRef = useRef(recorder);
  recorderRef.current = recorder;

  const deps: FlowDeps = {
    recorder: {
      start: (id, onFull) => recorderRef.current.start(id, onFull),
      stop: () => recorderRef.current.stop(),
      abort: () => recorderRef.current.abort(),
      hasRecorder: () => recorderRef.current.hasRecorder(),
      isRecording: () => recorderRef.current.isRecording(),
    },
    elapsed: () => recorderRef.current.elapsed,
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
    onSaved,
  };
  flowRef.current ??= new BackupFlow(deps);
  const flow = flowRef.current;
  flow.update(deps);
  useSyncExternalStore(flow.subscribe, flow.getVersion, flow.getVersion);

  // On entry: a file handed over, else the takes kept from before.
  useEffect(() => {
    const handed = takeHandedOffFile('po33');
    if (handed) void flowRef.current?.openFile(handed);
    else void flowRef.current?.resumePending();
  }, []);

  // Leaving with unsaved work asks first.
  const unsaved = flow.unsavedWork;
  useEffect(() => {
    if (!unsaved) return undefined;
    return registerNavigationGuard((proceed) => flowRef.current?.askLeave(proceed));
  }, [unsaved]);

  return { flow, recorder };
}
