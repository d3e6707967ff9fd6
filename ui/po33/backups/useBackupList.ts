// The saved backups as listed, and the one selected.
import { useCallback, useEffect, useState } from 'react';
import { log, statusToast } from '@kestrine/app-services';
import { listBackups, type Po33BackupRecord } from '../store';
import { savedTexts as S } from './texts';
import { message } from './backupLogic';

export function useBackupList() {
  const [backups, setBackups] = useState<Po33BackupRecord[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);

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

  useEffect(() => { void reload(); }, [reload]);

  return { backups, selectedId, setSelectedId, reload };
}
