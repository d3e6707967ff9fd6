// The "Updates" section of Settings → Privacy and Terms: the automatic check and Check Now.
import { useState } from 'react';
import { Button, Group, Stack, Switch, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { Section } from '@kestrine/ui';
import { isDesktopShell } from '@kestrine/native';
import { UpdateDialog } from './UpdateDialog';
import { updateCheck as defaultCheck, type UpdateCheck, type UpdateInfo } from './updateCheck';

export const updatesCardTexts = {
  title: 'Updates',
  auto: 'Check for Updates Automatically',
  autoHelp: 'Checks at launch and offers new versions when they are available.',
  checkNow: 'Check Now',
  checkNowHelp: 'Ask the update server whether a newer version is available.',
  button: 'Check for Updates',
} as const;

/** Check Now: clears both records, asks the service and answers what to show. */
export async function checkNow(check: UpdateCheck): Promise<{ open: UpdateInfo } | { notice: 'soon' | 'none' | 'failed'; version?: string }> {
  check.clearUpdateCache();
  check.clearDismissedUpdate();
  try {
    const info = await check.checkForUpdates(true);
    if (!info.updateAvailable) return { notice: 'none' };
    return (await check.pickDownload(info)) ? { open: info } : { notice: 'soon', version: info.latestVersion };
  } catch {
    return { notice: 'failed' };
  }
}

export function UpdatesCard({ check = defaultCheck, inShell = isDesktopShell() }: { check?: UpdateCheck; inShell?: boolean }) {
  const [auto, setAuto] = useState(() => check.autoCheckEnabled());
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<UpdateInfo | null>(null);
  if (!inShell) return null;

  const run = async () => {
    setBusy(true);
    const outcome = await checkNow(check);
    setBusy(false);
    if ('open' in outcome) setDialog(outcome.open);
    else if (outcome.notice === 'soon') {
      notifications.show({ color: 'cyan', title: 'Update Available Soon', message: `Version ${outcome.version} is available, but there is no download for your device yet. Please check back shortly.` });
    } else if (outcome.notice === 'none') {
      notifications.show({ color: 'green', title: 'No Updates', message: 'You are using the latest version' });
    } else {
      notifications.show({ color: 'red', title: 'Update Check Failed', message: 'Could not reach the update server. Please try again later.' });
    }
  };

  return (
    <Section title={updatesCardTexts.title} data-testid="updates-card">
      <Stack gap="md">
        <Switch
          label={updatesCardTexts.auto}
          description={updatesCardTexts.autoHelp}
          checked={auto}
          onChange={(e) => {
            setAuto(e.currentTarget.checked);
            check.setAutoCheck(e.currentTarget.checked);
          }}
        />
        <Group justify="space-between" wrap="nowrap">
          <div>
            <Text fw={500}>{updatesCardTexts.checkNow}</Text>
            <Text size="sm" c="dimmed">{updatesCardTexts.checkNowHelp}</Text>
          </div>
          <Button loading={busy} onClick={() => void run()} mih={44}>{updatesCardTexts.button}</Button>
        </Group>
      </Stack>
      <UpdateDialog opened={dialog !== null} info={dialog} onClose={() => setDialog(null)} check={check} />
    </Section>
  );
}
