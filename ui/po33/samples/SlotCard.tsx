// The selected slot: its sound in, its edits, chopping, Long Sample, Listen and sampling.
import { useDeferredValue, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Badge, Button, Group, NumberInput, RangeSlider, Stack, Switch, Text } from '@mantine/core';
import { Section } from '@kestrine/ui';
import { currentRender, slotLengthOf, type KitPage, type KitPageState } from './kitPage';
import { ChopDialog } from './ChopDialog';
import { SamplingDialog } from './SamplingDialog';
import type { Playback } from '@kestrine/app-services';
import { playOnPage } from './pagePlayback';
import { SlotWaveform, type Listening } from './SlotWaveform';
import { clipSlices, OUTPUT_RATE, slotKind, slotTrimRange, type KitSource, type Po33KitSlot, type SlotEdits } from './slots';
import { ACCEPTED_FILES, samplesTexts as T, seconds } from './texts';

const FADE_MAX_MS = 2000;

function recordLabel(state: KitPageState, n: number): string {
  const r = state.recording;
  if (!r || r.slot !== n) return T.record;
  return r.phase === 'starting' ? T.startingMic : r.phase === 'recording' ? T.stopRecording : T.finishingTake;
}

export function SlotCard({ page, state }: { page: KitPage; state: KitPageState }) {
  const n = state.selected;
  const slot = state.slots[n - 1];
  const fileInput = useRef<HTMLInputElement | null>(null);
  const [chopping, setChopping] = useState(false);
  const [sampling, setSampling] = useState(false);
  const render = currentRender(state, n);
  const length = slotLengthOf(state, n);
  const listening = useListen(render?.audio ?? null);
  const kind = slotKind(n);
  const source = slot.source;
  // A new sound's editor is drawn in a deferred pass, which React splits into short pieces:
  // drawn at once, a long sound's editor held up the page for over 100 ms.
  const shownSource = useDeferredValue(source);
  const recording = state.recording;
  const recordingHere = recording?.slot === n;
  // Edits wait while a take is coming in or the slot is being sampled.
  const busy = recording !== null || state.sampling !== null;
  const edit = (patch: Partial<SlotEdits>) => page.update(n, (s) => ({ ...s, edits: { ...s.edits, ...patch } }));
  const sourceSeconds = source ? source.data.length / source.sampleRate : 0;
  const range = source ? slotTrimRange(slot.edits, source.sampleRate, source.data.length) : null;
  const clipped = source && range && slot.slices.length ? clipSlices(slot.slices, range, source.sampleRate) : null;
  const longNote = slot.longSample.semitones === 12 ? T.longSampleOctave : T.longSampleSemitones(slot.longSample.semitones);

  const onRecord = () => {
    if (recordingHere && recording.phase === 'recording') void page.stopRecording();
    else if (!recording) void page.startRecording(n);
  };

  return (
    <Section
      className="fnw-Po33SlotCard"
      data-slot={n}
      title={(
        <Group gap="xs" component="span">
          <span>{T.slotTitle(n)}</span>
          <Badge variant="light">{kind === 'melodic' ? T.melodic : T.drum}</Badge>
          {slot.longSample.enabled && <Badge variant="light" color="grape">{T.longSample}</Badge>}
        </Group>
      )}
      description={source ? `${source.name} · ${T.source(sourceSeconds)}` : undefined}
      actions={source ? (
        <Button variant="subtle" color="red" data-fnw-destructive disabled={busy} onClick={() => page.clear(n)}>{T.clear}</Button>
      ) : undefined}
    >
      <Stack gap="md">
        <Group gap="xs" wrap="wrap">
          <Button variant="default" disabled={busy} onClick={() => fileInput.current?.click()}>{T.importSound}</Button>
          <input
            ref={fileInput}
            type="file"
            accept={ACCEPTED_FILES}
            hidden
            data-testid="po33-import-sound"
            onChange={(e) => {
              const file = e.currentTarget.files?.[0];
              e.currentTarget.value = '';
              if (file) void page.importFile(n, file);
            }}
          />
          <Button
            variant={recordingHere ? 'filled' : 'default'}
            color={recordingHere ? 'red' : undefined}
            disabled={(recording !== null && !(recordingHere && recording.phase === 'recording')) || state.sampling !== null}
            onClick={onRecord}
          >
            {recordLabel(state, n)}
          </Button>
          {recordingHere && recording.phase === 'recording' && (
            <Text size="sm" data-testid="po33-record-elapsed">{T.recordElapsed(recording.elapsedMs)}</Text>
          )}
        </Group>
        {recordingHere && (
          <Text size="sm" role="status">
            {recording.phase === 'starting' ? T.micStarting : source ? T.recordReplaces : T.recordOthersOff}
          </Text>
        )}

        {source && range && shownSource === source && (
          <Stack gap="sm">
            <Text size="sm">{T.trim}</Text>
            <TrimSlider
              key={n}
              slot={slot}
              source={source}
              length={sourceSeconds}
              listening={listening.playing}
              disabled={busy}
              onDone={(start, end) => edit({ trimStart: start, trimEnd: end >= sourceSeconds ? null : end })}
            />
            <Group gap="md" wrap="wrap" align="flex-end">
              <NumberInput
                label={T.fadeIn} w={140} min={0} max={FADE_MAX_MS} step={1} allowDecimal={false} clampBehavior="strict"
                value={slot.edits.fadeInMs} disabled={busy}
                onChange={(v) => edit({ fadeInMs: Math.min(FADE_MAX_MS, Math.max(0, Number(v) || 0)) })}
              />
              <NumberInput
                label={T.fadeOut} w={140} min={0} max={FADE_MAX_MS} step={1} allowDecimal={false} clampBehavior="strict"
                value={slot.edits.fadeOutMs} disabled={busy}
                onChange={(v) => edit({ fadeOutMs: Math.min(FADE_MAX_MS, Math.max(0, Number(v) || 0)) })}
              />
              <Switch label={T.normalise} checked={slot.edits.normalise} disabled={busy} onChange={(e) => edit({ normalise: e.currentTarget.checked })} />
              <Switch label={T.reverse} checked={slot.edits.reverse} disabled={busy} onChange={(e) => edit({ reverse: e.currentTarget.checked })} />
            </Group>

            {kind === 'drum' && (
              <Stack gap={6}>
                <Group gap="sm">
                  <Button variant="default" disabled={busy} onClick={() => setChopping(true)}>{T.chop}</Button>
                  <Text size="sm" data-testid="po33-slice-note">{clipped ? T.keptSlices(clipped.kept.length) : T.equalSlices}</Text>
                </Group>
                {length?.shortened && <Text size="sm" c="var(--ks-color-warning, #e8590c)">{T.shortened}</Text>}
                {clipped?.attackCut && <Text size="sm" c="var(--ks-color-warning, #e8590c)">{T.attackCut}</Text>}
                {clipped && clipped.dropped > 0 && <Text size="sm" c="var(--ks-color-warning, #e8590c)">{T.slicesOutside(clipped.dropped)}</Text>}
                <Text size="sm" c="dimmed">{T.drumLayout}</Text>
              </Stack>
            )}

            <Stack gap={6}>
              <Switch
                label={T.longSample} description={T.longSampleHint} checked={slot.longSample.enabled} disabled={busy}
                onChange={(e) => {
                  const enabled = e.currentTarget.checked;
                  page.update(n, (s) => ({ ...s, longSample: { ...s.longSample, enabled } }));
                }}
              />
              {slot.longSample.enabled && (
                <>
                  <NumberInput
                    label={T.semitonesUp} w={140} min={1} max={12} allowDecimal={false} clampBehavior="strict" disabled={busy}
                    value={slot.longSample.semitones}
                    onChange={(v) => {
                      const semitones = typeof v === 'number' && Number.isFinite(v) ? Math.min(12, Math.max(1, Math.round(v))) : 12;
                      page.update(n, (s) => ({ ...s, longSample: { ...s.longSample, semitones } }));
                    }}
                  />
                  <Text size="sm">{longNote}</Text>
                </>
              )}
            </Stack>

            <Stack gap={6}>
              <Text fw={600} size="sm">{T.slotActions}</Text>
              <Group gap="xs" wrap="wrap">
                <Button disabled={!render || busy} onClick={() => setSampling(true)}>{T.sampleInto}</Button>
                <Button
                  variant={listening.playing ? 'filled' : 'default'}
                  disabled={!listening.playing && (!render || busy)}
                  aria-pressed={listening.playing !== null}
                  data-testid="po33-listen"
                  onClick={listening.toggle}
                >
                  {listening.playing ? T.stopListening : T.listen}
                </Button>
                {length && <Text size="sm">{T.playsFor(length.seconds)}</Text>}
              </Group>
            </Stack>
          </Stack>
        )}
      </Stack>

      {chopping && source && (
        <ChopDialog
          slot={slot}
          onClose={() => setChopping(false)}
          onCommit={(slices) => {
            setChopping(false);
            page.update(n, (s) => ({ ...s, slices }));
          }}
        />
      )}
      {sampling && render && (
        <SamplingDialog
          slot={slot}
          render={render}
          onRunning={(running) => page.setSampling(running ? n : null)}
          onClose={() => setSampling(false)}
        />
      )}
    </Section>
  );
}

