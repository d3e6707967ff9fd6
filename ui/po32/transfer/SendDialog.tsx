// The send dialog: receive-mode steps, the device drawing with the share sent, and each
// phase's actions.
import type { ReactElement } from 'react';
import { Alert, Button, Group, List, Stack, Text } from '@mantine/core';
import { ResponsiveDialog } from '@kestrine/ui';
import { REPLACE_TEXT, REPLACE_TITLE } from './librarySend';
import {
  LOUD_AUDIO, LOUD_AUDIO_TITLE, READY_STEPS, dialogTexts, keysSent, replaceNote, type SendSession, type SendState,
} from './sendFlow';

const KEYS = Array.from({ length: 16 }, (_, i) => i);

function DeviceDrawing({ state }: { state: SendState }) {
  const t = dialogTexts(state);
  const lit = keysSent(state);
  const cues = state.phase === 'ready' || state.phase === 'stopped' || state.phase === 'interrupted';
  return (
    <div className="po32-SendDevice" data-testid="send-device">
      <Group justify="space-between" gap="xs">
        <Text size="sm" fw={600} data-testid="send-header-what">{t.header[0]}</Text>
        <Text size="sm" data-testid="send-header-time">{t.header[1]}</Text>
      </Group>
      <div className="po32-SendDevice-lcd" data-testid="send-lcd">{t.lcd}</div>
      <div className="po32-SendDevice-cues">
        <span className="po32-SendDevice-key" data-cue={cues || undefined}>sound</span>
        <span className="po32-SendDevice-key" data-cue={cues || undefined}>acc</span>
      </div>
      <div className="po32-SendDevice-keys" aria-hidden="true">
        {KEYS.map((k) => <span key={k} className="po32-SendDevice-pad" data-sent={k < lit || undefined} />)}
      </div>
      <Text size="xs" c="dimmed" data-testid="send-caption">{t.caption}</Text>
    </div>
  );
}

export function SendDialog({ session, state, warnings, onBackUpFirst }: {
  session: SendSession;
  state: SendState;
  /** The handed-over item's warnings (untested restore, tempo note). */
  warnings?: string[];
  onBackUpFirst?: () => void;
}) {
  const t = dialogTexts(state);
  const note = replaceNote(state.kind, state.slot);
  const close = () => session.close();
  let actions: ReactElement;
  switch (state.phase) {
    case 'sending':
      actions = <Button color="red" onClick={() => session.stop()}>Stop</Button>;
      break;
    case 'done':
      actions = (
        <>
          <Button variant="default" onClick={() => void session.play()}>Play Again</Button>
          <Button onClick={close}>Close</Button>
        </>
      );
      break;
    case 'stopped':
    case 'interrupted':
      actions = (
        <>
          <Button variant="default" onClick={close}>Close</Button>
          <Button onClick={() => void session.play()}>Play Again</Button>
        </>
      );
      break;
    case 'failed':
      actions = (
        <>
          <Button variant="default" onClick={close}>Close</Button>
          <Button onClick={() => void session.tryAgain()}>Try Again</Button>
        </>
      );
      break;
    default:
      actions = (
        <>
          <Button variant="default" disabled={!state.pcm} loading={state.exporting} onClick={() => void session.exportWav()}>Export WAV</Button>
          <Button loading={state.rendering} disabled={!state.pcm} color={state.kind === 'backup' ? 'orange' : undefined} onClick={() => void session.requestPlay()}>Play Transfer</Button>
        </>
      );
  }
  return (
    <>
    <ResponsiveDialog
      opened
      title={t.title}
      kind="choice"
      // While sending, the back action stops the transfer.
      onClose={state.phase === 'sending' ? () => session.stop() : close}
      footer={<Group justify="flex-end" gap="xs">{actions}</Group>}
    >
      <Stack gap="sm" data-testid="send-dialog" data-phase={state.phase}>
        <Text size="xs" tt="uppercase" c="dimmed" data-testid="send-eyebrow">{t.eyebrow}</Text>
        <Text size="sm" data-testid="send-subtitle">{t.subtitle}</Text>
        <DeviceDrawing state={state} />
        {state.phase === 'ready' ? (
          <>
            <Alert color="orange" title={LOUD_AUDIO_TITLE}>{LOUD_AUDIO}</Alert>
            {note ? <Text size="sm">{note}</Text> : null}
            <List size="sm">{READY_STEPS.map((s) => <List.Item key={s}>{s}</List.Item>)}</List>
            {(warnings ?? []).map((w) => <Text key={w} size="sm" c="orange">{w}</Text>)}
          </>
        ) : null}
        {t.content ? <Text size="sm">{t.content}</Text> : null}
        {state.phase !== 'failed' && state.error ? <Alert color="red" role="alert">{state.error}</Alert> : null}
        {state.receipt ? <Text size="sm" data-testid="send-receipt">{receiptWithBoldName(state.receipt, state.fileName)}</Text> : null}
      </Stack>
    </ResponsiveDialog>
    <ResponsiveDialog
      opened={state.askingReplace !== null}
      onClose={() => session.cancelReplace()}
      title={REPLACE_TITLE}
      kind="confirm"
      footer={
        <Group justify="flex-end" gap="sm">
          <Button variant="default" data-autofocus="" onClick={() => { session.close(); onBackUpFirst?.(); }}>Back Up First</Button>
          <Button color="orange" onClick={() => void session.confirmReplace()}>Replace and Restore</Button>
        </Group>
      }
    >
      <Text size="sm">{REPLACE_TEXT}</Text>
    </ResponsiveDialog>
    </>
  );
}

/** The receipt with the written file's name in bold. */
function receiptWithBoldName(receipt: string, requested: string) {
  const m = /^Saved (.+?) to /.exec(receipt);
  const name = m?.[1] ?? requested;
  const at = receipt.indexOf(name);
  if (at < 0) return receipt;
  return (
    <>
      {receipt.slice(0, at)}
      <strong>{name}</strong>
      {receipt.slice(at + name.length)}
    </>
  );
}
