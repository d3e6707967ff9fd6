// "How's Kestrine Going?": the review prompt's question on the desktop, and its host.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Button, Group, Modal, Text } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { APP_VERSION } from '@kestrine/analytics';
import { feedbackPage, focusableIn, openExternal, SUPPORT_EMAIL } from '@kestrine/ui';
import { feedbackPromptAnswered, registerFeedbackPrompt, type FeedbackAnswer } from './instance';

const APP_NAME = 'Kestrine';

export interface FeedbackQuestionProps {
  opened: boolean;
  onAnswer(answer: FeedbackAnswer): void;
}

export function FeedbackQuestion({ opened, onAnswer }: FeedbackQuestionProps) {
  const touchy = useMediaQuery('(pointer: coarse), (max-width: 599.98px)') ?? false;
  const contentRef = useRef<HTMLDivElement>(null);
  const titleKey = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !e.shiftKey) return;
    const all = contentRef.current ? focusableIn(contentRef.current) : [];
    const last = all[all.length - 1];
    if (last) {
      e.preventDefault();
      last.focus();
    }
  };
  return (
    <Modal.Root opened={opened} onClose={() => onAnswer('dismissed')} centered size="sm">
      <Modal.Overlay />
      <Modal.Content ref={contentRef} aria-label={`Feedback about ${APP_NAME}`} data-testid="feedback-question" data-prompt-dialog="">
        <Modal.Header>
          {/* A plain heading: the modal's own title would name the dialog over its aria-label. */}
          <Text component="h2" className="mantine-Modal-title" m={0} p={0} lh={1} fw={400} fz="md"
            tabIndex={-1} data-autofocus onKeyDown={titleKey}>{`How's ${APP_NAME} Going?`}</Text>
          <Modal.CloseButton aria-label="Close" />
        </Modal.Header>
        <Modal.Body>
          <Text size="sm" mb="md">A quick word helps me decide what to work on next.</Text>
          <Group role="group" aria-label="How It's Going" grow>
            <Button onClick={() => onAnswer('going-well')}>Going Well</Button>
            <Button variant="default" onClick={() => onAnswer('something-off')}>Something's Off</Button>
          </Group>
          <Group justify="flex-end" mt="sm">
            <Button variant="subtle" fullWidth={touchy} mih={touchy ? 44 : undefined} onClick={() => onAnswer('not-now')}>Not Now</Button>
          </Group>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}

/** The link an answer leads to, if any. */
export function answerLink(answer: FeedbackAnswer): string | null {
  if (answer === 'going-well') return feedbackPage(APP_VERSION);
  if (answer === 'something-off') return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(APP_NAME)}`;
  return null;
}

/** Mounted at the root: registers the opener the review prompt calls. */
export function FeedbackQuestionHost() {
  const [opened, setOpened] = useState(false);
  useEffect(() => {
    registerFeedbackPrompt(() => {
      setOpened(true);
      return true;
    });
    return () => registerFeedbackPrompt(null);
  }, []);
  const answer = (a: FeedbackAnswer) => {
    if (!opened) return;
    setOpened(false);
    try {
      feedbackPromptAnswered(a);
    } catch {
      // The answer handler's failure is its own.
    }
    const link = answerLink(a);
    if (link) openExternal(link).catch(() => {});
  };
  return <FeedbackQuestion opened={opened} onAnswer={answer} />;
}