/** Listen: what is playing, and a toggle that plays the render or stops it. */
function useListen(audio: Float32Array | null) {
  const [playing, setPlaying] = useState<(Listening & { audio: Float32Array }) | null>(null);
  const playback = useRef<Playback | null>(null);
  const stop = () => {
    try {
      playback.current?.stop();
    } catch {
      // Already ended.
    }
    playback.current = null;
  };
  // Another slot or a changed render ends what was heard (only this playback: a sampling
  // run that took over keeps playing).
  useEffect(() => stop, [audio]);
  const current = playing && playing.audio === audio ? playing : null;
  const toggle = () => {
    if (current) {
      stop();
      setPlaying(null);
      return;
    }
    if (!audio) return;
    const mine = { at: performance.now(), seconds: audio.length / OUTPUT_RATE, audio };
    const started = playOnPage(audio, OUTPUT_RATE);
    playback.current = started;
    setPlaying(mine);
    void started.done.then(() => {
      if (playback.current === started) playback.current = null;
      setPlaying((p) => (p === mine ? null : p));
    });
  };
  return { playing: current, toggle };
}

/** Arrow keys move a thumb by a hundredth of the span, Page keys and Shift by a tenth, on the 10 ms grid. */
function keyStep(key: string, shift: boolean, span: number): number | null {
  const grid = (t: number) => Math.max(0.01, Math.round(t * 100) / 100);
  const small = grid(span / 100);
  const big = Math.max(small, grid(span / 10));
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return shift ? big : small;
    case 'ArrowDown':
    case 'ArrowLeft':
      return shift ? -big : -small;
    case 'PageUp':
      return big;
    case 'PageDown':
      return -big;
    default:
      return null;
  }
}

