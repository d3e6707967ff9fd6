// "Get from PO-32": records or opens a backup, with the input chooser, the level meter and the
// microphone alert; the capture dialog walks through the take.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Alert, Anchor, Button, Group, Progress, Select, Stack, Text } from '@mantine/core';
import { Section } from '@kestrine/ui';
import {
  DEFAULT_INPUT_LABEL, InputLister, describeMicError, isMediaError, inputOptions, micAlertTitle, microphonePermissionState, pickInput, type InputEntry,
} from '@kestrine/capture';
import { describeFailure, failureTexts, registerNavigationGuard, takeHandedOffFile } from '@kestrine/app-services';
import { BackupCaptureDialog, shownPhase, useBackupCapture } from './useBackupCapture';

import { useSectionHelp } from './sectionHelp';

export const backupSectionTexts = {
  intro: 'Everything comes back from the device as audio: record its backup live (on the PO-32, press write + sound), or open a WAV of one. Either way it reads into a device backup (all 16 sounds, 16 patterns and timing) that you can load in the Studio or save to the library.',
  noInputs: "Hold the PO-32 near your computer's microphone and press Record, or connect its line out and refresh the list to find it. Allow the microphone when asked.",
  unnamedInputs: "Your phone or computer doesn't name its inputs. Press Record to use the default input, then check the Input Level meter moves.",
};

/** The chooser's options; an input the platform left unnamed still shows as one. */
export function chooserOptions(list: readonly InputEntry[] | null): Array<{ value: string; label: string }> {
  return inputOptions(list ?? []).map((o, i) => (o.label || (i === 0 && o.value === '') ? o : { ...o, label: 'Audio input' }));
}

/** Which hint shows under the chooser: none listed yet, or listed but all without names. */
export function inputHint(list: readonly InputEntry[] | null): string | null {
  if (!list || list.length === 0) return backupSectionTexts.noInputs;
  if (list.every((i) => !i.label || i.label === 'Audio input')) return backupSectionTexts.unnamedInputs;
  return null;
}

