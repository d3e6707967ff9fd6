// Restore to PO-33 from the page: which backup is being restored, "back up first" (record the
// PO-33 before overwriting it, then come back to the restore), and the check that follows.
import { useRef, useState } from 'react';
import type { Po33BackupRecord } from '../store';
import { restoreSeconds } from './backupLogic';
import type { RestoreDialogProps } from './RestoreDialog';
import { loadRecording } from './useSavedBackupActions';

export function useRestore() {
  const [restoreFor, setRestoreFor] = useState<Po33BackupRecord | null>(null);
  const [backUpFirst, setBackUpFirst] = useState<Po33BackupRecord | null>(null);
  const [held, setHeld] = useState(false);
  const backUpFirstRef = useRef(backUpFirst);
  backUpFirstRef.current = backUpFirst;
  const sentPayload = useRef<{ id: string; rawBody: Uint8Array } | null>(null);
  const recordButton = useRef<HTMLButtonElement | null>(null);

  const dialog: Omit<RestoreDialogProps, 'onCheck'> = {
    opened: restoreFor !== null,
    name: restoreFor?.name ?? '',
    loadWav: async () => {
      const rec = restoreFor!;
      const p = await loadRecording(rec.id);
      sentPayload.current = { id: rec.id, rawBody: p.rawBody };
      return p.wav;
    },
    holdScreen: setHeld,
    onClose: () => setRestoreFor(null),
    onBackUpFirst: () => {
      setBackUpFirst(restoreFor);
      setRestoreFor(null);
      setTimeout(() => recordButton.current?.focus(), 0);
    },
  };

  return {
    dialog,
    /** Playing a restore: no prompt or resume reset meanwhile. */
    held,
    backUpFirst,
    recordButton,
    /** Check Restore: the check compares what the PO-33 plays back with what was sent. */
    check: (wav: Uint8Array, startCheck: (restoreSecs: number, sent: Uint8Array) => void) => {
      const rec = restoreFor;
      const sent = sentPayload.current;
      setRestoreFor(null);
      if (rec && sent) startCheck(restoreSeconds(wav, rec.report), sent.rawBody);
    },
    open: (rec: Po33BackupRecord) => setRestoreFor(rec),
    dropBackUpFirst: () => setBackUpFirst(null),
    /** The check's Play Again: the restore of the backup just sent, from the list as it is. */
    playAgain: (backups: readonly Po33BackupRecord[]) => {
      const rec = backups.find((b) => b.id === sentPayload.current?.id);
      if (rec) setRestoreFor(rec);
    },
    /** A saved backup: a recording made to back up first goes back to the restore it came from. */
    /** Read when the save lands; the returned step selects once the list is fresh. */
    afterSave: (record: Po33BackupRecord) => {
      const original = backUpFirstRef.current;
      return (select: (id: string) => void) => {
        if (original && record.source === 'recording') {
          setBackUpFirst(null);
          select(original.id);
          setRestoreFor(original);
        } else {
          select(record.id);
        }
      };
    },
  };
}