const onGrid = (t: number) => Math.round(t * 100) / 100;

function TrimSlider({ slot, source, length, listening, disabled, onDone }: {
  slot: Po33KitSlot; source: KitSource; length: number; listening: Listening | null; disabled: boolean;
  onDone(start: number, end: number): void;
}) {
  const max = Math.max(0.01, Math.floor(length * 100) / 100);
  const start = Math.min(slot.edits.trimStart, max);
  const end = Math.min(slot.edits.trimEnd ?? length, max);
  const [value, setValue] = useState<[number, number]>([start, end]);
  // A saved edit (or Undo) moves the thumbs; the slider stays mounted so focus stays on it.
  useEffect(() => setValue([start, end]), [start, end]);
  const commit = ([a, b]: [number, number]) => onDone(a, b >= max ? length : b);

  const onKeyDownCapture = (e: KeyboardEvent<HTMLDivElement>) => {
    const thumbs = [...e.currentTarget.querySelectorAll('[role="slider"]')];
    const which = thumbs.indexOf(e.target as Element);
    if (which < 0 || disabled) return;
    let next: [number, number] = [...value];
    const step = keyStep(e.key, e.shiftKey, max);
    if (step !== null) next[which] = onGrid(value[which] + step);
    else if (e.key === 'Home') next[which] = 0;
    else if (e.key === 'End') next[which] = max;
    else return;
    e.preventDefault();
    e.stopPropagation();
    next = which === 0
      ? [Math.min(Math.max(0, next[0]), onGrid(next[1] - 0.01)), next[1]]
      : [next[0], Math.max(Math.min(max, next[1]), onGrid(next[0] + 0.01))];
    setValue(next);
    commit(next);
  };

  return (
    <Stack gap={4}>
      <SlotWaveform slot={slot.slot} source={source} trim={[value[0], Math.min(value[1], length)]} listening={listening} />
      <Group justify="space-between">
        <Text size="sm" id={`po33-trim-${slot.slot}`}>{T.startEnd}</Text>
        <Text size="sm" data-testid="po33-trim-range">{T.range(value[0], value[1])}</Text>
      </Group>
      <div onKeyDownCapture={onKeyDownCapture}>
        <RangeSlider
          aria-labelledby={`po33-trim-${slot.slot}`}
          thumbFromLabel="Start"
          thumbToLabel="End"
          min={0}
          max={max}
          step={0.01}
          minRange={0.01}
          value={value}
          label={(v) => seconds(v)}
          disabled={disabled}
          onChange={setValue}
          onChangeEnd={commit}
        />
      </div>
    </Stack>
  );
}
