// "Chop Sample": the waveform with trim points and slice markers over `SliceModel`, the
// automatic marker settings, audition of slices, and the commit targets.
import { useEffect, useRef, useState } from 'react';
import { Button, Group, Stack, Text, Title } from '@mantine/core';
import { useBoxWidth } from './useBoxWidth';
import type { MaxSlicesMode, SliceFrames, SliceModel } from './sliceModel';
import { useSliceCanvas } from './sliceCanvas';
import { HandlePanel, SliceTransport, SliceViewBar } from './SliceControls';
import { SliceModeControls } from './SliceModeControls';
import { SliceWaveform } from './SliceWaveform';
import { useSliceAudition, type AuditionInputs } from './useSliceAudition';
import { useSliceHandles } from './useSliceHandles';
import { useSliceModel, type SliceModelProps } from './useSliceModel';
import { useSliceView } from './useSliceView';
import './slicer.css';

export type { SliceSource } from './useSliceModel';
export type { AuditionHandle } from './useSliceAudition';

export interface CommitTarget {
  id: string;
  label: string;
}

export interface SliceEditorProps extends SliceModelProps, AuditionInputs {
  title?: string;
  commitTargets: readonly CommitTarget[];
  onCommit(slices: SliceFrames[], target: string): void;
  onCancel(): void;
  layout?: 'fullscreen' | 'panel';
}

const ANNOUNCE_MS = 700;

/** The slice count, announced once it has settled. */
function useCountAnnouncement(model: SliceModel, count: string, maxSlicesMode: MaxSlicesMode | undefined): string {
  const [announced, setAnnounced] = useState('');
  useEffect(() => {
    const text = model.over && maxSlicesMode === 'block' ? `${count}, over the limit` : count;
    const timer = setTimeout(() => setAnnounced(text), ANNOUNCE_MS);
    return () => clearTimeout(timer);
  }, [count, model, maxSlicesMode]);
  return announced;
}

export function SliceEditor(props: SliceEditorProps) {
  const { model, pyramid, bump, inputs } = useSliceModel(props);
  const [selectedSlice, setSelectedSlice] = useState(0);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const width = useBoxWidth(boxRef, 600);
  const view = useSliceView(model.n, width);
  const markers = model.markers();
  const slices = model.slices();
  const count = model.countText();
  const announced = useCountAnnouncement(model, count, props.maxSlicesMode);
  const audition = useSliceAudition(inputs, slices, model.rate, setSelectedSlice);
  const handles = useSliceHandles({ model, bump, view, markers, slices, audition });
  useSliceCanvas(canvasRef, {
    pyramid, view, trim: model.trim, selectedRange: slices[selectedSlice], markers, selected: handles.selected, playhead: audition.playhead,
  });

  return (
    <div className="fnw-SliceEditor" data-layout={props.layout ?? 'panel'} onKeyDown={(e) => {
      if (e.key === 'Escape' && audition.playing) {
        e.stopPropagation();
        audition.stop();
      }
    }}>
      <Stack gap="sm">
        <Group justify="space-between" wrap="wrap">
          <Title order={2} size="h4">{props.title ?? 'Chop Sample'}</Title>
          <Text className="fnw-SliceEditor-count" data-over={model.over || undefined} aria-hidden>{count}</Text>
          <span className="fnw-visually-hidden" aria-live="polite">{announced}</span>
        </Group>
        {model.notice && <Text c="var(--ks-color-danger, #e03131)" role="status">{model.notice}</Text>}
        <SliceModeControls model={model} bump={bump} />
        <SliceWaveform boxRef={boxRef} canvasRef={canvasRef} model={model} bump={bump} view={view} markers={markers} handles={handles} />
        <SliceViewBar view={view} />
        <SliceTransport
          model={model} bump={bump} slices={slices} selectedSlice={selectedSlice} setSelectedSlice={setSelectedSlice}
          view={view} audition={audition} handles={handles}
        />
        <HandlePanel model={model} markers={markers} handles={handles} />
        <Group justify="flex-end" gap="xs">
          <Button variant="default" onClick={props.onCancel}>Cancel</Button>
          {props.commitTargets.map((t) => (
            <Button key={t.id} disabled={model.blocked} onClick={() => props.onCommit(model.commit(), t.id)}>{t.label}</Button>
          ))}
        </Group>
      </Stack>
    </div>
  );
}