export function BackupSection({ onBusy }: { onBusy?: (busy: boolean) => void }) {
  const help = useSectionHelp('transfer.backup');
  const lister = useRef<InputLister | null>(null);
  lister.current ??= new InputLister();
  const [inputs, setInputs] = useState<InputEntry[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const chooserRef = useRef<HTMLDivElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const alertRef = useRef<HTMLDivElement>(null);

  const refreshQuietly = useCallback(() => {
    void lister.current?.quietly().then((list) => {
      if (!list) return;
      setInputs(list);
      setChosen((c) => (c === null ? c : pickInput(c, list)));
    }).catch(() => {});
  }, []);
  const handle = useBackupCapture(refreshQuietly);
  const { capture, recorder } = handle;

  const rescan = async () => {
    setListError(null);
    try {
      const list = await lister.current!.withPermission();
      setInputs(list);
      setChosen((c) => (c === null ? c : pickInput(c, list)));
    } catch (error) {
      if (isMediaError(error)) capture.showMicError(describeMicError(error));
      else setListError(describeFailure('List audio inputs', error, failureTexts.microphone));
    }
  };

  // The quiet list at once; with permission once the chooser is seen; quietly on device changes.
  useEffect(() => {
    const own = lister.current!;
    let gone = false;
    let observer: IntersectionObserver | null = null;
    void own.quietly().then((quiet) => {
      if (gone) return;
      setInputs(quiet);
      const ask = () => void own.whenSeen(quiet, microphonePermissionState).then((list) => {
        if (!gone && list) setInputs(list);
      }).catch(() => {});
      const node = chooserRef.current;
      if (typeof IntersectionObserver === 'undefined' || !node) ask();
      else {
        observer = new IntersectionObserver((entries) => {
          if (entries.some((e) => e.isIntersecting)) {
            observer?.disconnect();
            ask();
          }
        });
        observer.observe(node);
      }
    }).catch(() => {});
    const devices = navigator.mediaDevices;
    devices?.addEventListener?.('devicechange', refreshQuietly);
    return () => {
      gone = true;
      observer?.disconnect();
      own.close();
      devices?.removeEventListener?.('devicechange', refreshQuietly);
    };
  }, [refreshQuietly]);

  // A PO-32 recording handed over by another page opens at once. Taken a tick later, so a
  // mount that is undone at once (development's double effects) leaves it for the next.
  useEffect(() => {
    let live = true;
    queueMicrotask(() => {
      if (!live) return;
      const handed = takeHandedOffFile('po32');
      if (handed) void capture.openFile(handed);
    });
    return () => {
      live = false;
    };
  }, [capture]);

  // Leaving the page with an unkept mic take asks first; closing the window is held too.
  // While a take is being recorded, leaving stops it instead, so it can be kept.
  const unkept = capture.unkeptMicTake;
  const phaseRef = useRef(shownPhase(capture, recorder));
  phaseRef.current = shownPhase(capture, recorder);
  const takeRunning = phaseRef.current === 'recording';
  useEffect(() => {
    if (!unkept && !takeRunning) return undefined;
    const release = registerNavigationGuard((proceed) => {
      if (phaseRef.current === 'recording') void capture.stopTake(false);
      else capture.askLeave(proceed);
    });
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => {
      release();
      window.removeEventListener('beforeunload', onUnload);
    };
  }, [unkept, takeRunning, capture]);

  const busy = capture.busy;
  useEffect(() => onBusy?.(busy), [busy, onBusy]);
  useEffect(() => {
    if (capture.micError) alertRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [capture.micError]);

  const deviceId = chosen || null;
  const recording = recorder.recording || recorder.hasRecorder();
  const level = recording ? Math.max(recorder.levels[0], recorder.levels[1]) : 0;
  const hint = inputHint(inputs);
  const dialogOpen = capture.phase !== 'idle';
  const mic = capture.micError;
  return (
    <Section title="Get from PO-32" id="transfer-backup" data-testid="transfer-backup" {...help}>
      <Text size="sm">{backupSectionTexts.intro}</Text>
      <Stack gap="xs" mt="sm">
        <div ref={chooserRef}>
          <Group gap="xs" align="flex-end" wrap="wrap">
            <Select
              label="Input Device"
              placeholder="Select a microphone or audio interface"
              data={chooserOptions(inputs)}
              value={chosen ?? ''}
              onChange={(v) => setChosen(v ?? '')}
              disabled={recording}
              allowDeselect={false}
              data-testid="input-device"
            />
            <Button variant="default" onClick={() => void rescan()} disabled={recording}>Rescan Inputs</Button>
          </Group>
          {hint ? <Text size="xs" c="dimmed" mt={4} data-testid="input-hint">{hint}</Text> : null}
        </div>
        <div>
          <Text size="xs" id="transfer-input-level">Input Level</Text>
          <Progress
            value={level * 100}
            color={recording ? 'red' : undefined}
            striped={recording}
            aria-labelledby="transfer-input-level"
            data-testid="input-level"
          />
        </div>
        {mic ? (
          <Alert ref={alertRef} color="red" title={micAlertTitle(mic)} withCloseButton closeButtonLabel="Dismiss" onClose={() => capture.dismissMicError()} role="alert" data-testid="mic-alert">
            <Text size="sm" style={{ whiteSpace: 'pre-line' }}>{mic.body}</Text>
            {mic.cta ? <Button mt="xs" size="xs" variant="default" onClick={mic.cta.action}>{mic.cta.label}</Button> : null}
          </Alert>
        ) : null}
        {capture.error && !dialogOpen ? (
          <Alert color="red" title={capture.error.title} role="alert" data-testid="capture-error">{capture.error.text}</Alert>
        ) : null}
        {listError ? <Alert color="red" title="Capture" role="alert">{listError}</Alert> : null}
        <Group gap="xs">
          <Button onClick={() => void capture.record(deviceId)} data-testid="backup-record">Record</Button>
          <Button variant="default" onClick={() => fileRef.current?.click()} disabled={recording}>Open Transfer WAV</Button>
          <input
            ref={fileRef}
            type="file"
            accept="audio/*,.wav"
            hidden
            data-testid="backup-open"
            onChange={(e) => {
              const file = e.currentTarget.files?.[0];
              e.currentTarget.value = '';
              if (file) void capture.openFile(file);
            }}
          />
          {capture.unkeptMicTake && !dialogOpen && !capture.askDiscard ? (
            <>
              <Button variant="default" onClick={() => void capture.saveWavs()}>Save Recording WAV</Button>
              <Button variant="default" color="red" data-fnw-destructive="" onClick={() => capture.discard()}>Discard Take</Button>
            </>
          ) : null}
        </Group>
        <Text size="xs" c="dimmed">
          Synthesis and transfer by pocketwire (MIT licence), <Anchor href="https://github.com/kestrine/pocketwire" target="_blank" size="xs">source</Anchor>.
        </Text>
      </Stack>
      <BackupCaptureDialog handle={handle} deviceId={deviceId} />
    </Section>
  );
}
