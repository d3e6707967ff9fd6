// The selected slot's sound: its waveform, what Start and End leave out shaded, and while
// Listen plays, a playhead across the part that is heard.
import { useEffect, useRef, useState } from 'react';
import { yieldToPage } from '@kestrine/dsp';
import { drawWaveformColumns, useBoxWidth, WaveformPyramid } from '@kestrine/ui';
import type { KitSource } from './slots';
import { samplesTexts as T } from './texts';

const HEIGHT = 96;

export interface Listening {
  /** performance.now() when the playback started. */
  at: number;
  /** How long the render plays. */
  seconds: number;
}

export function SlotWaveform({ slot, source, trim, listening }: {
  slot: number; source: KitSource; trim: [number, number]; listening: Listening | null;
}) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const width = useBoxWidth(boxRef);
  const [progress, setProgress] = useState<number | null>(null);
  // Worked out a piece at a time after the card is drawn: a long sound's scan would hold up the page.
  const [built, setBuilt] = useState<{ of: Float32Array; pyramid: WaveformPyramid } | null>(null);
  const pyramid = built?.of === source.data ? built.pyramid : null;
  useEffect(() => {
    let gone = false;
    const data = source.data;
    void WaveformPyramid.inPieces([data], () => yieldToPage()).then((p) => {
      if (!gone) setBuilt({ of: data, pyramid: p });
    });
    return () => {
      gone = true;
    };
  }, [source.data]);
  const seconds = source.data.length / source.sampleRate;


  // The playhead runs across Start..End in the time the render plays.
  useEffect(() => {
    if (!listening) {
      setProgress(null);
      return;
    }
    let frame = 0;
    const step = () => {
      const p = (performance.now() - listening.at) / 1000 / Math.max(0.001, listening.seconds);
      setProgress(Math.min(1, Math.max(0, p)));
      if (p < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [listening]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !width) return;
    const dpr = globalThis.devicePixelRatio || 1;
    canvas.width = Math.floor(width * dpr);
    canvas.height = Math.floor(HEIGHT * dpr);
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
    ctx.fillStyle = colour('--ks-color-surface-sunken', '#15171c');
    ctx.fillRect(0, 0, width, HEIGHT);
    ctx.fillStyle = colour('--ks-color-accent', '#4fa3ff');
    if (pyramid) drawWaveformColumns(ctx, pyramid, 0, pyramid.length, width, HEIGHT);
    const toX = (t: number) => (t / Math.max(1e-9, seconds)) * width;
    ctx.fillStyle = 'rgba(0,0,0,0.55)';
    ctx.fillRect(0, 0, toX(trim[0]), HEIGHT);
    ctx.fillRect(toX(trim[1]), 0, width - toX(trim[1]), HEIGHT);
    if (progress !== null) {
      const x = Math.round(toX(trim[0] + progress * (trim[1] - trim[0]))) + 0.5;
      ctx.strokeStyle = colour('--ks-color-danger', '#ff5a5a');
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(x, 0);
      ctx.lineTo(x, HEIGHT);
      ctx.stroke();
    }
  }, [pyramid, width, seconds, trim, progress]);

  return (
    <div
      ref={boxRef}
      className="fnw-Po33Waveform"
      role="img"
      aria-label={T.waveform(slot)}
      data-testid="po33-slot-waveform"
      data-playing={listening ? true : undefined}
    >
      <canvas ref={canvasRef} className="fnw-Po33Waveform-canvas" aria-hidden />
    </div>
  );
}
