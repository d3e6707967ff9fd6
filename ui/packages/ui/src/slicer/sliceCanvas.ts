// The waveform's canvas: the waveform, trim shading, the selected slice, slice markers and the
// playhead, drawn again after every render.
import { useEffect, type RefObject } from 'react';
import type { Marker, SliceFrames } from './sliceModel';
import { drawWaveformColumns, type WaveformPyramid } from './waveformPyramid';
import type { SliceView } from './useSliceView';

export interface SliceCanvasInput {
  pyramid: WaveformPyramid;
  view: SliceView;
  trim: Readonly<SliceFrames>;
  selectedRange: SliceFrames | undefined;
  markers: readonly Marker[];
  selected: string | null;
  playhead: number | null;
}

function line(ctx: CanvasRenderingContext2D, x: number, height: number): void {
  ctx.beginPath();
  ctx.moveTo(Math.round(x) + 0.5, 0);
  ctx.lineTo(Math.round(x) + 0.5, height);
  ctx.stroke();
}

function drawSliceCanvas(canvas: HTMLCanvasElement, { pyramid, view, trim, selectedRange, markers, selected, playhead }: SliceCanvasInput): void {
  const { width, toX } = view;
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
  drawWaveformColumns(ctx, pyramid, view.view.start, view.view.end, width, height);
  ctx.fillStyle = 'rgba(0,0,0,0.55)';
  if (trim.start > view.view.start) ctx.fillRect(0, 0, toX(trim.start), height);
  if (trim.end < view.view.end) ctx.fillRect(toX(trim.end), 0, width - toX(trim.end), height);
  if (selectedRange) {
    ctx.fillStyle = 'rgba(255,255,255,0.08)';
    ctx.fillRect(toX(selectedRange.start), 0, toX(selectedRange.end) - toX(selectedRange.start), height);
  }
  ctx.lineWidth = 1;
  for (const m of markers) {
    ctx.strokeStyle = m.id === selected ? colour('--ks-color-warning', '#ffb020') : colour('--ks-color-text', '#e8e8e8');
    ctx.setLineDash(m.manual ? [] : [4, 3]);
    line(ctx, toX(m.sample), height);
  }
  ctx.setLineDash([]);
  if (playhead !== null) {
    ctx.strokeStyle = colour('--ks-color-danger', '#ff5a5a');
    line(ctx, toX(playhead), height);
  }
}

export function useSliceCanvas(canvasRef: RefObject<HTMLCanvasElement | null>, input: SliceCanvasInput): void {
  useEffect(() => {
    if (canvasRef.current) drawSliceCanvas(canvasRef.current, input);
  });
}
