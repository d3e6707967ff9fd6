// "Help Me Improve Kestrine": offered at a success moment, once per run, only to a user
// who has not decided; a sheet from the bottom on narrow windows, else a centred modal.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Anchor, Button, Checkbox, Group, Modal, Stack, Text } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { usageReports, type ConsentChoice } from '@kestrine/analytics';
import {
  firstRunFinished, noteConsentPromptShown, registerConsentPrompt, updateEmailsCardOffered, usePromptsMayAppear, useTransferAudioPlaying,
} from '@kestrine/native-review';
import { focusableIn, LayerZ, openLink, privacyPage } from '@kestrine/ui';
import { privacyTexts as t } from './privacyTexts';

export interface ConsentPromptProps {
  opened: boolean;
  onAnswer(choice: ConsentChoice): void;
}

export function ConsentPrompt({ opened, onAnswer }: ConsentPromptProps) {
  const narrow = useMediaQuery('(max-width: 599.98px)') ?? false;
  const [crash, setCrash] = useState(false);
  const contentRef = useRef<HTMLDivElement>(null);
  // Unticked at every opening.
  useEffect(() => {
    if (opened) setCrash(false);
  }, [opened]);
  const titleKey = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !e.shiftKey) return;
    const all = contentRef.current ? focusableIn(contentRef.current) : [];
    if (all.length > 0) {
      e.preventDefault();
      all[all.length - 1].focus();
    }
  };
  return (
    <Modal.Root opened={opened} onClose={() => onAnswer({ usage: false, crashReports: false })} zIndex={LayerZ.ask}
      centered={!narrow} size={narrow ? '100%' : 'md'} transitionProps={{ transition: narrow ? 'slide-up' : 'pop' }}
      styles={narrow ? { inner: { alignItems: 'flex-end', padding: 0 }, content: { borderBottomLeftRadius: 0, borderBottomRightRadius: 0, maxWidth: '100%' } } : undefined}>
      <Modal.Overlay />
      <Modal.Content ref={contentRef} data-testid="consent-prompt" data-prompt-dialog="" data-presentation={narrow ? 'sheet' : 'modal'}>
        <Modal.Header>
          <Modal.Title tabIndex={-1} data-autofocus onKeyDown={titleKey}>{t.promptTitle}</Modal.Title>
          <Modal.CloseButton aria-label={t.close} />
        </Modal.Header>
        <Modal.Body>
          <Stack gap="sm">
            <Text size="sm">{t.promptWhy}</Text>
            <Text size="sm"><strong>{t.whatsSentLabel}</strong>{t.whatsSent}</Text>
            <Text size="sm"><strong>{t.neverSentLabel}</strong>{t.neverSent}</Text>
            <Checkbox label={t.crashBox} description={t.crashBoxDescription} checked={crash} onChange={(e) => setCrash(e.currentTarget.checked)} />
            <Group role="group" aria-label={t.answerGroup} grow>
              <Button variant="default" onClick={() => onAnswer({ usage: false, crashReports: crash })}>{t.noThanks}</Button>
              <Button variant="default" onClick={() => onAnswer({ usage: true, crashReports: crash })}>{t.share}</Button>
            </Group>
            <Text size="xs" c="dimmed">
              {t.changeLater}{' '}
              <Anchor component="button" type="button" size="xs" onClick={() => void openLink(privacyPage())}>{t.whatsCollected}</Anchor>
            </Text>
          </Stack>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}

let openedThisRun = false;

/** Whether the prompt may open now: the five conditions of a success moment. */
export function consentPromptMayOpen(): boolean {
  return !openedThisRun && !updateEmailsCardOffered() && firstRunFinished() && usageReports.getConsent() !== null && !usageReports.hasDecided();
}

/** Mounted at the root: registers the opener the success moment calls. */
export function ConsentPromptHost() {
  const [requested, setRequested] = useState(false);
  const [appeared, setAppeared] = useState(false);
  const answered = useRef(false);
  const playing = useTransferAudioPlaying();
  // Granted at a success, it comes into view only once the user is free: no dialog open, no
  // recording, playback or send, and the settle time after them over. Once in view, only
  // transfer audio hides it.
  const free = usePromptsMayAppear();
  const visible = requested && (appeared ? !playing : free);
  useEffect(() => {
    if (visible && !appeared) setAppeared(true);
  }, [visible, appeared]);
  useEffect(() => {
    registerConsentPrompt(() => {
      if (!consentPromptMayOpen()) return false;
      openedThisRun = true;
      answered.current = false;
      noteConsentPromptShown();
      setRequested(true);
      return true;
    });
    return () => registerConsentPrompt(null);
  }, []);
  const answer = (choice: ConsentChoice) => {
    // Only the first answer of an opening counts.
    if (answered.current) return;
    answered.current = true;
    setRequested(false);
    setAppeared(false);
    usageReports.applyAnalyticsConsent(choice, 'prompt').catch(() => {
      notifications.show({ color: 'red', title: t.saveFailedTitle, message: t.saveFailedPrompt });
    });
  };
  return <ConsentPrompt opened={visible} onAnswer={answer} />;
}
