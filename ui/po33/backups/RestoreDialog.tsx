// Restore to PO-33: plays the kept recording once after the erase confirm, then offers to check
// what arrived. It plays on the transfer player, as a PO-32 send does: in the window on the
// native side's stream, in the served page on the transfers' context, each of which says
// whether the output had a gap the PO-33 would have heard.
import { useEffect, useRef, useState } from 'react';
import { Alert, Button, Group, List, Progress, Stack, Text } from '@mantine/core';
import { minSec } from '@kestrine/capture';
import { transferPlayer, type TransferPlayback, type TransferPosition } from '@kestrine/app-services';
import { ResponsiveDialog } from '@kestrine/ui';
import { restoreSeconds } from './backupLogic';
import { usePo33Help } from '../help';
import { restoreTexts as T } from './texts';

/** Presses on "Erase and Restore" this soon after the confirm opened are ignored. */
export const ERASE_GUARD_MS = 600;

export type RestoreState = 'ready' | 'loading' | 'playing' | 'finished' | 'stopped' | 'interrupted' | 'load-failed';

/** How often the progress reads the output's position (ms). */
const POSITION_TICK_MS = 250;

/** The restore's id on the transfer player. */
export const RESTORE_TRANSFER_ID = 'po33-restore';

export interface RestoreDialogProps {
  opened: boolean;
  name: string;
  /** Loads the recording to play; a missing one fails. */
  loadWav(): Promise<Uint8Array>;
  /** Held while loading or playing: no prompt or resume reset interrupts. */
  holdScreen(active: boolean): void;
  onClose(): void;
  onBackUpFirst(): void;
  onCheck(wav: Uint8Array): void;
  now?: () => number;
}

export function RestoreDialog(props: RestoreDialogProps) {
  const { opened, name } = props;
  const [state, setState] = useState<RestoreState>('ready');
  const [confirming, setConfirming] = useState(false);
  // Where the playback is, and how long it runs, so the user sees how long to leave both alone.
  const [position, setPosition] = useState<TransferPosition | null>(null);
  const confirmAt = useRef(0);
  const playback = useRef<TransferPlayback | null>(null);
  const played = useRef<Uint8Array | null>(null);
  const now = props.now ?? (() => performance.now());
  const help = usePo33Help('po33-restore');
  const hold = useRef(props.holdScreen);
  hold.current = props.holdScreen;

  const release = () => {
    const p = playback.current;
    playback.current = null;
    p?.stop();
    setPosition(null);
    hold.current(false);
  };

  useEffect(() => {
    if (!opened) {
      release();
      setState('ready');
      setConfirming(false);
    }
  }, [opened]);
  useEffect(() => release, []);

  const openConfirm = () => {
    confirmAt.current = now();
    setConfirming(true);
  };

  const play = async () => {
    if (now() - confirmAt.current < ERASE_GUARD_MS) return;
    setConfirming(false);
    setState('loading');
    hold.current(true);
    let wav: Uint8Array;
    try {
      wav = await props.loadWav();
    } catch {
      release();
      setState('load-failed');
      return;
    }
    played.current = wav;
    const length = restoreSeconds(wav);
    // The player stops any PO-32 pattern or send first, so the unit hears the restore alone.
    let p: TransferPlayback;
    try {
      p = transferPlayer.play(RESTORE_TRANSFER_ID, { wav });
    } catch {
      release();
      setState('stopped');
      return;
    }
    playback.current = p;
    setPosition({ at: 0, total: length });
    setState('playing');
    const ticker = setInterval(() => {
      const at = p.position();
      if (playback.current === p && at) setPosition(at);
    }, POSITION_TICK_MS);
    let outcome: { ended: boolean; interrupted: boolean } | null;
    try {
      outcome = await p.done;
    } catch {
      // It could not start: nothing reached the unit, as the stopped text tells.
      outcome = null;
    } finally {
      clearInterval(ticker);
    }
    // Stopped or closed meanwhile: that already said so.
    if (playback.current !== p) return;
    release();
    setState(!outcome?.ended ? 'stopped' : outcome.interrupted ? 'interrupted' : 'finished');
  };

  const stop = () => {
    release();
    setState('stopped');
  };

  const playing = state === 'loading' || state === 'playing';
  return (
    <>
      <ResponsiveDialog
        opened={opened && !confirming}
        onClose={() => { if (!playing) props.onClose(); }}
        dismissible={!playing}
        title={T.title}
        kind="editor"
        footer={
          <Group justify="flex-end" gap="sm">
            {playing ? <Button data-action-id="stop" onClick={stop}>{T.stop}</Button> : (
              <>
                <Button variant="default" onClick={props.onClose}>{T.close}</Button>
                <Button variant="default" onClick={props.onBackUpFirst}>{T.backUpFirst}</Button>
                <Button data-testid="po33-play-backup" onClick={openConfirm}>{T.play}</Button>
              </>
            )}
          </Group>
        }
      >
        <Stack gap="sm" data-testid="po33-restore-dialog" data-state={state} {...help}>
          <Text size="sm">{T.lead[0]}<b>{name}</b>{T.lead[1]}</Text>
          <Text size="sm">{T.eraseNote}</Text>
          <List type="ordered" size="sm" spacing={4}>
            {T.steps.map((s) => <List.Item key={s}>{s}</List.Item>)}
          </List>
          <Alert color="yellow">{T.loud}</Alert>
          {playing && position ? (
            <Stack gap={4} data-testid="po33-restore-progress">
              <Progress value={position.total > 0 ? (100 * position.at) / position.total : 0} aria-label={T.title} />
              <Text size="sm" data-testid="po33-restore-time">
                {T.playing(minSec(position.at), minSec(position.total), minSec(Math.max(0, position.total - position.at)))}
              </Text>
            </Stack>
          ) : null}
          {state === 'finished' ? (
            <>
              <Alert color="green" data-testid="po33-restore-finished">{T.finished}</Alert>
              <Stack gap={4} data-testid="po33-check-offer">
                <Text size="sm">{T.offerTitle}</Text>
                <Text fw={700}>{T.offerHeading}</Text>
                <Text size="sm">{T.offerBody}</Text>
                <Text size="sm" c="dimmed">{T.offerUnchanged}</Text>
                <Group gap="sm">
                  <Button data-testid="po33-check-restore" onClick={() => played.current && props.onCheck(played.current)}>{T.check}</Button>
                  <Button variant="default" onClick={props.onClose}>{T.notNow}</Button>
                </Group>
              </Stack>
            </>
          ) : null}
          {state === 'stopped' ? <Alert color="yellow">{T.stopped}</Alert> : null}
          {state === 'interrupted' ? <Alert color="yellow" data-testid="po33-restore-interrupted">{T.interrupted}</Alert> : null}
          {state === 'load-failed' ? <Alert color="red">{T.loadFailed}</Alert> : null}
        </Stack>
      </ResponsiveDialog>
      <ResponsiveDialog
        opened={opened && confirming}
        onClose={() => setConfirming(false)}
        title={T.eraseTitle}
        kind="confirm"
        footer={
          <Group justify="flex-end" gap="sm">
            <Button variant="default" data-autofocus="" onClick={() => { setConfirming(false); props.onBackUpFirst(); }}>{T.backUpFirst}</Button>
            <Button color="red" data-testid="po33-erase-and-restore" onClick={() => void play()}>{T.eraseGo}</Button>
          </Group>
        }
      >
        <Text size="sm">{T.eraseBody}</Text>
      </ResponsiveDialog>
    </>
  );
}
