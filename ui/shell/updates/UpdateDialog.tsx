// The offer of a newer version: what it is, the verified download and the installer.
import { useEffect, useState, type MouseEvent } from 'react';
import { Alert, Badge, Group, Progress, Stack, Text } from '@mantine/core';
import { AlertTriangle, Info, RefreshCw } from 'lucide-react';
import { ActionRow, ResponsiveDialog, useContextualHelp, type ActionItem, type ActionSpec } from '@kestrine/ui';
import { opener } from '@kestrine/native';
import { describeFailure, failureTexts } from '@kestrine/app-services';
import { formatBytes, updateCheck as defaultCheck, type UpdateCheck, type UpdateDownload, type UpdateDownloadProgress, type UpdateInfo } from './updateCheck';

export const updateTexts = {
  title: 'Update Available',
  critical: 'Critical Update',
  recommended: 'Recommended',
  optional: 'Optional Update',
  criticalFallback: 'This update fixes a security or reliability problem. Please install it.',
  downloading: 'Downloading…',
  complete: 'Download Complete and Verified',
  saved: 'Saved to your Downloads folder.',
  failed: 'Download Failed',
  openFailed: 'Failed to open installer. Please check your Downloads folder.',
  size: 'Download size',
  noPutOff: "A critical update can't be put off.",
  download: 'Download Update',
  retry: 'Retry Download',
  open: 'Open Installer',
  later: 'Later',
  close: 'Close',
  notes: 'Release Notes',
} as const;

const downloadHelp = 'Downloads the installer to your computer. You can run it when ready to update.';
/** The help sidebar's entry for each action while the pointer rests on it. */
export const updateActionHelp: Readonly<Record<string, readonly [string, string]>> = {
  download: [updateTexts.download, downloadHelp],
  retry: [updateTexts.retry, downloadHelp],
  open: [updateTexts.open, 'Opens the downloaded installer so you can update Kestrine to the latest version.'],
  notes: [updateTexts.notes, 'View what changed in this update including new features, improvements and bug fixes.'],
};

export interface UpdateDialogProps {
  opened: boolean;
  info: UpdateInfo | null;
  onClose: () => void;
  allowPutOff?: boolean;
  check?: UpdateCheck;
}

export function UpdateDialog({ opened, info, onClose, allowPutOff = true, check = defaultCheck }: UpdateDialogProps) {
  const [download, setDownload] = useState<UpdateDownload | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<UpdateDownloadProgress | null>(null);
  const [filePath, setFilePath] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const { showHelp, clearHelp } = useContextualHelp();
  const helpOver = (e: MouseEvent<HTMLElement>) => {
    const id = (e.target as HTMLElement).closest?.('[data-action-id]')?.getAttribute('data-action-id');
    const entry = id ? updateActionHelp[id] : undefined;
    if (entry) showHelp(entry[0], entry[1]);
    else clearHelp();
  };

  useEffect(() => {
    setDownload(null);
    setProgress(null);
    setFilePath(null);
    setFailure(null);
    if (info) void check.pickDownload(info).then(setDownload, () => setDownload(null));
  }, [info, check]);

  if (!info) return null;
  const critical = info.severity === 'critical';
  const recommended = info.severity === 'recommended';
  const color = critical ? 'red' : recommended ? 'cyan' : 'blue';
  const canPutOff = allowPutOff && !critical;

  const close = () => {
    if (canPutOff) check.dismissUpdate(info.latestVersion);
    onClose();
  };
  const runDownload = async () => {
    if (!download) return;
    setRunning(true);
    setFailure(null);
    const result = await check.downloadUpdate(download, info.latestVersion, setProgress);
    setRunning(false);
    if (result.success && result.filePath) setFilePath(result.filePath);
    else setFailure(describeFailure('Download update', new Error(result.error ?? 'Unknown error'), failureTexts.updateDownload));
  };
  const openInstaller = async () => {
    if (!filePath) return;
    try {
      await check.openInstaller(filePath);
      onClose();
    } catch {
      setFailure(updateTexts.openFailed);
    }
  };
  const notes: ActionSpec | null = info.releaseNotes
    ? { id: 'notes', label: updateTexts.notes, onClick: () => void opener.openUrl(info.releaseNotes!).catch(() => undefined) }
    : null;

  let primary: ActionSpec;
  let secondary: ActionSpec | undefined;
  const more: ActionItem[] = [];
  if (filePath) {
    primary = { id: 'open', label: updateTexts.open, onClick: () => void openInstaller() };
    secondary = { id: 'close', label: updateTexts.close, onClick: onClose };
    if (notes) more.push({ id: notes.id, label: notes.label, onClick: notes.onClick });
  } else {
    primary = {
      id: 'download', label: failure ? updateTexts.retry : updateTexts.download, onClick: () => void runDownload(),
      disabled: !download,
    };
    secondary = canPutOff ? { id: 'later', label: updateTexts.later, onClick: close } : notes ?? undefined;
    if (notes && secondary !== notes) more.push({ id: notes.id, label: notes.label, onClick: notes.onClick });
  }

  return (
    <ResponsiveDialog
      opened={opened}
      onClose={close}
      title={updateTexts.title}
      kind="confirm"
      dismissible={!critical}
      hideClose={critical}
      footer={running ? null : (
        <div onMouseOver={helpOver} onMouseLeave={clearHelp}>
          <ActionRow label="Update Actions" placement="footer" primary={primary} secondary={secondary} more={more.length ? more : undefined}
            note={critical && !filePath ? updateTexts.noPutOff : undefined} />
        </div>
      )}
    >
      {/* The update notice is itself a prompt: it holds no other prompt back. */}
      <Stack gap="sm" data-testid="update-dialog" data-prompt-dialog="">
        <Group gap="xs">
          {critical ? <AlertTriangle color="var(--mantine-color-red-6)" aria-hidden /> : recommended ? <RefreshCw color="var(--mantine-color-cyan-6)" aria-hidden /> : <Info color="var(--mantine-color-blue-6)" aria-hidden />}
          <Text fw={600}>Version {info.latestVersion}</Text>
          <Badge color={color}>{critical ? updateTexts.critical : recommended ? updateTexts.recommended : updateTexts.optional}</Badge>
        </Group>
        {info.message && !critical && <Text size="sm">{info.message}</Text>}
        {critical && <Alert color="red">{info.message || updateTexts.criticalFallback}</Alert>}
        {progress && running && (
          <Stack gap={4}>
            <Text size="sm">{updateTexts.downloading} {Math.round(progress.percentage)}%</Text>
            <Progress value={progress.percentage} aria-label="Download progress" />
            <Text size="xs">{formatBytes(progress.downloadedBytes)} / {formatBytes(progress.totalBytes)}</Text>
          </Stack>
        )}
        {filePath && <Alert color="green" title={updateTexts.complete}>{updateTexts.saved}</Alert>}
        {failure && <Alert color="red" title={updateTexts.failed} role="alert">{failure}</Alert>}
        {download && !progress && !filePath && !failure && <Text size="sm">{updateTexts.size}: {formatBytes(download.size)}</Text>}
        <Text size="xs" c="dimmed">Currently installed: {info.currentVersion}</Text>
      </Stack>
    </ResponsiveDialog>
  );
}
