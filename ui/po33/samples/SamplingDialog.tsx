// "Sample Slot N into the PO-33": the count-in, hold, play and release steps of one run.
import { useEffect, useRef, useState } from 'react';
import { Button, Group, Stack, Text } from '@mantine/core';
import { ResponsiveDialog } from '@kestrine/ui';
import { runSampling, samplingStartText, samplingStepText, type SamplingRun } from './sampling';
import { playOnPage, stopPagePlayback } from './pagePlayback';
import { stopStudioPlayback } from '@kestrine/app-services';
import type { Po33KitSlot, SlotRender } from './slots';
import { samplesTexts as T } from './texts';

export interface SamplingDialogProps {
  slot: Po33KitSlot;
  render: SlotRender;
  onRunning(running: boolean): void;
  onClose(): void;
}

export function SamplingDialog({ slot, render, onRunning, onClose }: SamplingDialogProps) {
  const n = slot.slot;
  const [status, setStatus] = useState(samplingStartText(n));
  const [running, setRunning] = useState(false);
  const [ran, setRan] = useState(false);
  const [longDone, setLongDone] = useState(false);
  const run = useRef<SamplingRun | null>(null);
  const onRunningRef = useRef(onRunning);
  onRunningRef.current = onRunning;

  useEffect(() => () => {
    run.current?.stop();
    onRunningRef.current(false);
  }, []);

  const start = () => {
    stopPagePlayback();
    stopStudioPlayback();
    setRunning(true);
    setLongDone(false);
    onRunning(true);
    const r = runSampling(render.audio, (step) => setStatus(samplingStepText(step, n)), {
      // The device samples what it hears: full scale, not the master volume.
      play: (samples, rate) => playOnPage(samples, rate, { preview: false }),
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    });
    run.current = r;
    void r.done.then((completed) => {
      if (run.current !== r) return;
      run.current = null;
      setRunning(false);
      setRan(true);
      setLongDone(completed && slot.longSample.enabled);
      onRunning(false);
    });
  };

  const close = () => {
    run.current?.stop();
    onClose();
  };

  const longNote = slot.longSample.semitones === 12 ? T.longSampleOctave : T.longSampleSemitones(slot.longSample.semitones);

  return (
    <ResponsiveDialog
      opened
      onClose={close}
      title={T.samplingTitle(n)}
      kind="choice"
      footer={(
        <Group justify="flex-end" gap="xs">
          {running
            ? <Button color="red" onClick={() => run.current?.stop()}>{T.stop}</Button>
            : <Button onClick={start}>{ran ? T.sampleAgain : T.start}</Button>}
          <Button variant="default" onClick={close}>{T.close}</Button>
        </Group>
      )}
    >
      <Stack gap="sm" className="fnw-Po33Sampling">
        <Text size="sm">{T.samplingSetup}</Text>
        <Text fw={600} role="status" aria-live="polite" data-testid="po33-sampling-status">{status}</Text>
        {longDone && (
          <Text size="sm">{longNote} {T.longSampleAfterRun}</Text>
        )}
      </Stack>
    </ResponsiveDialog>
  );
}
