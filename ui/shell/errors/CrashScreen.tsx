import { useEffect, useMemo, useState } from 'react';
import { Alert, Button, Group, Stack, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { RotateCw, Mail, Copy } from 'lucide-react';
import { isDesktopShell, invoke } from '@kestrine/native';
import { APP_VERSION, decideReload, markReloadPending, preReloadWait } from '@kestrine/app-services';
import { removeSplashInEmergency } from '../splash/Splash';
import { crashDetails, isCodeLoadingFailure, problemReportUrl } from './crashDetails';
import { crashTexts as t } from './crashTexts';

export interface CrashScreenProps {
  error: unknown;
  /** Re-renders what the boundary holds (the route boundary) or starts over at "/" (the root). */
  recover: () => void;
}

async function openMail(url: string): Promise<void> {
  if (isDesktopShell()) {
    await invoke('plugin:opener|open_url', { url });
    return;
  }
  if (!window.open(url, '_blank')) throw new Error('blocked');
}

export function CrashScreen({ error, recover }: CrashScreenProps) {
  const details = useMemo(() => crashDetails(APP_VERSION, window.location.pathname, navigator.userAgent, error), [error]);
  const [copy, setCopy] = useState<'idle' | 'copied' | 'failed'>('idle');

  useEffect(() => removeSplashInEmergency(), []);

  const reload = async () => {
    const decision = decideReload(isCodeLoadingFailure(error), Date.now());
    if (decision === 'ignore') return;
    if (decision === 'recover-in-place') {
      recover();
      return;
    }
    await preReloadWait();
    window.location.reload();
  };

  const report = () => {
    openMail(problemReportUrl(APP_VERSION, details)).catch(() => {
      notifications.show({ color: 'red', title: t.linkFailedTitle, message: t.linkFailedMessage });
    });
  };

  const copyDetails = async () => {
    try {
      await navigator.clipboard.writeText(details);
      setCopy('copied');
    } catch {
      setCopy('failed');
    }
  };

  return (
    <Stack role="alert" data-testid="crash-screen" p="xl" gap="md" maw={640} mx="auto" style={{ color: 'var(--ks-text-primary)' }}>
      <Title order={2}>{t.heading}</Title>
      <Text>{t.body}</Text>
      <Group>
        <Button leftSection={<RotateCw size={16} />} onClick={reload}>{t.reload}</Button>
      </Group>
      <Group role="group" aria-label={t.reportGroup}>
        <Button variant="default" leftSection={<Mail size={16} />} onClick={report}>{t.reportProblem}</Button>
        <Button variant="default" leftSection={<Copy size={16} />} onClick={copyDetails}>{copy === 'copied' ? t.copied : t.copyDetails}</Button>
      </Group>
      {copy === 'failed' && <Alert color="yellow">{t.copyFailed}</Alert>}
      <details>
        <summary>{t.errorDetails}</summary>
        <pre style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>{details}</pre>
      </details>
    </Stack>
  );
}

/** The root boundary's way to start over: "/" with a full page load, after the save wait. */
export async function restartAtRoot(): Promise<void> {
  markReloadPending();
  await preReloadWait();
  if (window.location.pathname === '/') window.location.reload();
  else window.location.assign('/');
}
