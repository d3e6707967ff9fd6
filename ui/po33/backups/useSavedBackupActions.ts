// What the Saved Backups list does with a backup: export its parts as files, and delete it
// (into the Recycle Bin) once the user confirms.
import { useState } from 'react';
import { log, saveFile, savedReceipt, statusToast, writtenName } from '@kestrine/app-services';
import { Po33Error, exportSoundWav, objectBytes } from '../engine';
import { binBackup, loadBackupPayload, loadBackupTake, type Po33BackupRecord } from '../store';
import { exportNames, po33CodeText, savedTexts as S } from './texts';
import { message } from './backupLogic';

type ObjectKind = Parameters<typeof objectBytes>[1];

/** A saved backup's stored payload; a missing one is an internal fault. */
export async function loadPayload(id: string) {
  const p = await loadBackupPayload(id);
  if (!p) throw new Po33Error('internal', 'payload missing');
  return p;
}

/** A saved backup's original recording. */
export async function loadRecording(id: string) {
  const p = await loadPayload(id);
  if (!p.wav) throw new Po33Error('internal', 'no recording');
  return { ...p, wav: p.wav };
}

export function useSavedBackupActions({ reload, setSelectedId }: {
  reload(): Promise<unknown>; setSelectedId(id: string | null): void;
}) {
  const [exporting, setExporting] = useState(false);
  const [deleteFor, setDeleteFor] = useState<Po33BackupRecord | null>(null);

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

  return {
    exporting,
    deleteFor,
    askDelete: (rec: Po33BackupRecord | null) => setDeleteFor(rec),
    deleteBackup: () => deleteFor && void deleteBackup(deleteFor),
    exportSound: (rec: Po33BackupRecord, sel: number) => void exportFile(
      async () => exportSoundWav((await loadPayload(rec.id)).rawBody, sel), exportNames.soundWav(rec.name, sel), 'audio/wav', S.provisionalReceipt),
    exportObject: (rec: Po33BackupRecord, kind: ObjectKind, sel: number) => void exportFile(
      async () => objectBytes((await loadPayload(rec.id)).rawBody, kind, sel), exportNames.object(rec.name, kind, sel), 'application/octet-stream'),
    saveOriginal: (rec: Po33BackupRecord) => void exportFile(
      async () => (await loadRecording(rec.id)).wav, exportNames.original(rec.name), 'audio/wav'),
    saveTake: (rec: Po33BackupRecord, n: number) => void exportFile(async () => {
      const wav = await loadBackupTake(rec.id, n);
      if (!wav) throw new Po33Error('internal', 'take missing');
      return wav;
    }, exportNames.take(rec.name, n), 'audio/wav'),
  };
}
