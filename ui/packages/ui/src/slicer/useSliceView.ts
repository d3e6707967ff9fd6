// The part of the sample the waveform shows: zoom, scroll, and the map between samples and
// pixels across the box's width.
import { useState } from 'react';

export const MIN_SPAN = 64;

export function useSliceView(n: number, width: number) {
  const [view, setView] = useState({ start: 0, end: n });
  const span = Math.max(1, view.end - view.start);
  const toX = (p: number) => ((p - view.start) / span) * width;
  const toSample = (x: number) => view.start + (x / width) * span;
  const samplesPerPixel = Math.max(1, Math.round(span / Math.max(1, width)));

  // A selected handle or slice is brought into view.
  const reveal = (p: number) => {
    if (p >= view.start && p <= view.end) return;
    const half = span / 2;
    const start = Math.max(0, Math.min(n - span, p - half));
    setView({ start, end: start + span });
  };

  const zoom = (factor: number) => {
    const centre = (view.start + view.end) / 2;
    const next = Math.min(n, Math.max(MIN_SPAN, Math.round(span * factor)));
    const start = Math.max(0, Math.min(n - next, Math.round(centre - next / 2)));
    setView({ start, end: start + next });
  };

  const scrollTo = (start: number) => setView({ start, end: start + span });
  const fit = () => setView({ start: 0, end: n });

  return { view, n, width, span, toX, toSample, samplesPerPixel, reveal, zoom, scrollTo, fit };
}

export type SliceView = ReturnType<typeof useSliceView>;
