// The waveform box: its canvas, one focusable slider per handle in view, and the pointer on
// it, which drags the nearest handle or, with a tap away from any, adds a marker.
import { useRef, type PointerEvent, type RefObject } from 'react';
import { TRIM_END, TRIM_START, type Marker, type SliceModel } from './sliceModel';
import { handleName, isTrim, type SliceHandles } from './useSliceHandles';
import type { SliceView } from './useSliceView';

const HANDLE_HIT_PX = 8;

export interface SliceWaveformProps {
  boxRef: RefObject<HTMLDivElement | null>;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  model: SliceModel;
  bump: () => void;
  view: SliceView;
  markers: readonly Marker[];
  handles: SliceHandles;
}

export function SliceWaveform({ boxRef, canvasRef, model, bump, view, markers, handles }: SliceWaveformProps) {
  const drag = useRef<{ id: string; moved: boolean; x: number } | null>(null);
  const { toX, toSample, width } = view;
  const trim = model.trim;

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
      handles.setSelected(id);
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
    handles.moveHandle(d.id, toSample(x), e.altKey || isTrim(d.id));
  };

  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.id) return;
    const rect = e.currentTarget.getBoundingClientRect();
    const p = toSample(e.clientX - rect.left);
    const id = model.addMarker(p, { exact: e.altKey });
    bump();
    if (id) handles.selectHandle(id);
  };

  return (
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
        return (
          <div
            key={h.id}
            ref={(el) => { if (el) handles.handleRefs.current.set(h.id, el); else handles.handleRefs.current.delete(h.id); }}
            className="fnw-SliceEditor-handle"
            data-kind={isTrim(h.id) ? 'trim' : 'marker'}
            data-selected={handles.selected === h.id || undefined}
            role="slider"
            tabIndex={0}
            aria-label={handleName(h.id, i)}
            aria-valuemin={0}
            aria-valuemax={model.n}
            aria-valuenow={h.sample}
            aria-valuetext={`${(h.sample / model.rate).toFixed(3)} s`}
            style={{ left: `${x}px` }}
            onFocus={() => handles.setSelected(h.id)}
            onKeyDown={(e) => handles.onHandleKey(h.id, e)}
          />
        );
      })}
    </div>
  );
}
