// The rows under the waveform: zoom and scroll, the slice transport and its edits, and the
// selected handle's exact position.
import { ActionIcon, Button, Group, NumberInput } from '@mantine/core';
import { ChevronLeft, ChevronRight, Maximize2, Play, Repeat, Square, ZoomIn, ZoomOut } from 'lucide-react';
import { TRIM_END, TRIM_START, type SliceFrames, type SliceModel } from './sliceModel';
import type { SliceAudition } from './useSliceAudition';
import { handleName, type SliceHandles } from './useSliceHandles';
import { MIN_SPAN, type SliceView } from './useSliceView';

const NUDGES = [-10, -1, 1, 10];

export function SliceViewBar({ view }: { view: SliceView }) {
  const { span, n } = view;
  return (
    <Group gap="xs" wrap="wrap">
      <ActionIcon variant="default" size="lg" aria-label="Zoom In" onClick={() => view.zoom(0.5)} disabled={span <= MIN_SPAN}><ZoomIn size={18} /></ActionIcon>
      <ActionIcon variant="default" size="lg" aria-label="Zoom Out" onClick={() => view.zoom(2)} disabled={span >= n}><ZoomOut size={18} /></ActionIcon>
      <ActionIcon variant="default" size="lg" aria-label="Fit Whole Sample" onClick={view.fit}><Maximize2 size={18} /></ActionIcon>
      {span < n && (
        <input
          type="range" className="fnw-SliceEditor-scroll" aria-label="Scroll the waveform"
          min={0} max={n - span} step={Math.max(1, Math.round(span / 20))} value={view.view.start}
          onChange={(e) => view.scrollTo(Number(e.currentTarget.value))}
        />
      )}
    </Group>
  );
}

export interface SliceTransportProps {
  model: SliceModel;
  bump: () => void;
  slices: readonly SliceFrames[];
  selectedSlice: number;
  setSelectedSlice: (index: number) => void;
  view: SliceView;
  audition: SliceAudition;
  handles: SliceHandles;
}

export function SliceTransport({ model, bump, slices, selectedSlice, setSelectedSlice, view, audition, handles }: SliceTransportProps) {
  const last = slices.length - 1;
  const go = (i: number) => {
    setSelectedSlice(i);
    view.reveal(slices[i].start);
  };
  return (
    <Group gap="xs" wrap="wrap">
      <ActionIcon variant="default" size="lg" aria-label="Previous Slice" disabled={selectedSlice <= 0} onClick={() => go(Math.max(0, selectedSlice - 1))}>
        <ChevronLeft size={18} />
      </ActionIcon>
      <Button leftSection={<Play size={16} />} onClick={() => audition.playSlice(Math.min(selectedSlice, last))}>
        Play Slice {Math.min(selectedSlice, last) + 1}
      </Button>
      <ActionIcon variant="default" size="lg" aria-label="Next Slice" disabled={selectedSlice >= last} onClick={() => go(Math.min(last, selectedSlice + 1))}>
        <ChevronRight size={18} />
      </ActionIcon>
      <ActionIcon variant="default" size="lg" aria-label="Stop" onClick={audition.stop} disabled={!audition.playing}><Square size={16} /></ActionIcon>
      <ActionIcon variant={audition.loop ? 'filled' : 'default'} size="lg" aria-label="Loop" aria-pressed={audition.loop} onClick={audition.toggleLoop}>
        <Repeat size={16} />
      </ActionIcon>
      <Button variant="default" onClick={() => { const id = model.splitSlice(Math.min(selectedSlice, last)); bump(); if (id) handles.selectHandle(id); }}>
        Split Slice
      </Button>
      {model.canResetToAutomatic && (
        <Button variant="default" onClick={() => { model.resetToAutomatic(); bump(); handles.setSelected(null); }}>Reset to Automatic</Button>
      )}
      {model.trimmed && <Button variant="default" onClick={() => { model.resetTrim(); bump(); }}>Reset Trim</Button>}
    </Group>
  );
}

/** The selected handle's position in seconds, nudges, and (for a marker) its deletion. */
export function HandlePanel({ model, markers, handles }: { model: SliceModel; markers: readonly { id: string }[]; handles: SliceHandles }) {
  const { selected } = handles;
  const position = selected ? handles.handlePosition(selected) : null;
  if (!selected || position === null) return null;
  const rate = model.rate;
  const name = handleName(selected, markers.findIndex((m) => m.id === selected) + 1);
  return (
    <Group gap="xs" align="flex-end" wrap="wrap" className="fnw-SliceEditor-handlePanel">
      <NumberInput
        label="Position (s)" w={130} decimalScale={3} fixedDecimalScale step={0.001} min={0} max={model.n / rate}
        value={Number((position / rate).toFixed(3))}
        onChange={(v) => typeof v === 'number' && handles.moveHandle(selected, v * rate, true)}
      />
      {NUDGES.map((ms) => (
        <Button
          key={ms} variant="default" size="compact-sm"
          aria-label={`Nudge ${name} ${Math.abs(ms)} ms ${ms < 0 ? 'earlier' : 'later'}`}
          onClick={() => handles.moveHandle(selected, position + (ms / 1000) * rate, true)}
        >
          {ms > 0 ? `+${ms}` : ms} ms
        </Button>
      ))}
      {selected !== TRIM_START && selected !== TRIM_END && (
        <Button variant="default" color="red" data-fnw-destructive onClick={() => handles.deleteHandle(selected)}>Delete Marker</Button>
      )}
    </Group>
  );
}
