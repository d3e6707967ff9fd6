// "Chop Slot N": the slicer over the slot's trimmed region, its slices kept in source frames.
import { useMemo, useRef } from 'react';
import { Modal } from '@mantine/core';
import { analyseOnsets, estimateTempo, monoBuffer, pickOnsets, snapToZeroCrossing } from '@kestrine/dsp';
import { SliceEditor, useWindowSizeClass, type SliceFrames } from '@kestrine/ui';
import { playOnPage, stopPagePlayback } from './pagePlayback';
import { clipSlices, MAX_DRUM_SLICES, slotTrimRange, type Po33KitSlot } from './slots';
import { samplesTexts as T } from './texts';

const TARGETS = [{ id: 'markers', label: T.useSlices }];

export interface ChopDialogProps {
  slot: Po33KitSlot;
  onCommit(slices: SliceFrames[]): void;
  onClose(): void;
}

export function ChopDialog({ slot, onCommit, onClose }: ChopDialogProps) {
  const { sizeClass } = useWindowSizeClass();
  const source = slot.source!;
  const rate = source.sampleRate;
  const chop = useMemo(() => {
    const range = slotTrimRange(slot.edits, rate, source.data.length);
    const region = source.data.subarray(range.start, range.end);
    const buffer = monoBuffer(region, rate);
    // One analysis per region; the sensitivity only picks among its candidates.
    const analysis = analyseOnsets(buffer);
    const bpm = estimateTempo(buffer).bpm;
    const kept = slot.slices.length ? clipSlices(slot.slices, range, rate).kept : [];
    return {
      range,
      source: { length: region.length, sampleRate: rate, samples: region },
      onsetsAt: (s: number) => pickOnsets(analysis, s),
      snap: (p: number) => snapToZeroCrossing(buffer, p),
      estimatedBpm: bpm > 0 ? bpm : null,
      initialSlices: kept.map((s) => ({ start: s.start - range.start, end: s.end - range.start })),
    };
  }, [slot, rate, source]);

  // Raised by every stop or new audition, so a loop ends when its turn is over.
  const audition = useRef(0);
  const stopAudition = () => {
    audition.current++;
    stopPagePlayback();
  };

  const close = () => {
    stopAudition();
    onClose();
  };

  return (
    <Modal.Root opened onClose={close} size="xl" fullScreen={sizeClass === 'compact'} closeOnEscape>
      <Modal.Overlay />
      <Modal.Content aria-label={T.chopTitle(slot.slot)}>
        <Modal.Body pt="md">
      <SliceEditor
        title={T.chopTitle(slot.slot)}
        source={chop.source}
        onsetsAt={chop.onsetsAt}
        snap={chop.snap}
        estimatedBpm={chop.estimatedBpm}
        initialSlices={chop.initialSlices}
        maxSlices={MAX_DRUM_SLICES}
        maxSlicesMode="block"
        layout={sizeClass === 'compact' ? 'fullscreen' : 'panel'}
        onAudition={(start, end, { loop }) => {
          const samples = chop.source.samples.subarray(start, end);
          const mine = ++audition.current;
          const done = (async () => {
            do {
              await playOnPage(samples, rate).done;
            } while (loop && audition.current === mine);
          })();
          return { done };
        }}
        onStopAudition={stopAudition}
        commitTargets={TARGETS}
        onCommit={(slices) => {
          stopAudition();
          onCommit(slices.map((s) => ({ start: s.start + chop.range.start, end: s.end + chop.range.start })));
        }}
        onCancel={close}
      />
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}
