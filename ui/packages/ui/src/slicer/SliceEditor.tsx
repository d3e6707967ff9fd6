// "Chop Sample": the waveform with trim points and slice markers over `SliceModel`, the
// automatic marker settings, audition of slices, and the commit targets.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useBoxWidth } from './useBoxWidth';
import {
  ActionIcon, Button, Group, NumberInput, SegmentedControl, Select, Slider, Stack, Switch, Text, Title,
} from '@mantine/core';
import { ChevronLeft, ChevronRight, Play, Repeat, Square, ZoomIn, ZoomOut, Maximize2 } from 'lucide-react';
import { SliceModel, TRIM_END, TRIM_START, type MaxSlicesMode, type SliceFrames, type SliceMode } from './sliceModel';
import { drawWaveformColumns, WaveformPyramid } from './waveformPyramid';
import './slicer.css';

export interface SliceSource {
  length: number;
  sampleRate: number;
  samples: Float32Array;
}

export interface CommitTarget {
  id: string;
  label: string;
}

export interface AuditionHandle {
  done: Promise<void>;
}

export interface SliceEditorProps {
  title?: string;
  source: SliceSource;
  onsetsAt(sensitivity: number): readonly number[];
  snap(position: number): number;
  estimatedBpm?: number | null;
  initialSlices?: readonly SliceFrames[];
  maxSlices?: number;
  maxSlicesMode?: MaxSlicesMode;
  onAudition?(start: number, end: number, options: { loop: boolean }): AuditionHandle | void;
  onStopAudition?(): void;
  commitTargets: readonly CommitTarget[];
  onCommit(slices: SliceFrames[], target: string): void;
  onCancel(): void;
  layout?: 'fullscreen' | 'panel';
}

const MIN_SPAN = 64;
const HANDLE_HIT_PX = 8;
const ANNOUNCE_MS = 700;
const NUDGES = [-10, -1, 1, 10];
const DIVISIONS = [{ value: '4', label: '1/4' }, { value: '8', label: '1/8' }, { value: '16', label: '1/16' }];

const handleName = (id: string, index: number) =>
  id === TRIM_START ? 'Start' : id === TRIM_END ? 'End' : `Marker ${index}`;

