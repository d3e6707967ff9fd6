// The card that comes up after the third successful send or export, and its host.
import { useEffect, useState } from 'react';
import { Button, Paper, Stack, Text, Title } from '@mantine/core';
import { notificationsStore } from '@mantine/notifications';
import { promptsMayAppear, subscribePromptsMayAppear, useTransferAudioPlaying } from '@kestrine/native-review';
import { usageEvent } from '@kestrine/app-services';
import { signupTexts } from './emailSignup';
import { UpdateEmailsForm } from './UpdateEmailsForm';
import { registerCardHost, setCardPending, updateEmails as defaultController, type UpdateEmails } from './updateEmails';

export function UpdateEmailsCard({ controller = defaultController, onClose }: { controller?: UpdateEmails; onClose: () => void }) {
  const [done, setDone] = useState(false);
  return (
    <Paper withBorder shadow="md" p="md" radius="md" role="dialog" aria-label={signupTexts.cardTitle} data-testid="update-emails-card">
      <div aria-live="polite" style={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)' }}>
        {signupTexts.cardTitle}
      </div>
      {done ? <Title order={4}>{signupTexts.doneTitle}</Title> : <Title order={4}>{signupTexts.cardTitle}</Title>}
      <Stack gap="sm" mt="xs">
        {!done && <Text size="sm">{signupTexts.description}</Text>}
        <UpdateEmailsForm
          trigger="app_card"
          controller={controller}
          maxWidth={380}
          onDone={() => { if (!done) setDone(true); }}
          onNotNow={() => {
            controller.dismissCard();
            usageEvent('email_capture_banner_dismissed', { app: 'po' });
            onClose();
          }}
        />
        {done && <Button mih={44} onClick={onClose}>{signupTexts.close}</Button>}
      </Stack>
    </Paper>
  );
}

const NOTICE_QUIET_MS = 300;
const FIRST_WAIT_MS = 500;

/** A notification on screen, queued, or still leaving. */
function noticesPresent(): boolean {
  const { notifications, queue } = notificationsStore.getState();
  return notifications.length > 0 || queue.length > 0 || document.querySelector('.mantine-Notification-root') !== null;
}

/**
 * Places the card when asked: after 500 ms, then once the user is free (no dialog open, no
 * recording, playback or send) and no notification has been shown or queued for 300 ms (any
 * change to either starts that wait again). It keeps out of the way while transfer audio
 * plays into the device.
 */
export function UpdateEmailsCardHost({ controller = defaultController }: { controller?: UpdateEmails }) {
  const hidden = useTransferAudioPlaying();
  const [asked, setAsked] = useState(false);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    registerCardHost(() => setAsked(true));
    return () => registerCardHost(null);
  }, []);
  useEffect(() => {
    if (!asked || shown) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let waiting = false;
    const attempt = () => {
      // Not free yet: the hold's end starts the quiet wait again.
      if (!promptsMayAppear()) return;
      if (noticesPresent()) {
        timer = setTimeout(attempt, NOTICE_QUIET_MS);
        return;
      }
      setShown(true);
      setCardPending(false);
      controller.noteCardShown();
      usageEvent('email_capture_banner_shown', { source: 'third_send_card', app: 'po' });
    };
    const quiet = () => {
      clearTimeout(timer);
      timer = setTimeout(attempt, NOTICE_QUIET_MS);
    };
    timer = setTimeout(() => {
      waiting = true;
      quiet();
    }, FIRST_WAIT_MS);
    const off = notificationsStore.subscribe(() => {
      if (waiting) quiet();
    });
    const offFree = subscribePromptsMayAppear(() => {
      if (waiting && promptsMayAppear()) quiet();
    });
    return () => {
      clearTimeout(timer);
      off();
      offFree();
    };
  }, [asked, shown, controller]);
  if (!shown) return null;
  return (
    <div
      style={{
        position: 'fixed', right: 12,
        // 20 px above the bottom, or 12 px above the shell's bottom bar when it shows one.
        bottom: 'calc(max(20px, var(--fnw-shell-bottom, 0px) + 12px) + env(safe-area-inset-bottom, 0px))',
        width: 'min(380px, calc(100vw - 24px))', zIndex: 250, display: hidden ? 'none' : undefined,
      }}
    >
      <UpdateEmailsCard controller={controller} onClose={() => { setShown(false); setAsked(false); }} />
    </div>
  );
}
