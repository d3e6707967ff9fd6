// Where exports are saved: the chosen folder, or Downloads.
import { useEffect, useRef, useState } from 'react';
import { Alert, Stack, Text } from '@mantine/core';
import { FolderOpen, Download, CircleAlert } from 'lucide-react';
import { ActionRow, HoverTooltip, Section } from '@kestrine/ui';
import { logFailure } from '@kestrine/diagnostics';
import {
  chooseExportFolder, chosenExportFolder, flushExportFolder, resetExportFolder, userFacingText,
} from '@kestrine/app-services';

export const exportFolderTexts = {
  title: 'Export Folder',
  intro: 'Where your exports and backups are saved on this computer.',
  downloads: 'Downloads',
  note: "After a restart, I'll ask you to confirm this folder on your first export.",
  choose: 'Choose Folder',
  useDownloads: 'Use Downloads',
  useDownloadsReason: 'Exports already go to Downloads.',
  failed: "I couldn't change the export folder. Your exports still go where they did.",
  rowLabel: (current: string) => `Export Folder, currently ${current}`,
} as const;

export function ExportFolderCard() {
  const [folder, setFolder] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    chosenExportFolder().then((f) => {
      if (live.current) setFolder(f);
    }, () => {});
    return () => {
      live.current = false;
    };
  }, []);

  const run = async (action: string, work: () => Promise<void>) => {
    setError(null);
    try {
      await work();
    } catch (err) {
      logFailure(action, err);
      if (live.current) setError(userFacingText(err) ?? exportFolderTexts.failed);
    }
  };
  const choose = () => run('choose export folder', async () => {
    const picked = await chooseExportFolder();
    if (picked === null) return;
    if (live.current) setFolder(picked);
    await flushExportFolder();
  });
  const useDownloads = () => run('reset export folder', async () => {
    await resetExportFolder();
    if (live.current) setFolder(null);
    await flushExportFolder();
  });

  const shown = folder ?? exportFolderTexts.downloads;
  return (
    <Section title={exportFolderTexts.title} variant="flat" data-settings-part="export-folder">
      <Stack gap="sm">
        <Text>{exportFolderTexts.intro}</Text>
        {folder === null ? (
          <Text ff="monospace" data-export-folder="">{exportFolderTexts.downloads}</Text>
        ) : (
          <HoverTooltip label={folder} multiline maw={480}>
            <Text ff="monospace" data-export-folder={folder} style={{ overflowWrap: 'anywhere' }}>{folder}</Text>
          </HoverTooltip>
        )}
        {folder !== null ? <Text size="sm" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{exportFolderTexts.note}</Text> : null}
        <ActionRow
          label={exportFolderTexts.rowLabel(shown)} placement="section"
          primary={{ id: 'choose-folder', label: exportFolderTexts.choose, icon: <FolderOpen size={16} />, onClick: () => void choose() }}
          secondary={{
            id: 'use-downloads', label: exportFolderTexts.useDownloads, icon: <Download size={16} />, onClick: () => void useDownloads(),
            disabled: folder === null, disabledReason: exportFolderTexts.useDownloadsReason,
          }}
        />
        {error ? <Alert color="red" variant="light" icon={<CircleAlert size={18} />} role="alert">{error}</Alert> : null}
      </Stack>
    </Section>
  );
}