export function SliceEditor(props: SliceEditorProps) {
  const { source, maxSlices, maxSlicesMode } = props;
  const inputs = useRef(props);
  inputs.current = props;
  const model = useMemo(() => new SliceModel({
    length: source.length,
    sampleRate: source.sampleRate,
    onsetsAt: (s) => inputs.current.onsetsAt(s),
    snap: (p) => inputs.current.snap(p),
    estimatedBpm: props.estimatedBpm,
    initialSlices: props.initialSlices,
    maxSlices,
    maxSlicesMode,
  // The model is made once per source; later prop changes reach it through `inputs`.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  }), [source]);
  const pyramid = useMemo(() => new WaveformPyramid([source.samples]), [source]);
  const [, setVersion] = useState(0);
  const bump = useCallback(() => setVersion((v) => v + 1), []);
  const n = model.n;
  const rate = model.rate;

  const [view, setView] = useState({ start: 0, end: n });
  const [selected, setSelected] = useState<string | null>(null);
  const [selectedSlice, setSelectedSlice] = useState(0);
  const [loop, setLoop] = useState(false);
  const [playing, setPlaying] = useState<{ start: number; end: number; at: number } | null>(null);
  const [playhead, setPlayhead] = useState<number | null>(null);
  const [announced, setAnnounced] = useState('');
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const width = useBoxWidth(boxRef, 600);
  const handleRefs = useRef(new Map<string, HTMLDivElement>());
  const drag = useRef<{ id: string; moved: boolean; x: number } | null>(null);
  const taps = useRef(0);

  const markers = model.markers();
  const slices = model.slices();
  const trim = model.trim;
  const count = model.countText();
  const settings = model.settings;
  const span = Math.max(1, view.end - view.start);
  const toX = (p: number) => ((p - view.start) / span) * width;
  const toSample = (x: number) => view.start + (x / width) * span;
  const samplesPerPixel = Math.max(1, Math.round(span / Math.max(1, width)));


  // The count is announced once it has settled.
  useEffect(() => {
    const text = model.over && maxSlicesMode === 'block' ? `${count}, over the limit` : count;
    const timer = setTimeout(() => setAnnounced(text), ANNOUNCE_MS);
    return () => clearTimeout(timer);
  }, [count, model, maxSlicesMode]);

  // Waveform, trim shading, slice markers and playhead.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const height = canvas.clientHeight || 160;
    const dpr = globalThis.devicePixelRatio || 1;
    canvas.width = Math.floor(width * dpr);
    canvas.height = Math.floor(height * dpr);
    let ctx: CanvasRenderingContext2D | null = null;
    try {
      ctx = canvas.getContext('2d');
    } catch {
      ctx = null;
    }
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const css = getComputedStyle(canvas);
    const colour = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = colour('--ks-color-surface-sunken', '#15171c');
    ctx.fillRect(0, 0, width, height);
    ctx.fillStyle = colour('--ks-color-accent', '#4fa3ff');
    drawWaveformColumns(ctx, pyramid, view.start, view.end, width, height);
    ctx.fillStyle = 'rgba(0,0,0,0.55)';
    if (trim.start > view.start) ctx.fillRect(0, 0, toX(trim.start), height);
    if (trim.end < view.end) ctx.fillRect(toX(trim.end), 0, width - toX(trim.end), height);
    const selectedRange = slices[selectedSlice];
    if (selectedRange) {
      ctx.fillStyle = 'rgba(255,255,255,0.08)';
      ctx.fillRect(toX(selectedRange.start), 0, toX(selectedRange.end) - toX(selectedRange.start), height);
    }
    ctx.lineWidth = 1;
    for (const m of markers) {
      ctx.strokeStyle = m.id === selected ? colour('--ks-color-warning', '#ffb020') : colour('--ks-color-text', '#e8e8e8');
      ctx.setLineDash(m.manual ? [] : [4, 3]);
      ctx.beginPath();
      ctx.moveTo(Math.round(toX(m.sample)) + 0.5, 0);
      ctx.lineTo(Math.round(toX(m.sample)) + 0.5, height);
      ctx.stroke();
    }
    ctx.setLineDash([]);
    if (playhead !== null) {
      ctx.strokeStyle = colour('--ks-color-danger', '#ff5a5a');
      ctx.beginPath();
      ctx.moveTo(Math.round(toX(playhead)) + 0.5, 0);
      ctx.lineTo(Math.round(toX(playhead)) + 0.5, height);
      ctx.stroke();
    }
  });

  // The playhead follows the time since the slice started, wrapping when looping.
  useEffect(() => {
    if (!playing) {
      setPlayhead(null);
      return;
    }
    let frame = 0;
    const step = () => {
      const length = playing.end - playing.start;
      let at = ((performance.now() - playing.at) / 1000) * rate;
      if (loop && length > 0) at %= length;
      if (at > length) {
        setPlayhead(null);
        return;
      }
      setPlayhead(playing.start + at);
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [playing, loop, rate]);

  const stop = useCallback(() => {
    inputs.current.onStopAudition?.();
    setPlaying(null);
  }, []);

  useEffect(() => () => inputs.current.onStopAudition?.(), []);

  const playSlice = (index: number) => {
    const s = slices[index];
    if (!s) return;
    setSelectedSlice(index);
    inputs.current.onStopAudition?.();
    const handle = inputs.current.onAudition?.(s.start, s.end, { loop });
    const started = { ...s, at: performance.now() };
    setPlaying(started);
    handle?.done.then(() => setPlaying((p) => (p === started ? null : p)), () => setPlaying(null));
  };

  // A selected handle or slice is brought into view.
  const reveal = (p: number) => {
    if (p >= view.start && p <= view.end) return;
    const half = span / 2;
    const start = Math.max(0, Math.min(n - span, p - half));
    setView({ start, end: start + span });
  };

  const handlePosition = (id: string) =>
    id === TRIM_START ? trim.start : id === TRIM_END ? trim.end : markers.find((m) => m.id === id)?.sample ?? null;

  const moveHandle = (id: string, position: number, exact = false) => {
    model.moveMarker(id, position, { exact });
    // A moved automatic marker keeps its id as a manual one.
    bump();
  };

  const selectHandle = (id: string | null) => {
    setSelected(id);
    if (id) {
      const p = handlePosition(id);
      if (p !== null) reveal(p);
      requestAnimationFrame(() => handleRefs.current.get(id)?.focus());
    }
  };

  const deleteHandle = (id: string) => {
    const next = model.deleteMarker(id);
    bump();
    selectHandle(next);
  };

  const nearestHandle = (x: number): string | null => {
    let best: string | null = null;
    let bestDistance = HANDLE_HIT_PX;
    const consider = (id: string, p: number) => {
      const d = Math.abs(toX(p) - x);
      if (d <= bestDistance) {
        best = id;
        bestDistance = d;
      }
    };
    consider(TRIM_START, trim.start);
    consider(TRIM_END, trim.end);
    for (const m of markers) consider(m.id, m.sample);
    return best;
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const id = nearestHandle(x);
    drag.current = id ? { id, moved: false, x } : { id: '', moved: false, x };
    if (id) {
      setSelected(id);
      try {
        e.currentTarget.setPointerCapture(e.pointerId);
      } catch {
        // Synthetic pointers have nothing to capture.
      }
    }
  };

  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || !d.id) return;
    const rect = e.currentTarget.getBoundingClientRect();
    const x = e.clientX - rect.left;
    if (!d.moved && Math.abs(x - d.x) < 3) return;
    d.moved = true;
    // Trim points are never snapped; markers snap unless Alt is held.
    moveHandle(d.id, toSample(x), e.altKey || d.id === TRIM_START || d.id === TRIM_END);
  };

  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.id) return;
    const rect = e.currentTarget.getBoundingClientRect();
    const p = toSample(e.clientX - rect.left);
    const id = model.addMarker(p, { exact: e.altKey });
    bump();
    if (id) selectHandle(id);
  };

  const onHandleKey = (id: string, e: KeyboardEvent<HTMLDivElement>) => {
    const p = handlePosition(id);
    if (p === null) return;
    const grid = settings.mode === 'grid' && settings.quantise ? model.gridStep() : null;
    const small = grid && grid >= 1 ? grid : samplesPerPixel * (e.shiftKey ? 10 : 1);
    const large = grid && grid >= 1 ? grid * 4 : samplesPerPixel * 10;
    const exact = id === TRIM_START || id === TRIM_END;
    const by = (delta: number) => {
      e.preventDefault();
      moveHandle(id, p + delta, exact);
    };
    switch (e.key) {
      case 'ArrowLeft': return by(-small);
      case 'ArrowRight': return by(small);
      case 'PageDown': return by(-large);
      case 'PageUp': return by(large);
      case 'Home':
        e.preventDefault();
        return moveHandle(id, 0, true);
      case 'End':
        e.preventDefault();
        return moveHandle(id, n, true);
      case 'Delete':
      case 'Backspace':
        e.preventDefault();
        return deleteHandle(id);
      case ' ':
      case 'Enter': {
        e.preventDefault();
        const index = slices.findIndex((s) => s.start >= p - 1);
        return playSlice(Math.max(0, index));
      }
      case 'Escape':
        if (playing) {
          e.preventDefault();
          e.stopPropagation();
          stop();
        }
        return;
      default:
    }
  };

  const zoom = (factor: number) => {
    const centre = (view.start + view.end) / 2;
    const next = Math.min(n, Math.max(MIN_SPAN, Math.round(span * factor)));
    const start = Math.max(0, Math.min(n - next, Math.round(centre - next / 2)));
    setView({ start, end: start + next });
  };

  const scrollTo = (start: number) => setView({ start, end: start + span });

  const selectedPosition = selected ? handlePosition(selected) : null;
  const selectedIndex = selected ? markers.findIndex((m) => m.id === selected) + 1 : 0;
  const selectedName = selected ? handleName(selected, selectedIndex) : '';
  const bars = model.allowedBars();
  const loopChoices = [{ value: 'tempo', label: 'From Tempo' }, ...bars.map((b) => ({ value: String(b), label: b === 1 ? '1 Bar' : `${b} Bars` }))];

  const tap = () => {
    taps.current += 1;
    model.tap(performance.now());
    bump();
  };

  return (
    <div className="fnw-SliceEditor" data-layout={props.layout ?? 'panel'} onKeyDown={(e) => {
      if (e.key === 'Escape' && playing) {
        e.stopPropagation();
        stop();
      }
    }}>
      <Stack gap="sm">
        <Group justify="space-between" wrap="wrap">
          <Title order={2} size="h4">{props.title ?? 'Chop Sample'}</Title>
          <Text className="fnw-SliceEditor-count" data-over={model.over || undefined} aria-hidden>{count}</Text>
          <span className="fnw-visually-hidden" aria-live="polite">{announced}</span>
        </Group>
        {model.notice && <Text c="var(--ks-color-danger, #e03131)" role="status">{model.notice}</Text>}

        <Group gap="md" align="flex-end" wrap="wrap">
          <Stack gap={4}>
            <Text size="sm" id="fnw-slice-mode">Slice Mode</Text>
            <SegmentedControl
              aria-labelledby="fnw-slice-mode"
              value={settings.mode}
              onChange={(mode) => { model.setSettings({ mode: mode as SliceMode }); bump(); }}
              data={[{ value: 'transients', label: 'Transients' }, { value: 'equal', label: 'Equal' }, { value: 'grid', label: 'Grid' }]}
            />
          </Stack>
          {settings.mode === 'transients' && (
            <Stack gap={4} miw={220}>
              <Text size="sm">Sensitivity {Math.round(settings.sensitivity * 100)}%</Text>
              <Group gap="xs" wrap="nowrap">
                <Text size="xs">Fewer</Text>
                <Slider
                  style={{ flex: 1 }} min={0} max={1} step={0.01} value={settings.sensitivity} label={null}
                  thumbLabel="Sensitivity" onChange={(s) => { model.setSettings({ sensitivity: s }); bump(); }}
                />
                <Text size="xs">More</Text>
              </Group>
            </Stack>
          )}
          {settings.mode === 'equal' && (
            <Group gap="xs" align="flex-end">
              <Button variant="default" onClick={() => { model.setSettings({ equalCount: settings.equalCount - 1 }); bump(); }}>Fewer Slices</Button>
              <NumberInput
                label="Slices" w={90} min={1} max={256} value={settings.equalCount}
                onChange={(v) => { model.setSettings({ equalCount: Number(v) || 1 }); bump(); }}
              />
              <Button variant="default" onClick={() => { model.setSettings({ equalCount: settings.equalCount + 1 }); bump(); }}>More Slices</Button>
            </Group>
          )}
          {settings.mode === 'grid' && (
            <Group gap="xs" align="flex-end" wrap="wrap">
              <NumberInput
                label="Tempo (BPM)" placeholder="Enter a tempo" w={130} min={20} max={400} decimalScale={2}
                value={settings.tempo ?? ''}
                onChange={(v) => { model.setSettings({ tempo: v === '' ? null : Number(v), bars: null }); bump(); }}
              />
              <Button variant="default" onClick={tap} aria-label="Tap in time to set the tempo">Tap</Button>
              <Select
                label="Loop Length" w={140} data={loopChoices} allowDeselect={false}
                value={settings.bars === null ? 'tempo' : String(settings.bars)}
                onChange={(v) => { model.setSettings({ bars: !v || v === 'tempo' ? null : Number(v) }); bump(); }}
              />
              <Select
                label="Division" w={100} data={DIVISIONS} allowDeselect={false} value={String(settings.division)}
                onChange={(v) => { model.setSettings({ division: Number(v ?? 8) as 4 | 8 | 16 }); bump(); }}
              />
              <Switch
                label="Quantise Markers to Grid" checked={settings.quantise}
                onChange={(e) => { model.setSettings({ quantise: e.currentTarget.checked }); bump(); }}
              />
            </Group>
          )}
        </Group>

        <div
          ref={boxRef}
          className="fnw-SliceEditor-wave"
          data-testid="slice-waveform"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
        >
          <canvas ref={canvasRef} className="fnw-SliceEditor-canvas" aria-hidden />
          {[{ id: TRIM_START, sample: trim.start }, ...markers, { id: TRIM_END, sample: trim.end }].map((h, i) => {
            const x = toX(h.sample);
            if (x < -HANDLE_HIT_PX || x > width + HANDLE_HIT_PX) return null;
            const name = handleName(h.id, i);
            return (
              <div
                key={h.id}
                ref={(el) => { if (el) handleRefs.current.set(h.id, el); else handleRefs.current.delete(h.id); }}
                className="fnw-SliceEditor-handle"
                data-kind={h.id === TRIM_START || h.id === TRIM_END ? 'trim' : 'marker'}
                data-selected={selected === h.id || undefined}
                role="slider"
                tabIndex={0}
                aria-label={name}
                aria-valuemin={0}
                aria-valuemax={n}
                aria-valuenow={h.sample}
                aria-valuetext={`${(h.sample / rate).toFixed(3)} s`}
                style={{ left: `${x}px` }}
                onFocus={() => setSelected(h.id)}
                onKeyDown={(e) => onHandleKey(h.id, e)}
              />
            );
          })}
        </div>

        <Group gap="xs" wrap="wrap">
          <ActionIcon variant="default" size="lg" aria-label="Zoom In" onClick={() => zoom(0.5)} disabled={span <= MIN_SPAN}><ZoomIn size={18} /></ActionIcon>
          <ActionIcon variant="default" size="lg" aria-label="Zoom Out" onClick={() => zoom(2)} disabled={span >= n}><ZoomOut size={18} /></ActionIcon>
          <ActionIcon variant="default" size="lg" aria-label="Fit Whole Sample" onClick={() => setView({ start: 0, end: n })}><Maximize2 size={18} /></ActionIcon>
          {span < n && (
            <input
              type="range" className="fnw-SliceEditor-scroll" aria-label="Scroll the waveform"
              min={0} max={n - span} step={Math.max(1, Math.round(span / 20))} value={view.start}
              onChange={(e) => scrollTo(Number(e.currentTarget.value))}
            />
          )}
        </Group>

        <Group gap="xs" wrap="wrap">
          <ActionIcon variant="default" size="lg" aria-label="Previous Slice" disabled={selectedSlice <= 0}
            onClick={() => { const i = Math.max(0, selectedSlice - 1); setSelectedSlice(i); reveal(slices[i].start); }}>
            <ChevronLeft size={18} />
          </ActionIcon>
          <Button leftSection={<Play size={16} />} onClick={() => playSlice(Math.min(selectedSlice, slices.length - 1))}>
            Play Slice {Math.min(selectedSlice, slices.length - 1) + 1}
          </Button>
          <ActionIcon variant="default" size="lg" aria-label="Next Slice" disabled={selectedSlice >= slices.length - 1}
            onClick={() => { const i = Math.min(slices.length - 1, selectedSlice + 1); setSelectedSlice(i); reveal(slices[i].start); }}>
            <ChevronRight size={18} />
          </ActionIcon>
          <ActionIcon variant="default" size="lg" aria-label="Stop" onClick={stop} disabled={!playing}><Square size={16} /></ActionIcon>
          <ActionIcon variant={loop ? 'filled' : 'default'} size="lg" aria-label="Loop" aria-pressed={loop} onClick={() => setLoop((l) => !l)}>
            <Repeat size={16} />
          </ActionIcon>
          <Button variant="default" onClick={() => { const id = model.splitSlice(Math.min(selectedSlice, slices.length - 1)); bump(); if (id) selectHandle(id); }}>
            Split Slice
          </Button>
          {model.canResetToAutomatic && (
            <Button variant="default" onClick={() => { model.resetToAutomatic(); bump(); setSelected(null); }}>Reset to Automatic</Button>
          )}
          {model.trimmed && <Button variant="default" onClick={() => { model.resetTrim(); bump(); }}>Reset Trim</Button>}
        </Group>

        {selected && selectedPosition !== null && (
          <Group gap="xs" align="flex-end" wrap="wrap" className="fnw-SliceEditor-handlePanel">
            <NumberInput
              label="Position (s)" w={130} decimalScale={3} fixedDecimalScale step={0.001} min={0} max={n / rate}
              value={Number((selectedPosition / rate).toFixed(3))}
              onChange={(v) => typeof v === 'number' && moveHandle(selected, v * rate, true)}
            />
            {NUDGES.map((ms) => (
              <Button
                key={ms} variant="default" size="compact-sm"
                aria-label={`Nudge ${selectedName} ${Math.abs(ms)} ms ${ms < 0 ? 'earlier' : 'later'}`}
                onClick={() => moveHandle(selected, selectedPosition + (ms / 1000) * rate, true)}
              >
                {ms > 0 ? `+${ms}` : ms} ms
              </Button>
            ))}
            {selected !== TRIM_START && selected !== TRIM_END && (
              <Button variant="default" color="red" data-fnw-destructive onClick={() => deleteHandle(selected)}>Delete Marker</Button>
            )}
          </Group>
        )}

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
