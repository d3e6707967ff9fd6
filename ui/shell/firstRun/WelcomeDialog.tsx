// The welcome and acknowledgement dialog: closed only by Continue, boxes unticked at each opening.
import { useEffect, useState } from 'react';
import { Anchor, Button, Checkbox, Divider, Group, Modal, Stack, Text, Title } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { ActionRow } from '@kestrine/ui';
import { APP_NAME } from '@kestrine/app-services';
import { openLink } from '../help/openLink';
import { BACKUP_GUIDE_URL, PRIVACY_URL, TERMS_URL } from '../help/site';
import { welcomeTexts } from './welcomeTexts';

function Link({ href, children }: { href: string; children: string }) {
  return (
    <Anchor component="button" type="button" onClick={() => void openLink(href)} data-href={href}
      style={{ minHeight: 44, display: 'inline-flex', alignItems: 'center' }}>
      {children}
    </Anchor>
  );
}

export function WelcomeDialog({ opened, onContinue, appName = APP_NAME }: { opened: boolean; onContinue: () => void; appName?: string }) {
  const t = welcomeTexts(appName);
  const narrow = useMediaQuery('(max-width: 599.98px)') ?? false;
  const [agreed, setAgreed] = useState(false);
  const [understood, setUnderstood] = useState(false);
  useEffect(() => {
    if (opened) {
      setAgreed(false);
      setUnderstood(false);
    }
  }, [opened]);
  const ready = agreed && understood;

  return (
    <Modal.Root opened={opened} onClose={() => {}} centered size="lg" fullScreen={narrow} closeOnEscape={false}
      closeOnClickOutside={false} trapFocus returnFocus={false} data-first-run="welcome">
      <Modal.Overlay />
      <Modal.Content>
        <Modal.Header>
          <Modal.Title tabIndex={-1} data-autofocus style={{ outline: "none", fontSize: "var(--mantine-h2-font-size, 1.625rem)", fontWeight: 700 }}>{t.title}</Modal.Title>
        </Modal.Header>
        <Modal.Body>
          <Stack gap="sm">
            <Text>{t.thanks}</Text>
            <Text size="sm" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{t.unofficial}</Text>
            <Group gap="lg">
              <Link href={TERMS_URL}>{t.terms}</Link>
              <Link href={PRIVACY_URL}>{t.privacy}</Link>
            </Group>
            <Checkbox label={t.agree} checked={agreed} onChange={(e) => setAgreed(e.currentTarget.checked)} />
            <Divider my="xs" />
            <Title order={3} size="h4">{t.beforeYouStart}</Title>
            <Text>{t.backup}</Text>
            <div><Link href={BACKUP_GUIDE_URL}>{t.backupLink}</Link></div>
            <Checkbox label={t.understand} checked={understood} onChange={(e) => setUnderstood(e.currentTarget.checked)} />
            <ActionRow
              label={t.actions} placement="footer"
              primary={{
                id: 'continue', label: t.continue, disabled: !ready, disabledReason: t.reason, onClick: onContinue,
                render: (props) => <Button {...props} aria-label={t.continueName} variant="filled" className="fnw-ActionRow-button" />,
              }}
            />
          </Stack>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}
